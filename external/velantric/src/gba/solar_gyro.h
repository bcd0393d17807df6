// Light sensor and rotation sensor cartridges, both read through the GPIO port.
#pragma once

#include <cstdint>

#include "gba/gpio.h"

namespace gba {

// Returns the light level; only the low byte counts (0 dark - 255 bright).
using SolarBrightnessProvider = int32_t (*)();

// Light sensor: the game resets a pulse counter, then clocks it until the
// comparator flag on pin 3 rises; the brighter the light, the fewer pulses.
// Pins: 0 clock, 1 reset, 2 chip select (low = selected), 3 flag.
class GbaSolarSensor final : public GpioDevice {
 public:
  bool active = false;
  SolarBrightnessProvider provider = nullptr;
  uint16_t counter = 0;      // 12-bit pulse counter
  uint8_t threshold = 0xFF;  // 255 - light level, latched at reset
  bool clock_low = false;
  bool selected = false;
  bool level_pinned = false;
  int32_t override_level = -1;  // forced from outside; -1 = none
  uint8_t pinned_level = 0;

  // Present when the session asks for it, unless TARSEL_SOLAR_OFF exists;
  // TARSEL_SOLAR_FIXED pins the light level.
  void configure(bool requested);
  // Light level by precedence override, pinned level, provider; -1 without a source.
  int32_t diagnostic_brightness() const;
  // 255 - level by the same precedence; 0xFF without a source.
  uint8_t sample_threshold() const;

  bool gpio_active() const override { return active; }
  void gpio_write(uint8_t pins) override;
  int32_t gpio_drive(uint8_t pin) const override;
};

// Rotation sensor behind a serial converter. Pins: 0 latch a sample,
// 1 serial clock (a falling edge shifts), 2 serial data out, 3 stored only.
class GbaGyro final : public GpioDevice {
 public:
  static constexpr int32_t kRestSample = 1792;
  static constexpr int32_t kMinOffset = -1792;
  static constexpr int32_t kMaxOffset = 2303;

  bool active = false;
  bool last_clock = false;
  bool output_valid = false;
  bool output_bit = false;
  bool pin3 = false;
  bool sweep = false;
  int32_t sample_offset = 0;  // reading relative to rest
  uint16_t shift = 0;
  uint32_t sweep_counter = 0;

  // Active for the cartridges that carry the sensor (by game code) or when
  // the configuration asks for it with `forced`. VELANTRIC_GYRO_TEST gives
  // a fixed reading or "sweep".
  void configure(const uint8_t* image, uint64_t size, bool forced = false);
  void set_sample_offset(int32_t offset);
  // The sample the next latch would give (advances the sweep); also loads it into `shift`.
  uint16_t capture_sample();

  bool gpio_active() const override { return active; }
  void gpio_write(uint8_t pins) override;
  int32_t gpio_drive(uint8_t pin) const override;

 private:
  uint16_t next_sample();
};

// Game codes (image offset 0xAC, little-endian) of the cartridges that carry
// the rotation sensor. None is known here; the configuration can switch the
// sensor on instead.
bool gyro_game_code_known(uint32_t game_code);

}  // namespace gba
