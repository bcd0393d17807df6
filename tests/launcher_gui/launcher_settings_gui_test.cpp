// The Settings view's cards on a real display, for the GBA host of the
// programs and for test hosts that offer what the programs do not: every
// display option (with presets, output devices, languages and shaders), the
// solar sensor, an NDS host's identity card and a PSX host's input card.
// Pictures are compared with golden/settings_*.png (VASK_UPDATE_GOLDEN=1
// writes them); the scripted checks click rows and read the settings the
// launcher hands back and the files it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../gpio/cart_port.h"
#include "../resolve/temp_dir.h"
#include "core/launcher_images.h"
#include "core/launcher_profiles.h"
#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"
#include "launcher_gui_run.h"
#include "ui/tarsel_launcher.h"

namespace {

using gpio_test::ScopedEnv;

using HostAdjust = void (*)(TarselLauncherCHostConfig*);

struct SettingsRun {
  int result = -1;
  std::string log;
  TarselLauncherCSettings settings{};
  char out[1024] = {0};
};

// The launcher writes its one-line files into the working folder too: each
// run works in its own folder.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// Runs the launcher once in `dir` with `script` for the host `adjust` makes.
// The window opens at `width` x `height` (from the geometry file it keeps
// beside config.ini), so no resize has to settle before the first click.
void run_settings(const TempDir& dir, const std::string& script, HostAdjust adjust,
                  SettingsRun* run, const char* rom = nullptr, int width = 1100, int height = 880) {
  std::ofstream(dir.file("launcher-window.ini"))
      << "logical_width=" << width << "\nlogical_height=" << height << "\n";
  ScopedEnv env("XZQ_SCRIPT", script);
  WorkingFolder here(dir.path());
  use_as_program_folder(dir);
  const std::string config = dir.file("config.ini");
  const std::string keybinds = dir.file("keybinds.ini");
  TarselLauncherCHostConfig host{};
  host.game_title = "VASK";
  host.config_path = config.c_str();
  host.keybinds_path = keybinds.c_str();
  adjust(&host);
  testing::internal::CaptureStderr();
  run->result = tarsel_launcher_run_window("VASK \xE2\x80\x94 Launcher", &run->settings, &host,
                                           dir.path().c_str(), rom, run->out, sizeof run->out);
  run->log = testing::internal::GetCapturedStderr();
  launcher_set_program_dir_for_tests(nullptr);
}

// ---- Hosts -------------------------------------------------------------------

// The programs' check: a named file that exists is the retail BIOS.
int verify_existing(const char* path, TarselLauncherCBiosVerify* out) {
  const bool named = path != nullptr && path[0] != '\0' && std::filesystem::exists(path);
  out->verified = named ? 1 : 0;
  launcher_copy_text(out->message, sizeof out->message,
                     named ? "Retail Game Boy Advance BIOS verified (16 KB)."
                           : "Retail Game Boy Advance BIOS required (16 KB).");
  return 1;
}

// What the programs' pre-boot step offers.
void gba_host(TarselLauncherCHostConfig* h) {
  h->console_title = "GAME BOY ADVANCE";
  h->console_id = "gba";
  h->media_noun = "ROM";
  h->screen_kind_offered = 1;
  h->bios_required = 1;
  h->bios_verify = verify_existing;
}

void solar_host(TarselLauncherCHostConfig* h) {
  gba_host(h);
  h->solar_offered = 1;
}

void fake_quality_apply(int preset, TarselLauncherCSettings* s) {
  s->antialiasing = preset >= 3 ? 2 : 0;
  s->internal_resolution = preset >= 2 ? 1080 : 720;
}
int fake_quality_detect() {
  return 3;
}

const char* const kRenderers[] = {"Software", "OpenGL"};
const char* const kRendererIds[] = {"soft", "gl"};
const char* const kResolutionLabels[] = {"Native", "720p", "1080p"};
const int32_t kResolutionValues[] = {1, 720, 1080};
const char* const kAspects[] = {"4:3", "16:9"};
const char* const kLayouts[] = {"Side by side", "Stacked"};
const char* const kDevices[] = {"Speakers", "", "Headphones"};
const char* const kLanguages[] = {"English", "Deutsch"};

// Every display offer, presets with fake callbacks, output devices,
// languages and a shader offer.
void all_offers_host(TarselLauncherCHostConfig* h) {
  h->console_title = "SUPER NINTENDO";
  h->console_id = "snes";
  h->window_size_offered = 1;
  h->integer_scale_offered = 1;
  h->renderer_offered = 1;
  h->renderer_labels = kRenderers;
  h->renderer_ids = kRendererIds;
  h->renderer_count = 2;
  h->renderer_note = "Renderer note from the host: 100% of frames.";
  h->supersampling_offered = 1;
  h->internal_resolution_labels = kResolutionLabels;
  h->internal_resolution_values = kResolutionValues;
  h->internal_resolution_count = 3;
  h->dynamic_resolution_offered = 1;
  h->aa_offered = 1;
  h->texture_filter_offered = 1;
  h->fmv_filter_offered = 1;
  h->screen_kind_offered = 1;
  h->scanlines_offered = 1;
  h->frame_interp_offered = 1;
  h->skip_fmv_offered = 1;
  h->perspective_offered = 1;
  h->rewind_offered = 1;
  h->vsync_offered = 1;
  h->affine_filter_offered = 1;
  h->frame_blend_offered = 1;
  h->run_ahead_offered = 1;
  h->shader_offered = 1;
  h->hdpack_offered = 1;
  h->aspect_labels = kAspects;
  h->aspect_label_count = 2;
  h->aspect_experimental = 1;
  h->display_layouts = kLayouts;
  h->display_layout_count = 2;
  h->quality_presets = 0xF;
  h->quality_detected = 3;
  h->quality_hardware_text = "8 cores, 16 GB";
  h->quality_apply = fake_quality_apply;
  h->quality_detect = fake_quality_detect;
  h->audio_devices = kDevices;
  h->audio_device_count = 3;
  h->spu_hq_offered = 1;
  h->languages = kLanguages;
  h->language_count = 2;
}

void nds_host(TarselLauncherCHostConfig* h) {
  h->console_title = "NINTENDO DS";
  h->console_id = "nds";
  h->identity_offered = 1;
  h->identity_note = "Shown in lobbies and on the other console's screen (50% of them).";
}

void psx_host(TarselLauncherCHostConfig* h) {
  h->console_title = "PLAYSTATION";
  h->console_id = "psx";
  h->media_noun = "Disc";
  h->player_count = 4;
  h->stylus_offered = 1;
  h->bios_required = 1;
}

// The host's check finds no BIOS image anywhere.
int verify_nothing(const char*, TarselLauncherCBiosVerify* out) {
  out->verified = 0;
  return 1;
}

// A host that names its BIOS (the system card's other form).
void named_bios_host(TarselLauncherCHostConfig* h) {
  h->console_title = "NINTENDO ENTERTAINMENT SYSTEM";
  h->console_id = "nes";
  h->bios_required = 1;
  h->bios_name = "Disk System BIOS";
  h->bios_verify = verify_nothing;
}

// ---- Pictures ----------------------------------------------------------------

// One picture of the Settings view (or the Dashboard) for a host.
void expect_view_like_golden(HostAdjust host, const char* view, const char* name,
                             void (*prepare)(TarselLauncherCSettings*, const TempDir&) = nullptr,
                             int height = 880) {
  TempDir dir;
  const std::string shot = shot_path(name);
  SettingsRun run;
  run.settings.volume = 80;
  run.settings.audio_rate = 48000;
  if (prepare != nullptr) prepare(&run.settings, dir);
  run_settings(dir, std::string("view:") + view + ";wait:3;shot:" + shot + ";quit", host, &run,
               nullptr, 1100, height);
  EXPECT_EQ(run.result, 1) << run.log;
  expect_matches_golden(shot, name);
}

TEST(launcher_settings_gui, GbaSettingsView) {
  expect_view_like_golden(gba_host, "settings", "settings_gba.png");
}

TEST(launcher_settings_gui, AllOffersExtendedLayout) {
  // The whole card in one picture: taller than the test display.
  ScopedEnv usable("XZQ_FORCE_USABLE_BOUNDS", "1920x2000");
  expect_view_like_golden(
      all_offers_host, "settings", "settings_all_offers.png",
      [](TarselLauncherCSettings* s, const TempDir&) {
        // A stored shader that is no preset: "Custom".
        launcher_copy_text(s->shader_path, sizeof s->shader_path, "assets/shaders/missing.glslp");
        s->renderer_index = 1;
        launcher_copy_text(s->renderer_id, sizeof s->renderer_id, "gl");
        s->internal_resolution = 720;
        s->dynamic_resolution = 1;
        s->dynamic_resolution_min = 500;
        s->scanlines = 1;
        s->scanline_strength = 40;
        s->frame_interp = 1;
        s->rewind_enabled = 1;
        s->quality_preset = 3;
      },
      1800);
}

TEST(launcher_settings_gui, SolarCardLiveAndFixed) {
  expect_view_like_golden(solar_host, "settings", "settings_solar_live.png",
                          [](TarselLauncherCSettings* s, const TempDir&) {
                            s->solar_source = 0;
                            launcher_copy_text(s->solar_zip, sizeof s->solar_zip, "10115");
                          });
  expect_view_like_golden(solar_host, "settings", "settings_solar_fixed.png",
                          [](TarselLauncherCSettings* s, const TempDir&) {
                            s->solar_source = 1;
                            s->solar_manual_step = 5;
                          });
}

TEST(launcher_settings_gui, NdsIdentityAndPsxInputCards) {
  expect_view_like_golden(nds_host, "dashboard", "settings_nds_identity.png");
  expect_view_like_golden(psx_host, "settings", "settings_psx_input.png");
}

TEST(launcher_settings_gui, SystemCardOfAHostNamingItsBios) {
  expect_view_like_golden(named_bios_host, "settings", "settings_named_bios.png");
}

// ---- Scripted checks ---------------------------------------------------------

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pixels of the box [x0, x1) x [y0, y1) where some channel differs by more
// than `tolerance` between two pictures.
int box_differences(const Image& a, const Image& b, int x0, int y0, int x1, int y1,
                    int tolerance = 0) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((a.at(x, y) >> shift) & 0xFF) -
                     static_cast<int>((b.at(x, y) >> shift) & 0xFF)) > tolerance) {
          ++n;
          break;
        }
  return n;
}

