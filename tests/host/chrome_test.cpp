// The window's chrome drawn through a recording overlay, and the present
// cadence's ring, summaries and CSV.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_chrome.h"

namespace {

using velantric::ChromeInputs;
using velantric::OverlayAlign;
using velantric::OverlayColor;
using velantric::OverlayPoint;
using velantric::OverlaySpace;

// One recorded drawing call. All operations share one list in call order, so a test can check what
// came first as well as how often something was drawn.
struct Call {
  explicit Call(std::string o, float a0 = 0, float b0 = 0, float c0 = 0, float d0 = 0,
                std::string t = {})
      : op(std::move(o)), a(a0), b(b0), c(c0), d(d0), text(std::move(t)) {}
  std::string op;
  float a, b, c, d;  // op-specific numbers
  std::string text;
};

// Stands where the real drawing surface would be and records calls instead of painting. Only
// fill_rect and arc keep numbers and only text keeps its string; the other operations leave just
// their name. Size queries return fixed values, so the results do not depend on a window.
class RecordingOverlay final : public velantric::HostOverlay {
 public:
  explicit RecordingOverlay(bool text) : text_(text) {}
  int drawable_width() const override { return 1280; }
  int drawable_height() const override { return 720; }
  velantric::PresentationLayout game_rect() const override { return {}; }
  int view_width() const override { return 240; }
  int view_height() const override { return 160; }
  float drawable_px_per_mm() const override { return 4; }
  velantric::OverlayInsets safe_insets() const override { return {}; }
  uint32_t host_ms() const override { return 0; }
  void to_drawable(float, float, OverlaySpace, float*, float*) const override {}
  void line(float, float, float, float, float, OverlayColor, OverlaySpace) override {
    calls.emplace_back("line");
  }
  void polyline(const OverlayPoint*, size_t, float, OverlayColor, OverlaySpace) override {
    calls.emplace_back("polyline");
  }
  void fill_rect(float x, float y, float w, float h, float, OverlayColor, OverlaySpace) override {
    calls.emplace_back("fill_rect", x, y, w, h);
  }
  void stroke_rect(float, float, float, float, float, float, OverlayColor, OverlaySpace) override {
    calls.emplace_back("stroke_rect");
  }
  void fill_circle(float, float, float, OverlayColor, OverlaySpace) override {
    calls.emplace_back("fill_circle");
  }
  void stroke_circle(float, float, float, float, OverlayColor, OverlaySpace) override {
    calls.emplace_back("stroke_circle");
  }
  // Keeps the centre in a and b and the two angles in c and d; the radii and the width are not
  // recorded.
  void arc(float cx, float cy, float, float, float start, float end, OverlayColor,
           OverlaySpace) override {
    calls.emplace_back("arc", cx, cy, start, end);
  }
  bool text_supported() const override { return text_; }
  // The string is copied into the Call, so the record does not depend on how long the caller's
  // pointer stays valid.
  void text(float, float, float, OverlayColor, const char* s, OverlayAlign, OverlaySpace) override {
    calls.emplace_back("text", 0, 0, 0, 0, s);
  }
  float text_width(const char*, float, OverlaySpace) const override { return 0; }

  size_t count(const std::string& op) const {
    size_t n = 0;
    for (const Call& c : calls) n += c.op == op;
    return n;
  }
  std::vector<Call> calls;

