// vask-base used as a hostile or careless user would: folders, FIFOs,
// devices and links where it writes its files, FIFOs where it reads them,
// numbers outside their range, and signals in the middle of a run. The
// program must end by itself with a clear message and leave the user's files
// exactly as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <linux/fs.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "../debug/debug_client.h"
#include "vask_program_harness.h"

#ifndef VASK_BASE_PROGRAM
#define VASK_BASE_PROGRAM ""
#define VASK_BASE_ROM_PATH ""
#endif

namespace {

namespace fs = std::filesystem;
using vask_harness::read_bytes;
using vask_harness::read_text;

struct Outcome {
  int exit_code = -1;  // 128 + N when signal N ended it, -2 when it had to be killed
  std::string out;
  std::string err;
};

// This process's environment with `extra` ("NAME=value") set over it.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra)
      replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Starts vask-base (argument vector, no shell) and waits at most `limit`;
// `while_running`, when set, is called once the program printed `ready` on
// standard output. `extra_env` ("NAME=value") is set for the program only.
// It runs from a copy in `dir`/program, so what it writes beside itself stays
// out of the build's program folder.
Outcome run_bounded(std::vector<std::string> args, const fs::path& dir,
                    std::chrono::seconds limit = std::chrono::seconds(60),
                    const std::string& ready = {},
                    const std::function<void(pid_t)>& while_running = {},
                    const std::vector<std::string>& extra_env = {}) {
  Outcome outcome;
  if (!args.empty()) args[0] = test_support::program_copy(args[0], dir / "program");
  const std::string out_path = (dir / "stdout.txt").string();
  const std::string err_path = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = environment_with(extra_env);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    outcome.err = "posix_spawn failed";
    return outcome;
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool signalled = !while_running;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.exit_code = -2;
      outcome.out = read_text(out_path);
      outcome.err = read_text(err_path);
      return outcome;
    }
    if (!signalled && read_text(out_path).find(ready) != std::string::npos) {
      while_running(pid);
      signalled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = read_text(out_path);
  outcome.err = read_text(err_path);
  return outcome;
}

// end_frame - start_frame of the bounded-run report line.
uint64_t frames_run(const std::string& out) {
  const size_t start = out.find("start_frame=");
  const size_t end = out.find("end_frame=");
  if (start == std::string::npos || end == std::string::npos) return 0;
  return std::stoull(out.substr(end + 10)) - std::stoull(out.substr(start + 12));
}

class Robustness : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(VASK_BASE_PROGRAM).empty() || !fs::exists(VASK_BASE_PROGRAM)) {
      GTEST_SKIP() << "vask-base is not part of this build";
    }
    VASK_REQUIRE_GUEST_PROGRAMS();
    // One folder per process: other checkouts may run these tests at once.
    dir = fs::temp_directory_path() / ("vask_robustness_" + std::to_string(::getpid())) /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    rom = velantric::guestkit::guest_cart_path("demo");
  }
  void TearDown() override {
    if (dir.empty()) return;
    fs::remove_all(dir);
    std::error_code ec;
    fs::remove(dir.parent_path(), ec);  // once empty
  }

  std::vector<std::string> headless(int frames) const {
    return vask_harness::headless_args(VASK_BASE_PROGRAM, rom, frames, dir / "game.sav");
  }
  std::vector<std::string> with(std::vector<std::string> args,
                                const std::vector<std::string>& more) const {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  size_t entries(const fs::path& folder) const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  fs::path dir;
  std::string rom;
};

