// The light sensor and the rotation sensor read through the port the way
// their games read them.
#include "gba/solar_gyro.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cart_port.h"

using gpio_test::CartBus;
using gpio_test::kControl;
using gpio_test::kData;
using gpio_test::kDirection;
using gpio_test::ScopedEnv;

namespace {

// Read through level_provider(), so a test can change the light between two resets without
// touching the sensor.
int32_t g_level = 0;
int32_t level_provider() {
  return g_level;
}

class SolarTest : public ::testing::Test {
 protected:
  // Both switches are held unset for the whole test, so a value in the caller's environment cannot
  // change the expected pulse counts.
  ScopedEnv no_off_{"TARSEL_SOLAR_OFF", std::nullopt};
  ScopedEnv no_fixed_{"TARSEL_SOLAR_FIXED", std::nullopt};
  CartBus bus{std::vector<uint8_t>(0x400, 0xAA)};
  gba::GbaSolarSensor solar;

  // Standard output is captured around configure() because the status line is printed there. Tests
  // that need other environment values must set them before this call, since configure() is what
  // reads them.
  void install(bool requested = true) {
    testing::internal::CaptureStdout();
    solar.configure(requested);
    stdout_ = testing::internal::GetCapturedStdout();
    bus.port.attach(&solar);
    bus.write16(kControl, 1);
    bus.write16(kDirection, 0x7);  // clock, reset, select out; flag in
  }
  // Resets the counter, then pulses the clock until the flag rises; returns
  // the pulses needed (0 when the flag is up right after reset), -1 if never.
  int pulses_until_flag(int limit = 0x2000) {
    // Raising reset with the clock low zeroes the counter and samples the light. Lowering it again
    // lets the pulses count. Calling this helper is therefore also how a test makes a new g_level
    // take effect.
    bus.write16(kData, 0x2);  // reset, selected
    bus.write16(kData, 0x0);
    for (int n = 0; n <= limit; ++n) {
      // The flag is read before the pulse, so n is the number of pulses already given. At full
      // light the first read succeeds and the result is 0.
      if (bus.read16(kData) & 0x8) return n;
      bus.write16(kData, 0x1);
      bus.write16(kData, 0x0);
    }
    return -1;
  }
  std::string stdout_;
};

TEST_F(SolarTest, PulsesToTheFlagFollowTheLightLevel) {
  install();
  EXPECT_EQ(stdout_, "solar_sensor=ENABLED\n");
  EXPECT_EQ(pulses_until_flag(), 255) << "no level source: dark";
  solar.provider = level_provider;
  // The threshold is 255 minus the low byte of the level. 200 gives 55 pulses, 0x1FF counts as 255
  // and gives 0, and 0x100 counts as 0 and gives 255.
  const struct {
    int32_t level;
    int pulses;
  } cases[] = {{0, 255}, {1, 254}, {128, 127}, {200, 55}, {255, 0}, {0x1FF, 0}, {0x100, 255}};
  for (const auto& c : cases) {
    g_level = c.level;
    EXPECT_EQ(pulses_until_flag(), c.pulses) << c.level;
  }
}

TEST_F(SolarTest, ThresholdIsLatchedAtResetAndCounterWraps) {
  install();
  solar.provider = level_provider;
  g_level = 200;
  EXPECT_EQ(pulses_until_flag(), 55);
  // Had the new level been taken at once, the threshold would be 255 and the flag would drop at
  // count 56.
  g_level = 0;  // no new reset: the latched threshold stays
  bus.write16(kData, 0x1);
  EXPECT_EQ(solar.counter, 56);
  EXPECT_TRUE(bus.read16(kData) & 0x8);
  // A held clock counts once; only a rising edge counts again.
  bus.write16(kData, 0x1);
  EXPECT_EQ(solar.counter, 56);
  // 0x1000 rising edges are one full turn of 12 bits: 56 + 4096 = 4152, and 4152 mod 4096 is 56
  // again.
  for (int i = 0; i < 0x1000; ++i) {
    bus.write16(kData, 0x0);
    bus.write16(kData, 0x1);
  }
  EXPECT_EQ(solar.counter, 56) << "12-bit counter wrapped round";
}

TEST_F(SolarTest, DeselectedSensorDrivesNothingAndIgnoresTheClock) {
  install();
  solar.provider = level_provider;
  // Full light makes the threshold 0, so the flag is up at count 0 and a low reading below can
  // come only from the deselection.
  g_level = 255;
  EXPECT_EQ(pulses_until_flag(), 0);
  bus.write16(kData, 0x4);  // chip select high
  EXPECT_EQ(bus.read16(kData) & 0x8, 0);
  const uint16_t counter = solar.counter;
  for (int i = 0; i < 4; ++i) {
    bus.write16(kData, 0x5);
    bus.write16(kData, 0x6);  // a reset while deselected does nothing either
  }
  EXPECT_EQ(solar.counter, counter);
  // Selecting the sensor again without a reset brings the flag back, so the latched threshold
  // outlived the deselected writes.
  bus.write16(kData, 0x0);
  EXPECT_TRUE(bus.read16(kData) & 0x8);
}

TEST_F(SolarTest, LevelSourcesByPrecedence) {
  // An override of 0 or more wins, then the pinned environment level, then the provider. With no
  // source the brightness is -1 and the threshold is 0xFF, as in the dark. An override of 0 still
  // counts as set, which is why -1 marks "none".
  const struct {
    std::optional<std::string> fixed;
    int32_t override_level;
    bool provider;
    int32_t brightness;
    uint8_t threshold;
  } cases[] = {
      {std::nullopt, -1, false, -1, 0xFF}, {std::nullopt, -1, true, 77, 178},
      {"10", -1, true, 10, 245},           {"10", 99, true, 99, 156},
      {std::nullopt, 0, true, 0, 255},     {std::nullopt, 0x1FE, false, 0x1FE, 1},
  };
  g_level = 0x14D;  // low byte 77
  for (const auto& c : cases) {
    ScopedEnv fixed("TARSEL_SOLAR_FIXED", c.fixed);
    gba::GbaSolarSensor s;
    testing::internal::CaptureStdout();
    s.configure(true);
    testing::internal::GetCapturedStdout();
    s.override_level = c.override_level;
    s.provider = c.provider ? level_provider : nullptr;
    // The override is reported as it was given, 0x1FE, while the threshold uses only its low byte:
    // 255 - 0xFE = 1. The provider's 0x14D is already cut to 77 here, and 255 - 77 = 178.
    EXPECT_EQ(s.diagnostic_brightness(), c.brightness)
        << c.fixed.value_or("-") << " " << c.override_level;
    EXPECT_EQ(s.sample_threshold(), c.threshold)
        << c.fixed.value_or("-") << " " << c.override_level;
  }
}

TEST_F(SolarTest, FixedLevelSwitchParsing) {
  // The prefix picks the base, so "010" is octal 8, and text after the digits is ignored. Values
  // outside 0 to 255 and strings without digits leave the sensor unpinned instead of being
  // clamped. "0" shows why pinned needs its own flag: its level equals the unpinned default.
  const struct {
    const char* value;
    bool pinned;
    uint8_t level;
  } cases[] = {{"255", true, 255}, {"0", true, 0},     {"0x80", true, 128},
               {"010", true, 8},   {"7 lux", true, 7}, {"256", false, 0},
               {"-1", false, 0},   {"abc", false, 0},  {"", false, 0}};
  for (const auto& c : cases) {
    ScopedEnv fixed("TARSEL_SOLAR_FIXED", std::string(c.value));
    gba::GbaSolarSensor s;
    testing::internal::CaptureStdout();
    s.configure(true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.level_pinned, c.pinned) << c.value;
    EXPECT_EQ(s.pinned_level, c.level) << c.value;
    EXPECT_EQ(out, c.pinned ? "solar_sensor=ENABLED (TARSEL_SOLAR_FIXED pinned)\n"
                            : "solar_sensor=ENABLED\n")
        << c.value;
  }
  // Set before install() so that configure() sees it. Pinned full light then gives a threshold of
  // 0 on the port as well.
  ScopedEnv fixed("TARSEL_SOLAR_FIXED", std::string("255"));
  install();
  EXPECT_EQ(pulses_until_flag(), 0);
}

TEST_F(SolarTest, PresenceNeedsTheRequestAndNoOffSwitch) {
  // Setting the off switch is enough, whatever its value: "0" disables the sensor too.
  const struct {
    bool requested;
    std::optional<std::string> off;
    bool active;
  } cases[] = {{true, std::nullopt, true}, {false, std::nullopt, false}, {true, "0", false}};
  for (const auto& c : cases) {
    ScopedEnv off("TARSEL_SOLAR_OFF", c.off);
    gba::GbaSolarSensor s;
    s.override_level = 40;
    testing::internal::CaptureStdout();
    s.configure(c.requested);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.gpio_active(), c.active);
    EXPECT_EQ(out.empty(), !c.active);
    EXPECT_EQ(s.override_level, 40) << "configure leaves the override alone";
  }
}

