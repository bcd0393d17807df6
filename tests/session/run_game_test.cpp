// Start-up checks and the shutdown path of a session, run in process on
// small fixture images.
#include "session/run_game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gba/digest.h"
#include "gba/gba_bus.h"
#include "runtime/memory_access.h"
#include "session/input_drive.h"
#include "session/run_options.h"
#include "host/dialogs.h"
#include "session_test_util.h"

namespace {

using session_test::NoDialogs;
using session_test::read_bytes;
using session_test::scratch_dir;
using session_test::write_bytes;

// A cartridge image with a valid header: a branch over the header to 0xC0,
// where the program loops on itself.
std::vector<uint8_t> fixture_rom(size_t size, const char* signature = nullptr) {
  // Zero fill keeps every byte not set below predictable, so the digest depends on the size and
  // signature alone. The header writes reach 0xB2, so `size` must be above that, and with a
  // signature it must also hold 0x100 plus the text.
  std::vector<uint8_t> rom(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    // Words are stored low byte first, as the ARM CPU reads them.
    for (int i = 0; i < 4; ++i) rom[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The ARM branch counts words from the instruction's address plus 8: 0x2E * 4 + 8 = 0xC0.
  put32(0, 0xEA00002E);  // b 0xC0
  const char title[] = "SESSIONTEST";
  // Leaves out the terminating zero, so the 11 letters end at 0xAA and the last title byte stays
  // zero from the fill.
  for (size_t i = 0; i < sizeof title - 1; ++i) rom[0xA0 + i] = static_cast<uint8_t>(title[i]);
  rom[0xAC] = 'Z';
  rom[0xAD] = 'S';
  rom[0xAE] = 'T';
  rom[0xAF] = 'E';
  // The fixed header byte; clearing it is how the invalid header case below gets its image
  // refused.
  rom[0xB2] = 0x96;
  // An offset of -2 words cancels the 8 bytes the CPU reads ahead, so the branch lands on itself.
  // Images under 0xC4 bytes have no room for it and go without the loop, as the 191 and 192 byte
  // fixtures do.
  if (size >= 0xC4) put32(0xC0, 0xEAFFFFFE);  // b .
  if (signature != nullptr) {
    // Lies past the header and the loop, so the save type text disturbs neither. It needs no
    // terminator of its own, as the rest of the image is zero.
    const size_t at = 0x100;
    for (size_t i = 0; signature[i] != '\0'; ++i) rom[at + i] = static_cast<uint8_t>(signature[i]);
  }
  return rom;
}

std::string sha1_of(const std::vector<uint8_t>& bytes) {
  return gba::sha1(bytes.data(), bytes.size()).hex();
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

using RunResult = session_test::CapturedRun;

// Gives each test a folder with a program path, a BIOS and a cartridge, and runs whole sessions
// inside the test process. Because of that, anything global a test changes, such as the dialog
// backend or an environment variable, outlives the run and has to be put back.
class RunGameTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Must come before any run: start-up failures would otherwise go to the backend that was set
    // before. That one is kept for TearDown.
    previous_ = velantric::set_dialog_backend(&no_dialogs_);
    reset_files();
  }
  void TearDown() override { velantric::set_dialog_backend(previous_); }

  // A fresh folder with the program path, the BIOS and the default cartridge.
  void reset_files() {
    // The paths below are built from dir_, so it has to be set first, and set_rom() at the end
    // relies on it too.
    dir_ = scratch_dir();
    program_ = (dir_ / "vask-test").string();
    bios_ = (dir_ / "bios.bin").string();
    // 16384 bytes is the size the session reports for a loaded BIOS; the 100 byte file in the
    // failure cases is refused.
    std::vector<uint8_t> bios(16384, 0);
    bios[0] = 0xFE;  // b . at the reset vector
    bios[1] = 0xFF;
    bios[2] = 0xFF;
    bios[3] = 0xEA;
    write_bytes(bios_, bios);
    set_rom(fixture_rom(1024));
  }

  // Updates the path and the digest together, so base_args() called afterwards passes the digest
  // check. Arguments built before the call still name the old image. The file name matters as
  // well: the save file takes its stem, so sram.gba goes with sram.sav.
  void set_rom(const std::vector<uint8_t>& rom, const std::string& name = "game.gba") {
    rom_ = (dir_ / name).string();
    write_bytes(rom_, rom);
    rom_sha1_ = sha1_of(rom);
  }

  // The usual headless command line, then `extra`.
  std::vector<std::string> base_args() const {
    // Tests change entries by index, so the order is fixed: 3 is the frame count, 6 and 7 the
    // digest option and its value, 9 the BIOS path. New options belong at the end.
    return {program_, "--no-window", "--frames", "1",      "--rom",
            rom_,     "--rom-sha1",  rom_sha1_,  "--bios", bios_};
  }

  // Takes the arguments by value, so a test can pass the same vector to several runs.
  RunResult run(std::vector<std::string> args, const velantric::RunOptions& options = {}) {
    return session_test::run_game_captured(std::move(args), options);
  }

  // A member, not a local of SetUp, because the session holds its address until TearDown puts
  // previous_ back.
  NoDialogs no_dialogs_;
  velantric::DialogBackend* previous_ = nullptr;
  std::filesystem::path dir_;
  std::string program_;
  std::string bios_;
  std::string rom_;
  std::string rom_sha1_;
};

TEST_F(RunGameTest, HeadlessRunReportsAndDumpsThePicture) {
  std::vector<std::string> args = base_args();
  args[7] = upper(rom_sha1_);  // the expected digest may be given in upper case
  const std::string bmp = (dir_ / "out.bmp").string();
  const std::string png = (dir_ / "out.png").string();
  args.insert(args.end(), {"--dump-bmp", bmp, "--dump-png", png});
  const RunResult r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  for (const std::string& line :
       {"bios_loaded sha1=" + sha1_of(read_bytes(bios_)) + " size=16384\n",
        "rom_loaded sha1=" + rom_sha1_ +
            " size=1024 title=\"SESSIONTEST\" code=ZSTE entry=0x080000c0",
        std::string("bounded_run start_frame="), std::string("\nfinal_pc=0x"),
        std::string("pal_nonzero=")}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n--- stdout:\n" << r.out;
  }
  // 54 header bytes plus three bytes per pixel. A row is 720 bytes, already a multiple of four, so
  // no padding is added.
  EXPECT_EQ(read_bytes(bmp).size(), 54u + 240u * 160u * 3u);
  // The size is exact because it matches pixels stored without compression: 160 rows of one filter
  // byte plus 720 give 115360. The PNG signature and chunk framing add 57, the zlib header and
  // checksum 6, and the headers of two stored blocks 10.
  EXPECT_EQ(read_bytes(png).size(), 115433u);
  // A bounded headless run unwinds the guest at its final frame only.
  EXPECT_NE(r.err.find("[velantric:runtime] headless present-in-place ON (unwind at final frame "
                       "only; VELANTRIC_PRESENT_IN_PLACE=0 to disable)\n"),
            std::string::npos)
      << r.err;
}

TEST_F(RunGameTest, PresentInPlaceOffKeepsTheLoopAtEveryFrame) {
  // The session reads this in the same process, so it is set before the run and removed right
  // after it, ahead of the checks.
  setenv("VELANTRIC_PRESENT_IN_PLACE", "0", 1);
  const RunResult r = run(base_args());
  unsetenv("VELANTRIC_PRESENT_IN_PLACE");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("present-in-place ON"), std::string::npos) << r.err;
}

TEST_F(RunGameTest, StartUpFailuresEndWithTheirMessageAndExitCodeOne) {
  struct Case {
    const char* what;
    // A function rather than a finished list, because several cases write files or replace the
    // cartridge. That must happen after reset_files() in the loop, or the reset would undo it.
    std::function<std::vector<std::string>(RunGameTest&)> args;
    std::string message;
  };
  // Well formed, with the 40 digits of a SHA-1, so the run fails on the comparison and not on the
  // format.
  const std::string zeros(40, '0');
  // The first message takes rom_sha1_ while the table is built. It stays right after
  // reset_files(), since that writes the same default image every time.
  const Case cases[] = {
      {"wrong digest",
       [&](RunGameTest& t) {
         auto a = t.base_args();
         a[7] = zeros;
         return a;
       },
       "[velantric:runtime] ROM SHA-1 mismatch: got " + rom_sha1_ + " expected " + zeros + "\n"},
      {"short ROM",
       [](RunGameTest& t) {
         // One byte below the 192 of the smallest accepted cartridge.
         t.set_rom(fixture_rom(191), "short.gba");
         return t.base_args();
       },
       "[velantric:runtime] invalid ROM size: 191 bytes\n"},
      {"missing BIOS",
       [&](RunGameTest& t) {
         auto a = t.base_args();
         a[9] = (t.dir_ / "no-such-bios.bin").string();
         return a;
       },
       "[velantric:runtime] BIOS resolution failed: "},
      {"BIOS of the wrong size",
       [](RunGameTest& t) {
         write_bytes(t.dir_ / "small-bios.bin", std::vector<uint8_t>(100, 0));
         auto a = t.base_args();
         a[9] = (t.dir_ / "small-bios.bin").string();
         return a;
       },
       "[velantric:runtime] BIOS resolution failed: "},
      {"save file larger than the save memory",
       [](RunGameTest& t) {
         // The signature selects SRAM of 32768 bytes, and the save file is one byte larger.
         t.set_rom(fixture_rom(1024, "SRAM_V113"), "sram.gba");
         write_bytes(t.dir_ / "sram.sav", std::vector<uint8_t>(32769, 0));
         return t.base_args();
       },
       "[velantric:runtime] save file too large: "},
      {"invalid header",
       [](RunGameTest& t) {
         // set_rom() digests the damaged image, so the run gets past the SHA-1 check and fails on
         // the header itself.
         auto rom = fixture_rom(1024);
         rom[0xB2] = 0;
         t.set_rom(rom, "bad-header.gba");
         return t.base_args();
       },
       "[velantric:runtime] invalid ROM header: "},
      {"higher internal resolution without the game's policy",
       [](RunGameTest& t) {
         auto a = t.base_args();
         a.insert(a.end(), {"--internal-resolution", "2"});
         return a;
       },
       "This game has not enabled higher internal resolution.\n"},
      {"window that cannot open",
       [](RunGameTest& t) {
         auto a = t.base_args();
         // Removes an entry near the front, so the indexes used elsewhere no longer hold for this
         // vector.
         a.erase(a.begin() + 1);  // no --no-window
         a.push_back("--window");
         // SDL has no driver of this name, so opening the video system fails on machines with and
         // without a display.
         setenv("SDL_VIDEODRIVER", "vask-no-such-driver", 1);
         return a;
       },
       "host_window: SDL_InitSubSystem(VIDEO) failed: "},
  };
  for (const Case& c : cases) {
    // Starts each case from the default files, so the cartridge or save of the case before has no
    // influence.
    reset_files();
    const RunResult r = run(c.args(*this));
    // Done for every case, so the driver set by the window case cannot reach a later test.
    unsetenv("SDL_VIDEODRIVER");
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n--- stderr:\n" << r.err;
    // The closing report belongs to sessions that ran; a start-up failure must end before it.
    EXPECT_EQ(r.out.find("bounded_run"), std::string::npos) << c.what;
  }
}

TEST_F(RunGameTest, SaveFileMessagesName) {
  // A save file of exactly the SRAM size loads and is reported.
  set_rom(fixture_rom(1024, "SRAM_V113"), "sram.gba");
  // Exactly the limit: one byte more is the refused case in the start-up failures above.
  write_bytes(dir_ / "sram.sav", std::vector<uint8_t>(32768, 0x42));
  const RunResult r = run(base_args());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(
      r.out.find("save_loaded path=\"" + (dir_ / "sram.sav").string() + "\" size=32768/32768\n"),
      std::string::npos)
      << r.out;
  // Nothing changed, so nothing was written back.
  EXPECT_EQ(r.out.find("save_flushed"), std::string::npos);
  // Guards against a silent write as well, which the missing message alone would not show.
  EXPECT_EQ(read_bytes(dir_ / "sram.sav"), std::vector<uint8_t>(32768, 0x42));
}

TEST_F(RunGameTest, FullSizeEepromFileLoadsIntoASmallerConfiguredEeprom) {
  set_rom(fixture_rom(1024, "EEPROM_V124"), "eeprom.gba");
  const auto config = dir_ / "game.toml";
  // The temporary stream is closed at the end of the statement, so the whole file is on disk
  // before the run reads it.
  std::ofstream(config) << "[save]\ntype = \"eeprom\"\nsize = 512\n";
  write_bytes(dir_ / "eeprom.sav", std::vector<uint8_t>(8192, 0x33));
  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--config", config.string()});
  RunResult r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  // Both numbers are 8192: the memory is reported at the size of the file, not at the configured
  // 512 bytes.
  EXPECT_NE(r.out.find("size=8192/8192\n"), std::string::npos) << r.out;

  // Any other size above the configured memory is refused.
  write_bytes(dir_ / "eeprom.sav", std::vector<uint8_t>(513, 0x33));
  r = run(args);
  EXPECT_EQ(r.code, 1);
  // 513 is one byte over the configured size and is not the full 8192, so the exception above does
  // not apply.
  EXPECT_NE(r.err.find("save file too large: " + (dir_ / "eeprom.sav").string() +
                       " (513 bytes, EEPROM is 512 bytes)"),
            std::string::npos)
      << r.err;
}

TEST_F(RunGameTest, MissingExpectedDigestRefusesToLaunch) {
  std::vector<std::string> args = base_args();
  // Erases the option together with its value, entries 6 and 7, as the end of the range is
  // excluded.
  args.erase(args.begin() + 6, args.begin() + 8);  // no --rom-sha1
  const RunResult r = run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[velantric:runtime] missing expected ROM SHA-1; refusing to launch"),
            std::string::npos)
      << r.err;
}