TEST_F(Robustness, WrittenFilesNeverReplaceWhatIsNotARegularFile) {
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full");
  std::ofstream(dir / "full" / "keep.txt") << "keep";
  std::ofstream(dir / "full.bak") << "the user's backup";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const bool have_device = ::mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const struct {
    const char* name;
    const char* kind;
    fs::file_type type;
  } cases[] = {
      {"empty", "a folder", fs::file_type::directory},
      {"full", "a folder", fs::file_type::directory},
      {"fifo", "a FIFO", fs::file_type::fifo},
      {"device", "a character device", fs::file_type::character},
  };
  for (const char* option : {"--dump-state", "--dump-png", "--dump-bmp"}) {
    for (const auto& c : cases) {
      if (std::string(c.name) == "device" && !have_device) continue;
      SCOPED_TRACE(std::string(option) + " " + c.name);
      const std::string target = (dir / c.name).string();
      const Outcome run = run_bounded(with(headless(2), {option, target}), dir);
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_NE(run.err.find("cannot replace " + target + ": it is " + c.kind), std::string::npos)
          << run.err;
      EXPECT_EQ(fs::symlink_status(target).type(), c.type);
    }
  }
  EXPECT_EQ(read_text(dir / "full" / "keep.txt"), "keep");
  EXPECT_EQ(read_text(dir / "full.bak"), "the user's backup");
  EXPECT_FALSE(fs::exists(dir / "empty.bak"));
}

TEST_F(Robustness, WrittenFilesGoThroughLinksAndKeepTheirMode) {
  std::ofstream(dir / "real.state") << "old";
  ::chmod((dir / "real.state").c_str(), 0600);
  fs::create_symlink("real.state", dir / "link.state");
  fs::create_hard_link(dir / "real.state", dir / "second.state");
  std::ofstream(dir / "link.state.tmp") << "the user's";
  const Outcome run = run_bounded(with(headless(2), {"--dump-state", (dir / "link.state").string()}), dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(fs::read_symlink(dir / "link.state"), "real.state");
  const std::vector<uint8_t> state = read_bytes(dir / "real.state");
  ASSERT_GE(state.size(), 4u);
  EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "GBAS");
  EXPECT_EQ(read_bytes(dir / "second.state"), state);  // the hard link still shares the file
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real.state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_text(dir / "link.state.tmp"), "the user's");
}

// Sets or clears the immutable attribute; false where the file system or the
// user's rights do not allow it.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST_F(Robustness, AFileThatCannotBeReplacedKeepsTheUsersBackup) {
  const fs::path target = dir / "locked.state";
  std::ofstream(target) << "old";
  std::ofstream(dir / "locked.state.bak") << "the user's backup";
  if (!set_immutable(target, true)) GTEST_SKIP() << "no immutable files here";
  const Outcome run = run_bounded(with(headless(2), {"--dump-state", target.string()}), dir);
  set_immutable(target, false);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("cannot replace " + target.string()), std::string::npos) << run.err;
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(read_text(dir / "locked.state.bak"), "the user's backup");
  // Nothing else is left: no temporary, no second backup (beside the copy
  // of the program the run started from).
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "locked.state" || name == "locked.state.bak" || name == "stdout.txt" ||
                name == "stderr.txt" || name == "game.sav" || name == "program")
        << name;
  }
}

TEST_F(Robustness, ReadFilesThatAreNotRegularAreRefusedAtOnce) {
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string zero = (dir / "zero").string();
  fs::create_symlink("/dev/zero", zero);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> env = {};
    std::string path = {};  // the file the message names; the FIFO when empty
  } cases[] = {
      {"cartridge", {VASK_BASE_PROGRAM, "--no-window", "--frames", "1", "--rom", fifo, "--bios",
                     velantric::guestkit::guest_bios_path()},
       "not a regular file: "},
      {"BIOS", {VASK_BASE_PROGRAM, "--no-window", "--frames", "1", "--rom", rom, "--bios", fifo},
       "not a regular file: "},
      {"configuration", with(headless(1), {"--config", fifo}), "not a regular file"},
      {"save", with(headless(1), {"--save", fifo}), "not a regular file: "},
      {"state", with(headless(1), {"--load-state", fifo}),
       "snapshot: cannot open for read: " + fifo + " (not a regular file)"},
      {"state from an endless device", with(headless(1), {"--load-state", zero}),
       "(not a regular file)", {}, zero},
      {"key recording to replay", headless(1), "could not open input trace " + fifo + ": not a regular file",
       {"VELANTRIC_INPUT_REPLAY=" + fifo}},
      {"endless key recording", headless(1), "could not open input trace " + zero + ": not a regular file",
       {"VELANTRIC_INPUT_REPLAY=" + zero}, zero},
      {"key recording to write", headless(1), "could not create input trace " + fifo,
       {"VELANTRIC_INPUT_RECORD=" + fifo}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = run_bounded(c.args, dir, std::chrono::seconds(20), {}, {}, c.env);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.path.empty() ? fifo : c.path), std::string::npos) << run.err;
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  }
  // A replay segment and its checkpoint as FIFOs: the replay ends at once,
  // naming the segment (its exit code is the replay's own).
  const std::string segment = (dir / "run-000001.replay").string();
  ASSERT_EQ(::mkfifo(segment.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((segment + ".state").c_str(), 0644), 0);
  const Outcome replay =
      run_bounded(with(headless(1), {"--replay-diagnostic", segment}), dir, std::chrono::seconds(20));
  EXPECT_NE(replay.exit_code, -2) << "the replay hung on a FIFO";
  EXPECT_NE(replay.exit_code, 0);
  EXPECT_NE((replay.out + replay.err).find("cannot open " + segment), std::string::npos)
      << replay.out << replay.err;
}

