// Little-endian value codecs through which every machine component saves and
// restores its state. The reader never reads outside its range: a short read
// yields zeros and clears `ok` for good. The container refuses a whole state
// when any section's reader ends short, refused, or with bytes unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velantric::debug {

class SnapshotWriter {
 public:
  std::vector<uint8_t> buffer;

  void byte(uint8_t value) { buffer.push_back(value); }
  void u16(uint16_t value) {
    buffer.push_back(static_cast<uint8_t>(value & 0xFF));
    buffer.push_back(static_cast<uint8_t>(value >> 8));
  }
  void u32(uint32_t value) {
    u16(static_cast<uint16_t>(value & 0xFFFF));
    u16(static_cast<uint16_t>(value >> 16));
  }
  void u64(uint64_t value) {
    u32(static_cast<uint32_t>(value));
    u32(static_cast<uint32_t>(value >> 32));
  }
  void bytes(const void* data, size_t n) {
    if (n == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    buffer.insert(buffer.end(), p, p + n);
  }
};

class SnapshotReader {
 public:
  const uint8_t* cursor = nullptr;
  const uint8_t* end = nullptr;
  bool ok = true;
  // Set by a device that rejects its payload as impossible and so applies
  // none of it; the container load then fails as a whole (as it does when
  // `ok` is cleared by a short payload).
  bool refused = false;

  SnapshotReader() = default;
  SnapshotReader(const void* data, size_t size)
      : cursor(static_cast<const uint8_t*>(data)),
        end(static_cast<const uint8_t*>(data) + (data ? size : 0)) {}
  explicit SnapshotReader(const std::vector<uint8_t>& data)
      : SnapshotReader(data.data(), data.size()) {}

  size_t remaining() const { return static_cast<size_t>(end - cursor); }

  uint8_t byte() {
    if (cursor == end) {
      ok = false;
      return 0;
    }
    return *cursor++;
  }
  uint16_t u16() {
    const uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | (uint32_t{u16()} << 16);
  }
  uint64_t u64() {
    const uint64_t lo = u32();
    return lo | (uint64_t{u32()} << 32);
  }
  void bytes(void* destination, size_t n) {
    if (n == 0) return;
    if (remaining() < n) {
      std::memset(destination, 0, n);
      ok = false;
      return;
    }
    std::memcpy(destination, cursor, n);
    cursor += n;
  }
  void skip(size_t n) {
    if (remaining() < n) {
      ok = false;
      return;
    }
    cursor += n;
  }
};

}  // namespace velantric::debug