TEST_F(RunGameTest, SmallestCartridgePassesTheSizeCheck) {
  // The image ends right before 0xC0, so it holds a whole header and no program. The run still has
  // to finish its one frame with exit code 0.
  set_rom(fixture_rom(192), "tiny.gba");
  const RunResult r = run(base_args());
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(RunGameTest, StepsZeroStillShutsDownAndReports) {
  std::vector<std::string> args = base_args();
  // Added to the frame limit of base_args(), not in place of it. No step runs, yet the closing
  // report is still printed.
  args.insert(args.end(), {"--steps", "0"});
  const RunResult r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("steps=0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bounded_run"), std::string::npos) << r.out;
}

TEST_F(RunGameTest, StateDumpRoundTripsAndAFailedDumpSkipsThePictures) {
  const std::string state = (dir_ / "end.gbas").string();
  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--dump-state", state});
  RunResult r = run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  // The container's header alone takes 52 bytes, so a larger file holds at least some section
  // data.
  ASSERT_GT(read_bytes(state).size(), 52u);

  // Loading it keeps the real intro path and prints no boot line.
  args = base_args();
  args.insert(args.end(), {"--load-state", state});
  r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("bios_boot="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("savestate_loaded path=\"" + state + "\" pc=0x"), std::string::npos)
      << r.out;

  // A state that cannot be written: exit code 1 and no picture.
  const std::string bmp = (dir_ / "never.bmp").string();
  args = base_args();
  // The folder no-dir does not exist, so the state file cannot be created.
  args.insert(args.end(),
              {"--dump-state", (dir_ / "no-dir" / "x.gbas").string(), "--dump-bmp", bmp});
  r = run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Final diagnostic snapshot failed: snapshot: "), std::string::npos) << r.err;
  // The state is written before the pictures and its failure ends the dump, so the BMP must not
  // appear even though its own path is fine.
  EXPECT_FALSE(std::filesystem::exists(bmp));
}

