// The launcher's interface on a real display: the views at the sizes that
// change their layout, the backdrop and PLAY colours, the footer's skip
// confirmation, the BIOS prompt at Play and the smoke-frame limit, each
// driven through XZQ_SCRIPT.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../gpio/cart_port.h"
#include "../launcher_mods/fake_mod_provider.h"
#include "../launcher_netplay/fake_netplay_host.h"
#include "../resolve/temp_dir.h"
#include "core/launcher_images.h"
#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"
#include "gba/digest.h"
#include "launcher_gui_run.h"
#include "ui/launcher_backend.h"
#include "ui/tarsel_launcher.h"

namespace {

using gpio_test::ScopedEnv;

int channel(uint32_t rgb, int shift) {
  return static_cast<int>((rgb >> shift) & 0xFF);
}

// Each channel between the two colours' (with a small margin).
bool between(uint32_t got, uint32_t a, uint32_t b) {
  for (int shift : {16, 8, 0}) {
    const int lo = std::min(channel(a, shift), channel(b, shift)) - 3;
    const int hi = std::max(channel(a, shift), channel(b, shift)) + 3;
    if (channel(got, shift) < lo || channel(got, shift) > hi) return false;
  }
  return true;
}

TEST(launcher_views_gui, DashboardBackdropAndPlay) {
  TempDir dir;
  const std::string wide = shot_path("dashboard_1100.png");
  const std::string narrow = shot_path("dashboard_819.png");
  const std::string settings = shot_path("settings_1100.png");
  const std::string settings_narrow = shot_path("settings_700.png");
  LauncherRun run;
  run_launcher(dir,
               "size:1100x880;wait:3;shot:" + wide + ";size:819x880;wait:3;shot:" + narrow +
                   ";size:1100x880;view:settings;wait:3;shot:" + settings +
                   ";size:700x880;wait:3;shot:" + settings_narrow + ";quit",
               &run);
  EXPECT_EQ(run.result, 1) << run.log;
  Image img(wide);
  ASSERT_NE(img.px, nullptr) << run.log;
  ASSERT_EQ(img.w, 1100);
  ASSERT_EQ(img.h, 880);
  const LauncherTheme t = launcher_theme_by_name("gba");
  EXPECT_TRUE(near(img.at(550, 0), 0x0C0B17, 24)) << std::hex << img.at(550, 0);
  // The backdrop between the dashboard's two columns.
  EXPECT_TRUE(near(img.at(432, 370), 0x151325, 3)) << std::hex << img.at(432, 370);
  EXPECT_TRUE(near(img.at(550, 879), launcher_color_rgb(t.background), 3));
  // Without a game file PLAY is disabled: its body is dimmed below the
  // theme's call-to-action colours.
  const uint32_t play = img.at(1100 - 24 - 105, 880 - 24 - 10);
  EXPECT_FALSE(between(play, 0x534ABD, 0x766DF1)) << std::hex << play;
}

TEST(launcher_views_gui, SmokeFramesEndTheRun) {
  TempDir dir;
  ScopedEnv smoke("XZQ_SMOKE_FRAMES", "3");
  LauncherRun run;
  run_launcher(dir, "", &run);
  EXPECT_EQ(run.result, 1) << run.log;
}

TEST(launcher_views_gui, SkipLauncherAsksFirst) {
  const std::string asked = shot_path("skip_dialog.png");
  // Ticking the box opens the dialog (checked on its picture); Cancel leaves
  // the setting off, "Skip on Boot" turns it on.
  const struct {
    const char* button;
    int expected;
  } cases[] = {{"401,492", 0}, {"547,492", 1}};
  for (const auto& c : cases) {
    TempDir dir;
    LauncherRun run;
    run_launcher(dir,
                 "size:1100x880;wait:2;click:40,818;wait:3;shot:" + asked + ";click:" + c.button +
                     ";wait:3;quit",
                 &run);
    EXPECT_EQ(run.settings.skip_launcher, c.expected) << c.button << "\n" << run.log;
    Image img(asked);
    ASSERT_NE(img.px, nullptr) << run.log;
    // The modal dims the window behind it; the dialog's face is the popup colour.
    EXPECT_FALSE(near(img.at(550, 600), 0x151325, 3)) << std::hex << img.at(550, 600);
  }
}

// The host's check refuses every BIOS image.
int refuse_bios(const char*, TarselLauncherCBiosVerify* out) {
  launcher_copy_text(out->message, sizeof out->message, "BIOS SHA-1 mismatch");
  out->verified = 0;
  return 0;
}

TEST(launcher_views_gui, BiosFailingAtPlayAsksAndOpenBiosDisablesPlay) {
  TempDir dir;
  const std::string rom = dir.file("game.gba");
  const std::string bios = dir.file("bios.bin");
  std::ofstream(rom) << std::string(1024, 'r');
  std::ofstream(bios) << std::string(16384, 'b');
  const std::string asked = shot_path("bios_at_play.png");
  const std::string after = shot_path("bios_openbios.png");
  LauncherRun run;
  run_launcher(dir,
               "size:1100x880;wait:3;click:971,818;wait:3;shot:" + asked +
                   ";click:600,562;wait:3;shot:" + after + ";quit",
               &run, refuse_bios, rom.c_str(), bios.c_str());
  EXPECT_EQ(run.result, 1) << run.log;
  EXPECT_STREQ(run.settings.bios_path, "");
  Image dialog(asked);
  ASSERT_NE(dialog.px, nullptr) << run.log;
  Image img(after);
  ASSERT_NE(img.px, nullptr) << run.log;
  const uint32_t play = img.at(1100 - 24 - 105, 880 - 24 - 10);
  EXPECT_FALSE(between(play, 0x534ABD, 0x766DF1)) << std::hex << play;
}

}  // namespace

