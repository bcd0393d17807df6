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

struct FakeLauncher {
  int calls = 0;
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
};
FakeLauncher g_fake;
int g_edition_told = -1;

int fake_window(const char* title, TarselLauncherCSettings* settings,
                const TarselLauncherCHostConfig* host, const char*, const char* rom_path, char* out,
                size_t size) {
  ++g_fake.calls;
  g_fake.title = title;
  g_fake.rom_in = rom_path != nullptr ? rom_path : "(none)";
  g_fake.console_id = host->console_id;
  if (g_fake.volume >= 0) settings->volume = g_fake.volume;
  settings->edition_enabled = g_fake.edition;
  std::snprintf(out, size, "%s", g_fake.out.c_str());
  const char* gba[] = {"*.gba"};
  char picked[256];
  g_fake.file_pick = launcher_try_pick_file("Game", gba, 1, "GBA", picked, sizeof picked);
  g_fake.picked = picked;
  g_fake.folder_pick = launcher_try_pick_folder(nullptr, picked, sizeof picked);
  return g_fake.result;
}

void tell_edition(int on) {
  g_edition_told = on;
}

class launcher_preboot : public LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    g_fake = FakeLauncher{};
    g_edition_told = -1;
    velantric::set_launcher_window_call(fake_window);
    program_ = path("program/vask-base");
    options_.title = "VASK";
    options_.edition_label = "Expanded";
    options_.edition_chosen = tell_edition;
  }
  void TearDown() override {
    velantric::set_launcher_window_call(nullptr);
    LauncherFolder::TearDown();
  }
  int run(Args& args) {
    ScopedEnv env("VELANTRIC_NO_LAUNCHER", std::nullopt);
    return velantric_launcher_preboot(args, options_);
  }
  Args args(std::initializer_list<std::string> rest) {
    Args a{program_};
    a.insert(a.end(), rest);
    return a;
  }
  std::string program_;
  velantric::RunOptions options_;
};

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
    g_fake.result = 2;
    Args a{program_};
    a.insert(a.end(), c.rest.begin(), c.rest.end());
    ScopedEnv env("VELANTRIC_NO_LAUNCHER", c.env);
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
  const std::string config = read("program/config.ini");
  ASSERT_EQ(run(a), 1);
  EXPECT_EQ(read("program/config.ini"), config);
  EXPECT_EQ(read("program/rom.cfg"), game + "\n");
  EXPECT_EQ(read("program/bios.cfg"), bios + "\n");
  EXPECT_EQ(g_fake.rom_in, std::filesystem::weakly_canonical(game).string());
  EXPECT_EQ(g_fake.title, "VASK \xE2\x80\x94 Launcher");
  EXPECT_STREQ(g_fake.console_id, "gba");
  EXPECT_EQ(g_edition_told, -1);
}

TEST_F(launcher_preboot, PlayAppendsTheRomFirstAndSaves) {
  const std::string game = write("game.gba", std::string(64, 'g'));
  g_fake.result = 0;
  g_fake.out = game;
  g_fake.volume = 150;
  g_fake.edition = 1;
  Args a = args({"--verbose"});
  ASSERT_EQ(run(a), 0);
  ASSERT_GE(a.size(), 5u);
  EXPECT_EQ(a[1], "--verbose");
  EXPECT_EQ(a[2], "--rom");
  EXPECT_EQ(a[3], game);
  EXPECT_EQ(a[4], "--scale");  // then the setting options
  const auto volume = std::find(a.begin(), a.end(), "--volume");
  ASSERT_NE(volume, a.end());
  EXPECT_EQ(*(volume + 1), "100");
  EXPECT_EQ(read("program/rom.cfg"), game + "\n");
  EXPECT_NE(read("program/config.ini").find("volume = 100\n"), std::string::npos);
  EXPECT_EQ(g_edition_told, 1);
}

TEST_F(launcher_preboot, OtherResultsStartAsIfNoLauncherRan) {
  write("program/config.ini", "[Launcher]\nvolume=70\n");
  g_fake.result = 1;
  Args first = args({});
  run(first);  // brings the controls files up to date
  for (int result : {2, 3}) {
    g_fake.result = result;
    g_fake.out = "/somewhere/game.gba";
    const std::string config = read("program/config.ini");
    Args a = args({"--launcher", "--verbose"});
    EXPECT_EQ(run(a), 0);
    EXPECT_EQ(a, args({"--verbose"})) << result;
    EXPECT_EQ(read("program/config.ini"), config);
    EXPECT_FALSE(exists("program/rom.cfg"));
  }
}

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
  write("program/rom.cfg", path("gone.gba") + "\n");
  g_fake.result = 1;
  Args b = args({});
  EXPECT_EQ(run(b), 1);
  EXPECT_EQ(g_fake.rom_in, "(none)");
}

}  // namespace

namespace {

// A desktop that offers an open-file dialog only.
class OpenOnlyDialogs : public velantric::DialogBackend {
 public:
  std::optional<std::string> open_file(const std::string&,
                                       const std::vector<velantric::FileFilter>& filters) override {
    seen = filters.empty() ? "" : filters[0].description + "|" + filters[0].patterns;
    return std::string("/roms/GAME.GBA");
  }
  void message_box(const std::string&, const std::string&, velantric::MessageIcon) override {}
  std::string seen;
};

TEST_F(launcher_preboot, LauncherPickersUseTheDesktopDialogs) {
  OpenOnlyDialogs dialogs;
  velantric::DialogBackend* previous = velantric::set_dialog_backend(&dialogs);
  Args a = args({});
  run(a);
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