// A state file with one section cut is refused whole, naming the section,
// and the run ends with exit 1 instead of playing on from a blank save.
TEST_F(Robustness, AStateWithADamagedSectionIsRefused) {
  const fs::path state = dir / "good.state";
  const Outcome saved = run_bounded(with(headless(30), {"--dump-state", state.string()}), dir);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  const std::vector<uint8_t> good = read_bytes(state);
  for (const char* tag : {"SAV0", "IO_0", "PPU0", "AUD0", "META"}) {
    SCOPED_TRACE(tag);
    const uint8_t* payload = nullptr;
    size_t size = 0;
    ASSERT_TRUE(vask_harness::state_section(good, tag, &payload, &size));
    ASSERT_GT(size, 0u);
    // Cut the payload's last byte and mend the section length.
    std::vector<uint8_t> cut = good;
    const size_t at = static_cast<size_t>(payload - good.data());
    cut.erase(cut.begin() + static_cast<long>(at + size - 1));
    const uint32_t length = static_cast<uint32_t>(size - 1);
    for (int i = 0; i < 4; ++i) cut[at - 4 + i] = static_cast<uint8_t>(length >> (8 * i));
    const fs::path damaged = dir / "damaged.state";
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
    const Outcome run = run_bounded(with(headless(1), {"--load-state", damaged.string()}), dir);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(std::string(tag) + " section"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("savestate_loaded"), std::string::npos) << run.out;
  }
  const Outcome run = run_bounded(with(headless(1), {"--load-state", state.string()}), dir);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("savestate_loaded"), std::string::npos) << run.out;
}

TEST_F(Robustness, NumbersOutsideTheirRangeAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--frames", "-1"}, "invalid --frames value (expected 0..2147483647)"},
      {{"--frames", "2147483648"}, "invalid --frames value (expected 0..2147483647)"},
      {{"--frames", "99999999999999999999"}, "invalid --frames value (expected 0..2147483647)"},
      {{"--rom-crc32", "12345678g"}, "invalid --rom-crc32 value (expected up to 8 hexadecimal digits)"},
      {{"--fullscreen=99"}, "invalid --fullscreen value (expected 0..2)"},
      {{"--tcp", "0"}, "invalid --tcp value (expected 1..65535)"},
      {{"--tcp", "65536"}, "invalid --tcp value (expected 1..65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome run = run_bounded(with({VASK_BASE_PROGRAM, "--no-window"}, c.args), dir,
                                    std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, std::string("[velantric:runtime] ") + c.message + "\n");
  }
  // A leading zero is decimal: 010 frames are ten frames.
  const Outcome run = run_bounded(with(headless(1), {"--frames", "010"}), dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("bounded_run "), std::string::npos) << run.out;
  EXPECT_EQ(frames_run(run.out), 10u) << run.out;
}

TEST_F(Robustness, ANamedCartridgeThatCannotBeUsedEndsTheRun) {
  // The cartridge remembered beside the program (rom.cfg, left by earlier
  // runs) must not stand in for the one named on the command line.
  std::ofstream(dir / "empty.gba").flush();
  fs::create_directories(dir / "folder.gba");
  for (const std::string& named :
       {(dir / "missing.gba").string(), (dir / "empty.gba").string(), (dir / "folder.gba").string()}) {
    SCOPED_TRACE(named);
    const Outcome run = run_bounded({VASK_BASE_PROGRAM, "--no-window", "--frames", "1", "--rom", named,
                                     "--bios", velantric::guestkit::guest_bios_path()},
                                    dir, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("rom_loaded"), std::string::npos) << run.out;
  }
}