// ---------------------------------------------------------------------------

class GyroTest : public ::testing::Test {
 protected:
  ScopedEnv no_test_{"VELANTRIC_GYRO_TEST", std::nullopt};
  CartBus bus{std::vector<uint8_t>(0x400, 0)};
  gba::GbaGyro gyro;

  void install() {
    // The image is all zeros and holds no known game code, so the third argument has to force the
    // sensor on.
    gyro.configure(bus.image.data(), bus.image.size(), true);
    bus.port.attach(&gyro);
  }

  // The rotation sensor read loop of a game: start a conversion, then clock
  // out 16 bits (4 filler bits and 12 data bits) on falling clock edges,
  // keeping the rumble pin as it was. Returns the raw 16 bits.
  uint16_t read_raw() {
    bus.write16(kControl, 1);
    bus.write16(kDirection, 0x0B);  // pin 2 is the input
    // Only the rumble bit is kept from the port. It is merged into every later write, or the read
    // loop would switch the motor.
    uint16_t pins = bus.read16(kData) & 0x8;
    pins |= 3;
    // This is the one write with pin 0 high in a reading, so one reading takes one sample and a
    // sweep moves on by one step.
    bus.write16(kData, pins);  // start conversion
    pins &= ~1u;
    bus.write16(kData, pins);
    pins &= ~2u;
    uint16_t value = 0;
    for (int i = 0; i < 16; ++i) {
      // The top bit is already on pin 2 once the conversion has started, so the pin is read before
      // the clock falls. Reading after the pulse would return the value one bit too far left.
      const uint16_t level = bus.read16(kData);
      bus.write16(kData, pins);  // clock low: the next bit
      value = static_cast<uint16_t>(value << 1 | ((level >> 2) & 1));
      bus.write16(kData, pins | 2);
    }
    return value;
  }
};