// The state epoch the game's view callback receives moves on with a load.
std::vector<uint64_t> g_epochs;
// Hands its values over through a global that keeps growing across runs, so a test clears it
// before the run it looks at.
void note_epoch(const velantric::ExtendedViewFrameInfo* info) {
  g_epochs.push_back(info->state_epoch);
}

TEST_F(RunGameTest, FrameStartsAfterALoadCarryANewStateEpoch) {
  const std::string state = (dir_ / "end.gbas").string();
  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--dump-state", state});
  // This run just makes the state file. It has no callback, and its own result matters because the
  // second run loads what it wrote.
  ASSERT_EQ(run(args).code, 0);
  g_epochs.clear();
  velantric::RunOptions options;
  options.widescreen_frame = note_epoch;
  args = base_args();
  args[3] = "3";
  args.insert(args.end(), {"--load-state", state});
  const RunResult r = run(args, options);
  ASSERT_EQ(r.code, 0) << r.err;
  // The first call comes right after the hook is installed, before the load.
  ASSERT_GE(g_epochs.size(), 3u);
  // Call 0 shows the epoch before the load. All later calls must show exactly one more: the load
  // raises it once and the frames after it leave it alone.
  for (size_t i = 1; i < g_epochs.size(); ++i) EXPECT_EQ(g_epochs[i], g_epochs[0] + 1) << i;
}

