// The pre-boot step through its launcher seam: when the launcher runs, what
// Play, Quit and the other results do to the argument list and to the files
// beside the program.
#include "session/launcher_preboot.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../gpio/cart_port.h"
#include "core/launcher_pickers.h"
#include "host/dialogs.h"
#include "launcher_test_util.h"

namespace {

using gpio_test::ScopedEnv;
using Args = std::vector<std::string>;

// Both the script for the fake launcher window and the record of what it was given. Tests set the
// results and texts before the run and read the rest afterwards.
struct FakeLauncher {
  int calls = 0;
  // 0 is Play and 1 is Quit; 2 and 3 are the results that start the game as if no launcher had
  // run.
  int result = 1;
  std::string rom_in;
  std::string title;
  std::string out;  // written into the output buffer on Play
  int volume = -1;  // written into the settings when >= 0
  int edition = 0;
  const char* console_id = nullptr;
  int file_pick = 0;
  int folder_pick = 0;
  std::string picked;
  TarselLauncherCHostConfig host{};  // pointers into the step's own texts end with the call
  // Kept as a string, like the patch folder, because the pointer in the copied host description
  // may not be read after the call.
  std::string save_path;
  std::string patch_cache_dir;
};
FakeLauncher g_fake;
// -1 means the callback was not called, which a plain 0 could not be told apart from "edition
// off".
int g_edition_told = -1;

// Stands in for the launcher window. It records its input, changes the settings and the output
// path as scripted, then tries the pickers from inside the call, the only time they are connected
// to the desktop's dialogs.
int fake_window(const char* title, TarselLauncherCSettings* settings,
                const TarselLauncherCHostConfig* host, const char*, const char* rom_path, char* out,
                size_t size) {
  ++g_fake.calls;
  g_fake.title = title;
  // "(none)" keeps a null path apart from an empty one.
  g_fake.rom_in = rom_path != nullptr ? rom_path : "(none)";
  g_fake.console_id = host->console_id;
  g_fake.host = *host;
  g_fake.save_path = host->save_path != nullptr ? host->save_path : "(none)";
  g_fake.patch_cache_dir = host->rom_patch_cache_dir != nullptr ? host->rom_patch_cache_dir : "";
  if (g_fake.volume >= 0) settings->volume = g_fake.volume;
  // Written whatever the result is, as is the output path below, so the tests can show that Quit
  // and the other results discard both.
  settings->edition_enabled = g_fake.edition;
  std::snprintf(out, size, "%s", g_fake.out.c_str());
  const char* gba[] = {"*.gba"};
  char picked[256];
  // Without a dialog the picker returns -2 and empties the buffer, so `picked` can be copied in
  // either case.
  g_fake.file_pick = launcher_try_pick_file("Game", gba, 1, "GBA", picked, sizeof picked);
  g_fake.picked = picked;
  g_fake.folder_pick = launcher_try_pick_folder(nullptr, picked, sizeof picked);
  return g_fake.result;
}

void tell_edition(int on) {
  g_edition_told = on;
}

// Gives each test its own folder, with the program in "program/" and its config files beside it,
// and puts fake_window in place of the real window.
class launcher_preboot : public LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    // The records are globals and would otherwise carry over from the test before.
    g_fake = FakeLauncher{};
    g_edition_told = -1;
    velantric::set_launcher_window_call(fake_window);
    program_ = path("program/vask-base");
    options_.title = "VASK";
    options_.edition_label = "Expanded";
    options_.edition_chosen = tell_edition;
  }
  void TearDown() override {
    // Takes the fake out again so that later tests in the same process do not reach it.
    velantric::set_launcher_window_call(nullptr);
    LauncherFolder::TearDown();
  }
  // Unsets the variable first, so a value in the tester's own environment cannot keep the launcher
  // from running. The result is 1 when the program should end and 0 when it should go on.
  int run(Args& args) {
    ScopedEnv env("VELANTRIC_NO_LAUNCHER", std::nullopt);
    return velantric_launcher_preboot(args, options_);
  }
  // The program path comes first, as in argv; the step finds its files from it.
  Args args(std::initializer_list<std::string> rest) {
    Args a{program_};
    a.insert(a.end(), rest);
    return a;
  }
  std::string program_;
  velantric::RunOptions options_;
};

