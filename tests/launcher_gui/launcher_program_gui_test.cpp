// vask-base opens the launcher before play: from a temporary copy of the
// program folder with "rom.cfg" naming the build's cartridge and "bios.cfg"
// the open BIOS, PLAY closes the launcher and starts the game window on them
// (a window session names no images on its output) and
// config.ini gets its [Launcher] section; closing the launcher instead ends
// the program with exit code 0 and leaves every file alone. With the
// "Expanded" switch on, PLAY makes "<name>-expanded.gba" beside a copy of the
// cartridge and runs vask-expanded on it; with it off vask-base plays itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../resolve/temp_dir.h"
#include "gba/digest.h"
#include "launcher_gui_run.h"
#include "launcher_program_run.h"
#include "mods/install.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using program_run::ProgramRun;
using program_run::read_text;
using program_run::run_copy;

#if defined(VASK_BASE_PROGRAM) && defined(VASK_GUEST_BIOS)

class launcher_program_gui : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path program(VASK_BASE_PROGRAM);
    const std::string rom = VASK_BASE_ROM_PATH;
    if (!fs::exists(program) || rom.empty() || !fs::exists(rom) || !fs::exists(VASK_GUEST_BIOS))
      GTEST_SKIP() << "vask-base, its cartridge or the open BIOS is not part of this build";
    fs::copy_file(program, dir_.path() + "/vask-base");
    fs::copy(program.parent_path() / "assets", dir_.path() + "/assets",
             fs::copy_options::recursive);
    std::ofstream(dir_.file("rom.cfg")) << rom << "\n";
    std::ofstream(dir_.file("bios.cfg")) << VASK_GUEST_BIOS << "\n";
  }
  TempDir dir_;
};

TEST_F(launcher_program_gui, PlayStartsTheGameAndSavesTheSettings) {
  // PLAY at the footer's right end in an 1100 x 880 window.
  const ProgramRun run = run_copy(dir_.path(), "size:1100x880;wait:3;click:971,818;wait:3",
                                  "host_window: open", std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, -2) << run.out;
  EXPECT_NE(run.out.find("host_window: open"), std::string::npos) << run.out;
  const std::string config = read_text(dir_.file("config.ini"));
  EXPECT_NE(config.find("[Launcher]"), std::string::npos) << config;
  EXPECT_NE(config.find("skip_launcher = 0"), std::string::npos) << config;
}

TEST_F(launcher_program_gui, ClosingEndsTheProgramAndTouchesNoFile) {
  const std::string rom_cfg = read_text(dir_.file("rom.cfg"));
  const std::string bios_cfg = read_text(dir_.file("bios.cfg"));
  const ProgramRun run = run_copy(dir_.path(), "wait:3;quit", "", std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out.find("host_window"), std::string::npos) << run.out;
  EXPECT_EQ(read_text(dir_.file("config.ini")).find("[Launcher]"), std::string::npos);
  EXPECT_EQ(read_text(dir_.file("rom.cfg")), rom_cfg);
  EXPECT_EQ(read_text(dir_.file("bios.cfg")), bios_cfg);
}

#if defined(VASK_DEMO_MOD_NOTE) && defined(VASK_DEMO_MOD_EXTRA)