TEST_F(RunGameTest, BadStateFileEndsTheSession) {
  // Four bytes without the "GBAS" mark, shorter than the container's header.
  write_bytes(dir_ / "junk.gbas", {'n', 'o', 'p', 'e'});
  std::vector<std::string> args = base_args();
  args.insert(args.end(), {"--load-state", (dir_ / "junk.gbas").string()});
  const RunResult r = run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[velantric:runtime] --load-state \"" + (dir_ / "junk.gbas").string() +
                       "\" failed: snapshot: "),
            std::string::npos)
      << r.err;
}

// The key word at every frame start, read from the I/O block the game's
// view callback receives. A frame starts inside the guest step that reaches
// it, so it still shows the word set for the frame before.
std::vector<std::pair<uint64_t, uint16_t>> g_frame_keys;
// Joins the two bytes at offset 0x130 of the I/O block, low byte first. The word is active low:
// 0x3FF means no key is held, and a pressed key clears its bit.
void note_frame_keys(const velantric::ExtendedViewFrameInfo* info) {
  g_frame_keys.emplace_back(info->frame,
                            static_cast<uint16_t>(info->io[0x130] | info->io[0x131] << 8));
}

// Adds the cleanup for tests that drive a session through environment variables. Doing it in
// TearDown also covers a test that an ASSERT leaves early; a variable left set would steer the
// following tests in this process.
class KeyDriverTest : public RunGameTest {
 protected:
  void TearDown() override {
    for (const char* name : {"VELANTRIC_INPUT_RECORD", "VELANTRIC_INPUT_REPLAY",
                             "VELANTRIC_ASSIST_SCRIPT", "VELANTRIC_DEMO_INPUT", "VELANTRIC_CHEATS",
                             "VELANTRIC_MMIO_DUMP"}) {
      unsetenv(name);
    }
    // The override hides the base version, so the call is needed to restore the dialog backend.
    RunGameTest::TearDown();
  }
};