// A separate "--rom" or "--frames" goes straight to the game, even with "--launcher", but the
// joined "--rom=x.gba" does not. "--launcher" wins over "--no-launcher", and only the exact value
// "1" of the variable switches the launcher off.
TEST_F(launcher_preboot, WhenTheLauncherRuns) {
  const struct {
    std::vector<std::string> rest;
    std::optional<std::string> env;
    bool runs;
    std::vector<std::string> after;
  } cases[] = {
      {{"--rom", "x.gba", "--launcher"}, std::nullopt, false, {"--rom", "x.gba"}},
      {{"--rom=x.gba"}, std::nullopt, true, {"--rom=x.gba"}},
      {{"--no-launcher", "--launcher"}, std::nullopt, true, {}},
      {{"--no-launcher"}, std::nullopt, false, {}},
      {{}, "1", false, {}},
      {{}, "0", true, {}},
      {{}, "01", true, {}},
      {{}, "", true, {}},
      {{"--frames", "10"}, std::nullopt, false, {"--frames", "10"}},
  };
  for (const auto& c : cases) {
    g_fake.calls = 0;
    // Result 2 adds nothing to the arguments, so any difference comes from the launcher switches,
    // which are removed in every case.
    g_fake.result = 2;
    Args a{program_};
    a.insert(a.end(), c.rest.begin(), c.rest.end());
    ScopedEnv env("VELANTRIC_NO_LAUNCHER", c.env);
    // Called directly, because run() would unset the variable that the row sets.
    EXPECT_EQ(velantric_launcher_preboot(a, options_), 0);
    EXPECT_EQ(g_fake.calls, c.runs ? 1 : 0)
        << (c.rest.empty() ? "" : c.rest[0]) << " " << c.env.value_or("-");
    Args expected{program_};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(a, expected);
  }
}

TEST_F(launcher_preboot, QuitLeavesTheFilesAlone) {
  const std::string game = write("game.gba", std::string(64, 'g'));
  const std::string bios = write("bios.bin", std::string(16, 'b'));
  write("program/config.ini", "[Launcher]\nscale=4\nvolume=70\n");
  write("program/rom.cfg", game + "\n");
  write("program/bios.cfg", bios + "\n");
  g_fake.result = 1;
  Args a = args({});
  ASSERT_EQ(run(a), 1);  // the first run may bring the controls files up to date
  // The comparison starts from the file as the first run left it, not from the text written above.
  const std::string config = read("program/config.ini");
  ASSERT_EQ(run(a), 1);
  EXPECT_EQ(read("program/config.ini"), config);
  EXPECT_EQ(read("program/rom.cfg"), game + "\n");
  EXPECT_EQ(read("program/bios.cfg"), bios + "\n");
  // The launcher receives the resolved path, while rom.cfg keeps the text it had. The temporary
  // folder may itself be reached through a link, so the test resolves its path too.
  EXPECT_EQ(g_fake.rom_in, std::filesystem::weakly_canonical(game).string());
  // The bytes are an em dash in UTF-8.
  EXPECT_EQ(g_fake.title, "VASK \xE2\x80\x94 Launcher");
  EXPECT_STREQ(g_fake.console_id, "gba");
  // The fake changed the edition setting, but on Quit the callback is not called.
  EXPECT_EQ(g_edition_told, -1);
}

// Play keeps the user's own arguments in front, then adds "--rom" with the path, then the
// settings. "--verbose" alone does not stop the launcher from opening.
TEST_F(launcher_preboot, PlayAppendsTheRomFirstAndSaves) {
  const std::string game = write("game.gba", std::string(64, 'g'));
  g_fake.result = 0;
  g_fake.out = game;
  // Above the range on purpose: 150 must come out as 100 both in the arguments and in config.ini.
  g_fake.volume = 150;
  g_fake.edition = 1;
  Args a = args({"--verbose"});
  ASSERT_EQ(run(a), 0);
  ASSERT_GE(a.size(), 5u);
  EXPECT_EQ(a[1], "--verbose");
  EXPECT_EQ(a[2], "--rom");
  EXPECT_EQ(a[3], game);
  EXPECT_EQ(a[4], "--scale");  // then the setting options
  // Searched for instead of indexed, so the test does not depend on the order of the options after
  // "--scale".
  const auto volume = std::find(a.begin(), a.end(), "--volume");
  ASSERT_NE(volume, a.end());
  EXPECT_EQ(*(volume + 1), "100");
  EXPECT_EQ(read("program/rom.cfg"), game + "\n");
  EXPECT_NE(read("program/config.ini").find("volume = 100\n"), std::string::npos);
  EXPECT_EQ(g_edition_told, 1);
}

