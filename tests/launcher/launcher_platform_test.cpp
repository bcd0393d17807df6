// The launcher platform's rules without a display: window sizing, metrics
// and placement, the forced bounds and scale, file-type patterns, boot
// timing marks and the colour key of launcher images.
#include "core/launcher_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../gpio/cart_port.h"
#include "core/launcher_images.h"
#include "core/launcher_pickers.h"

namespace {

using gpio_test::ScopedEnv;

// Each row gives the requested size, the usable display area and the expected window. The room is
// the area less 64 in each direction, and both sides shrink by the same ratio. For 2000 x 400 on
// 1000 x 700 the room is 936 x 636, so the ratio is 0.468 and the height would be 187, which the
// minimum lifts to 600. On 800 x 600 the height decides: 536 / 880 of 1100 gives 670.
TEST(launcher_platform_math, InitialSize) {
  const struct {
    int w, h;
    std::optional<LauncherRect> usable;
    int out_w, out_h;
  } cases[] = {
      // 656 / 880 of the request, the width raised to the 820 minimum.
      {1100, 880, LauncherRect{0, 0, 1280, 720}, 820, 656},
      {1100, 880, LauncherRect{0, 0, 1920, 1080}, 1100, 880},  // fits
      {1100, 880, std::nullopt, 1100, 880},                    // no display known
      {1100, 880, LauncherRect{0, 0, 64, 64}, 1100, 880},      // too small to use
      // 800 x 600: room 736 x 536, no minimums on so small an area.
      {1100, 880, LauncherRect{0, 0, 800, 600}, 670, 536},
      {2000, 400, LauncherRect{0, 0, 1000, 700}, 936, 600},  // the height minimum applies
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    // An empty optional becomes a null pointer, which stands for an unknown display and leaves the
    // request as it is.
    launcher_initial_window_size(c.w, c.h, c.usable ? &*c.usable : nullptr, &w, &h);
    EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
  }
}

// Both overrides follow the variable's present text at each call, so several values can be tried
// within one process.
TEST(launcher_platform_math, ForcedBoundsAndScale) {
  {
    ScopedEnv bounds("XZQ_FORCE_USABLE_BOUNDS", "800x600");
    LauncherRect r;
    ASSERT_TRUE(launcher_forced_usable_bounds(&r));
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 800);
    EXPECT_EQ(r.h, 600);
  }
  // Width and height must both be there and above zero; otherwise the function answers false and
  // no bounds are forced.
  for (const char* bad : {"800", "800x0", "x600", "-800x600", "eight by six", ""}) {
    ScopedEnv bounds("XZQ_FORCE_USABLE_BOUNDS", bad);
    LauncherRect r;
    EXPECT_FALSE(launcher_forced_usable_bounds(&r)) << bad;
  }
  // A result of 0 means that no scale is forced, the same value the metrics test passes for that.
  // Here 1.5, 2 and 4 are taken, while 1, 5 and text that is no number give 0.
  const struct {
    const char* value;
    float scale;
  } scales[] = {{"2", 2.0f}, {"1.5", 1.5f}, {"4", 4.0f}, {"1", 0.0f},
                {"5", 0.0f}, {"abc", 0.0f}, {"", 0.0f}};
  for (const auto& s : scales) {
    ScopedEnv scale("XZQ_FORCE_SCALE", s.value);
    EXPECT_FLOAT_EQ(launcher_forced_scale(), s.scale) << s.value;
  }
}

// The arguments are the window size, the size in pixels, the display's DPI and the forced scale,
// where 0 means none. Logical size times window_per_logical gives the window size, and ui_scale is
// the number of pixels to a logical unit.
TEST(launcher_platform_math, Metrics) {
  // Forced scale 2 on a 1000 x 800 window that the system does not scale.
  LauncherMetrics m = launcher_compute_metrics(1000, 800, 1000, 800, 96.0f, 2.0f);
  EXPECT_EQ(m.logical_width, 500);
  EXPECT_EQ(m.logical_height, 400);
  EXPECT_FLOAT_EQ(m.ui_scale, 2.0f);
  EXPECT_FLOAT_EQ(m.window_per_logical, 2.0f);
  // The system scales the window already: logical size = window size.
  m = launcher_compute_metrics(1000, 800, 2000, 1600, 0.0f, 0.0f);
  // 2000 pixels over 1000 window units give a ui_scale of 2, but the layout still has 1000 units
  // because the system does the enlarging.
  EXPECT_EQ(m.logical_width, 1000);
  EXPECT_FLOAT_EQ(m.ui_scale, 2.0f);
  EXPECT_FLOAT_EQ(m.window_per_logical, 1.0f);
  // A 144 DPI display without system scaling: the launcher scales itself.
  m = launcher_compute_metrics(900, 600, 900, 600, 144.0f, 0.0f);
  // 144 / 96 is 1.5, and 900 / 1.5 leaves 600 logical units.
  EXPECT_EQ(m.logical_width, 600);
  EXPECT_EQ(m.logical_height, 400);
  EXPECT_FLOAT_EQ(m.window_per_logical, 1.5f);
  // Plain 96 DPI.
  m = launcher_compute_metrics(900, 600, 900, 600, 96.0f, 0.0f);
  EXPECT_EQ(m.logical_width, 900);
  EXPECT_FLOAT_EQ(m.ui_scale, 1.0f);
}