TEST_F(KeyDriverTest, SetUpFailuresEndTheSessionWithExitCodeOne) {
  const std::string replay = (dir_ / "keys.txt").string();
  struct Case {
    const char* record;
    const char* replay_text;  // written to `replay` when not null
    const char* script;
    std::string message;
  };
  // The replay text has three forms. Null sets the variable but leaves the file missing. Empty
  // without a recording leaves the variable unset. Any other text is written to the file. In the
  // last case the second event names frame 5 after frame 10.
  const Case cases[] = {
      {"rec.txt", "", nullptr,
       "[velantric:runtime] VELANTRIC_INPUT_RECORD and VELANTRIC_INPUT_REPLAY are mutually "
       "exclusive\n"},
      {nullptr, nullptr, nullptr, "[velantric:runtime] could not open input trace " + replay},
      {nullptr, "# velantric-keyinput-v1\n5,0X3FF\n", nullptr,
       "[velantric:runtime] invalid input trace line: 5,0X3FF\n"},
      {nullptr, "# velantric-keyinput-v1\n", nullptr,
       "[velantric:runtime] input trace has no events: " + replay + "\n"},
      {nullptr, "", "10:save1;5:load1", "[velantric:runtime] invalid Assist script event: 5:load1\n"},
  };
  for (const Case& c : cases) {
    // Removes the file of the case before, without which the missing file case would find one.
    std::filesystem::remove(replay);
    if (c.record != nullptr) {
      setenv("VELANTRIC_INPUT_RECORD", (dir_ / c.record).string().c_str(), 1);
    } else {
      unsetenv("VELANTRIC_INPUT_RECORD");
    }
    if (c.replay_text != nullptr && (c.record != nullptr || *c.replay_text != '\0')) {
      std::ofstream(replay) << c.replay_text;
    }
    // A recording case sets the replay variable whatever its text, since the conflict of the two
    // variables is what it checks.
    if (c.record != nullptr || c.replay_text == nullptr || *c.replay_text != '\0') {
      setenv("VELANTRIC_INPUT_REPLAY", replay.c_str(), 1);
    } else {
      unsetenv("VELANTRIC_INPUT_REPLAY");
    }
    if (c.script != nullptr) {
      setenv("VELANTRIC_ASSIST_SCRIPT", c.script, 1);
    } else {
      unsetenv("VELANTRIC_ASSIST_SCRIPT");
    }
    const RunResult r = run(base_args());
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(KeyDriverTest, HeadlessReplayGivesTheRecordedKeysAndKeepsThePresentHookOff) {
  const std::string replay = (dir_ / "keys.txt").string();
  // Frame 5 appears twice on purpose: the later line has to win. All four lines still count as
  // events in the message below.
  std::ofstream(replay) << "# velantric-keyinput-v1\n# frame,keyinput_active_low\n"
                           "3,0x03FE\n5,0x03FD\n5,0x03F7\n8,0x02FF\n";
  setenv("VELANTRIC_INPUT_REPLAY", replay.c_str(), 1);
  g_frame_keys.clear();
  velantric::RunOptions options;
  options.widescreen_frame = note_frame_keys;
  std::vector<std::string> args = base_args();
  args[3] = "12";  // --frames
  const RunResult r = run(args, options);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("input_replay=ENABLED path=\"" + replay + "\" events=4\n"),
            std::string::npos)
      << r.out;
  // Keys change between frames, so the loop has to run at each frame instead of unwinding at the
  // final one only.
  EXPECT_EQ(r.err.find("headless present-in-place ON"), std::string::npos) << r.err;
  size_t checked = 0;
  for (const auto& [frame, keys] : g_frame_keys) {
    // Frame 0 has no frame before it to take a word from, and the upper limit stays inside the 12
    // frames of the run.
    if (frame < 1 || frame > 11) continue;
    const uint64_t f = frame - 1;
    // A word holds until the next event. Frame 4 gives f = 3 and expects 0x3FE; frame 6 gives f =
    // 5 and expects 0x3F7, the second of the two words for frame 5.
    const uint16_t want = f < 3 ? 0x3FF : f < 5 ? 0x3FE : f < 8 ? 0x3F7 : 0x2FF;
    EXPECT_EQ(keys, want) << "frame " << frame;
    ++checked;
  }
  // Keeps the test from passing when the callback hardly ran and the loop compared little or
  // nothing.
  EXPECT_GE(checked, 10u);
}

TEST_F(KeyDriverTest, HeadlessDemoKeysFollowTheirPattern) {
  setenv("VELANTRIC_DEMO_INPUT", "walk", 1);
  g_frame_keys.clear();
  velantric::RunOptions options;
  options.widescreen_frame = note_frame_keys;
  std::vector<std::string> args = base_args();
  args[3] = "4";
  const RunResult r = run(args, options);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("headless present-in-place ON"), std::string::npos) << r.err;
  size_t checked = 0;
  for (const auto& [frame, keys] : g_frame_keys) {
    if (frame < 2) continue;
    // The expected word comes from the session's own pattern function for the frame before. This
    // checks that the keys arrive at the right frame, not what the pattern is.
    EXPECT_EQ(keys, velantric::demo_keys("walk", "kervo_attempt", frame - 1)) << frame;
    ++checked;
  }
  EXPECT_GE(checked, 2u);
}