// The path the fake returns is ignored and neither file is written. The saved volume of 70 is not
// passed on either: only "--launcher" disappears from the list.
TEST_F(launcher_preboot, OtherResultsStartAsIfNoLauncherRan) {
  write("program/config.ini", "[Launcher]\nvolume=70\n");
  g_fake.result = 1;
  Args first = args({});
  run(first);  // brings the controls files up to date
  for (int result : {2, 3}) {
    g_fake.result = result;
    g_fake.out = "/somewhere/game.gba";
    // Read again in each round, just before the run, so that a change made by either result would
    // show.
    const std::string config = read("program/config.ini");
    Args a = args({"--launcher", "--verbose"});
    EXPECT_EQ(run(a), 0);
    EXPECT_EQ(a, args({"--verbose"})) << result;
    EXPECT_EQ(read("program/config.ini"), config);
    EXPECT_FALSE(exists("program/rom.cfg"));
  }
}

// With the skip saved, no window opens but the saved settings still apply: the scale becomes an
// argument and the edition callback is told. No rom.cfg exists, so no "--rom" is added.
TEST_F(launcher_preboot, SavedSkipAndStalePaths) {
  write("program/config.ini", "[Launcher]\nskip_launcher=1\nscale=5\nedition_enabled=1\n");
  Args a = args({});
  EXPECT_EQ(run(a), 0);
  EXPECT_EQ(g_fake.calls, 0);
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(a[1], "--scale");
  EXPECT_EQ(a[2], "5");
  EXPECT_EQ(std::count(a.begin(), a.end(), "--rom"), 0);
  EXPECT_EQ(g_edition_told, 1);

  // A remembered game file that was deleted reaches the launcher as none.
  write("program/config.ini", "[Launcher]\n");
  // Only the path is written; the file itself is never created, so the remembered game is missing
  // from disk.
  write("program/rom.cfg", path("gone.gba") + "\n");
  g_fake.result = 1;
  Args b = args({});
  EXPECT_EQ(run(b), 1);
  EXPECT_EQ(g_fake.rom_in, "(none)");
}

