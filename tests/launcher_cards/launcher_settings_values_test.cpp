// The Settings cards' rules that need no window: the shader preset scan and
// how a stored shader path finds its preset again, which host offers make
// the display card grow, and the values the rows start from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../launcher/launcher_test_util.h"
#include "core/launcher_profiles.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_settings_values.h"
#include "ui/launcher_shader_presets.h"

namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an ofstream does not create them and would fail without an
// error. The stream is a temporary, so it is flushed and closed when the statement ends and the
// file is on disk before the caller scans for it.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "void main() {}\n";
}

// Keeps the order of the scan, so comparing the result with a literal list checks the sorting as
// well as the texts.
std::vector<std::string> labels(const std::vector<ShaderPresetEntry>& presets) {
  std::vector<std::string> out;
  for (const ShaderPresetEntry& p : presets) out.push_back(p.label);
  return out;
}

// A zeroed model, as a host that offers nothing leaves it.
std::unique_ptr<LauncherModel> bare_model() {
  // The empty parentheses value-initialise the model, so an offer that a test does not set reads
  // as not offered.
  return std::make_unique<LauncherModel>();
}

class launcher_cards_shader_presets : public LauncherFolder {
 protected:
  // Only puts the path together and creates nothing, which lets a test look at the folder while it
  // is still missing; touch() brings it into being.
  fs::path shaders() const { return fs::path(path("program")) / "assets" / "shaders"; }
};

TEST_F(launcher_cards_shader_presets, MissingFolderListsNothing) {
  EXPECT_TRUE(scan_shader_presets(shaders()).empty());
  EXPECT_TRUE(scan_shader_presets(fs::path(path("no-such-folder"))).empty());
  // A file where the folder should be is no folder either.
  touch(path("plain-file"));
  EXPECT_TRUE(scan_shader_presets(fs::path(path("plain-file"))).empty());
}

// A label comes from the path below the root: the extension goes, the separators '/', '-' and '_'
// become spaces and each word gets a capital. "handheld/lcd_grid-v2.glsl" thus becomes "Handheld
// Lcd Grid V2".
TEST_F(launcher_cards_shader_presets, ScanKeepsShaderFilesAndSortsTheirLabels) {
  const fs::path root = shaders();
  // "X.GLSLP" shows that the extension is matched in either case. "ab.glsl" and "aB.glsl" differ
  // in case alone, so the five expected entries need a file system that tells them apart.
  for (const char* kept : {"crt/crt-easymode.glslp", "X.GLSLP", "ab.glsl", "aB.glsl",
                           "handheld/lcd_grid-v2.glsl"})
    touch(root / kept);
  // A leading '_' or '.' hides a file, and a folder with all it holds, at the top or deeper down.
  // Only the last extension counts, so "a.glsl.bak" is out.
  for (const char* skipped : {"_private/hidden.glsl", ".git/config.glsl", "crt/_a.glsl",
                              ".b.glsl", "a.glsl.bak", "readme.txt", "deep/.cache/x.glslp"})
    touch(root / skipped);
  fs::create_directories(root / "folder.glsl");  // a folder with a shader's name

  const std::vector<ShaderPresetEntry> presets = scan_shader_presets(root);
  // Byte order: upper-case letters before lower-case ones.
  EXPECT_EQ(labels(presets), (std::vector<std::string>{"AB", "Ab", "Crt Crt Easymode",
                                                       "Handheld Lcd Grid V2", "X"}));
  // Paths are kept with forward slashes and must still open as they stand, without the root being
  // added.
  for (const ShaderPresetEntry& p : presets) {
    EXPECT_EQ(p.path.find('\\'), std::string::npos) << p.path;
    EXPECT_TRUE(fs::is_regular_file(p.path)) << p.path;
  }
  // Index 2 is "Crt Crt Easymode" after sorting, so this checks that a path moves along with its
  // label.
  EXPECT_EQ(presets[2].path, (root / "crt/crt-easymode.glslp").generic_string());
}

