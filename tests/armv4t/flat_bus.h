// A plain memory for interpreter tests: sparse little-endian bytes over the
// whole address space (unwritten bytes read as zero) with a small, fixed
// wait-state model per region, and a log of every data access.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "armv4t/bus.h"

namespace armv4t_test {

struct Access {
  uint32_t address;
  uint32_t width;
  bool write;
  uint32_t value;
  bool operator==(const Access&) const = default;
};

// Fixed cost model (total cycles of a data access, wait states of a fetch):
//   0x02xxxxxx  data 3 (4 for a word),      fetch 2 (ARM 5), N and S alike
//   0x08xxxxxx  data N 5 / S 3 per halfword (a word is two halfwords: N+S),
//               fetch N 4 / S 2 (ARM: N 7 / S 5)
//   elsewhere   data 1, fetch 0
class FlatBus final : public armv4t::Bus {
 public:
  std::unordered_map<uint32_t, uint8_t> bytes;
  std::vector<Access> log;
  // Cycles the prefetch buffer takes off every data phase it is asked about.
  int32_t prefetch_saving = 0;
  std::vector<int32_t> prefetch_queries;
  int prefetch_flushes = 0;
  // Instructions asked about the fetch after them, and refill targets.
  std::vector<uint32_t> fetch_after;
  std::vector<uint32_t> refills;

  void poke32(uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[a + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void poke16(uint32_t a, uint16_t v) {
    bytes[a] = static_cast<uint8_t>(v);
    bytes[a + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint8_t peek8(uint32_t a) const {
    const auto it = bytes.find(a);
    return it == bytes.end() ? 0 : it->second;
  }
  uint32_t peek32(uint32_t a) const {
    return peek8(a) | (peek8(a + 1) << 8) | (peek8(a + 2) << 16) |
           (static_cast<uint32_t>(peek8(a + 3)) << 24);
  }

  uint8_t read8(uint32_t a) override {
    const uint8_t v = peek8(a);
    log.push_back({a, 1, false, v});
    return v;
  }
  uint16_t read16(uint32_t a) override {
    const uint16_t v = static_cast<uint16_t>(peek8(a) | (peek8(a + 1) << 8));
    log.push_back({a, 2, false, v});
    return v;
  }
  uint32_t read32(uint32_t a) override {
    const uint32_t v = peek32(a);
    log.push_back({a, 4, false, v});
    return v;
  }
  void write8(uint32_t a, uint8_t v) override {
    bytes[a] = v;
    log.push_back({a, 1, true, v});
  }
  void write16(uint32_t a, uint16_t v) override {
    poke16(a, v);
    log.push_back({a, 2, true, v});
  }
  void write32(uint32_t a, uint32_t v) override {
    poke32(a, v);
    log.push_back({a, 4, true, v});
  }

  uint32_t access_cycles(uint32_t a, uint32_t width, bool sequential) const override {
    switch (a >> 24) {
      case 0x02: return width == 4 ? 4 : 3;
      case 0x08: {
        const uint32_t first = sequential ? 3 : 5;
        return width == 4 ? first + 3 : first;
      }
      default: return 1;
    }
  }
  uint32_t code_wait(uint32_t a, bool thumb, bool sequential) const override {
    switch (a >> 24) {
      case 0x02: return thumb ? 2 : 5;
      case 0x08: return (sequential ? 2 : 4) + (thumb ? 0 : 3);
      default: return 0;
    }
  }
  int32_t prefetch_stall(int32_t cycles, uint32_t, bool) override {
    prefetch_queries.push_back(cycles);
    return cycles - prefetch_saving;
  }
  void prefetch_flush() override { ++prefetch_flushes; }
  uint32_t fetch_wait(uint32_t pc, bool, uint32_t plain) override {
    fetch_after.push_back(pc);
    return plain;
  }
  uint32_t refill_wait(uint32_t target, bool thumb) override {
    refills.push_back(target);
    return armv4t::Bus::refill_wait(target, thumb);
  }
};

}  // namespace armv4t_test