TEST_F(GyroTest, ReadingsFollowTheSampleOffset) {
  install();
  // The sample is 1792 plus the offset: 1792 + 300 = 2092 = 0x82C. Offsets are clamped to
  // -1792..2303, which keeps the sum within the 12 bits 0 to 4095.
  const struct {
    int32_t offset;
    int32_t stored;
    uint16_t sample;
  } cases[] = {{0, 0, 0x700},       {300, 300, 0x82C}, {-300, -300, 0x5D4}, {-5000, -1792, 0},
               {5000, 2303, 0xFFF}, {-1792, -1792, 0}, {2303, 2303, 0xFFF}};
  for (const auto& c : cases) {
    gyro.set_sample_offset(c.offset);
    EXPECT_EQ(gyro.sample_offset, c.stored);
    EXPECT_EQ(read_raw(), c.sample) << c.offset << ": the four filler bits read 0";
  }
}

TEST_F(GyroTest, RumblePinIsStoredAndTheDataPinIdleBeforeTheFirstSample) {
  install();
  bus.write16(kControl, 1);
  bus.write16(kDirection, 0x0B);
  // A result of -1 means the sensor leaves the pin undriven, which is different from driving it
  // low.
  EXPECT_EQ(gyro.gpio_drive(2), -1);
  bus.write16(kData, 0x8);
  EXPECT_TRUE(gyro.pin3);
  EXPECT_EQ(bus.read16(kData), 0x8) << "nothing drives pin 2 yet";
  gyro.set_sample_offset(2303);
  EXPECT_EQ(read_raw(), 0xFFF);
  EXPECT_TRUE(gyro.pin3) << "the read loop kept the rumble pin";
  // A held latch pin reloads the sample at every write, so clocking does not shift.
  bus.write16(kData, 0x1);
  bus.write16(kData, 0x3);
  bus.write16(kData, 0x1);
  EXPECT_EQ(gyro.output_bit, false);
  // 0xFFF << 1 is 0x1FFE. After three writes the sample sits just one place up, so the moves did
  // not add up.
  EXPECT_EQ(gyro.shift, 0xFFF << 1);
}