// What the cheat's bytes hold when the game's view callback runs (right
// after the cheats at each frame start).
std::vector<uint16_t> g_cheat_bytes;
// Works with note_cheat_bytes' caller as a probe: it records the 16-bit value, then damages it, so
// a later intact value proves a fresh write.
void note_cheat_bytes(const velantric::ExtendedViewFrameInfo*) {
  const gba::GbaBus* bus = velantric::active_bus();
  g_cheat_bytes.push_back(static_cast<uint16_t>(bus->ewram[0x10] | bus->ewram[0x11] << 8));
  // Clears the low byte alone. Without a new write the next call would read 0xBE00 instead of
  // 0xBEEF.
  velantric::active_bus()->ewram[0x10] = 0;  // the next frame start writes it again
}

TEST_F(KeyDriverTest, CheatsAreWrittenAtEveryFrameStartAndTheIoDumpIsWritten) {
  // One good cheat, one empty part and one write that crosses the end of its area, so just one is
  // counted and one refusal is printed.
  setenv("VELANTRIC_CHEATS", "02000010:16:BEEF;;0203FFFD:32:1", 1);
  const std::string dump = (dir_ / "mmio.csv").string();
  setenv("VELANTRIC_MMIO_DUMP", dump.c_str(), 1);
  g_cheat_bytes.clear();
  velantric::RunOptions options;
  options.widescreen_frame = note_cheat_bytes;
  std::vector<std::string> args = base_args();
  args[3] = "3";
  const RunResult r = run(args, options);
  // The call right after installing comes before any frame start.
  ASSERT_GE(g_cheat_bytes.size(), 3u);
  for (size_t i = 1; i < g_cheat_bytes.size(); ++i) EXPECT_EQ(g_cheat_bytes[i], 0xBEEF) << i;
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[velantric:runtime] cheat outside RAM ignored: 0203FFFD:32:1\n"
                       "[velantric:runtime] cheats=ENABLED count=1 (validation only)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[mmio-dump] wrote "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" -> " + dump + "\n"), std::string::npos) << r.err;
  const std::vector<uint8_t> csv = read_bytes(dump);
  // Searching backwards from position 0 can match at the very start only, so this checks that the
  // column line opens the file.
  EXPECT_EQ(std::string(csv.begin(), csv.end()).rfind("idx,cycle,pc,addr,value,size\n", 0), 0u);
}

