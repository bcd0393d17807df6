// The window's environment settings: whole numbers with range checks.
#include <gtest/gtest.h>

#include "gba/env_switch.h"
#include "host/host_env.h"

namespace {

// The one rule of every on/off switch, and its form with a default.
TEST(EnvSwitch, OnWhenSetNotEmptyAndNotStartingWithZero) {
  struct Case {
    const char* text;
    bool on;
    bool or_off;  // switch_text_or(text, false)
    bool or_on;   // switch_text_or(text, true)
  };
  // The first character decides: "0x1" and "00" are off, while " 0" is on because it starts with a
  // blank. Null and empty text leave the choice to the default, but "0" switches off even where
  // the default is on.
  const Case cases[] = {
      {nullptr, false, false, true}, {"", false, false, true}, {"1", true, true, true},
      {"yes", true, true, true},     {"0", false, false, false}, {"00", false, false, false},
      {"0x1", false, false, false},  {" 0", true, true, true},
  };
  for (const Case& c : cases) {
    const char* shown = c.text ? c.text : "null";
    EXPECT_EQ(velantric::switch_text_on(c.text), c.on) << shown;
    EXPECT_EQ(velantric::switch_text_or(c.text, false), c.or_off) << shown;
    EXPECT_EQ(velantric::switch_text_or(c.text, true), c.or_on) << shown;
  }
}

TEST(HostEnv, SafeInsetsNeedFourWholeNumbers) {
  struct Case {
    const char* text;
    bool ok;
    velantric::OverlayInsets want;
  };
  // Negative numbers are raised to 0 and still accepted. A missing or extra number, a trailing
  // letter or a value too big for an int rejects the whole text.
  const Case cases[] = {
      {"1,2,3,4", true, {1, 2, 3, 4}},
      {"-5,0,7,-1", true, {0, 0, 7, 0}},
      {"1,2,3", false, {}},
      {"1,2,3,4,5", false, {}},
      {"1,2,3,4x", false, {}},
      {"1,,3,4", false, {}},
      {"1,2,3,99999999999", false, {}},
      {"", false, {}},
      {nullptr, false, {}},
  };
  for (const Case& c : cases) {
    // Starting from 9 shows that a successful parse writes all four sides, the zero ones included.
    velantric::OverlayInsets got{9, 9, 9, 9};
    EXPECT_EQ(velantric::parse_safe_insets(c.text, &got), c.ok) << (c.text ? c.text : "null");
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(HostEnv, ForcedDrawableNeedsTwoPositiveNumbers) {
  struct Case {
    const char* text;
    bool ok;
    int w, h;
  };
  // The text must end right after the second number, so even a trailing blank rejects it.
  const Case cases[] = {
      {"1920x1080", true, 1920, 1080}, {"0x1080", false, 0, 0}, {"-1x5", false, 0, 0},
      {"1920", false, 0, 0},           {"1920x", false, 0, 0},  {"1920x1080 ", false, 0, 0},
      {"99999999999x5", false, 0, 0},  {nullptr, false, 0, 0},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    EXPECT_EQ(velantric::parse_forced_drawable(c.text, &w, &h), c.ok) << (c.text ? c.text : "null");
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

TEST(HostEnv, TouchDpiAndVsyncSwitches) {
  float dpi = 0;
  // 40 is the lowest value accepted.
  EXPECT_FALSE(velantric::parse_touch_dpi("39", &dpi));
  EXPECT_TRUE(velantric::parse_touch_dpi("40", &dpi));
  EXPECT_FLOAT_EQ(dpi, 40.0f);
  EXPECT_FALSE(velantric::parse_touch_dpi("abc", &dpi));
  // The second text is a veto: vsync needs the first switch on and the second one off or unset.
  EXPECT_TRUE(velantric::vsync_wanted("1", "0"));
  EXPECT_FALSE(velantric::vsync_wanted("1", "1"));
  EXPECT_FALSE(velantric::vsync_wanted(nullptr, nullptr));
  EXPECT_FALSE(velantric::vsync_wanted("0", nullptr));
}

}  // namespace