// Every run option the launcher is told of reaches its field of the host
// description, and the fields the programs leave alone stay zero.
TEST_F(launcher_preboot, HandsTheRunOptionsToTheLauncher) {
  // These texts and arrays are static because the options and the recorded host description hold
  // plain pointers to them, which are compared after the run.
  static const char* const kWidths[] = {"Native", "Wide"};
  static const velantric::LocalLinkHooks kNoLink{};
  static const char kExtra[] = "extra.png";
  static const char kNote[] = "Patches apply to a copy.";
  static const char kPatched[] = "0123456789012345678901234567890123456789";
  // The three hashes differ so that a mix-up shows. The launcher's own hash is handed over first
  // and the edition's second; the one in expected_rom_sha1 is not among them.
  options_.launcher_subtitle = "Subtitle";
  options_.expected_rom_sha1 = "1111111111111111111111111111111111111111";
  options_.launcher_rom_sha1 = "2222222222222222222222222222222222222222";
  options_.edition_rom_sha1 = "3333333333333333333333333333333333333333";
  options_.edition_description = "Expanded edition";
  options_.save_path = "/saves/game.sav";
  options_.solar_supported = 1;
  options_.resize_view_selectable = 1;
  options_.resize_view_supported = 1;
  options_.resize_max_view_width = 320;
  options_.gyro_supported = 1;
  options_.sharp_filter_supported = 1;
  options_.affine_filter_supported = 1;
  options_.assist_tools = 1;
  options_.rom_patching = 1;
  options_.rom_patch_info = kNote;
  options_.rom_patch_info2 = kPatched;
  options_.launcher_extra = kExtra;
  options_.default_view_width = 320;
  options_.view_width_choices = kWidths;
  options_.view_width_choice_count = 2;
  Args a = args({});
  run(a);
  ASSERT_EQ(g_fake.calls, 1);
  const TarselLauncherCHostConfig& h = g_fake.host;
  EXPECT_STREQ(h.game_title, "VASK");
  EXPECT_EQ(h.region_label, options_.launcher_subtitle);
  ASSERT_EQ(h.sha1_count, 2);
  EXPECT_EQ(h.expected_sha1[0], options_.launcher_rom_sha1);
  EXPECT_EQ(h.expected_sha1[1], options_.edition_rom_sha1);
  EXPECT_EQ(h.widescreen_offered, 0);  // a view-width list replaces the switch
  // EXPECT_EQ compares addresses here, so the launcher must be given the very array from the
  // options, not a copy.
  EXPECT_EQ(h.aspect_labels, kWidths);
  EXPECT_EQ(h.aspect_label_count, 2);
  EXPECT_EQ(h.aspect_experimental, 1);
  EXPECT_EQ(h.boxart_path, kExtra);
  // One player while no link hooks are set; the second part sets them and expects two.
  EXPECT_EQ(h.player_count, 1);
  EXPECT_EQ(g_fake.save_path, "/saves/game.sav");
  EXPECT_STREQ(h.media_noun, "ROM");
  EXPECT_EQ(h.bios_required, 1);
  EXPECT_EQ(h.screen_kind_offered, 1);
  EXPECT_EQ(h.solar_offered, 1);
  EXPECT_EQ(h.adaptive_view_offered, 1);
  EXPECT_NE(h.bios_verify, nullptr);
  EXPECT_EQ(h.gyro_offered, 1);
  EXPECT_EQ(h.sharp_scaling_offered, 1);
  EXPECT_EQ(h.affine_filter_offered, 1);
  EXPECT_EQ(h.assist_tools_offered, 1);
  EXPECT_EQ(h.assist_action_count, 2);
  EXPECT_EQ(h.ff_multiplier_min, 2);
  EXPECT_EQ(h.ff_multiplier_max, 10);
  EXPECT_EQ(h.rom_patch_offered, 1);
  EXPECT_EQ(h.rom_patch_note, kNote);
  EXPECT_EQ(h.rom_patch_expected_sha1, kPatched);
  // This folder is worked out from the program's location, not taken from an option.
  EXPECT_EQ(g_fake.patch_cache_dir, path("program/mods/rom-patches"));
  EXPECT_EQ(h.edition_label, options_.edition_label);
  EXPECT_EQ(h.edition_description, options_.edition_description);
  // Netplay, preparation and the other consoles' offers stay off.
  EXPECT_EQ(h.netplay_enabled, 0);
  EXPECT_EQ(h.netplay, nullptr);
  EXPECT_EQ(h.builds_offered, 0);
  EXPECT_EQ(h.aspect_choices, 0u);

  // Without a list the extended view is a switch, from a wide default only.
  options_.view_width_choices = nullptr;
  options_.view_width_choice_count = 0;
  // The hooks themselves are empty: a non-null pointer is enough to offer the second player.
  options_.local_link = &kNoLink;
  run(a);
  EXPECT_EQ(g_fake.host.widescreen_offered, 1);
  EXPECT_EQ(g_fake.host.aspect_labels, nullptr);
  EXPECT_EQ(g_fake.host.aspect_experimental, 0);
  EXPECT_EQ(g_fake.host.player_count, 2);
  // 240 is the console's own screen width, so there is nothing wider to switch to; with 320 the
  // switch was offered.
  options_.default_view_width = 240;
  run(a);
  EXPECT_EQ(g_fake.host.widescreen_offered, 0);
}

}  // namespace

namespace {

// A desktop that offers an open-file dialog only.
class OpenOnlyDialogs : public velantric::DialogBackend {
 public:
  // Records the first filter as "description|patterns", to show how the picker's label and pattern
  // list arrive at the desktop's dialog.
  std::optional<std::string> open_file(const std::string&,
                                       const std::vector<velantric::FileFilter>& filters) override {
    seen = filters.empty() ? "" : filters[0].description + "|" + filters[0].patterns;
    return std::string("/roms/GAME.GBA");
  }
  void message_box(const std::string&, const std::string&, velantric::MessageIcon) override {}
  std::string seen;
};

// Follows a pick the whole way: the fake window calls the launcher's picker, the pre-boot step
// passes it to the dialog backend, and the path comes back through the file-type check.
TEST_F(launcher_preboot, LauncherPickersUseTheDesktopDialogs) {
  OpenOnlyDialogs dialogs;
  velantric::DialogBackend* previous = velantric::set_dialog_backend(&dialogs);
  Args a = args({});
  run(a);
  // Put back before the checks, since `dialogs` is a local object and must not stay installed
  // after the test ends.
  velantric::set_dialog_backend(previous);
  EXPECT_EQ(g_fake.file_pick, 1);
  EXPECT_EQ(g_fake.picked, "/roms/GAME.GBA");
  EXPECT_EQ(dialogs.seen, "GBA|*.gba");
  EXPECT_EQ(g_fake.folder_pick, -2);  // no folder dialog: the built-in browser takes over
  // After the launcher call the pickers have no dialogs again.
  char buf[8];
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), -2);
}

}  // namespace