TEST(InitialView, WidthFromOptionsAndEnvironmentClampedToTheGame) {
  struct Case {
    const char* what;
    int32_t view_width;
    uint16_t max_view_width;
    const char* env_view_width;
    const char* env_widescreen;
    bool ws_wip;
    uint32_t left, right;
    const char* note;  // substring, "" for none
  };
  // The margins share what the width has beyond 240, and an odd pixel goes to the right: 401
  // leaves 161, so 80 and 81. VELANTRIC_WIDESCREEN gives the margin of one side, so 80 means 240 +
  // 2 * 80 = 400. A limit of 240 means the game has no extended view, which the work-in-progress
  // switch overrides: 1000 leaves 760, or 380 a side.
  const Case cases[] = {
      {"faithful", 240, 240, nullptr, nullptr, false, 0, 0, ""},
      {"odd width splits 80/81", 401, 400 + 1, nullptr, nullptr, false, 80, 81, ""},
      {"clamped to the game", 480, 400, nullptr, nullptr, false, 80, 80,
       "requested view 480x160 exceeds this game's validated maximum; clamping to 400x160"},
      {"game without extended view", 400, 240, nullptr, nullptr, false, 0, 0,
       "extended view requested at 400x160, but this game has not opted in"},
      {"VELANTRIC_VIEW_WIDTH below 240 ignored", 240, 400, "100", nullptr, false, 0, 0,
       "ignoring invalid VELANTRIC_VIEW_WIDTH='100' (expected >= 240)"},
      {"VELANTRIC_VIEW_WIDTH wins", 240, 400, "320", "80", false, 40, 40, ""},
      {"VELANTRIC_WIDESCREEN 80 gives 400", 240, 400, nullptr, "80", false, 80, 80, ""},
      {"work-in-progress switch lifts the limit", 1000, 240, nullptr, nullptr, true, 380, 380, ""},
      {"never wider than 1280", 2000, 2000, nullptr, nullptr, false, 520, 520,
       "clamping to 1280x160"},
  };
  for (const Case& c : cases) {
    velantric::RunOptions options;
    options.max_view_width = c.max_view_width;
    // The environment values are passed in as arguments, so this test sets no variables and needs
    // no cleanup.
    const velantric::InitialView v = velantric::compute_initial_view(
        c.view_width, options, c.env_view_width, c.env_widescreen, c.ws_wip, false);
    EXPECT_EQ(v.geometry.margin_left, c.left) << c.what;
    EXPECT_EQ(v.geometry.margin_right, c.right) << c.what;
    if (*c.note == '\0') {
      EXPECT_TRUE(v.note.empty()) << c.what << ": " << v.note;
    } else {
      EXPECT_NE(v.note.find(c.note), std::string::npos) << c.what << ": " << v.note;
    }
    // The same request with the last argument true must give no note, even where the width is
    // clamped or refused.
    const velantric::InitialView quiet = velantric::compute_initial_view(
        c.view_width, options, c.env_view_width, c.env_widescreen, c.ws_wip, true);
    EXPECT_TRUE(quiet.note.empty()) << c.what;
  }
}

}  // namespace