// The first border value is the top one: only y starts from 30. With whole-number division x is 1
// + 458 / 2 = 230 and y is 30 + 33 / 2 = 46.
TEST(launcher_platform_math, FinalPlacement) {
  // Fits: centred inside the bounds less the borders.
  LauncherPlacement p = launcher_final_placement(820, 656, 1.0f, {0, 0, 1280, 720}, {30, 1, 1, 1});
  EXPECT_EQ(p.w, 820);
  EXPECT_EQ(p.h, 656);
  EXPECT_EQ(p.x, 1 + (1280 - 1 - 820 - 1) / 2);
  EXPECT_EQ(p.y, 30 + (720 - 30 - 656 - 1) / 2);
  EXPECT_FALSE(p.maximise);
  // Too big at ratio 2: cut to the room and maximised.
  p = launcher_final_placement(1100, 880, 2.0f, {0, 0, 1920, 1080}, {});
  // At ratio 2 the window would need 2200 x 1760, more than the 1856 x 1016 left after the margin
  // of 64. Half of that margin, 32, is the top edge.
  EXPECT_EQ(p.w, 1920 - 64);
  EXPECT_EQ(p.h, 1080 - 64);
  EXPECT_TRUE(p.maximise);
  EXPECT_EQ(p.y, 32);
}

// Only the part after the last dot of the file name counts, without regard to case, so a dot in a
// folder name does not help. A bare "gba", an empty extension and a "?" wildcard match nothing.
TEST(launcher_patterns, ExtensionsAndWildcards) {
  const char* gba[] = {"*.gba"};
  const char* any[] = {"*.gba", "*"};
  const char* odd[] = {"gba", "*.", "?.gba"};
  const struct {
    const char* const* patterns;
    int count;
    const char* path;
    bool accepted;
  } cases[] = {
      {gba, 1, "/roms/GAME.GBA", true},      {gba, 1, "C:\\roms\\game.gba", true},
      {gba, 1, "/roms/game.gba.bak", false}, {gba, 1, "/roms/game", false},
      {gba, 1, "/roms.gba/game", false},     {any, 2, "/roms/anything.bin", true},
      {any, 2, "/roms/noext", true},         {odd, 3, "/roms/game.gba", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launcher_file_pattern_accepts(c.patterns, c.count, c.path), c.accepted) << c.path;
  // "*.*" accepts every name as "*" does, even one without a dot.
  const char* all[] = {"*.*"};
  EXPECT_TRUE(launcher_file_pattern_accepts(all, 1, "README"));
}

// The answer -2 tells the caller that there is no system dialog and that it should use its own
// browser; -1 means the output buffer is unusable.
TEST(launcher_patterns, PickersWithoutDialogsFallBack) {
  launcher_set_dialogs(nullptr);
  char buf[64] = "stale";
  EXPECT_FALSE(launcher_native_file_picker_available());
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), -2);
  // The buffer is emptied even when no dialog ran, so old text cannot be taken for a picked path.
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), -2);
  EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), -2);
  // A null or zero-sized buffer is reported ahead of the missing dialogs, since none are set here
  // either.
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 10), -1);
  EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, 0), -1);
}

// A fake desktop that answers every open dialog with `g_picked`.
std::string g_picked;
std::string g_warning;
// Ignores the patterns it is given, so it can return a file the picker must refuse. An empty
// g_picked plays the user cancelling, with result 0.
int fake_open(const char*, const char* const*, int, const char*, char* out, size_t size) {
  std::snprintf(out, size, "%s", g_picked.c_str());
  return g_picked.empty() ? 0 : 1;
}
void fake_warning(const char*, const char* text) {
  g_warning = text;
}

