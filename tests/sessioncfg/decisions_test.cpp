// What follows from the parsed options: the decisions after parsing, the
// window decision, the mod and environment overrides, the values derived
// from the run options, and the number readers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "session/run_options.h"
#include "session/session_options.h"

namespace {

using velantric::Args;
using velantric::RunOptions;

// On a widescreen game the parsed value survives only when the command line chose it and the game
// makes that choice selectable. A refused choice ends as false with resize_view_undecided set, so
// that the mods may still decide. Row four shows it: set and true, but resize_selectable is false,
// which gives false and undecided.
TEST(DecideAfterParse, ResizeViewGatingForWidescreenGames) {
  struct Case {
    bool widescreen_supported;
    bool resize_view;      // after parsing
    bool resize_view_set;  // the command line chose
    bool resize_selectable;
    bool extended_selectable;
    bool expect_resize_view;
    bool expect_undecided;
  };
  const Case cases[] = {
      // Games without widescreen keep whatever was parsed.
      {false, true, false, false, false, true, false},
      // A file's resize_view = true is never an explicit choice.
      {true, true, false, true, true, false, true},
      // --resize-view counts only when the game makes it selectable.
      {true, true, true, true, false, true, false},
      {true, true, true, false, true, false, true},
      // --no-resize-view needs the fixed extended view to be selectable.
      {true, false, true, false, true, false, false},
      {true, false, true, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "widescreen=" << c.widescreen_supported
                                    << " resize=" << c.resize_view << " set=" << c.resize_view_set);
    RunOptions options;
    options.widescreen_supported = c.widescreen_supported;
    options.resize_view_selectable = c.resize_selectable;
    options.extended_view_selectable = c.extended_selectable;
    Args args;
    args.resize_view = c.resize_view;
    args.resize_view_set = c.resize_view_set;
    // The call rewrites args.resize_view in place and reports the open question in its result, so
    // both have to be checked. A null log is accepted.
    const auto decisions = velantric::decide_after_parse(args, options, nullptr);
    EXPECT_EQ(args.resize_view, c.expect_resize_view);
    EXPECT_EQ(decisions.resize_view_undecided, c.expect_undecided);
  }
}

// The calibration is the game's factor and the sensitivity the user's. The line reports both and
// their product, while the returned decision carries the calibration alone.
TEST(DecideAfterParse, GyroCalibrationLineAndAffineFilter) {
  RunOptions options;
  options.gyro_supported = 1;
  options.gyro_calibration = 2.0f;
  Args args;
  args.gyro_sensitivity = 1.5f;
  args.affine_filter = true;
  std::string log;
  auto decisions = velantric::decide_after_parse(args, options, &log);
  EXPECT_FLOAT_EQ(decisions.gyro_calibration, 2.0f);
  // 1.5 * 2.0 gives 3.00. The text is compared whole, so the two decimals and the closing line end
  // are part of the contract.
  EXPECT_EQ(log, "gyro_sensitivity: user=1.50x calibration=2.00 effective=3.00x\n");
  EXPECT_TRUE(decisions.affine_filter_enabled);
  EXPECT_FALSE(decisions.netplay_active);

  // No line without a gyro, or with the neutral factor (also from bad values).
  for (float calibration : {1.0f, 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()}) {
    options.gyro_calibration = calibration;
    // Clearing before each call makes an empty string prove that this call wrote nothing, not that
    // an earlier line was overwritten.
    log.clear();
    decisions = velantric::decide_after_parse(args, options, &log);
    EXPECT_FLOAT_EQ(decisions.gyro_calibration, 1.0f) << calibration;
    EXPECT_EQ(log, "") << calibration;
  }
  options.gyro_calibration = 2.0f;
  // The calibration is put back to 2.0 first, so the missing gyro is the one remaining reason for
  // the log to stay empty.
  options.gyro_supported = 0;
  log.clear();
  velantric::decide_after_parse(args, options, &log);
  EXPECT_EQ(log, "");

  // An active netplay session turns the affine filter off; an idle provider does not.
  options.netplay_provider = std::make_shared<velantric::NetplayProvider>();
  EXPECT_TRUE(velantric::decide_after_parse(args, options, nullptr).affine_filter_enabled);
  // The options hold a shared pointer, and the flag is flipped behind it without touching options
  // or args. The changed result shows that the provider is asked at each call.
  options.netplay_provider->active = 1;
  decisions = velantric::decide_after_parse(args, options, nullptr);
  EXPECT_TRUE(decisions.netplay_active);
  EXPECT_FALSE(decisions.affine_filter_enabled);
}

// In these rows quiet follows window: a run that gets a window is quiet, a headless one is not. A
// headless run with no other limit or driver is given one frame, so that it ends by itself.
TEST(WindowDecision, BareRunsOpenAWindowAndHeadlessRunsOneFrame) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. A setup that needs a
    // capture would not convert to this type.
    void (*setup)(Args&);
    bool window_available;
    bool netplay;
    bool expect_window;
    bool expect_quiet;
    int expect_frames;  // -1 untouched
  };
  const Case cases[] = {
      {"bare", [](Args&) {}, true, false, true, true, -1},
      {"bare, no window layer", [](Args&) {}, false, false, false, false, 1},
      {"--no-window",
       [](Args& a) {
         // This needs both fields: the value, and the mark that the user chose it. Without a
         // replay, steps, a port or netplay, the run then falls back to one frame.
         a.window = false;
         a.window_explicit = true;
       },
       true, false, false, false, 1},
      {"--no-window with replay",
       [](Args& a) {
         // A replay drives the run itself, so the frame count stays at -1 although there is no
         // window.
         a.window_explicit = true;
         a.replay_diagnostic_path.push_back('r');  // any non-empty path
       },
       true, false, false, false, -1},
      {"--steps",
       [](Args& a) {
         // A step count already bounds the run. Adding the one-frame default would cut it short,
         // so frames must stay at -1.
         a.steps = 5;
         a.steps_set = true;
       },
       true, false, false, false, -1},
      {"--frames",
       [](Args& a) {
         // The user's own count rules out the window but is not replaced by the default of one
         // frame.
         a.frames = 7;
         a.frames_set = true;
       },
       true, false, false, false, 7},
      {"--tcp 0 still decides", [](Args& a) { a.tcp_port = 0; }, true, false, true, true, -1},
      {"--tcp 1", [](Args& a) { a.tcp_port = 1; }, true, false, false, false, -1},
      {"netplay", [](Args&) {}, true, true, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args args;
    c.setup(args);
    // This must be read before the call, which may itself set the flag. For "--no-window" it is
    // false here and true afterwards, because the decision supplied the one frame. For "--frames"
    // it is true both times and the count stays 7.
    const bool frames_set_before = args.frames_set;
    velantric::apply_window_decision(args, c.window_available, c.netplay);
    EXPECT_EQ(args.window, c.expect_window);
    EXPECT_EQ(args.quiet, c.expect_quiet);
    EXPECT_EQ(args.frames, c.expect_frames);
    EXPECT_EQ(args.frames_set, frames_set_before || c.expect_frames == 1);
  }
}

