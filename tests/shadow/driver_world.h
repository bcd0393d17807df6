// A synthetic sound-driver world: a small cartridge image, EWRAM and IWRAM
// with the SoundInfo pointer, a SoundInfo record with its channel records,
// and wave headers with 8-bit or compressed sample data, all laid out the
// way the driver keeps them in guest memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "armv4t/bus.h"
#include "gba/audio_shadow.h"

namespace shadow_test {

constexpr uint32_t kInfo = 0x03001000;  // SoundInfo in IWRAM
constexpr uint32_t kIdent = 0x68736D54;

struct Channel {
  uint8_t status = 0x80;  // start
  uint8_t type = 0;
  uint8_t right = 255, left = 255;
  uint8_t attack = 255, decay = 255, sustain = 255, release = 0;
  uint8_t env = 0;
  uint8_t echo_vol = 0, echo_len = 0;
  uint32_t count = 0;
  uint32_t freq = 65536;
  uint32_t wave = 0;
};

struct World {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000);
  std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000);
  std::vector<uint8_t> iwram = std::vector<uint8_t>(0x8000);

  gba::MemView view() const {
    return {rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(), iwram.size()};
  }

  // Host byte of a guest address (the test keeps every structure in bounds).
  uint8_t* at(uint32_t address) {
    switch (address >> 24) {
      case 0x02: return &ewram[address & 0x3FFFF];
      case 0x03: return &iwram[address & 0x7FFF];
      default: return &rom[address & 0x1FFFFFF];
    }
  }
  void put8(uint32_t address, uint8_t v) { *at(address) = v; }
  void put16(uint32_t address, uint16_t v) {
    put8(address, static_cast<uint8_t>(v));
    put8(address + 1, static_cast<uint8_t>(v >> 8));
  }
  void put32(uint32_t address, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) put8(address + i, static_cast<uint8_t>(v >> (8 * i)));
  }

  // SoundInfo at kInfo with the pointer to it in place.
  void sound_info(uint32_t pcm_freq = 13379, uint32_t spf = 224, uint8_t master = 15,
                  uint8_t max_channels = 12, uint8_t reverb = 0, uint8_t dma_period = 7) {
    put32(0x03007FF0, kInfo);
    put32(kInfo, kIdent);
    put8(kInfo + 5, reverb);
    put8(kInfo + 6, max_channels);
    put8(kInfo + 7, master);
    put8(kInfo + 11, dma_period);
    put32(kInfo + 16, spf);
    put32(kInfo + 20, pcm_freq);
  }

  static uint32_t channel_address(int i) { return kInfo + 80 + 64 * static_cast<uint32_t>(i); }

  void channel(int i, const Channel& c) {
    const uint32_t a = channel_address(i);
    put8(a + 0, c.status);
    put8(a + 1, c.type);
    put8(a + 2, c.right);
    put8(a + 3, c.left);
    put8(a + 4, c.attack);
    put8(a + 5, c.decay);
    put8(a + 6, c.sustain);
    put8(a + 7, c.release);
    put8(a + 9, c.env);
    put8(a + 12, c.echo_vol);
    put8(a + 13, c.echo_len);
    put32(a + 24, c.count);
    put32(a + 32, c.freq);
    put32(a + 36, c.wave);
  }

  // Wave header at `address` followed by the given bytes.
  void wave(uint32_t address, uint32_t size, uint32_t loop_start, bool loops,
            const std::vector<uint8_t>& data) {
    put8(address + 3, loops ? 0x40 : 0x00);
    put32(address + 8, loop_start);
    put32(address + 12, size);
    for (size_t i = 0; i < data.size(); ++i) put8(address + 16 + static_cast<uint32_t>(i), data[i]);
  }
};

// Guest reads of a World through the machine's bus interface.
class WorldBus : public armv4t::Bus {
 public:
  explicit WorldBus(World& w) : w_(w) {}
  uint8_t read8(uint32_t a) override {
    uint8_t v = 0;
    w_.view().u8(a, v);
    return v;
  }
  uint16_t read16(uint32_t a) override {
    return static_cast<uint16_t>(read8(a) | (read8(a + 1) << 8));
  }
  uint32_t read32(uint32_t a) override {
    uint32_t v = 0;
    w_.view().u32(a, v);
    return v;
  }
  void write8(uint32_t, uint8_t) override {}
  void write16(uint32_t, uint16_t) override {}
  void write32(uint32_t, uint32_t) override {}
  uint32_t access_cycles(uint32_t, uint32_t, bool) const override { return 1; }
  uint32_t code_wait(uint32_t, bool, bool) const override { return 0; }
  int32_t prefetch_stall(int32_t cycles, uint32_t, bool) override { return cycles; }

 private:
  World& w_;
};

}  // namespace shadow_test
