// Player journeys through vask-base, launcher and game as one program: a
// temporary program folder holding the program, its assets and the open
// BIOS the build ships (no rom.cfg, bios.cfg or config.ini unless a journey
// says so), the launcher driven by clicks and key presses at the widgets'
// places, the game window by key presses from the X server (xdotool), and
// what the run leaves on disk. A button wired to the wrong action (a hotkey
// or a game button captured into another slot) fails the journey that
// presses it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../resolve/temp_dir.h"
#include "launcher_gui_run.h"
#include "launcher_program_run.h"

namespace {

namespace fs = std::filesystem;
using program_run::output_of;
using program_run::ProgramRun;
using program_run::read_text;
using program_run::run_copy;
using program_run::run_tool;
using program_run::RunSpec;
using program_run::wait_for_output;

#if defined(VASK_BASE_PROGRAM) && defined(VASK_GUEST_BIOS)

// Places in the 1100 x 880 launcher window.
constexpr const char* kPlay = "click:971,818";
constexpr const char* kBuiltInRomBrowser = "click:223,314";
constexpr const char* kFirstListedFile = "click:270,347";
constexpr const char* kUseSelectedFile = "click:303,721";
constexpr const char* kSettings = "click:788,47";
constexpr const char* kWindowBiggerHotkey = "click:235,598";
constexpr const char* kConfigurePlayerOne = "click:608,386";
constexpr const char* kButtonABinding = "click:197,350";
constexpr const char* kBrowseForBios = "click:223,452";

// The game window (the only window left once the launcher closed), given
// the keyboard focus.
std::string focus_game_window(const fs::path& scratch) {
  const std::string found = program_run::tool_output(
      {"xdotool", "search", "--sync", "--onlyvisible", "--name", "."}, scratch);
  const std::string window = found.substr(0, found.find('\n'));
  if (!window.empty()) run_tool({"xdotool", "windowfocus", "--sync", window});
  return window;
}

// The width of window `window` as xdotool reports it, or 0.
int window_width(const std::string& window, const fs::path& scratch) {
  const std::string text =
      program_run::tool_output({"xdotool", "getwindowgeometry", window}, scratch);
  const size_t at = text.find("Geometry: ");
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 10);
}

// KEYINPUT (0x4000130) as a state file of the game keeps it: the IO section
// starts with the register bytes.
int saved_keyinput(const fs::path& state) {
  const std::string bytes = read_text(state);
  if (bytes.size() < 52 || bytes.compare(0, 4, "GBAS") != 0) return -1;
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  const uint32_t sections = le32(48);
  size_t at = 52;
  for (uint32_t i = 0; i < sections && at + 8 <= bytes.size(); ++i) {
    const uint32_t length = le32(at + 4);
    if (bytes.compare(at, 4, "IO_0") == 0 && length > 0x131 && at + 8 + 0x131 < bytes.size())
      return static_cast<uint8_t>(bytes[at + 8 + 0x130]) |
             static_cast<uint8_t>(bytes[at + 8 + 0x131]) << 8;
    at += 8 + size_t{length};
  }
  return -1;
}

// The path a "savestate_saved slot=N path=..." line names, or empty.
fs::path saved_state_path(const std::string& out, int slot) {
  const std::string key = "savestate_saved slot=" + std::to_string(slot) + " path=\"";
  const size_t at = out.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return out.substr(from, out.find('"', from) - from);
}

class launcher_journey_gui : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path program(VASK_BASE_PROGRAM);
    const fs::path shipped = program.parent_path() / "gba_bios.bin";
    const std::string rom = VASK_BASE_ROM_PATH;
    if (!fs::exists(program) || rom.empty() || !fs::exists(rom) || !fs::exists(shipped))
      GTEST_SKIP() << "vask-base, its cartridge or the open BIOS beside it is not in this build";
    if (!run_tool({"xdotool", "version"})) GTEST_SKIP() << "xdotool is not installed";
    folder_ = fs::path(dir_.path()) / "program";
    fs::create_directories(folder_);
    std::error_code linked;
    fs::create_hard_link(program, folder_ / "vask-base", linked);
    if (linked) fs::copy_file(program, folder_ / "vask-base");
    fs::create_directory_symlink(program.parent_path() / "assets", folder_ / "assets");
    fs::copy_file(shipped, folder_ / "gba_bios.bin");
    roms_ = fs::path(dir_.path()) / "roms";
    fs::create_directories(roms_);
    rom_ = roms_ / "demo.gba";
    fs::copy_file(rom, rom_);
    scratch_ = fs::path(dir_.path()) / "scratch";
    fs::create_directories(scratch_);
  }
  // The state slots answer only with Assist Tools on.
  void assist_tools_on() { std::ofstream(folder_ / "config.ini") << "[Launcher]\nassist_tools = 1\n"; }
  void remember_rom() { std::ofstream(folder_ / "rom.cfg") << rom_.string() << "\n"; }
  // A run started from the scratch folder, with no desktop file picker and
  // the cartridges' folder as home.
  RunSpec spec(std::function<void()> then) {
    RunSpec s;
    s.ready = "host_window: open";
    s.limit = std::chrono::seconds(90);
    s.cwd = scratch_;
    s.env = {"HOME=" + roms_.string(), "PATH=" + (fs::path(dir_.path()) / "no-tools").string() +
                                           ":/usr/bin:/bin"};
    s.then = std::move(then);
    return s;
  }
  // Ends the game the way the desktop does at log-out: the terminate signal
  // to the window's process, which ends the session through its normal
  // shutdown (save and report). (xdotool can only destroy the window from
  // the X server's side, which is not how a player closes it.)
  void close_game(const std::string& window) {
    const std::string pid =
        program_run::tool_output({"xdotool", "getwindowpid", window}, dir_.path());
    if (std::atoi(pid.c_str()) > 0) kill(std::atoi(pid.c_str()), SIGTERM);
  }

  TempDir dir_;
  fs::path folder_, roms_, rom_, scratch_;
};

