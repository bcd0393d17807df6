// The cycle clock as the machine model sees it: what a device or a BIOS
// service charges the time it takes to. The runtime's scheduler is the clock
// of a running machine; tests hand in their own.
#pragma once

#include <cstdint>

namespace gba {

class Clock {
 public:
  virtual ~Clock() = default;
  // Advances the clock by `cycles` CPU cycles.
  virtual void tick(uint32_t cycles) = 0;
};

}  // namespace gba