TEST_F(Robustness, AByteOrderMarkedConfigurationKeepsItsFirstSection) {
  const fs::path config = dir / "game.toml";
  std::ofstream(config, std::ios::binary)
      << "\xEF\xBB\xBF[rom]\r\npath = \"" << rom << "\"\r\n";
  const Outcome run = run_bounded({VASK_BASE_PROGRAM, "--no-window", "--frames", "1", "--config",
                                   config.string(), "--bios", velantric::guestkit::guest_bios_path()},
                                  dir);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("rom_loaded"), std::string::npos) << run.out << run.err;
}

TEST_F(Robustness, ASignalEndsTheRunThroughTheNormalShutdown) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const fs::path state = dir / "final.state";
    fs::remove(state);
    const Outcome run = run_bounded(
        with(headless(2147483647), {"--dump-state", state.string()}), dir, std::chrono::seconds(60),
        "rom_loaded", [sig](pid_t pid) {
          // The handlers go in once start-up is over; give it a moment.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          kill(pid, sig);
        });
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("bounded_run "), std::string::npos) << run.out;
    const std::vector<uint8_t> written = read_bytes(state);
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "GBAS");
  }
}

// Seeded: 40 cartridges made from the kit's own, each with random words
// written over its code, run 120 frames interpreted and through dispatch
// misses. A guest may loop or misbehave; the host must end every run by
// itself, through its normal shutdown (exit 0, or 1 after a reported fault),
// never by a signal or a hang.
TEST_F(Robustness, PatchedCartridgesNeverEndTheHostAbnormally) {
  const char* const carts[] = {"cpu_arm",  "cpu_thumb", "swi_irq", "spin",
                               "ram_code", "ppu_modes", "sound",   "rtc"};
  struct Run {
    std::string name;
    fs::path folder;
    std::vector<std::string> args;
    std::vector<std::string> env;
    Outcome outcome;
  };
  std::vector<Run> runs;
  std::mt19937 rng(20261219);
  for (int i = 0; i < 40; ++i) {
    const char* cart = carts[i % (sizeof carts / sizeof carts[0])];
    std::vector<uint8_t> image = read_bytes(velantric::guestkit::guest_cart_path(cart));
    ASSERT_GT(image.size(), 0x200u) << cart;
    const uint32_t code_words = static_cast<uint32_t>((image.size() - 0xC0) / 4);
    const uint32_t patches = 1 + rng() % 16;
    for (uint32_t k = 0; k < patches; ++k) {
      const uint32_t at = 0xC0 + 4 * (rng() % code_words);
      const uint32_t word = rng();
      for (int b = 0; b < 4; ++b) image[at + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    const std::string name = "patched" + std::to_string(i) + "_" + cart;
    const fs::path rom_path = dir / (name + ".gba");
    std::ofstream(rom_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    for (const bool interpreted : {true, false}) {
      Run r;
      r.name = name + (interpreted ? " interpreted" : " through misses");
      r.folder = dir / (name + (interpreted ? "_interp" : "_misses"));
      fs::create_directories(r.folder);
      r.args = vask_harness::headless_args(VASK_BASE_PROGRAM, rom_path.string(), 120,
                                           r.folder / "game.sav");
      r.env = {"VELANTRIC_FORCE_INTERP=" + std::string(interpreted ? "1" : "0"),
               "VELANTRIC_SELFHEAL_RECOMPILE=0",
               "VELANTRIC_MISS_FRAG=" + (r.folder / "misses.toml.frag").string(),
               "VELANTRIC_COVERAGE_JSON=" + (r.folder / "coverage.json").string()};
      runs.push_back(std::move(r));
    }
  }
  // A few runs at a time.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < runs.size();) {
        Run& r = runs[i];
        r.outcome = run_bounded(r.args, r.folder, std::chrono::seconds(120), {}, {}, r.env);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    const Outcome& o = r.outcome;
    EXPECT_TRUE(o.exit_code == 0 || o.exit_code == 1) << "exit " << o.exit_code << "\n" << o.err;
    EXPECT_NE(o.out.find("bounded_run "), std::string::npos) << o.out << o.err;
  }
}

// The save_early cartridge stores its save memory all the time, so only the
// shutdown writes the save of a short run: "VSAV", then a pass count.
class RobustnessWithSavingGame : public Robustness {
 protected:
  void SetUp() override {
    Robustness::SetUp();
    if (IsSkipped()) return;
    rom = velantric::guestkit::guest_cart_path("save_early");
    save = dir / "game.sav";
  }
  // Files a run leaves go to the test's folder.
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    more.push_back("VELANTRIC_HEAL_CACHE=" + (dir / "cache").string());
    more.push_back("VELANTRIC_MISS_FRAG=" + (dir / "misses.toml.frag").string());
    more.push_back("VELANTRIC_COVERAGE_JSON=" + (dir / "coverage.json").string());
    return more;
  }
  // The save holds what the game stored, and the shutdown's write is the
  // only one: its line comes right before the bounded-run report.
  void expect_save_written_by_the_shutdown(const Outcome& run) const {
    const std::vector<uint8_t> bytes = read_bytes(save);
    ASSERT_EQ(bytes.size(), 32768u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "VSAV");
    const uint32_t passes = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t{bytes[7]} << 24;
    EXPECT_GT(passes, 0u);
    const size_t flushed = run.out.find("save_flushed path=\"" + save.string() + "\"");
    ASSERT_NE(flushed, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("save_flushed", flushed + 1), std::string::npos) << run.out;
    const size_t report = run.out.find("bounded_run ");
    ASSERT_NE(report, std::string::npos) << run.out;
    EXPECT_LT(flushed, report);
  }
  fs::path save;
};

TEST_F(RobustnessWithSavingGame, ASignalWritesTheSaveTheGameJustStored) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove(save);
    const Outcome run = run_bounded(
        headless(2147483647), dir, std::chrono::seconds(60), "rom_loaded",
        [sig](pid_t pid) {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          kill(pid, sig);
        },
        env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    expect_save_written_by_the_shutdown(run);
  }
}