TEST(launcher_patterns, PickedFileIsChecked) {
  // The null entries are dialogs this desktop lacks, which is why the folder picker below answers
  // -2 although file picking works.
  const LauncherDialogs dialogs{[] { return true; }, fake_open, nullptr, nullptr, fake_warning};
  launcher_set_dialogs(&dialogs);
  const char* gba[] = {"*.gba"};
  char buf[256];
  g_picked = "/roms/game.gba.bak";
  // The picker checks the path after the dialog returns. A refused file looks like a cancel to the
  // caller, 0 and an empty buffer, and the warning tells the user why.
  EXPECT_EQ(launcher_try_pick_file("Pick", gba, 1, "GBA", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // rfind with position 0 only tests the start of the text, leaving the wording after the first
  // line open.
  EXPECT_EQ(g_warning.rfind("That file type is not allowed for this picker.\n", 0), 0u);
  g_picked = "/roms/GAME.GBA";
  EXPECT_EQ(launcher_try_pick_file("Pick", gba, 1, "GBA", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/roms/GAME.GBA");
  g_picked.clear();
  EXPECT_EQ(launcher_try_pick_file("Pick", gba, 1, "GBA", buf, sizeof buf), 0);
  EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), -2);  // no folder dialog
  launcher_set_dialogs(nullptr);
}

// Runs two marks under one value of the switch and returns what they wrote to stderr, split into
// lines.
std::vector<std::string> timing_lines(std::optional<std::string> value) {
  ScopedEnv timing("XZQ_BOOT_TIMING", value);
  // Must come after the variable is set and before the first mark: it makes that mark the start of
  // a new measurement, with both times at zero.
  launcher_boot_timing_reset();
  testing::internal::CaptureStderr();
  launcher_boot_timing_mark("first");
  launcher_boot_timing_mark(nullptr);
  const std::string out = testing::internal::GetCapturedStderr();
  launcher_boot_timing_reset();
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The switch is off when unset, empty or starting with "0"; any other text tried here turns it on,
// even "false".
TEST(launcher_boot_timing, SwitchAndFormat) {
  EXPECT_TRUE(timing_lines("0").empty());
  EXPECT_TRUE(timing_lines("0yes").empty());
  EXPECT_TRUE(timing_lines("").empty());
  EXPECT_TRUE(timing_lines(std::nullopt).empty());
  for (const char* on : {"1", "false"}) {
    const auto lines = timing_lines(on);
    ASSERT_EQ(lines.size(), 2u) << on;
    EXPECT_EQ(lines[0], "[boot-timing] +    0.0 ms  total     0.0 ms  first");
    // The later mark: both numbers right-aligned in seven characters, "?"
    // for a mark without text.
    double delta = -1, total = -1;
    char mark = 0;
    EXPECT_EQ(std::sscanf(lines[1].c_str(), "[boot-timing] +%lf ms  total %lf ms  %c", &delta,
                          &total, &mark),
              3)
        << lines[1];
    EXPECT_EQ(mark, '?');
    EXPECT_GE(total, delta);
    // sscanf skips blanks and so cannot see the padding. The length can: with "?" in place of
    // "first" the line must be exactly four characters shorter.
    EXPECT_EQ(lines[1].size(), lines[0].size() - std::string("first").size() + 1) << lines[1];
  }
}

// The call passes no key colour; it comes from the image, whose first two pixels share it.
// Distance is the largest difference in one channel: (13, 17, 33) is 3 away in each, and tolerance
// 3 already clears it. A negative tolerance works like 0.
TEST(launcher_colour_key, Tolerance) {
  // Key (10, 20, 30); pixels at distance 0, 3 and 200, alphas kept otherwise.
  const unsigned char image[] = {10, 20, 30, 255, 10, 20, 30, 7, 13, 17, 33, 255, 210, 20, 30, 128};
  const struct {
    int tolerance;
    unsigned char alphas[4];
  } cases[] = {
      {0, {0, 0, 255, 128}},
      {-5, {0, 0, 255, 128}},
      {3, {0, 0, 0, 128}},
      {255, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The function edits the pixels in place, so each tolerance needs a new copy.
    unsigned char px[sizeof image];
    std::memcpy(px, image, sizeof image);
    launcher_apply_colour_key(px, 2, 2, c.tolerance);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(px[i * 4 + 3], c.alphas[i]) << c.tolerance << " pixel " << i;
    EXPECT_EQ(px[8], 13);  // colours are never changed
  }
}

TEST(launcher_colour_key, MissingFile) {
  // Starts with non-zero fields to show that a failed load clears them and leaves no old texture
  // name behind.
  LauncherTexture t{7, 8, 9};
  launcher_texture_load_colorkey(&t, "/no/such/image.png", 0);
  EXPECT_EQ(t.name, 0u);
  EXPECT_EQ(t.width, 0);
  EXPECT_EQ(t.height, 0);
  int w = -1;
  // On failure the width is left untouched, and a null height pointer is accepted.
  EXPECT_EQ(launcher_image_load_rgba("", &w, nullptr), nullptr);
  EXPECT_EQ(w, -1);
  launcher_texture_free(nullptr);
}

}  // namespace