TEST(ModOverrides, RespectTheCommandLineAndTheUndecidedResizeView) {
  Args args;
  // The arguments after args are whether mods are active, their resolution, their resize view, and
  // whether the resize view is still undecided. With nothing set on the command line, both mod
  // values are taken.
  velantric::apply_mod_overrides(args, true, 4, true, true);
  EXPECT_EQ(args.internal_resolution, 4);
  EXPECT_TRUE(args.resize_view);

  Args fixed;
  fixed.internal_resolution = 2;
  fixed.internal_resolution_set = true;
  // Two separate guards are at work: internal_resolution_set protects the 2 from the mods' 4, and
  // the last argument, false, says that the resize view is already decided, so the mods' true is
  // ignored.
  velantric::apply_mod_overrides(fixed, true, 4, true, false);
  EXPECT_EQ(fixed.internal_resolution, 2);
  EXPECT_FALSE(fixed.resize_view);

  Args inactive;
  velantric::apply_mod_overrides(inactive, false, 4, true, true);
  EXPECT_EQ(inactive.internal_resolution, 1);
  EXPECT_FALSE(inactive.resize_view);

  Args nothing_from_mods;
  nothing_from_mods.resize_view = true;
  // A resolution of 0 and an empty optional both mean that the mods have no wish. The resize view
  // stays true although it is undecided, so a missing wish must not be read as false.
  velantric::apply_mod_overrides(nothing_from_mods, true, 0, std::nullopt, true);
  EXPECT_EQ(nothing_from_mods.internal_resolution, 1);
  EXPECT_TRUE(nothing_from_mods.resize_view);
}