namespace {

TEST(launcher_views_gui, GameAndControllerCards) {
  TempDir dir;
  const std::string first = shot_path("cards_player1.png");
  const std::string second = shot_path("cards_player2.png");
  LauncherRun run;
  run.settings.input_source[0] = 1;  // player 1 on the keyboard, player 2 on nothing
  // The second player tab sits right of the first (120 + 4 from the card's
  // inset at 464). The tab stays chosen for the process, so the run ends on
  // the first again for the tests after it.
  run_launcher(dir,
               "size:1100x880;wait:3;shot:" + first + ";click:648,152;wait:3;shot:" + second +
                   ";click:524,152;wait:2;quit",
               &run);
  EXPECT_EQ(run.result, 1) << run.log;
  const LauncherTheme t = launcher_theme_by_name("gba");
  Image one(first);
  ASSERT_NE(one.px, nullptr) << run.log;
  expect_matches_golden(first, "cards_player1.png");
  // No game file: "No ROM loaded" with the cross in the warning colour, no tick.
  EXPECT_TRUE(any_near(one, 150, 480, 200, 505, launcher_color_rgb(t.warn), 12));
  EXPECT_FALSE(any_near(one, 150, 480, 200, 505, launcher_color_rgb(t.ok), 12));
  // With the column to itself the game card reaches down to the footer:
  // its left border runs on below its last button.
  EXPECT_TRUE(any_near(one, 22, 735, 28, 745, launcher_color_rgb(t.border), 10));
  // Player 1 is connected: the filled dot in the ok colour.
  EXPECT_TRUE(any_near(one, 820, 375, 900, 395, launcher_color_rgb(t.ok), 12));

  Image two(second);
  ASSERT_NE(two.px, nullptr) << run.log;
  expect_matches_golden(second, "cards_player2.png");
  // The second tab is selected now (accent body) and the first is not.
  EXPECT_TRUE(near(two.at(600, 142), launcher_color_rgb(t.accent), 6))
      << std::hex << two.at(600, 142);
  EXPECT_FALSE(near(two.at(480, 142), launcher_color_rgb(t.accent), 6));
  // Player 2 has no input: no ok-coloured dot, and the outlined dot leaves
  // its centre unfilled.
  EXPECT_FALSE(any_near(two, 800, 375, 920, 395, launcher_color_rgb(t.ok), 12));
}

}  // namespace

namespace {

TEST(launcher_views_gui, AssistToolsSwitchComesBackInTheSettings) {
  TempDir dir;
  const std::string shot = shot_path("assist_tools.png");
  LauncherRun run;
  run.settings.assist_ff_multiplier = 4;
  // The switch's box is the first control under the caption.
  run_launcher(dir,
               "size:1100x880;view:assist_tools;wait:3;shot:" + shot + ";click:65,178;wait:3;quit",
               &run);
  EXPECT_EQ(run.result, 1) << run.log;
  Image img(shot);
  ASSERT_NE(img.px, nullptr) << run.log;
  expect_matches_golden(shot, "assist_tools.png");
  EXPECT_EQ(run.settings.assist_tools, 1) << run.log;
}

// A host that keeps its bindings in the settings record edits the assist
// actions' keys here: the key button of the first action captures the next
// key into the settings.
void assist_bindings_host(TarselLauncherCHostConfig* host) {
  static const char* const kActions[] = {"Rewind", "Fast-forward"};
  host->zapper_in_settings = 1;
  host->assist_tools_offered = 1;
  host->assist_actions = kActions;
  host->assist_action_count = 2;
  host->ff_multiplier_min = 2;
  host->ff_multiplier_max = 10;
}

TEST(launcher_views_gui, AssistControlsCaptureAKey) {
  TempDir dir;
  const std::string shot = shot_path("assist_controls.png");
  LauncherRun run;
  // Rewind's key button sits in the table's first row.
  run_launcher(dir,
               "size:1100x880;view:assist_tools;wait:3;click:290,462;wait:3;shot:" + shot +
                   ";key:f;wait:3;quit",
               &run, nullptr, nullptr, nullptr, assist_bindings_host);
  EXPECT_EQ(run.result, 1) << run.log;
  Image img(shot);
  ASSERT_NE(img.px, nullptr) << run.log;
  // While it listens, the line under the table is drawn in the warning colour.
  const LauncherTheme t = launcher_theme_by_name("gba");
  EXPECT_TRUE(any_near(img, 48, 570, 400, 600, launcher_color_rgb(t.warn), 12));
  EXPECT_EQ(run.settings.assist_keys[0], SDL_SCANCODE_F) << run.log;
  EXPECT_EQ(run.settings.assist_keys[1], 0);
}

}  // namespace

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(launcher_views_gui, ControllerPageRebindsAButton) {
  TempDir dir;
  const std::string shot = shot_path("controller_page.png");
  LauncherRun run;
  run.settings.input_source[0] = 1;
  // Button 4 of the GBA pad is A (X by default).
  run_launcher(dir,
               "size:1100x880;view:controller;wait:3;capbtn:4;key:q;wait:3;shot:" + shot + ";quit",
               &run);
  EXPECT_EQ(run.result, 1) << run.log;
  Image img(shot);
  ASSERT_NE(img.px, nullptr) << run.log;
  expect_matches_golden(shot, "controller_page.png");
  const std::string binds = read_text(dir.file("keybinds.ini"));
  EXPECT_NE(binds.find("\na       = Q"), std::string::npos) << binds;
}

}  // namespace

