// Test fixtures for the cartridge port: a stand-in for the bus's forwarding of
// 16-bit accesses at cartridge offsets 0xC4-0xC9, an environment switch that
// restores itself, and a host clock the test moves by hand.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gba/gpio.h"

namespace gpio_test {

// Sets (or with nullopt removes) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The cartridge address space as the bus presents it: the port answers at
// 0xC4-0xC9 while a device is active (reads only while reads are enabled),
// everything else reads the image.
struct CartBus {
  std::vector<uint8_t> image;
  gba::GpioPort port;

  explicit CartBus(std::vector<uint8_t> rom) : image(std::move(rom)) {}

  static uint32_t offset_of(uint32_t address) { return address & 0x1FFFFFF; }

  uint16_t read16(uint32_t address) const {
    const uint32_t off = offset_of(address);
    if (port.active() && off >= 0xC4 && off <= 0xC8 && port.read_enable != 0) {
      return static_cast<uint16_t>(port.read(off) | (port.read(off + 1) << 8));
    }
    uint16_t v = 0;
    if (off + 1 < image.size()) v = static_cast<uint16_t>(image[off] | (image[off + 1] << 8));
    return v;
  }
  void write16(uint32_t address, uint16_t value) {
    const uint32_t off = offset_of(address);
    if (port.active() && off >= 0xC4 && off <= 0xC8) {
      port.write(off, static_cast<uint8_t>(value & 0xFF));
    }
  }
};

constexpr uint32_t kData = 0x080000C4;
constexpr uint32_t kDirection = 0x080000C6;
constexpr uint32_t kControl = 0x080000C8;

// A host clock under the test's control; the real one is back at scope end.
class FakeHostClock {
 public:
  static inline std::tm local{};
  static inline int64_t steady = 0;

  FakeHostClock(int year, int month, int day, int hour, int minute, int second) {
    local = std::tm{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    steady = 5000;
    gba::rtc_host_clock() = {[](std::tm* out) {
                               *out = local;
                               return true;
                             },
                             [] { return steady; }};
  }
  ~FakeHostClock() { gba::rtc_use_system_clock(); }
  // Lets time pass on the steady clock only: once seeded, the clock chip
  // measures elapsed time there and reads the wall clock no more.
  void advance(int64_t seconds) { steady += seconds; }
};

}  // namespace gpio_test
