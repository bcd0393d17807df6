/*
 * Two sensors that a game reads one bit at a time over the cartridge's GPIO pins. For both,
 * configure() clears the protocol state and decides whether the device is present, gpio_write()
 * advances that state from the pin levels, and gpio_drive() answers for the single data pin, with
 * -1 meaning not driven. The light sensor turns brightness into a number of clock pulses, while
 * the rotation sensor shifts out a 16-bit sample, top bit first.
 */
#include "gba/solar_gyro.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gba {

namespace {

constexpr std::array<uint32_t, 0> kGyroGameCodes{};

// Takes the wide type so that a parsed number is limited before it is narrowed. The limits keep
// kRestSample plus the offset within 0..4095.
int32_t clamp_offset(long long value) {
  if (value < GbaGyro::kMinOffset) return GbaGyro::kMinOffset;
  if (value > GbaGyro::kMaxOffset) return GbaGyro::kMaxOffset;
  return static_cast<int32_t>(value);
}

}  // namespace

bool gyro_game_code_known(uint32_t game_code) {
  for (uint32_t code : kGyroGameCodes) {
    if (code == game_code) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Light sensor

void GbaSolarSensor::configure(bool requested) {
  active = requested && std::getenv("TARSEL_SOLAR_OFF") == nullptr;
  counter = 0;
  threshold = 0xFF;
  clock_low = false;
  selected = false;
  level_pinned = false;
  pinned_level = 0;
  if (const char* fixed = std::getenv("TARSEL_SOLAR_FIXED"); fixed && *fixed) {
    char* end = nullptr;
    const long value = std::strtol(fixed, &end, 0);
    // Trailing text is tolerated, but a value without digits or outside 0..255 leaves the level
    // unpinned.
    if (end != fixed && value >= 0 && value <= 255) {
      level_pinned = true;
      pinned_level = static_cast<uint8_t>(value);
    }
  }
  if (active) {
    std::printf("solar_sensor=ENABLED%s\n", level_pinned ? " (TARSEL_SOLAR_FIXED pinned)" : "");
    std::fflush(stdout);
  }
}

int32_t GbaSolarSensor::diagnostic_brightness() const {
  if (override_level >= 0) return override_level;
  if (level_pinned) return pinned_level;
  if (provider) return provider() & 0xFF;
  return -1;
}

uint8_t GbaSolarSensor::sample_threshold() const {
  const int32_t level = diagnostic_brightness();
  if (level < 0) return 0xFF;
  // Level 200 gives 55, so the flag rises on the 55th pulse after a reset.
  return static_cast<uint8_t>(255 - (level & 0xFF));
}

void GbaSolarSensor::gpio_write(uint8_t pins) {
  selected = (pins & 4) == 0;
  if (!selected) return;
  if (pins & 2) {
    counter = 0;
    // Lets a write with reset and clock both high count its pulse at once.
    clock_low = true;
    threshold = sample_threshold();
  }
  // Counts rising edges only; holding the clock high adds nothing.
  if ((pins & 1) && clock_low) counter = (counter + 1) & 0xFFF;
  clock_low = (pins & 1) == 0;
}

int32_t GbaSolarSensor::gpio_drive(uint8_t pin) const {
  if (pin != 3 || !selected) return -1;
  return counter >= threshold ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Rotation sensor

void GbaGyro::configure(const uint8_t* image, uint64_t size, bool forced) {
  bool carries = false;
  // 176 is 0xAC + 4, the end of the game code.
  if (image && size >= 176) {
    uint32_t code = 0;
    for (int i = 3; i >= 0; --i) code = (code << 8) | image[0xAC + i];
    carries = gyro_game_code_known(code);
  }
  active = carries || forced;
  sample_offset = 0;
  shift = 0;
  sweep_counter = 0;
  last_clock = output_valid = output_bit = pin3 = sweep = false;
  if (!active) return;
  if (const char* test = std::getenv("VELANTRIC_GYRO_TEST"); test && *test) {
    if (std::strcmp(test, "sweep") == 0) {
      sweep = true;
    } else {
      sample_offset = clamp_offset(std::strtoll(test, nullptr, 0));
    }
  }
}

void GbaGyro::set_sample_offset(int32_t offset) {
  sample_offset = clamp_offset(offset);
}

uint16_t GbaGyro::next_sample() {
  if (sweep) {
    // A triangle from 512 up to 3072 and back every 240 samples.
    const uint32_t t = sweep_counter % 240;
    // t = 119 and t = 120 both give k = 119, the 3072 peak.
    const uint32_t k = t < 120 ? t : 239 - t;
    ++sweep_counter;
    return static_cast<uint16_t>(512 + k * 2560 / 119);
  }
  return static_cast<uint16_t>(kRestSample + sample_offset);
}

uint16_t GbaGyro::capture_sample() {
  shift = next_sample();
  return shift;
}

void GbaGyro::gpio_write(uint8_t pins) {
  const bool clock = (pins & 2) != 0;
  if (pins & 1) {
    const uint16_t s = next_sample();
    output_bit = (s & 0x8000) != 0;
    output_valid = true;
    // Bit 15 is already on the output, so the next falling edge presents bit 14.
    shift = static_cast<uint16_t>(s << 1);
  } else if (!clock && last_clock) {
    output_bit = (shift & 0x8000) != 0;
    output_valid = true;
    shift = static_cast<uint16_t>(shift << 1);
  }
  last_clock = clock;
  pin3 = (pins & 8) != 0;
}

int32_t GbaGyro::gpio_drive(uint8_t pin) const {
  if (pin != 2 || !output_valid) return -1;
  return output_bit ? 1 : 0;
}

}  // namespace gba