namespace {

TEST(launcher_views_gui, AutoMapAllStopsAfterTheLastButton) {
  TempDir dir;
  LauncherRun run;
  run.settings.input_source[0] = 1;
  // Ten keys for Up .. Select, then one more that no capture takes.
  std::string script = "size:1100x880;view:controller;wait:3;click:107,432;wait:2";
  for (const char* key : {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "k"})
    script += std::string(";key:") + key + ";wait:2";
  run_launcher(dir, script + ";quit", &run);
  EXPECT_EQ(run.result, 1) << run.log;
  const std::string binds = read_text(dir.file("keybinds.ini"));
  for (const char* line : {"\nup      = Q", "\na       = T", "\nselect  = P"})
    EXPECT_NE(binds.find(line), std::string::npos) << line << "\n" << binds;
  EXPECT_EQ(binds.find("= K"), std::string::npos) << binds;
}

}  // namespace

namespace {

TEST(launcher_views_gui, EditionSwitchComesBackInTheSettings) {
  TempDir dir;
  const std::string before = shot_path("edition_off.png");
  const std::string after = shot_path("edition_on.png");
  LauncherRun run;
  run_launcher(
      dir, "size:1100x880;wait:3;shot:" + before + ";click:89,621;wait:3;shot:" + after + ";quit",
      &run, nullptr, nullptr, nullptr, [](TarselLauncherCHostConfig* host) {
        host->edition_label = "Expanded";
        host->edition_description = "More of the game.";
      });
  EXPECT_EQ(run.result, 1) << run.log;
  EXPECT_EQ(run.settings.edition_enabled, 1) << run.log;
  // The block's left border turns to the accent colour with the switch on.
  const LauncherTheme t = launcher_theme_by_name("gba");
  Image off(before);
  Image on(after);
  ASSERT_NE(off.px, nullptr);
  ASSERT_NE(on.px, nullptr);
  expect_matches_golden(after, "edition_on.png");
  EXPECT_FALSE(any_near(off, 46, 630, 51, 650, launcher_color_rgb(t.accent), 10));
  EXPECT_TRUE(any_near(on, 46, 630, 51, 650, launcher_color_rgb(t.accent), 10));
}

}  // namespace

namespace {

std::string g_save_for_host;

TEST(launcher_views_gui, SaveRowClearNeedsAFile) {
  struct Case {
    bool exists;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    TempDir dir;
    g_save_for_host = dir.file("game.sav");
    if (c.exists) std::ofstream(g_save_for_host) << "save";
    const std::string shot = shot_path(c.exists ? "save_row_file.png" : "save_row_missing.png");
    LauncherRun run;
    run_launcher(dir, "size:1100x880;wait:3;shot:" + shot + ";click:357,638;wait:3;quit", &run,
                 nullptr, nullptr, nullptr, [](TarselLauncherCHostConfig* host) {
                   host->save_path = g_save_for_host.c_str();
                 });
    EXPECT_EQ(run.result, 1) << run.log;
    // Clear removes an existing save; with none there is nothing to click.
    EXPECT_FALSE(std::filesystem::exists(g_save_for_host)) << c.exists;
    EXPECT_EQ(std::filesystem::exists(g_save_for_host + ".bak"), c.exists);
  }
}

}  // namespace