TEST_F(launcher_cards_shader_presets, StoredPathFindsItsPresetFromAnyWorkingFolder) {
  const fs::path preset_file = shaders() / "crt" / "crt-easymode.glslp";
  touch(preset_file);
  // This file exists so that its case below is refused for being another file, not for being
  // absent; "missing.glslp" covers absence.
  touch(shaders() / "other.glsl");
  const std::string preset = preset_file.generic_string();
  struct Case {
    std::string stored;
    bool matches;
  } cases[] = {
      {"assets/shaders/crt/crt-easymode.glslp", true},  // relative to the program folder
      {preset, true},                                   // absolute
      {"../program/assets/shaders/crt/crt-easymode.glslp", true},  // relative to the working folder
      {"assets/shaders/other.glsl", false},
      {"assets/shaders/crt/missing.glslp", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shader_path_matches(preset, c.stored), c.matches) << "stored " << c.stored;
}

// A round trip: shader_preset_stored_path writes the setting, and shader_path_matches must find
// the same preset from that text. A change to either form of stored path has to keep both
// functions in step.
TEST_F(launcher_cards_shader_presets, ChosenPresetIsStoredSoItMatchesAgain) {
  const fs::path preset_file = shaders() / "crt" / "crt-easymode.glslp";
  touch(preset_file);
  const ShaderPresetEntry entry{"Crt Crt Easymode", preset_file.generic_string()};
  auto m = bare_model();
  struct Case {
    // May be null, for a host that names no console; such a host gets the path relative to the
    // working folder.
    const char* console;
    std::string expected;
  } cases[] = {
      // Others: relative to the working folder ("work" beside "program").
      {"GAME BOY ADVANCE", "../program/assets/shaders/crt/crt-easymode.glslp"},
      {nullptr, "../program/assets/shaders/crt/crt-easymode.glslp"},
      // SUPER NINTENDO: below "assets/shaders", whatever the working folder.
      {"SUPER NINTENDO", "assets/shaders/crt/crt-easymode.glslp"},
  };
  for (const Case& c : cases) {
    m->console_title = c.console;
    const std::string stored = shader_preset_stored_path(m.get(), entry);
    EXPECT_EQ(stored, c.expected) << (c.console ? c.console : "(none)");
    EXPECT_TRUE(shader_path_matches(entry.path, stored)) << stored;
  }
}

TEST(launcher_cards_video_grows, EachOfferAloneMakesTheCardGrow) {
  static const char* const kLabels[] = {"4:3", "16:9"};
  struct Case {
    const char* offer;
    // The lambdas below capture nothing, so they convert to plain function pointers.
    void (*set)(LauncherModel&);
    // Growing and being extended are separate answers: each row expects the card to grow, but only
    // those marked true also expect the extended layout.
    bool extended;
  } cases[] = {
      {"window size", [](LauncherModel& m) { m.window_size_offered = 1; }, true},
      {"renderer", [](LauncherModel& m) { m.renderer_offered = 1; }, true},
      {"supersampling", [](LauncherModel& m) { m.supersampling_offered = 1; }, true},
      {"antialiasing", [](LauncherModel& m) { m.aa_offered = 1; }, true},
      {"texture filter", [](LauncherModel& m) { m.texture_filter_offered = 1; }, true},
      {"screen model", [](LauncherModel& m) { m.screen_kind_offered = 1; }, true},
      {"scanlines", [](LauncherModel& m) { m.scanlines_offered = 1; }, true},
      {"FMV filter", [](LauncherModel& m) { m.fmv_filter_offered = 1; }, true},
      {"frame interpolation", [](LauncherModel& m) { m.frame_interp_offered = 1; }, true},
      {"skip FMV", [](LauncherModel& m) { m.skip_fmv_offered = 1; }, true},
      {"perspective", [](LauncherModel& m) { m.perspective_offered = 1; }, true},
      {"rewind", [](LauncherModel& m) { m.rewind_offered = 1; }, true},
      {"aspect labels",
       [](LauncherModel& m) {
         // Both fields are needed for an aspect row. kLabels is static, so the lambda can name it
         // without a capture and the pointer stored in the model stays valid.
         m.aspect_labels = kLabels;
         m.aspect_label_count = 2;
       },
       false},
      {"aspect choices", [](LauncherModel& m) { m.aspect_choices = 1; }, false},
      {"shader", [](LauncherModel& m) { m.shader_offered = 1; }, false},
      {"scaling filter", [](LauncherModel& m) { m.sharp_scaling_offered = 1; }, false},
      {"affine smoothing", [](LauncherModel& m) { m.affine_filter_offered = 1; }, false},
      {"frame blending", [](LauncherModel& m) { m.frame_blend_offered = 1; }, false},
      {"VSync", [](LauncherModel& m) { m.vsync_offered = 1; }, false},
      {"run-ahead", [](LauncherModel& m) { m.run_ahead_offered = 1; }, false},
      {"display layouts", [](LauncherModel& m) { m.display_layout_count = 2; }, false},
      {"integer scaling", [](LauncherModel& m) { m.integer_scale_offered = 1; }, false},
      {"HD pack", [](LauncherModel& m) { m.hdpack_offered = 1; }, false},
  };
  for (const Case& c : cases) {
    // A fresh model for each row keeps an earlier offer from making the card grow in a later one.
    auto m = bare_model();
    c.set(*m);
    EXPECT_TRUE(video_card_grows(m.get())) << c.offer;
    EXPECT_EQ(video_card_extended(m.get()), c.extended) << c.offer;
  }
}

TEST(launcher_cards_video_grows, CommonOptionsAloneKeepTheGivenHeight) {
  auto m = bare_model();
  EXPECT_FALSE(video_card_grows(m.get()));
  EXPECT_FALSE(video_card_grows(nullptr));
  // A count without labels, or labels with no count, offer no aspect row;
  // presets and the render pipeline belong to the common block.
  static const char* const kLabels[] = {"4:3"};
  m->aspect_label_count = 3;
  // A negative count must read as no layouts; a test for "not zero" would make the card grow here.
  m->display_layout_count = -1;
  m->quality_presets = 0xF;
  m->render_pipeline_offered = 1;
  EXPECT_FALSE(video_card_grows(m.get()));
  // Now the other half of the pair: labels are present but the count is 0. The values set above
  // stay in place, so they are checked again too.
  m->aspect_label_count = 0;
  m->aspect_labels = kLabels;
  EXPECT_FALSE(video_card_grows(m.get()));
  // The GBA host offers the screen model only: the extended layout.
  auto gba = bare_model();
  gba->screen_kind_offered = 1;
  EXPECT_TRUE(video_card_extended(gba.get()));
}

// A stored value outside the accepted ones falls back to a default and is not rounded to the
// nearest: both 500 and 2160 show as 720, while 1 stands for "Native".
TEST(launcher_cards_display_values, RowsStartFromTheStoredValues) {
  struct Resolution {
    int stored;
    int shown;
    const char* label;
  } resolutions[] = {
      {1, 1, "Native"},  {720, 720, "720p"}, {1080, 1080, "1080p"}, {1440, 1440, "1440p"},
      {500, 720, "720p"}, {0, 720, "720p"},  {2160, 720, "720p"},   {-1, 720, "720p"},
  };
  for (const Resolution& r : resolutions) {
    EXPECT_EQ(dynamic_resolution_min_shown(r.stored), r.shown) << r.stored;
    EXPECT_STREQ(dynamic_resolution_min_label(r.stored), r.label) << r.stored;
  }
  // Anything below 1 shows as 1; the larger values here pass unchanged.
  const struct {
    int stored, shown;
  } scales[] = {{0, 1}, {-3, 1}, {1, 1}, {6, 6}, {8, 8}};
  for (const auto& s : scales) EXPECT_EQ(window_scale_shown(s.stored), s.shown) << s.stored;
  // The stored 0 is corrected to 1 before the lookup, which is how an unset scale still gets the
  // label "1x".
  EXPECT_STREQ(settings_choice_label(kScaleChoices, 6, window_scale_shown(0)), "1x");
  // Zero and negative values mean unset and give 900. A positive value is kept as it is, even an
  // uneven one such as 650.
  const struct {
    int stored, shown;
  } suns[] = {{0, 900}, {-5, 900}, {300, 300}, {1200, 1200}, {650, 650}};
  for (const auto& s : suns) EXPECT_EQ(solar_full_sun_shown(s.stored), s.shown) << s.stored;
}

// The button is disabled only when antialiasing is offered and set to 0. The last row also has 0
// stored, but without the offer that value is ignored and filter 2 gives "Bilinear".
TEST(launcher_cards_display_values, FmvButtonFollowsAntialiasing) {
  struct Case {
    bool aa_offered;
    int antialiasing;
    int fmv_filter;
    const char* caption;
    bool disabled;
  } cases[] = {
      {true, 0, 3, "Nearest", true},     // whatever filter is stored
      {true, 0, 4, "Nearest", true},
      {true, 2, 3, "Sharp", false},
      {false, 0, 2, "Bilinear", false},  // no antialiasing offered: the filter alone
  };
  for (const Case& c : cases) {
    auto m = bare_model();
    m->fmv_filter_offered = 1;
    m->aa_offered = c.aa_offered;
    m->settings.antialiasing = c.antialiasing;
    m->settings.fmv_filter = c.fmv_filter;
    const FmvButton b = fmv_filter_button(m.get());
    EXPECT_STREQ(b.caption, c.caption) << c.fmv_filter;
    EXPECT_EQ(b.disabled, c.disabled) << c.fmv_filter;
  }
}

// The mask is built up on one model, so each step expects the bits of the step before plus its
// own.
TEST(launcher_cards_display_values, HotkeyListAndColumns) {
  auto m = bare_model();
  EXPECT_EQ(shown_hotkey_mask(m.get()), 0x7FFu);  // no profile
  m->profile = &kSystemProfileGba;
  // 0x3F5 is 0x7FF without bits 1, 3 and 10: the profile narrows the list that is shown when there
  // is none.
  EXPECT_EQ(shown_hotkey_mask(m.get()), 0x3F5u);
  m->solar_offered = 1;
  // The solar offer adds bits 11 to 13, and the launcher hotkey below adds bit 16; neither removes
  // a bit the profile allows.
  EXPECT_EQ(shown_hotkey_mask(m.get()), 0x3F5u | 0x3800u);
  m->open_launcher_hotkey = 1;
  EXPECT_EQ(shown_hotkey_mask(m.get()), 0x3F5u | 0x3800u | 0x10000u);
  // A column takes 280 units and the count stays between 1 and 3: 839 / 280 is just under 3 and
  // gives 2, 840 gives 3, and 5000 would hold 17 but is capped at 3. Zero and negative widths
  // still give one column.
  const struct {
    float width;
    int columns;
  } widths[] = {{0.0f, 1}, {279.0f, 1}, {560.0f, 2}, {839.0f, 2}, {840.0f, 3}, {5000.0f, 3},
                {-20.0f, 1}};
  for (const auto& w : widths) EXPECT_EQ(hotkey_columns(w.width), w.columns) << w.width;
}

}  // namespace
