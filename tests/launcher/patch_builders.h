// Small writers of IPS, IPS32 and BPS patches, so patch tests start from
// readable steps instead of opaque bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gba/digest.h"

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// IPS ("PATCH", 3-byte offsets, "EOF") or IPS32 ("IPS32", 4-byte offsets, "EEOF").
class IpsBuilder {
 public:
  // The magic alone tells the two formats apart, so wide must also govern the offsets and the end
  // marker.
  explicit IpsBuilder(bool wide = false) : wide_(wide) {
    const std::string magic = wide ? "IPS32" : "PATCH";
    out_.assign(magic.begin(), magic.end());
  }
  // Data should be 1 to 65535 bytes long: a size of 0 marks a run, and the size field has 16 bits.
  // In the narrow form, record(16, {1, 2}) writes 00 00 10, 00 02, 01 02.
  IpsBuilder& record(uint32_t offset, const Bytes& data) {
    put_offset(offset);
    put16(static_cast<uint16_t>(data.size()));
    out_.insert(out_.end(), data.begin(), data.end());
    return *this;
  }
  IpsBuilder& run(uint32_t offset, uint16_t count, uint8_t fill) {
    put_offset(offset);
    put16(0);
    put16(count);
    out_.push_back(fill);
    return *this;
  }
  // Works on a copy, so the builder can take more records afterwards.
  Bytes end() const {
    Bytes b = out_;
    const std::string marker = wide_ ? "EEOF" : "EOF";
    b.insert(b.end(), marker.begin(), marker.end());
    return b;
  }
  // Gives a patch that stops before its end marker.
  Bytes without_end() const { return out_; }

 private:
  // Big-endian; the narrow form drops the top byte, so offsets there must stay below 0x1000000.
  void put_offset(uint32_t v) {
    if (wide_) out_.push_back(static_cast<uint8_t>(v >> 24));
    out_.push_back(static_cast<uint8_t>(v >> 16));
    out_.push_back(static_cast<uint8_t>(v >> 8));
    out_.push_back(static_cast<uint8_t>(v));
  }
  void put16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v >> 8));
    out_.push_back(static_cast<uint8_t>(v));
  }
  bool wide_;
  Bytes out_;
};

// BPS: header numbers, actions, then the three CRCs.
class BpsBuilder {
 public:
  // The source is kept because finish needs its CRC. target_size is written as given and not
  // compared with the target passed to finish.
  BpsBuilder(const Bytes& source, uint64_t target_size) : source_(source) {
    out_ = bytes_of("BPS1");
    number(source.size());
    number(target_size);
    number(0);  // no metadata
  }
  // Seven bits per byte, lowest first, with the high bit on the last byte. The decrement gives
  // each number a single encoding: 127 is FF, and 128 is 00 80.
  static void encode(Bytes& out, uint64_t v) {
    while (true) {
      const uint8_t x = v & 0x7F;
      v >>= 7;
      if (v == 0) {
        out.push_back(0x80 | x);
        return;
      }
      out.push_back(x);
      --v;
    }
  }
  BpsBuilder& number(uint64_t v) {
    encode(out_, v);
    return *this;
  }
  // The low two bits hold the action and the rest length - 1, so length must be at least 1; a
  // length of 4 gives 12, stored as 8C.
  BpsBuilder& source_read(uint64_t length) { return number(((length - 1) << 2) | 0); }
  BpsBuilder& target_read(const Bytes& data) {
    number(((data.size() - 1) << 2) | 1);
    out_.insert(out_.end(), data.begin(), data.end());
    return *this;
  }
  BpsBuilder& source_copy(uint64_t length, int64_t relative) {
    number(((length - 1) << 2) | 2);
    // The sign goes into bit 0: +3 becomes 6 and -3 becomes 7.
    return number(relative < 0 ? (uint64_t(-relative) << 1) | 1 : uint64_t(relative) << 1);
  }
  BpsBuilder& target_copy(uint64_t length, int64_t relative) {
    number(((length - 1) << 2) | 3);
    return number(relative < 0 ? (uint64_t(-relative) << 1) | 1 : uint64_t(relative) << 1);
  }
  // Closes the patch with the CRCs of the source, of `target` and of itself.
  Bytes finish(const Bytes& target) const {
    Bytes b = out_;
    put32(b, gba::crc32(source_.data(), source_.size()));
    put32(b, gba::crc32(target.data(), target.size()));
    // Must come last, since it covers the two CRCs just appended.
    put32(b, gba::crc32(b.data(), b.size()));
    return b;
  }

 private:
  static void put32(Bytes& b, uint32_t v) {
    // Little-endian, unlike the IPS fields.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  Bytes source_;
  Bytes out_;
};