// The headless debug session (--tcp) ends on a signal as a quit request
// does: the save and the exit reports are written, exit 0.
TEST_F(RobustnessWithSavingGame, ASignalEndsTheHeadlessDebugSessionWithItsSave) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove(save);
    fs::remove(dir / "coverage.json");
    const int port = debug_test::free_port();
    std::vector<std::string> args = headless(1);
    args.erase(args.begin() + 1, args.begin() + 4);  // --no-window --frames 1
    args.insert(args.begin() + 1, {"--tcp", std::to_string(port)});
    std::string frames;
    const Outcome run = run_bounded(
        args, dir, std::chrono::seconds(60), "tcp_debug_server listening",
        [&](pid_t pid) {
          debug_test::Client client;
          if (client.connect(port)) {
            frames = client.request(R"({"cmd":"run_frames","n":120})").value_or("");
          }
          kill(pid, sig);
        },
        env());
    EXPECT_EQ(frames.find(R"({"ok":true,"frames":120,)"), 0u) << frames;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<uint8_t> bytes = read_bytes(save);
    ASSERT_EQ(bytes.size(), 32768u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "VSAV");
    EXPECT_TRUE(fs::exists(dir / "coverage.json"));  // the exit report
  }
}

TEST_F(RobustnessWithSavingGame, ARuntimeFaultEndsThroughTheNormalShutdown) {
  // The interrupt nesting bound at 1: the first interrupt is a host-side
  // fault, after the game has stored its save.
  const Outcome run = run_bounded(headless(600), dir, std::chrono::seconds(60), {}, {},
                                  env({"VELANTRIC_ABORT_ON_IRQ_DEPTH=1"}));
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("[velantric:runtime] runtime fault at pc=0x08"), std::string::npos)
      << run.err;
  expect_save_written_by_the_shutdown(run);
}

}  // namespace