namespace {

// The disc console's host: the identity its fake reader gives every disc.
TarselLauncherCDiscIdentity g_disc_identity{};

int fake_disc_identify(const char*, TarselLauncherCDiscIdentity* out) {
  *out = g_disc_identity;
  return 1;
}

void disc_host(TarselLauncherCHostConfig* host) {
  host->console_title = "PLAYSTATION";
  host->console_id = "psx";
  host->media_noun = "Disc";
  host->disc_identify = fake_disc_identify;
}

// A disc image in `dir` whose identity the fake reader gives with `verdict`.
std::string write_disc(const TempDir& dir, int verdict) {
  const std::string disc = dir.file("game.cue");
  std::ofstream(disc) << "FILE \"game.bin\" BINARY\n";
  g_disc_identity = {};
  std::snprintf(g_disc_identity.identity, sizeof g_disc_identity.identity, "SLUS-00001");
  std::snprintf(g_disc_identity.region, sizeof g_disc_identity.region, "NTSC-U");
  g_disc_identity.valid = 1;
  g_disc_identity.state = verdict;
  return disc;
}

TEST(launcher_views_gui, DiscVerdictBlockFollowsTheVerdict) {
  const LauncherTheme t = launcher_theme_by_name("psx");
  const uint32_t failed = 0xF15252;
  struct Case {
    const char* name;
    bool disc;
    int verdict;
    uint32_t line;  // the verdict text's colour
    bool tick;
  } cases[] = {
      {"verified", true, 1, launcher_color_rgb(t.ok), true},
      {"warnings", true, 2, launcher_color_rgb(t.warn), false},
      {"failed", true, 3, failed, false},
      {"unknown", true, 7, launcher_color_rgb(t.warn), false},
      {"none", false, 0, launcher_color_rgb(t.text_dim), false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string disc = write_disc(dir, c.verdict);
    const std::string shot = shot_path(std::string("disc_verdict_") + c.name + ".png");
    LauncherRun run;
    run_launcher(dir, "size:1100x880;wait:3;shot:" + shot + ";quit", &run, nullptr,
                 c.disc ? disc.c_str() : nullptr, nullptr, disc_host);
    EXPECT_EQ(run.result, 1) << run.log;
    Image img(shot);
    ASSERT_NE(img.px, nullptr) << run.log;
    expect_matches_golden(shot, (std::string("disc_verdict_") + c.name + ".png").c_str());
    // The verdict line sits under the drawn disc, centred in the card.
    EXPECT_TRUE(any_near(img, 130, 362, 330, 386, c.line, 12)) << c.name;
    EXPECT_EQ(any_near(img, 130, 362, 330, 386, launcher_color_rgb(t.ok), 12), c.tick) << c.name;
    // The checklist: serial, region and header ticked for a disc, no marks
    // (only dashes) without one.
    EXPECT_EQ(any_near(img, 360, 405, 400, 475, launcher_color_rgb(t.ok), 12), c.disc) << c.name;
    EXPECT_FALSE(any_near(img, 360, 405, 400, 500, launcher_color_rgb(t.warn), 12)) << c.name;
  }
}

}  // namespace

namespace {

// The track check a disc host makes for a netplay match, put into the model
// before the launcher's own main loop runs.
struct TrackCheck {
  int count;
  bool ok;
  const char* warning;
};
TrackCheck g_tracks{};

int main_loop_with_tracks(LauncherPlatform* platform, LauncherModel* m, const LauncherTheme* t) {
  m->disc_track_count = g_tracks.count;
  m->disc_tracks_ok = g_tracks.ok ? 1 : 0;
  launcher_copy_text(m->disc_track_warning, sizeof m->disc_track_warning, g_tracks.warning);
  return launcher_backend_run(platform, m, t);
}

FakeNetplayHost* g_netplay = nullptr;

void disc_netplay_host(TarselLauncherCHostConfig* host) {
  disc_host(host);
  host->netplay_enabled = 1;
  host->netplay = g_netplay->table();
}

// While netplay is on the checklist gains the disc's tracks: their count
// with a tick when they are acceptable, else a cross and, under the table,
// the host's warning. Without netplay neither shows, whatever the check
// says: the picture is the plain verified one.
TEST(launcher_views_gui, DiscVerdictBlockShowsTheTracksForNetplay) {
  const LauncherTheme t = launcher_theme_by_name("psx");
  const uint32_t ok = launcher_color_rgb(t.ok);
  const uint32_t warn = launcher_color_rgb(t.warn);
  struct Case {
    const char* golden;
    bool netplay;
    TrackCheck tracks;
    bool tick;     // the Tracks row's mark
    bool warning;  // the warning line under the table
  } cases[] = {
      {"disc_verdict_tracks.png", true, {2, true, ""}, true, false},
      {"disc_verdict_track_warning.png",
       true,
       {3, false,
        "Track 3 differs from the room's copy of this disc: every player needs the "
        "same disc image to play together."},
       false,
       true},
      {"disc_verdict_verified.png", false, {3, false, "Track 3 differs."}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    TempDir dir;
    FakeNetplayHost netplay;
    g_netplay = &netplay;
    g_tracks = c.tracks;
    const std::string disc = write_disc(dir, 1);
    const std::string shot = shot_path(std::string("tracks_") + c.golden);
    LauncherRun run;
    run_launcher(dir, "size:1100x880;wait:3;shot:" + shot + ";quit", &run, nullptr, disc.c_str(),
                 nullptr, c.netplay ? disc_netplay_host : disc_host, main_loop_with_tracks);
    g_netplay = nullptr;
    EXPECT_EQ(run.result, 1) << run.log;
    Image img(shot);
    ASSERT_NE(img.px, nullptr) << run.log;
    expect_matches_golden(shot, c.golden);
    // The Tracks row is the checklist's fifth, under "SBI File".
    EXPECT_EQ(any_near(img, 360, 500, 400, 520, ok, 12), c.tick);
    EXPECT_EQ(any_near(img, 360, 500, 400, 520, warn, 12), c.netplay && !c.tick);
    EXPECT_EQ(any_near(img, 48, 522, 400, 560, warn, 12), c.warning);
  }
}

}  // namespace

namespace {

std::string g_password_for_host;

// Edit sits where Cancel appears once the editor opens; Save is left of it
// and the text field left of Save.
TEST(launcher_views_gui, PasswordRowEditsTheStoredPassword) {
  const std::string open = "click:357,642;wait:2;click:176,642;wait:2;key:End;text:9;wait:2";
  struct Case {
    const char* name;
    std::string steps;
    const char* stored;
  } cases[] = {
      {"save", open + ";click:265,642;wait:2", "ABCD-12349\n"},
      // Cancel drops the typed text: the editor opens again on the stored
      // password, and saving it keeps it.
      {"cancel", open + ";click:357,642;wait:2;click:357,642;wait:2;click:265,642;wait:2",
       "ABCD-1234\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    g_password_for_host = dir.file("password.txt");
    std::ofstream(g_password_for_host) << "ABCD-1234\n";
    const std::string shot = shot_path(std::string("password_") + c.name + ".png");
    LauncherRun run;
    run_launcher(dir, "size:1100x880;wait:3;" + c.steps + ";shot:" + shot + ";quit", &run, nullptr,
                 nullptr, nullptr, [](TarselLauncherCHostConfig* host) {
                   host->password_text_path = g_password_for_host.c_str();
                 });
    EXPECT_EQ(run.result, 1) << run.log;
    EXPECT_EQ(read_text(g_password_for_host), c.stored) << c.name;
  }
}

}  // namespace

namespace {

// The pak console's host: two ports whose fake reader names every
// cartridge the same way.
int fake_pak_inspect(const char*, const char*, TarselLauncherCPakCartridge* out) {
  *out = {};
  std::snprintf(out->title, sizeof out->title, "POCKET QUEST");
  std::snprintf(out->save_name, sizeof out->save_name, "quest.sav");
  std::snprintf(out->save_id, sizeof out->save_id, "PQ01");
  out->type = 1;
  return 1;
}

void pak_host(TarselLauncherCHostConfig* host) {
  host->console_title = "NINTENDO 64";
  host->console_id = "n64";
  host->transfer_pak_offered = 1;
  host->pak_ports = 2;
  host->pak_inspect = fake_pak_inspect;
}

TEST(launcher_views_gui, PakCardRemoveKeepsAnEmptyTransferPak) {
  TempDir dir;
  const std::string before = shot_path("pak_card_cartridge.png");
  const std::string after = shot_path("pak_card_removed.png");
  LauncherRun run;
  const std::string cart = dir.file("quest.gb");
  std::ofstream(cart) << "cartridge";
  launcher_copy_text(run.settings.pak_rom_path[0], sizeof run.settings.pak_rom_path[0],
                     cart.c_str());
  run.settings.pak_mode[0] = 1;
  // Remove is the second button right of the pak picture.
  run_launcher(
      dir, "size:1100x880;wait:3;shot:" + before + ";click:723,604;wait:3;shot:" + after + ";quit",
      &run, nullptr, nullptr, nullptr, pak_host);
  EXPECT_EQ(run.result, 1) << run.log;
  // The cartridge is gone, the pak stays in the port, and its card stays up.
  EXPECT_STREQ(run.settings.pak_rom_path[0], "");
  EXPECT_EQ(run.settings.pak_mode[0], 1);
  const LauncherTheme t = launcher_theme_by_name("n64");
  Image img(after);
  ASSERT_NE(img.px, nullptr) << run.log;
  expect_matches_golden(after, "pak_card_removed.png");
  EXPECT_TRUE(any_near(img, 464, 480, 740, 500, launcher_color_rgb(t.eyebrow), 16));
}

}  // namespace

namespace {

constexpr char kExpectedImage[] = "the expected cartridge image";

void expecting_host(TarselLauncherCHostConfig* host) {
  host->expected_crc32 = gba::crc32(kExpectedImage, sizeof kExpectedImage - 1);
  host->crc32_given = 1;
}

TEST(launcher_views_gui, GameCardVerdictFollowsTheDigest) {
  struct Case {
    const char* name;
    const char* content;
    bool verified;
  } cases[] = {
      {"verified", kExpectedImage, true},
      {"unrecognized", "another cartridge image", false},
  };
  const LauncherTheme t = launcher_theme_by_name("gba");
  for (const Case& c : cases) {
    TempDir dir;
    const std::string rom = dir.file("game.gba");
    std::ofstream(rom, std::ios::binary) << c.content;
    const std::string shot = shot_path(std::string("game_card_") + c.name + ".png");
    LauncherRun run;
    run_launcher(dir, "size:1100x880;wait:3;shot:" + shot + ";quit", &run, nullptr, rom.c_str(),
                 nullptr, expecting_host);
    EXPECT_EQ(run.result, 1) << run.log;
    Image img(shot);
    ASSERT_NE(img.px, nullptr) << run.log;
    expect_matches_golden(shot, (std::string("game_card_") + c.name + ".png").c_str());
    // The verdict line under the drawn cartridge: a green tick and text for
    // the expected image, the warning cross and text for another.
    const uint32_t ok = launcher_color_rgb(t.ok);
    const uint32_t warn = launcher_color_rgb(t.warn);
    EXPECT_EQ(any_near(img, 130, 480, 330, 505, ok, 12), c.verified) << c.name;
    EXPECT_EQ(any_near(img, 130, 480, 330, 505, warn, 12), !c.verified) << c.name;
  }
}

}  // namespace

namespace {

void two_key_host(TarselLauncherCHostConfig* host) {
  host->console_title = "GAME BOY";
  host->console_id = "gb";
}

// The disc console with two assist actions: with player 1 on the keyboard
// its shortcut table has no controller column.
void disc_assist_host(TarselLauncherCHostConfig* host) {
  static const char* const kActions[] = {"Rewind", "Fast-forward"};
  disc_host(host);
  host->assist_tools_offered = 1;
  host->assist_actions = kActions;
  host->assist_action_count = 2;
}

// The same console with the mouse, the light gun and motion offered.
void mouse_host(TarselLauncherCHostConfig* host) {
  two_key_host(host);
  host->mouse_offered = 1;
  host->zapper_offered = 1;
  host->gyro_offered = 1;
}

// Other consoles' Controller pages: the pak console's grid of its buttons
// with the deadzone and the pak of the player's port, and a console that
// keeps two keys per button.
TEST(launcher_views_gui, ControllerPageOfOtherConsoles) {
  struct Case {
    const char* name;
    void (*host)(TarselLauncherCHostConfig*);
    const char* size;  // a wide window keeps a long page in view
  } cases[] = {
      {"controller_page_pak_console.png", pak_host, "1100x880"},
      {"controller_page_two_keys.png", two_key_host, "1100x880"},
      {"controller_page_mouse.png", mouse_host, "1900x1000"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string shot = shot_path(c.name);
    LauncherRun run;
    run.settings.input_source[0] = 1;
    run.settings.pak_mode[0] = 1;
    run_launcher(dir,
                 std::string("size:") + c.size + ";view:controller;wait:3;shot:" + shot + ";quit",
                 &run, nullptr, nullptr, nullptr, c.host);
    EXPECT_EQ(run.result, 1) << run.log;
    expect_matches_golden(shot, c.name);
  }
}

// The disc console hides the controller column of its shortcuts while
// player 1 has no connected gamepad, and says why (a wide window keeps the
// whole page in view).
TEST(launcher_views_gui, DiscConsoleShortcutsWithoutAGamepad) {
  TempDir dir;
  const std::string shot = shot_path("controller_page_disc_console.png");
  LauncherRun run;
  run.settings.input_source[0] = 1;
  run_launcher(dir, "size:1900x1080;view:controller;wait:3;shot:" + shot + ";quit", &run, nullptr,
               nullptr, nullptr, disc_assist_host);
  EXPECT_EQ(run.result, 1) << run.log;
  expect_matches_golden(shot, "controller_page_disc_console.png");
}

// A disc-console player on a gamepad known by its GUID gets the pad table:
// the same 24 buttons in the pad order with one input each, and the
// gamepad's saved profile below.
TEST(launcher_views_gui, DiscConsoleGamepadTable) {
  TempDir dir;
  const std::string shot = shot_path("controller_page_disc_gamepad.png");
  LauncherRun run;
  run.settings.input_source[0] = 2;
  std::snprintf(run.settings.pad_guid[0], sizeof run.settings.pad_guid[0], "%s",
                "03000000de280000ff11000001000000");
  run_launcher(dir, "size:1900x1080;view:controller;wait:3;shot:" + shot + ";quit", &run, nullptr,
               nullptr, nullptr, disc_host);
  EXPECT_EQ(run.result, 1) << run.log;
  expect_matches_golden(shot, "controller_page_disc_gamepad.png");
}

}  // namespace

namespace {

// A mod whose 3D camera is switched on, on the console that keeps camera
// keys.
constexpr char kLookUpButton[] = "1009,396";
fake_mods::Provider g_camera_mods;
TarselLauncherCModProvider g_camera_table;

void camera_mod_host(TarselLauncherCHostConfig* host) {
  host->console_title = "NINTENDO ENTERTAINMENT SYSTEM";
  host->console_id = "nes";
  g_camera_mods = fake_mods::Provider();
  g_camera_mods.packages = {fake_mods::package("test.camera", "Camera pack")};
  fake_mods::Feature camera = fake_mods::feature("test.camera", "free-camera", "Free camera");
  camera.record.enabled = 1;
  camera.record.camera_controls = 1;
  g_camera_mods.features = {camera};
  g_camera_table = g_camera_mods.table();
  host->mod_provider = &g_camera_table;
}

// Player 1's page lists the camera actions with their keys; a click on one
// listens for a key, which goes into the key file's camera section.
TEST(launcher_views_gui, ControllerPageCameraSectionCapturesAKey) {
  TempDir dir;
  const std::string page = shot_path("controller_page_camera.png");
  const std::string listening = shot_path("controller_page_camera_listening.png");
  LauncherRun run;
  run.settings.input_source[0] = 1;
  run_launcher(dir,
               "size:1900x1080;view:controller;wait:3;shot:" + page + ";click:" +
                   std::string(kLookUpButton) + ";wait:3;shot:" + listening + ";key:k;wait:3;quit",
               &run, nullptr, nullptr, nullptr, camera_mod_host);
  EXPECT_EQ(run.result, 1) << run.log;
  expect_matches_golden(page, "controller_page_camera.png");
  expect_matches_golden(listening, "controller_page_camera_listening.png");
  const LauncherTheme t = launcher_theme_by_name("nes");
  Image before(page);
  Image after(listening);
  ASSERT_NE(after.px, nullptr) << run.log;
  // The listening line appears under the table in the warning colour.
  EXPECT_FALSE(any_near(before, 48, 880, 600, 905, launcher_color_rgb(t.warn), 12));
  EXPECT_TRUE(any_near(after, 48, 880, 600, 905, launcher_color_rgb(t.warn), 12));
  const std::string binds = read_text(dir.file("keybinds.ini"));
  EXPECT_NE(binds.find("\nlook_up = K\n"), std::string::npos) << binds;
}

}  // namespace

namespace {

TEST(launcher_views_gui, ConfigureOpensThePlayersControllerPage) {
  TempDir dir;
  const std::string shot = shot_path("controller_page_player2.png");
  LauncherRun run;
  run.settings.input_source[0] = 1;
  run.settings.input_source[1] = 1;
  // Tab 2, then Configure under the pad; back on the Dashboard the first
  // tab is chosen again for the tests after this one.
  run_launcher(dir,
               "size:1100x880;wait:3;click:648,152;wait:2;click:608,386;wait:3;shot:" + shot +
                   ";click:1020,47;wait:2;click:524,152;wait:2;quit",
               &run);
  EXPECT_EQ(run.result, 1) << run.log;
  expect_matches_golden(shot, "controller_page_player2.png");
}

// Types `text` into the focused field a few characters per event (a text
// event carries at most 31 bytes).
std::string typed(const std::string& text) {
  std::string steps;
  for (size_t at = 0; at < text.size(); at += 16)
    steps += ";text:" + text.substr(at, 16) + ";wait:1";
  return steps;
}

// With no desktop picker the built-in browser opens from the game card; it
// starts in the home folder ("/" here), takes a typed folder, and the
// fixture picked from its list becomes the game file.
TEST(launcher_views_gui, BuiltInBrowserPicksTheGame) {
  TempDir dir;
  const std::string games = dir.file("games");
  std::filesystem::create_directories(games);
  const std::string rom = games + "/game.gba";
  std::ofstream(rom, std::ios::binary) << kExpectedImage;
  ScopedEnv home("HOME", "/");
  ScopedEnv path("PATH", dir.path());  // no zenity or kdialog
  const std::string listed = shot_path("builtin_browser_listed.png");
  const std::string shot = shot_path("builtin_browser_picked.png");
  LauncherRun run;
  run_launcher(dir,
               "size:1100x880;wait:3;click:223,663;wait:3;click:760,251;wait:1;key:Backspace" +
                   typed(games) + ";key:Return;wait:3;shot:" + listed +
                   ";click:300,347;wait:2;click:303,721;wait:3;shot:" + shot + ";quit",
               &run, nullptr, nullptr, nullptr, expecting_host);
  EXPECT_EQ(run.result, 1) << run.log;
  Image img(shot);
  ASSERT_NE(img.px, nullptr) << run.log;
  const LauncherTheme t = launcher_theme_by_name("gba");
  // The card names the file and its verdict is the green tick.
  EXPECT_TRUE(any_near(img, 130, 480, 330, 505, launcher_color_rgb(t.ok), 12));
  expect_matches_golden(shot, "builtin_browser_picked.png");
}

// Import on the save row goes through the same browser: the picked file
// replaces the save, and the old save stays beside it as ".bak".
TEST(launcher_views_gui, ImportThroughTheBuiltInBrowserKeepsABackup) {
  TempDir dir;
  g_save_for_host = dir.file("game.sav");
  std::ofstream(g_save_for_host, std::ios::binary) << "old save";
  const std::string imports = dir.file("imports");
  std::filesystem::create_directories(imports);
  std::ofstream(imports + "/other.srm", std::ios::binary) << "imported save";
  ScopedEnv home("HOME", "/");
  ScopedEnv path("PATH", dir.path());
  const std::string shot = shot_path("import_builtin_browser.png");
  LauncherRun run;
  // Import sits left of Clear on the save row.
  run_launcher(dir,
               "size:1100x880;wait:3;click:265,638;wait:3;click:760,251;wait:1;key:Backspace" +
                   typed(imports) + ";key:Return;wait:3;shot:" + shot +
                   ";click:300,347;wait:2;click:303,721;wait:3;quit",
               &run, nullptr, nullptr, nullptr,
               [](TarselLauncherCHostConfig* host) { host->save_path = g_save_for_host.c_str(); });
  EXPECT_EQ(run.result, 1) << run.log;
  EXPECT_EQ(read_text(g_save_for_host), "imported save") << run.log;
  EXPECT_EQ(read_text(g_save_for_host + ".bak"), "old save");
  EXPECT_EQ(read_text(imports + "/other.srm"), "imported save");
}

}  // namespace

namespace {

std::string g_msu1_patch;

// A console with an MSU-1 patch for the expected image: the offer shows
// under the card's other parts until it is answered.
void msu1_host(TarselLauncherCHostConfig* host) {
  expecting_host(host);
  host->console_title = "SUPER NINTENDO";
  host->console_id = "snes";
  host->msu1_offered = 1;
  host->msu1_patch_path = g_msu1_patch.c_str();
}

TEST(launcher_views_gui, Msu1OfferPatchesACopyOrIsSkipped) {
  TempDir dir;
  const std::string rom = dir.file("game.sfc");
  std::ofstream(rom, std::ios::binary) << kExpectedImage;
  g_msu1_patch = dir.file("game.ips");
  // One record: offset 0, one byte, "X".
  std::ofstream(g_msu1_patch, std::ios::binary) << std::string("PATCH\0\0\0\0\1XEOF", 14);
  const std::string target = dir.file("game.msu1.sfc");
  const LauncherTheme t = launcher_theme_by_name("snes");
  struct Case {
    const char* name;
    const char* click;
    bool patched;
  } cases[] = {
      {"patch", "click:223,647", true},
      {"skip", "click:223,699", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(target);
    const std::string offer = shot_path("msu1_offer.png");
    const std::string answered = shot_path(std::string("msu1_") + c.name + ".png");
    LauncherRun run;
    run_launcher(
        dir,
        "size:1100x880;wait:3;shot:" + offer + ";" + c.click + ";wait:3;shot:" + answered + ";quit",
        &run, nullptr, rom.c_str(), nullptr, msu1_host);
    EXPECT_EQ(run.result, 1) << run.log;
    expect_matches_golden(offer, "msu1_offer.png");
    // A patched copy beside the image, the original untouched; either way
    // the offer's warning frame is gone.
    EXPECT_EQ(std::filesystem::exists(target), c.patched) << c.name;
    if (c.patched) {
      EXPECT_EQ(read_text(target), "Xhe expected cartridge image");
    }
    EXPECT_EQ(read_text(rom), kExpectedImage);
    Image before(offer);
    Image after(answered);
    ASSERT_NE(after.px, nullptr) << run.log;
    EXPECT_TRUE(any_near(before, 46, 560, 52, 700, launcher_color_rgb(t.warn), 10)) << c.name;
    EXPECT_FALSE(any_near(after, 46, 560, 52, 700, launcher_color_rgb(t.warn), 10)) << c.name;
  }
}

}  // namespace

namespace {

// Every memory card the fake reader opens uses blocks 0 and 14.
int fake_memcard_inspect(const char*, TarselLauncherCMemcardInfo* out) {
  *out = {};
  out->valid = 1;
  out->blocks[0] = 1;
  out->blocks[14] = 1;
  return 1;
}

void memcard_host(TarselLauncherCHostConfig* host) {
  disc_host(host);
  host->memcard_inspect = fake_memcard_inspect;
}

TEST(launcher_views_gui, MemoryCardSlotsShowBlocksAndSwitchOff) {
  TempDir dir;
  const std::string before = shot_path("memcard_slots.png");
  const std::string after = shot_path("memcard_slot1_off.png");
  LauncherRun run;
  launcher_copy_text(run.settings.memcard_path[1], sizeof run.settings.memcard_path[1],
                     dir.file("card2.mcd").c_str());
  // The first slot's Enabled box is right of its (blank) picture.
  run_launcher(
      dir, "size:1100x880;wait:3;shot:" + before + ";click:591,492;wait:3;shot:" + after + ";quit",
      &run, nullptr, nullptr, nullptr, memcard_host);
  EXPECT_EQ(run.result, 1) << run.log;
  EXPECT_EQ(run.settings.memcard_enabled[0], 0);
  EXPECT_EQ(run.settings.memcard_enabled[1], 1);
  expect_matches_golden(before, "memcard_slots.png");
  const LauncherTheme t = launcher_theme_by_name("psx");
  const uint32_t accent = launcher_color_rgb(t.accent);
  Image on(before);
  Image off(after);
  ASSERT_NE(off.px, nullptr) << run.log;
  // The second card's strip: its first and last squares in the accent
  // colour, the ones between not.
  EXPECT_TRUE(any_near(on, 773, 598, 784, 609, accent, 12));
  EXPECT_TRUE(any_near(on, 1012, 598, 1023, 609, accent, 12));
  EXPECT_FALSE(any_near(on, 790, 598, 1006, 609, accent, 12));
  // The first card's name turns from the accent colour to the dim one.
  EXPECT_TRUE(any_near(on, 575, 520, 680, 537, accent, 12));
  EXPECT_FALSE(any_near(off, 575, 520, 680, 537, accent, 12));
}

}  // namespace

namespace {

void pad_profile_host(TarselLauncherCHostConfig* host) {
  host->console_title = "SUPER NINTENDO";
  host->console_id = "snes";
}

// A console that keeps a profile per gamepad: Rename on the Controller page
// stores the typed name under the pad's GUID.
TEST(launcher_views_gui, RenameStoresTheGamepadsName) {
  TempDir dir;
  const std::string dialog = shot_path("rename_controller.png");
  LauncherRun run;
  run.settings.input_source[0] = 2;
  launcher_copy_text(run.settings.pad_guid[0], sizeof run.settings.pad_guid[0],
                     "030000005e0400008e02000010010000");
  std::string clear;
  for (int i = 0; i < 40; ++i) clear += ";key:Backspace";
  run_launcher(dir,
               "size:1100x880;view:controller;wait:3;click:560,186;wait:3" + clear +
                   typed("Arcade Stick") + ";wait:2;shot:" + dialog + ";key:Return;wait:3;quit",
               &run, nullptr, nullptr, nullptr, pad_profile_host);
  EXPECT_EQ(run.result, 1) << run.log;
  expect_matches_golden(dialog, "rename_controller.png");
  const std::string config = read_text(dir.file("config.ini"));
  EXPECT_NE(config.find("\nName = Arcade Stick\n"), std::string::npos) << config;
}

}  // namespace

namespace {

// The two default pad-mode buttons of player 1's controller card at 1100 x 880.
#define PAD_MODE_ANALOG "610,329"
#define PAD_MODE_DPAD "906,329"

void pad_mode_host(TarselLauncherCHostConfig* host) {
  host->pad_modes_offered = 1;
  host->pad_modes_per_player = 1;
}

// The controller card's pad-mode buttons: a keyboard player cannot take
// Analog but can take D-Pad; a player on auto takes either.
TEST(launcher_views_gui, PadModeButtonsOfTheControllerCard) {
  const struct {
    int source;
    const char* clicks;
    int mode;
  } cases[] = {
      {1, "click:" PAD_MODE_DPAD ";wait:2;click:" PAD_MODE_ANALOG ";wait:2", 2},
      {3, "click:" PAD_MODE_DPAD ";wait:2;click:" PAD_MODE_ANALOG ";wait:2", 1},
      {3, "click:" PAD_MODE_DPAD ";wait:2", 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LauncherRun run;
    run.settings.input_source[0] = c.source;
    run.settings.pad_mode[0] = 0;
    run_launcher(dir, std::string("size:1100x880;wait:3;") + c.clicks + ";quit", &run, nullptr,
                 nullptr, nullptr, pad_mode_host);
    EXPECT_EQ(run.result, 1) << run.log;
    EXPECT_EQ(run.settings.pad_mode[0], c.mode) << c.source << " " << c.clicks << "\n" << run.log;
  }
}

}  // namespace