namespace {

// A playback the session cannot run ends at start-up with exit code 2: the
// wrong kind of session (with its own message), a path that names no
// segment, and a segment that does not exist (refused without a message).
TEST_F(RunGameTest, RefusedDiagnosticPlaybackEndsWithExitCodeTwo) {
  // The name has the form of a segment but the file is never created, so the last case is refused
  // for its absence and not for its name.
  const std::string missing = (dir_ / "vask-test-20260101-000000-1-000001.replay").string();
  struct Case {
    std::vector<std::string> extra;
    const char* present_in_place;
    std::string message;
  } cases[] = {
      {{"--replay-diagnostic", missing, "--tcp", "1"},
       nullptr,
       "[velantric:diagnostics] --replay-diagnostic needs present-in-place and no --tcp\n"},
      {{"--replay-diagnostic", missing},
       "0",
       "[velantric:diagnostics] --replay-diagnostic needs present-in-place and no --tcp\n"},
      {{"--replay-diagnostic", (dir_ / "notes.txt").string()},
       nullptr,
       "replay path must name a <stem>-NNNNNN.replay segment"},
      {{"--replay-diagnostic", missing}, nullptr, ""},
  };
  // An empty message stands for the silent refusal; the loop then checks that no diagnostics line
  // is printed at all.
  for (const Case& c : cases) {
    if (c.present_in_place != nullptr) setenv("VELANTRIC_PRESENT_IN_PLACE", c.present_in_place, 1);
    // Built by hand instead of with base_args(), so the run carries no frame limit.
    std::vector<std::string> args = {program_,     "--no-window", "--rom",  rom_,
                                     "--rom-sha1", rom_sha1_,     "--bios", bios_};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = run(args);
    unsetenv("VELANTRIC_PRESENT_IN_PLACE");
    // Entry 1 of `extra` is the replay path in each case, which tells the cases apart in a failure
    // report.
    EXPECT_EQ(r.code, 2) << c.extra[1] << "\n" << r.err;
    if (c.message.empty()) {
      EXPECT_EQ(r.err.find("[velantric:diagnostics]"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

// Recording is for windowed sessions: a headless run asked to record stays
// silent and writes nothing.
TEST_F(RunGameTest, HeadlessRunNeverRecords) {
  // Switches recording on and names a folder for it, so being headless is what has to keep the
  // session from recording.
  setenv("VELANTRIC_DIAGNOSTICS", "1", 1);
  setenv("VELANTRIC_DIAGNOSTICS_DIR", (dir_ / "replays").c_str(), 1);
  const RunResult r = run(base_args());
  unsetenv("VELANTRIC_DIAGNOSTICS");
  unsetenv("VELANTRIC_DIAGNOSTICS_DIR");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("[velantric:diagnostics]"), std::string::npos) << r.err;
  // Neither the named folder nor one called diagnostics beside the program may be created, not
  // even empty.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "replays"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "diagnostics"));
}

}  // namespace