// The first steps of a scripted check.
constexpr const char* kSettingsSteps = "view:settings;wait:3";

// Where the GBA Settings view puts its controls at 1100 x 880.
constexpr const char* kScreenModel = "407,304";
constexpr const char* kVolumeDown = "918,176";
constexpr const char* kVolumeUp = "1036,176";

TEST(launcher_settings_gui, ScreenModelCyclesThroughTheProfilesKinds) {
  const struct {
    int clicks;
    int kind;
    const char* label;
  } cases[] = {
      {1, 1, "Unlit"}, {2, 2, "Frontlit"}, {3, 3, "Backlit"}, {4, 4, "Classic"}, {5, 0, "Raw"}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string script = kSettingsSteps;
    for (int i = 0; i < c.clicks; ++i) script += std::string(";click:") + kScreenModel + ";wait:2";
    SettingsRun run;
    run_settings(dir, script + ";quit", gba_host, &run);
    EXPECT_EQ(run.result, 1) << run.log;
    EXPECT_EQ(run.settings.screen_kind, c.kind) << c.clicks << " clicks\n" << run.log;
    EXPECT_STREQ(kSystemProfileGba.screen_kinds[run.settings.screen_kind], c.label);
  }
}

TEST(launcher_settings_gui, HotkeyCaptureStoresTheKeyInTheKeyMap) {
  TempDir dir;
  const std::string capturing = dir.file("capturing.png");
  SettingsRun run;
  run_settings(
      dir,
      std::string(kSettingsSteps) + ";caphk:2;wait:2;shot:" + capturing +
          ";key:F5;wait:2;key:F10;wait:2;quit",
      gba_host, &run);
  EXPECT_EQ(run.result, 1) << run.log;
  Image img(capturing);
  ASSERT_NE(img.px, nullptr) << run.log;
  // While it captures, the Pause button is drawn in the accent colour.
  const LauncherTheme t = launcher_theme_by_name("gba");
  EXPECT_TRUE(any_near(img, 512, 548, 520, 572, launcher_color_rgb(t.accent), 6));
  const std::string config = read_text(dir.file("config.ini"));
  EXPECT_NE(config.find("[KeyMap]"), std::string::npos) << config;
  // F5 is a state slot of the game: not taken, the capture waits on.
  EXPECT_EQ(config.find("F5"), std::string::npos) << config;
  EXPECT_NE(config.find("\nPause = F10"), std::string::npos) << config;
}

