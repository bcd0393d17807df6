// Test archives written by hand: ZIP files whose every field a test can bend,
// with DEFLATE entries made by zlib's raw deflate.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zip_writer {

// Raw DEFLATE (no zlib framing) of `data`.
inline std::string raw_deflate(const std::string& data, int level = Z_DEFAULT_COMPRESSION,
                               int strategy = Z_DEFAULT_STRATEGY) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

inline uint32_t crc_of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct Entry {
  Entry(std::string entry_name, std::string entry_data, uint16_t entry_method = 8)
      : name(std::move(entry_name)), data(std::move(entry_data)), method(entry_method) {}

  std::string name;
  std::string data;
  uint16_t method = 8;  // 0 stored, 8 DEFLATE
  uint16_t flags = 0;
  // Bent fields; unset means the true value.
  std::optional<std::string> payload;  // bytes stored after the local header
  std::optional<uint32_t> crc;         // central directory CRC-32
  std::optional<uint32_t> compressed_size;
  std::optional<uint32_t> uncompressed_size;
};

inline void put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

struct Options {
  std::string comment;
  std::optional<uint16_t> entry_count;  // the end record's total
};

inline std::string build(const std::vector<Entry>& entries, const Options& options = {}) {
  std::string out;
  std::string central;
  for (const Entry& entry : entries) {
    const std::string payload =
        entry.payload ? *entry.payload : entry.method == 8 ? raw_deflate(entry.data) : entry.data;
    const uint32_t crc = crc_of(entry.data);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, entry.flags);
    put16(out, entry.method);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(payload.size()));
    put32(out, static_cast<uint32_t>(entry.data.size()));
    put16(out, static_cast<uint32_t>(entry.name.size()));
    put16(out, 0);
    out += entry.name;
    out += payload;

    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, entry.flags);
    put16(central, entry.method);
    put32(central, 0);
    put32(central, entry.crc.value_or(crc));
    put32(central, entry.compressed_size.value_or(static_cast<uint32_t>(payload.size())));
    put32(central, entry.uncompressed_size.value_or(static_cast<uint32_t>(entry.data.size())));
    put16(central, static_cast<uint32_t>(entry.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += entry.name;
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  const uint16_t count = options.entry_count.value_or(static_cast<uint16_t>(entries.size()));
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, directory_offset);
  put16(out, static_cast<uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

}  // namespace zip_writer