TEST(EnvironmentOverrides, SwitchesAndNumbers) {
  using Env = std::map<std::string, std::string>;
  // The lookup returns null for an unset name and an empty string for a name set to nothing. The
  // two must stay apart, since the first leaves the field and the second turns a switch off. The
  // pointer refers into env, which outlives the call.
  auto apply = [](const Env& env, Args& args, const RunOptions& options) {
    velantric::apply_environment_overrides(args, options, [&env](const char* name) -> const char* {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  RunOptions options;

  Args on;
  apply({{"VELANTRIC_BIOS_HLE", "1"},
         {"VELANTRIC_BIOS_HLE_KEEP_INTRO", "yes"},
         {"VELANTRIC_BIOS_SKIP_INTRO", "1"},
         {"VELANTRIC_RESIZE_VIEW", "on"},
         {"VELANTRIC_TOUCH_EMULATION", "1"},
         {"VELANTRIC_VIEW_DENSITY", "1"},
         {"VELANTRIC_TCP_OBSERVE", "4100abc"},
         {"VELANTRIC_VIEW_ZOOM", "2.5"}},
        on, options);
  EXPECT_TRUE(on.bios_hle);
  EXPECT_TRUE(on.bios_hle_keep_intro);
  EXPECT_EQ(on.bios_skip_intro, 1);
  EXPECT_TRUE(on.resize_view);
  EXPECT_TRUE(on.touch_emulation);
  EXPECT_TRUE(on.view_density);
  // The port is read from the leading digits, so "4100abc" gives 4100. This is looser than
  // parse_int, which refuses trailing text.
  EXPECT_EQ(on.tcp_observe_port, 4100);
  EXPECT_FLOAT_EQ(on.view_zoom, 2.5f);

  // Set to "0..." or empty turns a switch off; unset leaves the field.
  Args off = on;
  apply({{"VELANTRIC_BIOS_HLE", "0"},
         {"VELANTRIC_BIOS_HLE_KEEP_INTRO", ""},
         {"VELANTRIC_BIOS_SKIP_INTRO", "0yes"}},
        off, options);
  EXPECT_FALSE(off.bios_hle);
  EXPECT_FALSE(off.bios_hle_keep_intro);
  // The first character decides, so "0yes" counts as off. The field has three states: -1 for no
  // choice, 0 for off and 1 for on.
  EXPECT_EQ(off.bios_skip_intro, 0);
  EXPECT_TRUE(off.touch_emulation);
  Args untouched;
  apply({}, untouched, options);
  EXPECT_EQ(untouched.bios_skip_intro, -1);

  // Out-of-range numbers are dropped, including ones too long for an int.
  for (const char* port : {"0", "65536", "-5", "99999999999999999999", "x"}) {
    Args args;
    // The 7 is a marker that no row contains, so a port that is stored, clamped or reset to a
    // default would show up.
    args.tcp_observe_port = 7;
    apply({{"VELANTRIC_TCP_OBSERVE", port}}, args, options);
    EXPECT_EQ(args.tcp_observe_port, 7) << port;
  }
  for (const char* zoom : {"0.2", "4.5", "nan", "zoom"}) {
    Args args;
    apply({{"VELANTRIC_VIEW_ZOOM", zoom}}, args, options);
    EXPECT_FLOAT_EQ(args.view_zoom, 1.0f) << zoom;
  }
  // Both ends of the range from 0.25 to 4 are accepted, while 0.2 and 4.5 above are dropped rather
  // than clamped and leave the default of 1.0.
  for (const char* zoom : {"0.25", "4"}) {
    Args args;
    apply({{"VELANTRIC_VIEW_ZOOM", zoom}}, args, options);
    EXPECT_FLOAT_EQ(args.view_zoom, std::strtof(zoom, nullptr)) << zoom;
  }

  // A widescreen game leaves the resize view to its mods.
  options.widescreen_supported = 1;
  Args ws;
  apply({{"VELANTRIC_RESIZE_VIEW", "1"}}, ws, options);
  EXPECT_FALSE(ws.resize_view);
}

TEST(RunOptionsDerived, DefaultsAndLimits) {
  RunOptions options;
  EXPECT_STREQ(velantric::window_title(options), "velantric");
  options.title = "";
  EXPECT_STREQ(velantric::window_title(options), "velantric");
  options.title = "VASK";
  EXPECT_STREQ(velantric::window_title(options), "VASK");

  EXPECT_EQ(options.state_slots, 9);
  EXPECT_EQ(options.rewind_interval, 15);
  EXPECT_EQ(options.touch_param, -1);
  EXPECT_EQ(options.extended_view_selectable, 1);
  EXPECT_FLOAT_EQ(options.gyro_calibration, 1.0f);

  struct SlotCase {
    uint8_t slots;
    int expected;
  };
  // Zero stands for the default of 9 and is not an empty set of slots. Other values are capped at
  // 10, so 12 and 255 both give 10.
  for (const SlotCase& c :
       {SlotCase{0, 9}, SlotCase{1, 1}, SlotCase{10, 10}, SlotCase{12, 10}, SlotCase{255, 10}}) {
    options.state_slots = c.slots;
    EXPECT_EQ(velantric::effective_state_slots(options), c.expected) << int(c.slots);
  }

  struct RewindCase {
    uint8_t seconds;
    uint8_t interval;
    size_t capacity;
  };
  // The rows fit 60 frames a second, divided by the interval, rounded up, plus one: 20 * 60 / 15 +
  // 1 = 81, and 60 / 7 rounds up to 9, giving 10. An interval of 0 counts as 1, which avoids a
  // division by zero, and zero seconds gives no ring at all.
  for (const RewindCase& c : {RewindCase{20, 15, 81}, RewindCase{20, 0, 1201}, RewindCase{0, 15, 0},
                              RewindCase{1, 7, 10}, RewindCase{255, 255, 61}}) {
    options.rewind_seconds = c.seconds;
    options.rewind_interval = c.interval;
    EXPECT_EQ(velantric::rewind_ring_capacity(options), c.capacity)
        << int(c.seconds) << "/" << int(c.interval);
  }

  struct WidthCase {
    uint16_t width;
    uint32_t expected;
  };
  // Zero means the native 240, and 1280 is the ceiling. The height below works the same way, with
  // 160 and 864.
  for (const WidthCase& c : {WidthCase{0, 240}, WidthCase{240, 240}, WidthCase{241, 241},
                             WidthCase{400, 400}, WidthCase{2000, 1280}}) {
    options.max_view_width = c.width;
    EXPECT_EQ(velantric::effective_max_view_width(options), c.expected) << c.width;
  }
  for (const auto& [height, expected] :
       {std::pair<uint16_t, uint32_t>{0, 160}, {200, 200}, {900, 864}}) {
    options.view_height = height;
    EXPECT_EQ(velantric::effective_view_height(options), expected) << height;
  }
  // Small factors are raised to 0.05. NaN needs its own row because it compares false with every
  // number, so a plain "less than" check would let it through.
  for (const auto& [factor, expected] :
       {std::pair<float, float>{0.3f, 0.3f}, {0.01f, 0.05f}, {std::nanf(""), 0.05f}}) {
    options.view_density_factor = factor;
    EXPECT_FLOAT_EQ(velantric::effective_view_density_factor(options), expected) << factor;
  }
}

TEST(NumberReaders, WholeTextRulesAndStoreOnlyOnSuccess) {
  struct IntCase {
    const char* text;
    bool ok;
    int32_t value;
  };
  const IntCase ints[] = {
      {"42", true, 42},
      {"-42", true, -42},
      {"+7", true, 7},
      {"  12", true, 12},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"017", true, 17},  // a leading zero is decimal
      {"08", true, 8},
      {"0", true, 0},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},  // outside the range fails, never saturates
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"12 ", false, 0},
      {"1e3", false, 0},
      {"0x", false, 0},
      {"-", false, 0},
  };
  for (const IntCase& c : ints) {
    // The marker makes a failed read visible: the reader must leave the target alone, so value is
    // still 12345. The value column of the failing rows is not used.
    int32_t value = 12345;
    EXPECT_EQ(velantric::parse_int(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
  }
  // An embedded NUL ends the conversion early, so the text is not whole.
  int32_t value = 5;
  // The explicit length of 4 keeps the NUL and the 3 in the view. The literal is split because
  // "\03" in one piece would be a single octal escape.
  EXPECT_FALSE(velantric::parse_int(std::string_view("12\0"
                                                     "3",
                                                     4),
                                    &value));
  EXPECT_EQ(value, 5);

  struct FloatCase {
    const char* text;
    bool ok;
    float value;
  };
  const FloatCase floats[] = {
      {"1.5", true, 1.5f}, {"-0.25", true, -0.25f}, {"1e2", true, 100.0f},
      {"nan", false, 0},   {"inf", false, 0},       {"1e60", false, 0},
      {"", false, 0},      {"1.5x", false, 0},      {"1.5 ", false, 0},
  };
  // A number must be finite as a float: 1e60 would fit a double but exceeds the float range, so it
  // fails like "inf" and leaves the 9.0.
  for (const FloatCase& c : floats) {
    float f = 9.0f;
    EXPECT_EQ(velantric::parse_float(c.text, &f), c.ok) << c.text;
    EXPECT_FLOAT_EQ(f, c.ok ? c.value : 9.0f) << c.text;
  }

  EXPECT_EQ(velantric::trim(" \t\r\n\v\fa b \t\r\n\v\f"), "a b");
  EXPECT_EQ(velantric::trim("   "), "");
  // Only the ASCII letters change. The last two bytes are a capital letter in UTF-8 and must pass
  // through untouched, or multi-byte text would be damaged.
  EXPECT_EQ(velantric::lower_ascii("AbC-09\xC3\x89"), "abc-09\xC3\x89");
}

}  // namespace