TEST(launcher_settings_gui, VolumeStopsAtBothEnds) {
  const struct {
    int volume;
    const char* button;
  } cases[] = {{100, kVolumeUp}, {0, kVolumeDown}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string before = dir.file("before.png");
    const std::string after = dir.file("after.png");
    SettingsRun run;
    run.settings.volume = c.volume;
    run_settings(dir,
                 std::string(kSettingsSteps) + ";shot:" + before + ";click:" + c.button +
                     ";wait:3;shot:" + after + ";quit",
                 gba_host, &run);
    EXPECT_EQ(run.result, 1) << run.log;
    EXPECT_EQ(run.settings.volume, c.volume) << run.log;
    Image a(before);
    Image b(after);
    ASSERT_NE(a.px, nullptr) << run.log;
    ASSERT_NE(b.px, nullptr) << run.log;
    // The value between the two buttons reads the same after the click.
    EXPECT_EQ(box_differences(a, b, 938, 164, 1014, 190), 0) << c.volume;
  }
}

TEST(launcher_settings_gui, ClearForgetsTheBiosAndDisablesPlay) {
  TempDir dir;
  const std::string rom = dir.file("game.gba");
  const std::string bios = dir.file("gba_bios.bin");
  std::ofstream(rom) << std::string(1024, 'r');
  std::ofstream(bios) << std::string(16384, 'b');
  std::ofstream(dir.file("bios.cfg")) << bios << "\n";
  const std::string chosen = dir.file("chosen.png");
  const std::string cleared = dir.file("cleared.png");
  SettingsRun run;
  launcher_copy_text(run.settings.bios_path, sizeof run.settings.bios_path, bios.c_str());
  run_settings(dir,
               std::string(kSettingsSteps) + ";shot:" + chosen +
                   ";click:670,480;wait:3;shot:" + cleared + ";quit",
               gba_host, &run, rom.c_str());
  EXPECT_EQ(run.result, 1) << run.log;
  EXPECT_STREQ(run.settings.bios_path, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("bios.cfg")));
  Image before(chosen);
  Image after(cleared);
  ASSERT_NE(before.px, nullptr) << run.log;
  ASSERT_NE(after.px, nullptr) << run.log;
  // The card reads "Retail GBA BIOS required" again, as in the view without a BIOS.
  Image plain(std::string(VASK_LAUNCHER_GUI_GOLDEN_DIR) + "/settings_gba.png");
  ASSERT_NE(plain.px, nullptr);
  // (The golden may come from another rasteriser: text edges may move.)
  EXPECT_LE(box_differences(after, plain, 560, 368, 1076, 476, 24), 40);
  EXPECT_GT(box_differences(before, plain, 560, 368, 1076, 476, 24), 400);
  // PLAY: lit with the BIOS, dimmed without it.
  const uint32_t lit = before.at(1100 - 24 - 105, 880 - 24 - 10);
  const uint32_t dimmed = after.at(1100 - 24 - 105, 880 - 24 - 10);
  EXPECT_NE(lit, dimmed) << std::hex << lit;
  for (int shift : {16, 8, 0})
    EXPECT_LE((dimmed >> shift) & 0xFF, (lit >> shift) & 0xFF) << std::hex << dimmed;
}