// The Mods page of vask-base: one package for the demo cartridge installed
// before the launcher opens, a second one installed through the launcher's
// built-in browser, the first one's feature switched on, and PLAY, whose
// commit stores the selection the game session then starts with.
TEST_F(launcher_program_gui, ModsPageInstallsAPackageAndPlayCommitsTheSwitch) {
  // The browser starts in mods/examples beside the program, not on the
  // cartridge (a copy beside the program).
  const fs::path rom = fs::path(dir_.path()) / "demo.gba";
  fs::copy_file(VASK_BASE_ROM_PATH, rom);
  std::ofstream(dir_.file("rom.cfg"), std::ios::trunc) << rom.string() << "\n";
  fs::create_directories(fs::path(dir_.path()) / "mods" / "examples");
  fs::copy_file(VASK_DEMO_MOD_EXTRA, fs::path(dir_.path()) / "mods" / "examples" / "vask.demo.extra.gbamod");
  velantric::mods::Runtime mods;
  mods.root = fs::path(dir_.path()) / "mods";
  std::string id, version, error;
  ASSERT_TRUE(velantric::mods::install_archive(mods, VASK_DEMO_MOD_NOTE, id, version, error))
      << error;
  const std::string listed = shot_path("program_mods_listed.png");
  const std::string browser = shot_path("program_mods_browser.png");
  const std::string installed = shot_path("program_mods_installed.png");
  const std::string switched = shot_path("program_mods_switched.png");
  // The clicks in the 1100 x 880 window: the Dashboard's "Mods" button, the
  // features view's Install button, the archive's row and "Use selected
  // file" in the built-in browser, then the switch of the second feature
  // row (the two are sorted by name) and PLAY.
  const std::string script = "size:1100x880;wait:3;click:900,47;wait:3;shot:" + listed +
                             ";click:90,178;wait:3;click:320,347;wait:2;shot:" + browser +
                             ";click:303,721;wait:3;shot:" + installed +
                             ";click:65,380;wait:3;shot:" + switched + ";click:971,818;wait:3";
  const ProgramRun run =
      run_copy(dir_.path(), script, "host_window: open", std::chrono::seconds(90));
  EXPECT_EQ(run.exit_code, -2) << run.out;
  // The feature of the package installed beforehand is listed; after the
  // install both packages' features are, under the success message.
  expect_matches_golden(listed, "program_mods_listed.png");
  expect_matches_golden(installed, "program_mods_installed.png");
  EXPECT_NE(run.out.find("host_window: open"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("mods unavailable"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("cannot launch with selected mods"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(mods.root / "packages" / "vask.demo.extra" / "1.0" / "manifest.toml"));
  const std::string state = read_text(mods.root / "state.toml");
  EXPECT_NE(state.find("package_id = \"vask.demo.note\"\nid = \"title-note\"\nenabled = true"),
            std::string::npos)
      << state;
}

#endif

#if defined(VASK_EXPANDED_PROGRAM) && defined(VASK_EXPANDED_PATCH_PATH) && \
    defined(VASK_EXPANDED_ROM_PATH)

std::string sha1_of(const fs::path& path) {
  const std::string bytes = read_text(path);
  return gba::sha1(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).hex();
}

// The program folder with both programs and the patch, a copy of the
// cartridge and the edition switch stored in [Launcher].
class launcher_edition_gui : public launcher_program_gui {
 protected:
  void SetUp() override {
    launcher_program_gui::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(VASK_EXPANDED_PROGRAM) || !fs::exists(VASK_EXPANDED_PATCH_PATH) ||
        !fs::exists(VASK_EXPANDED_ROM_PATH))
      GTEST_SKIP() << "vask-expanded or the expanded patch is not part of this build";
    fs::copy_file(VASK_EXPANDED_PROGRAM, dir_.path() + "/vask-expanded");
    fs::copy_file(VASK_EXPANDED_PATCH_PATH, dir_.path() + "/expanded.bps");
    fs::create_directories(dir_.path() + "/roms");
    rom_ = fs::path(dir_.path()) / "roms" / "demo.gba";
    fs::copy_file(VASK_BASE_ROM_PATH, rom_);
    std::ofstream(dir_.file("rom.cfg"), std::ios::trunc) << rom_.string() << "\n";
  }
  // The switch stored the other way, turned to `expanded` by a click on the
  // Dashboard's Expanded box, then PLAY; stopped once a game window is open.
  ProgramRun play(bool expanded) {
    std::ofstream(dir_.file("config.ini"))
        << "[Launcher]\nedition_enabled = " << (expanded ? 0 : 1) << "\n";
    return run_copy(dir_.path(), "size:1100x880;wait:5;click:88,492;wait:5;click:971,818;wait:3",
                    "host_window: open", std::chrono::seconds(90));
  }
  fs::path rom_;
};

TEST_F(launcher_edition_gui, ExpandedSwitchMakesTheImageAndRunsTheExpandedProgram) {
  const ProgramRun run = play(true);
  const fs::path made = rom_.parent_path() / "demo-expanded.gba";
  EXPECT_EQ(run.exit_code, -2) << run.out;
  EXPECT_NE(std::find(run.children.begin(), run.children.end(), "vask-expanded"),
            run.children.end())
      << run.out;
  EXPECT_NE(run.out.find("[vask] Expanded: made " + made.string()), std::string::npos) << run.out;
  ASSERT_TRUE(fs::exists(made));
  const std::string expanded_sha1 = sha1_of(VASK_EXPANDED_ROM_PATH);
  EXPECT_EQ(sha1_of(made), expanded_sha1);
  // The window session is quiet about its images; the self-heal cache of
  // the session it runs is named by the cartridge's digest.
  EXPECT_NE(run.out.find("/heal/" + expanded_sha1 + "/"), std::string::npos) << run.out;
}

TEST_F(launcher_edition_gui, SwitchOffPlaysTheBaseGameInTheBaseProgram) {
  const ProgramRun run = play(false);
  EXPECT_EQ(run.exit_code, -2) << run.out;
  EXPECT_EQ(std::find(run.children.begin(), run.children.end(), "vask-expanded"),
            run.children.end())
      << run.out;
  EXPECT_EQ(run.out.find("[vask] Expanded"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(rom_.parent_path() / "demo-expanded.gba"));
  EXPECT_NE(run.out.find("/heal/" + sha1_of(rom_) + "/"), std::string::npos) << run.out;
}

#endif

#if defined(VASK_EXAMPLE_PACKAGE) && defined(VASK_EXAMPLE_PACKAGE_NEXT)

// A free port on 127.0.0.1 for the game window's observer.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// The width of the game window's picture, asked of its observer; 0 when it
// does not answer within a few seconds.
int picture_width(int port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string ask = "{\"cmd\":\"screenshot\"}\n";
      std::string reply;
      char buffer[64];
      if (write(fd, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size())) {
        while (reply.size() < 40) {
          const ssize_t got = read(fd, buffer, sizeof buffer);
          if (got <= 0) break;
          reply.append(buffer, static_cast<size_t>(got));
        }
      }
      close(fd);
      const size_t at = reply.find("\"w\":");
      if (at != std::string::npos) return std::atoi(reply.c_str() + at + 4);
    } else {
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

// A modder's journey with the example package shipped in mods/examples, all
// through the real widgets of vask-base's launcher: install it from the
// browser (which starts in mods/examples), switch its feature on, PLAY and
// see the game 284 pixels wide; install its next version over it and play
// again; switch it off and remove both versions, and the game is 240 wide.
class launcher_example_mod_gui : public launcher_program_gui {
 protected:
  void SetUp() override {
    launcher_program_gui::SetUp();
    if (IsSkipped()) return;
    examples_ = fs::path(dir_.path()) / "mods" / "examples";
    fs::create_directories(examples_);
    fs::copy_file(VASK_EXAMPLE_PACKAGE, examples_ / fs::path(VASK_EXAMPLE_PACKAGE).filename());
  }
  // Runs the launcher with `script`, which ends with PLAY; returns the width
  // of the game's picture once its window is open (0 without a window).
  int play(const std::string& script, ProgramRun* out) {
    const int port = free_port();
    int width = 0;
    program_run::RunSpec spec;
    spec.ready = "host_window: open";
    spec.limit = std::chrono::seconds(120);
    spec.at_ready = [&] { width = picture_width(port); };
    spec.env = {"VELANTRIC_TCP_OBSERVE=" + std::to_string(port)};
    *out = run_copy(dir_.path(), script, spec);
    return width;
  }
  fs::path packages() const { return fs::path(dir_.path()) / "mods" / "packages"; }
  fs::path examples_;
};

TEST_F(launcher_example_mod_gui, InstallSwitchPlayUpgradeAndRemove) {
  // The clicks in the 1100 x 880 window. Dashboard: "Mods"; features view:
  // Install, then in the browser a file row and "Use selected file"; the
  // switch of the one feature row; "Installed packages", Remove and the
  // confirmation's Remove; PLAY.
  const std::string open_mods = "size:1100x880;wait:3;click:900,47;wait:3;";
  const auto install_row = [](int y, const std::string& shot) {
    return "click:90,178;wait:3;shot:" + shot_path(shot) + ";click:320," + std::to_string(y) +
           ";wait:2;click:303,721;wait:3;";
  };
  // The feature row sits 26 pixels lower under a status line.
  const std::string toggle_under_status = "click:65,320;wait:3;";
  const std::string toggle = "click:65,294;wait:3;";
  // Remove stands beside the version combo while two versions are
  // installed, at the left of the detail pane once one is left.
  const auto remove_at = [](int x, const std::string& shot) {
    return "click:152,128;wait:3;click:" + std::to_string(x) + ",364;wait:3;shot:" +
           shot_path(shot) + ";click:550,470;wait:3;";
  };
  const std::string play_now = "click:971,818;wait:3";
  const fs::path package = packages() / "example.wide-view";

  // Install from mods/examples, switch on, PLAY: the wide picture.
  ProgramRun run;
  int width = play(open_mods + install_row(347, "example_browser.png") + toggle_under_status + play_now, &run);
  EXPECT_EQ(run.exit_code, -2) << run.out;
  ASSERT_TRUE(fs::exists(package / "1.0" / "manifest.toml")) << run.out;
  EXPECT_NE(run.out.find("host_window: open"), std::string::npos) << run.out;
  EXPECT_EQ(width, 284) << run.out;

  // The next version installed over it keeps the switch and is played.
  fs::copy_file(VASK_EXAMPLE_PACKAGE_NEXT, examples_ / fs::path(VASK_EXAMPLE_PACKAGE_NEXT).filename());
  width = play(open_mods + install_row(373, "example_browser_two.png") + "shot:" +
                   shot_path("example_upgraded.png") + ";" + play_now,
               &run);
  ASSERT_TRUE(fs::exists(package / "1.1" / "manifest.toml")) << run.out;
  EXPECT_EQ(width, 284) << run.out;
  const std::string state = read_text(fs::path(dir_.path()) / "mods" / "state.toml");
  EXPECT_NE(state.find("version = \"1.1\""), std::string::npos) << state;

  // Switched off, both versions removed: the package is gone and the game
  // is its own width again.
  width = play(open_mods + toggle + "shot:" + shot_path("example_off.png") + ";" +
                   remove_at(592, "example_remove_asks.png") + "shot:" +
                   shot_path("example_removed_one.png") + ";" +
                   remove_at(406, "example_remove_last_asks.png") + "shot:" +
                   shot_path("example_removed.png") + ";" + play_now,
               &run);
  EXPECT_FALSE(fs::exists(package)) << run.out;
  EXPECT_EQ(width, 240) << run.out;
}

// A package folder whose manifest lacks its id beside a good package: the
// Mods button stays, and the page lists the broken folder with its
// manifest and field; nothing of the failed catalogue is offered.
TEST_F(launcher_example_mod_gui, ABrokenPackageIsListedOnTheModsPage) {
  velantric::mods::Runtime mods;
  mods.root = fs::path(dir_.path()) / "mods";
  std::string id, version, error;
  ASSERT_TRUE(velantric::mods::install_archive(mods, VASK_EXAMPLE_PACKAGE, id, version, error))
      << error;
  const fs::path broken = packages() / "my.mod" / "1.0";
  fs::create_directories(broken);
  std::ofstream(broken / "manifest.toml") << "format_version = 1\nversion = \"1.0\"\nname = \"Mine\"\n";
  const std::string shot = shot_path("example_broken_listed.png");
  const ProgramRun run = run_copy(dir_.path(), "size:1100x880;wait:3;click:900,47;wait:3;shot:" +
                                                   shot + ";quit",
                                  "", std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string message = "manifest is missing required package fields: " +
                              (broken / "manifest.toml").string() + " (field 'id' is missing)";
  EXPECT_NE(run.out.find("[velantric:launcher] mods unavailable: " + message), std::string::npos)
      << run.out;
  // The header, the hint and the features view below; the lines naming the
  // temporary folder are left out.
  expect_matches_golden(shot, "program_mods_broken.png", ShotArea{0, 0, 1100, 175});
  expect_matches_golden(shot, "program_mods_broken.png", ShotArea{0, 230, 1100, 880});
}

#endif

#endif

}  // namespace