 private:
  bool text_;
};

// game_overlay is a free function with no object to count in, so the count is global. Each test
// that installs it sets this to 0 first, or calls from an earlier test would be included.
int g_overlay_calls = 0;
void game_overlay(velantric::HostOverlay* o) {
  ++g_overlay_calls;
  // Draws exactly one line, which lets the tests recognise the game's part of the recording.
  o->line(0, 0, 1, 1, 1, 0xFF, OverlaySpace::kView);
}

// A full set of inputs with the touch pad showing. Rectangles not set here keep their ChromeInputs
// defaults, which does not disturb the tests, as they count calls and not areas. Each test changes
// its own copy.
ChromeInputs touch_pad_inputs() {
  ChromeInputs in;
  in.host_overlay = game_overlay;
  in.px_per_mm = 4;
  in.touch_enabled = true;
  in.pad_visible = true;
  in.game_touch_policy = true;
  in.menu_attached = true;
  in.long_press_ms = 600;
  in.now_ms = 10000;
  in.pad.dpad_x = 100;
  in.pad.dpad_y = 500;
  in.pad.dpad_reach = 40;
  in.pad.dpad_arm = 20;
  in.pad.l = {10, 10, 72, 30};
  in.pad.toggle = {600, 10, 40, 20};
  return in;
}

TEST(HostChrome, NothingIsDrawnWhileTheMenuIsOpen) {
  g_overlay_calls = 0;
  RecordingOverlay o(true);
  // Touch pad, text support and game overlay are all on, so the menu flag in the last argument is
  // the one thing that can keep the recording empty.
  velantric::draw_host_chrome(touch_pad_inputs(), o, true);
  EXPECT_TRUE(o.calls.empty());
  EXPECT_EQ(g_overlay_calls, 0);
}

TEST(HostChrome, GameOverlayComesFirstThenThePadWithLabelsWhenSupported) {
  // Without text support the six labels must vanish while the shapes stay the same, hence one
  // fill_rect count for both rounds.
  for (const bool text : {true, false}) {
    g_overlay_calls = 0;
    RecordingOverlay o(text);
    ChromeInputs in = touch_pad_inputs();
    // Up adds one filled rectangle to the ten expected below. The second pressed button adds none,
    // so its highlight must not be drawn with fill_rect.
    in.pressed = velantric::kPadUp | velantric::kPadA;
    velantric::draw_host_chrome(in, o, false);
    EXPECT_EQ(g_overlay_calls, 1);
    ASSERT_FALSE(o.calls.empty());
    EXPECT_EQ(o.calls[0].op, "line");  // the game's overlay
    EXPECT_EQ(o.count("text"), text ? 6u : 0u) << "text " << text;
    // Two D-pad bars plus the pressed up arm, L R SELECT START, and the
    // toggle with its two icon bars.
    EXPECT_EQ(o.count("fill_rect"), 2u + 1u + 4u + 1u + 2u);
  }
}

TEST(HostChrome, TouchOffDrawsOnlyTheGameOverlay) {
  g_overlay_calls = 0;
  RecordingOverlay o(true);
  // touch_enabled and pad_visible are left at their defaults, so the single recorded call has to
  // be the line drawn by game_overlay.
  ChromeInputs in;
  in.host_overlay = game_overlay;
  in.menu_attached = true;
  velantric::draw_host_chrome(in, o, false);
  EXPECT_EQ(g_overlay_calls, 1);
  EXPECT_EQ(o.calls.size(), 1u);
}

// A ring shows held time / long-press time as a fraction of a turn, limited to one: 300 / 600
// gives 0.5 and 5,000 / 600 still gives 1. Each of the last four rows reuses the 300 ms hold that
// draws a ring and changes one condition that must suppress it.
TEST(HostChrome, LongPressRingsGrowWithTheHeldTime) {
  struct Case {
    const char* what;
    uint32_t held_ms;
    bool ended, consumed;
    uint32_t claims;
    bool menu;
    int rings;
    float turns;
  };
  const Case cases[] = {
      {"149 ms: none", 149, false, false, 0, true, 0, 0},
      {"half the long-press time: half a turn", 300, false, false, 0, true, 1, 0.5f},
      {"beyond it: a full turn", 5000, false, false, 0, true, 1, 1.0f},
      {"ended touch", 300, true, false, 0, true, 0, 0},
      {"consumed touch", 300, false, true, 0, true, 0, 0},
      {"game claims long presses", 300, false, false, velantric::kClaimLongPress, true, 0, 0},
      {"no menu attached", 300, false, false, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    RecordingOverlay o(true);
    ChromeInputs in;
    in.px_per_mm = 4;
    in.long_press_ms = 600;
    in.now_ms = 10000;
    in.claims = c.claims;
    in.menu_attached = c.menu;
    // The third value is the time the touch began, so now_ms must not be smaller than held_ms; the
    // longest hold gives 10,000 - 5,000 = 5,000.
    in.points.push_back({50, 60, in.now_ms - c.held_ms, c.ended, c.consumed});
    velantric::draw_host_chrome(in, o, false);
    ASSERT_EQ(o.count("arc"), static_cast<size_t>(c.rings)) << c.what;
    if (c.rings == 1) {
      // Neither a game overlay nor the pad is set up here, so the arc is the first recorded call.
      // It must start at 0 and end at the expected turn.
      EXPECT_FLOAT_EQ(o.calls[0].c, 0.0f) << c.what;
      EXPECT_FLOAT_EQ(o.calls[0].d, c.turns) << c.what;
      EXPECT_FLOAT_EQ(o.calls[0].a, 50.0f) << c.what;
    }
  }
}

// A file that cannot be opened gives an empty list, so callers check the line count before they
// index.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PresentCadence, CsvKeepsTheLastRingOfPresents) {
  // The process id keeps test runs going on at the same time from writing to the same file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vask_cadence_" + std::to_string(::getpid()) + ".csv");
  velantric::PresentCadence cadence(1000000, path.string());  // 1 tick = 1 us
  std::vector<std::string> summaries;
  for (int i = 0; i < 20000; ++i) {
    // Presents begin 16,000 us apart and block for 300 us, which gives the 62.50 fps, the p50 gap
    // and the block times in the expected summary.
    const int64_t start = 5000 + int64_t{i} * 16000;
    const std::string line = cadence.record(start, start + 300, 0, false);
    // record() returns text when a summary is due and an empty string otherwise.
    if (!line.empty()) summaries.push_back(line);
  }
  // One summary per 360 presents: 20,000 / 360 truncates to 55, and the 200 presents after the
  // last full group print nothing.
  EXPECT_EQ(summaries.size(), 20000u / 360u);
  EXPECT_NE(summaries[0].find("[present-cadence] n=360 fps=62.50 block_us p50=300 p95=300 "
                              "max=300 gap_us p50=16000 rdel{0:0 1:0 2:0 3:0 4:0 5+:0 na:360} "
                              "dwm_hz=0.00 fs=0/360\n"),
            std::string::npos)
      << summaries[0];
  // A temporary log takes whatever dump() prints, apart from the CSV, which goes to the path given
  // to the constructor.
  FILE* log = std::tmpfile();
  ASSERT_TRUE(cadence.dump(log));
  std::fclose(log);
  const std::vector<std::string> lines = read_lines(path);
  ASSERT_EQ(lines.size(), 1u + 16384u);
  EXPECT_EQ(lines[0], "idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen");
  // 20,000 presents less the 16,384 kept make 3616 the oldest index. Time restarts at 0 with that
  // row, yet its gap is still 16,000, although the present before it is no longer kept. The
  // refresh delta is -1 because every present passed 0 as its refresh count.
  EXPECT_EQ(lines[1], "3616,0.000,16000,300,0,-1,0");
  EXPECT_EQ(lines.back().substr(0, 6), "19999,");
  std::filesystem::remove(path);
}

TEST(PresentCadence, FirstPresentHasNoGapAndNoPresentsWriteNoFile) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vask_cadence_none_" + std::to_string(::getpid()) + ".csv");
  velantric::PresentCadence empty(1000000, path.string());
  ASSERT_TRUE(empty.dump(stderr));
  // Must be checked before the second cadence is dumped, as that one writes to the same path.
  EXPECT_FALSE(std::filesystem::exists(path));
  velantric::PresentCadence one(1000000, path.string());
  one.record(100, 150, 0, true);
  ASSERT_TRUE(one.dump(stderr));
  const std::vector<std::string> lines = read_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  // With no earlier present the gap is 0, the block time is 150 - 100 = 50, and the last column
  // carries the true passed as fullscreen.
  EXPECT_EQ(lines[1], "0,0.000,0,50,0,-1,1");
  std::filesystem::remove(path);
  EXPECT_EQ(velantric::present_cadence_dump_path(nullptr), "_present_cadence.csv");
  EXPECT_EQ(velantric::present_cadence_dump_path(""), "_present_cadence.csv");
}

}  // namespace