TEST(launcher_settings_gui, PostalCodeCancelKeepsEnterStores) {
  const struct {
    const char* finish;
    const char* stored;
  } cases[] = {{"click:998,596", "10115"}, {"key:return", "10115777"}};
  for (const auto& c : cases) {
    TempDir dir;
    SettingsRun run;
    run.settings.solar_source = 0;
    launcher_copy_text(run.settings.solar_zip, sizeof run.settings.solar_zip, "10115");
    // Edit, then the field, then the text.
    run_settings(dir,
                 std::string(kSettingsSteps) + ";click:998,596;wait:2;" +
                     "click:700,596;wait:2;key:end;wait:1;text:777;wait:2;" + c.finish +
                     ";wait:2;quit",
                 solar_host, &run);
    EXPECT_EQ(run.result, 1) << run.log;
    EXPECT_STREQ(run.settings.solar_zip, c.stored) << c.finish << "\n" << run.log;
  }
}

TEST(launcher_settings_gui, SavedScaleAboveTheListSurvivesTheSettingsView) {
  TempDir dir;
  SettingsRun run;
  run.settings.window_scale = 8;
  run_settings(dir, "view:settings;wait:5;view:dashboard;wait:2;quit", gba_host, &run);
  EXPECT_EQ(run.result, 1) << run.log;
  EXPECT_EQ(run.settings.window_scale, 8) << run.log;
}

}  // namespace