// Fresh folder: the built-in browser picks the cartridge, the open BIOS
// beside the program stands for the empty BIOS choice, PLAY opens the game;
// Shift+F1 saves state slot 1 and F1 loads it; Escape opens the game's
// menu; closing the window ends the game normally. The cartridge is
// remembered beside the program by its absolute path, and the folder the
// program was started from is left empty.
TEST_F(launcher_journey_gui, FreshFolderPicksTheCartridgePlaysAStateAndQuits) {
  assist_tools_on();
  std::string window;
  const std::string script = std::string("size:1100x880;wait:5;") + kBuiltInRomBrowser + ";wait:5;" +
                             kFirstListedFile + ";wait:5;" + kUseSelectedFile + ";wait:8;" +
                             kPlay + ";wait:3";
  const ProgramRun run = run_copy(folder_, script, spec([&] {
    window = focus_game_window(dir_.path());
    run_tool({"xdotool", "key", "shift+F1"});
    wait_for_output(folder_, "savestate_saved slot=1", 15);
    run_tool({"xdotool", "key", "F1"});
    wait_for_output(folder_, "savestate_loaded slot=1", 15);
    run_tool({"xdotool", "key", "Escape"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    close_game(window);
  }));
  EXPECT_FALSE(window.empty()) << run.out;
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("savestate_saved slot=1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("savestate_loaded slot=1"), std::string::npos) << run.out;
  const fs::path state = saved_state_path(run.out, 1);
  EXPECT_TRUE(!state.empty() && fs::exists(state)) << run.out;
  EXPECT_EQ(read_text(folder_ / "rom.cfg"), rom_.string() + "\n");
  EXPECT_TRUE(fs::is_empty(scratch_)) << fs::directory_iterator(scratch_)->path();
}

// The X server destroys the game window under the running game: the
// display's error ends the session through its normal shutdown (the report
// printed, the save written) with a nonzero exit status, not a crash.
TEST_F(launcher_journey_gui, DisplayDestroyingTheWindowEndsTheGameNormally) {
  remember_rom();
  const ProgramRun run = run_copy(folder_, std::string("size:1100x880;wait:5;") + kPlay + ";wait:3",
                                  spec([&] {
                                    const std::string window = focus_game_window(dir_.path());
                                    std::this_thread::sleep_for(std::chrono::seconds(1));
                                    run_tool({"xdotool", "windowclose", window});
                                  }));
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("the X display refused a request"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("self_heal_coverage="), std::string::npos) << run.out;  // the report
  EXPECT_EQ(run.out.find("terminate called"), std::string::npos) << run.out;
}

// A hotkey set on the Settings card acts in the game: "Window bigger" bound
// to K there grows the game window when K is pressed in it.
TEST_F(launcher_journey_gui, HotkeySetInSettingsActsInTheGame) {
  remember_rom();
  int before = 0, after = 0;
  const std::string script = std::string("size:1100x880;wait:5;") + kSettings + ";wait:5;" +
                             kWindowBiggerHotkey + ";wait:5;key:k;wait:5;" + kPlay + ";wait:3";
  const ProgramRun run = run_copy(folder_, script, spec([&] {
    const std::string window = focus_game_window(dir_.path());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    before = window_width(window, dir_.path());
    run_tool({"xdotool", "key", "k"});
    for (int i = 0; i < 40 && (after = window_width(window, dir_.path())) == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close_game(window);
  }));
  EXPECT_NE(read_text(folder_ / "config.ini").find("WindowBigger = K"), std::string::npos)
      << read_text(folder_ / "config.ini");
  EXPECT_GT(before, 0) << run.out;
  EXPECT_GT(after, before) << run.out;
  EXPECT_EQ(run.exit_code, 0) << run.out;
}

// A key rebound on the Controller page is that button in the game: A bound
// to K there is held while K is, as the KEYINPUT register in a state saved
// with K down shows (A is bit 0, a pressed button reads 0).
TEST_F(launcher_journey_gui, KeyReboundOnTheControllerPageIsThatButtonInTheGame) {
  remember_rom();
  assist_tools_on();
  int keys = -1;
  const std::string script = std::string("size:1100x880;wait:5;") + kConfigurePlayerOne +
                             ";wait:5;" + kButtonABinding + ";wait:5;key:k;wait:5;" + kPlay +
                             ";wait:3";
  const ProgramRun run = run_copy(folder_, script, spec([&] {
    const std::string window = focus_game_window(dir_.path());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run_tool({"xdotool", "keydown", "k"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run_tool({"xdotool", "key", "shift+F2"});
    wait_for_output(folder_, "savestate_saved slot=2", 15);
    run_tool({"xdotool", "keyup", "k"});
    keys = saved_keyinput(saved_state_path(output_of(folder_), 2));
    close_game(window);
  }));
  ASSERT_GE(keys, 0) << run.out;
  EXPECT_EQ(keys & 0x3FF, 0x3FE) << std::hex << keys << "\n" << run.out;
  EXPECT_EQ(run.exit_code, 0) << run.out;
}

// A BIOS pick the check refuses: the browser opens beside the program (where
// the open BIOS lies) with no file named, the refused file's message shows
// on the card while the open BIOS stays the choice, and PLAY starts the game
// on it; bios.cfg never names the refused file.
TEST_F(launcher_journey_gui, RejectedBiosPickKeepsTheOpenBiosAndSaysWhy) {
  remember_rom();
  std::ofstream(folder_ / "another.bin", std::ios::binary) << std::string(16384, '\0');
  const std::string refused = shot_path("journey_bios_refused.png");
  // The file's name typed into the browser's File field, which has the
  // keyboard focus (a text event carries at most 31 bytes).
  const std::string name = (folder_ / "another.bin").string();
  std::string typed;
  for (size_t at = 0; at < name.size(); at += 16) typed += "text:" + name.substr(at, 16) + ";wait:1;";
  const std::string script = std::string("size:1100x880;wait:5;") + kBrowseForBios + ";wait:5;" +
                             typed + kUseSelectedFile + ";wait:8;shot:" + refused + ";" + kPlay +
                             ";wait:3";
  const ProgramRun run = run_copy(folder_, script, spec([&] {
    const std::string window = focus_game_window(dir_.path());
    close_game(window);
  }));
  EXPECT_NE(run.out.find("host_window: open"), std::string::npos) << run.out;
  expect_matches_golden(refused, "journey_bios_refused.png");
  EXPECT_EQ(read_text(folder_ / "bios.cfg").find("another.bin"), std::string::npos);
}

// The cartridge replaced on disk after the launcher checked it: PLAY reads
// it again, shows the new verdict and starts nothing.
TEST_F(launcher_journey_gui, FileReplacedBeforePlayShowsTheNewVerdict) {
  remember_rom();
  const std::string replaced = shot_path("journey_rom_replaced.png");
  const std::string script = std::string("size:1100x880;wait:40;") + kPlay + ";wait:8;shot:" +
                             replaced + ";" + kPlay + ";wait:8;quit";
  RunSpec s = spec([&] {
    std::ofstream(rom_, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  });
  s.ready = "[tui] color emoji backend";
  const ProgramRun run = run_copy(folder_, script, s);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out.find("host_window: open"), std::string::npos) << run.out;
  expect_matches_golden(replaced, "journey_rom_replaced.png");
}

#if defined(VASK_EXPANDED_ROM_PATH)

// The expanded image itself chosen as the cartridge: the Dashboard refuses
// it at once, naming the Expanded switch; PLAY never lands in the Mods view.
TEST_F(launcher_journey_gui, ExpandedImageChosenDirectlyIsRefusedOnTheDashboard) {
  const fs::path expanded = roms_ / "exp.gba";
  fs::copy_file(VASK_EXPANDED_ROM_PATH, expanded);
  std::ofstream(folder_ / "rom.cfg") << expanded.string() << "\n";
  const std::string refused = shot_path("journey_expanded_refused.png");
  const std::string script = std::string("size:1100x880;wait:5;") + kPlay + ";wait:8;shot:" +
                             refused + ";quit";
  RunSpec s = spec(nullptr);
  s.ready.clear();
  const ProgramRun run = run_copy(folder_, script, s);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out.find("host_window: open"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("does not match this mod catalog target"), std::string::npos) << run.out;
  expect_matches_golden(refused, "journey_expanded_refused.png");
}

#endif

#endif

}  // namespace