TEST_F(GyroTest, SweepTestRunsATriangle) {
  ScopedEnv test("VELANTRIC_GYRO_TEST", std::string("sweep"));
  install();
  ASSERT_TRUE(gyro.sweep);
  std::vector<uint16_t> samples;
  for (int i = 0; i < 482; ++i) samples.push_back(read_raw());
  // One period is 240 readings, with 120 going up and 120 coming down. The rise is 512 + 2560 * i
  // / 119, rounded down: i = 1 gives 533 and i = 60 gives 1802. Both ends appear twice in a row,
  // and index 481 is step 1 of the third period.
  const struct {
    size_t index;
    uint16_t value;
  } points[] = {{0, 512},   {1, 533},   {60, 1802},  {119, 3072}, {120, 3072},
                {239, 512}, {240, 512}, {359, 3072}, {481, 533}};
  for (const auto& p : points) EXPECT_EQ(samples[p.index], p.value) << p.index;
  EXPECT_EQ(gyro.sweep_counter, 482u);
  // The query gives the next sweep value and loads it unshifted.
  EXPECT_EQ(gyro.capture_sample(), 555);
  EXPECT_EQ(gyro.shift, 555);
  EXPECT_EQ(gyro.sweep_counter, 483u);
}

TEST_F(GyroTest, PresenceAndTestSwitch) {
  std::vector<uint8_t> image(176, 0);
  std::memcpy(image.data() + 0xAC, "ABCE", 4);
  gba::GbaGyro g;
  g.configure(image.data(), image.size());
  EXPECT_FALSE(g.gpio_active()) << "no known game code";
  EXPECT_FALSE(gba::gyro_game_code_known(0x45434241));
  // The game code fills bytes 0xAC to 0xAF, so 175 bytes end one short of it.
  g.configure(image.data(), 175, false);
  EXPECT_FALSE(g.gpio_active());
  // A forced answer needs no header, so a null image is accepted.
  g.configure(nullptr, 0, true);
  EXPECT_TRUE(g.gpio_active()) << "the configuration can switch it on";

  // Numbers may be hexadecimal, and values out of range are clamped, even one too long for an
  // integer. Text without digits leaves the offset at 0.
  const struct {
    const char* value;
    int32_t offset;
  } cases[] = {{"300", 300}, {"0x10", 16}, {"-9999", -1792}, {"99999999999999999999", 2303},
               {"abc", 0},   {"", 0}};
  for (const auto& c : cases) {
    ScopedEnv test("VELANTRIC_GYRO_TEST", std::string(c.value));
    gba::GbaGyro t;
    t.configure(image.data(), image.size(), true);
    EXPECT_FALSE(t.sweep);
    EXPECT_EQ(t.sample_offset, c.offset) << c.value;
    EXPECT_EQ(t.capture_sample(), 1792 + c.offset);
    gba::GbaGyro absent;
    absent.configure(image.data(), image.size(), false);
    EXPECT_EQ(absent.sample_offset, 0) << "the switch only applies to a present sensor";
  }
}

// Light sensor and rotation sensor on one port do not disturb each other's pins.
TEST_F(GyroTest, SharesThePortWithTheLightSensor) {
  // The fixture clears only the gyro switch, so the light sensor's two are cleared here.
  ScopedEnv off("TARSEL_SOLAR_OFF", std::nullopt);
  ScopedEnv fixed("TARSEL_SOLAR_FIXED", std::nullopt);
  install();
  gba::GbaSolarSensor solar;
  testing::internal::CaptureStdout();
  solar.configure(true);
  testing::internal::GetCapturedStdout();
  bus.port.attach(&solar);
  // The read loop's writes to pins 0, 1 and 3 reach both sensors. If the light sensor drove pin 2,
  // the result would differ from 1792 - 300 = 0x5D4.
  gyro.set_sample_offset(-300);
  EXPECT_EQ(read_raw(), 0x5D4);
}

}  // namespace
