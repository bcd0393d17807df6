// save_state / load_state: the file wrappers around the container.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "debug/save_state.h"
#include "fake_machine.h"

namespace {

using namespace velantric::debug;
using savestate_test::FakeMachine;
using savestate_test::MachineImage;

class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("savestate-file-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    state = (dir / "slot1.state").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static void write(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names in the folder other than the state file itself.
  std::vector<std::string> leftovers() const {
    // Folder order is unspecified, so callers compare the result with nothing or a single name.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name != "slot1.state") names.push_back(name);
    }
    return names;
  }

  // Devices and counters are new for each test, but the CPU and call stack behind them are globals
  // that keep their values from one test to the next.
  FakeMachine machine;
  std::filesystem::path dir;
  std::string state;
};

TEST_F(StateFile, SaveThenLoadOverAnOlderFile) {
  write(state, "older state");
  machine.scramble(1);
  std::string error;
  ASSERT_TRUE(save_state(state.c_str(), machine.context(), &error)) << error;
  EXPECT_TRUE(leftovers().empty());

  std::vector<uint8_t> expected;
  // Nothing changes the machine between the two saves, so the file must hold exactly the bytes
  // that the in-memory call produces.
  ASSERT_TRUE(save_state_bytes(&expected, machine.context(), &error));
  EXPECT_EQ(read(state), std::string(expected.begin(), expected.end()));

  const MachineImage saved = MachineImage::of(machine);
  // Puts different values everywhere, so the final comparison can pass only if the load brings the
  // saved ones back.
  machine.scramble(2);
  ASSERT_TRUE(load_state(state.c_str(), machine.context(), &error)) << error;
  EXPECT_TRUE(MachineImage::of(machine) == saved);
}

TEST_F(StateFile, AUserFileUnderTheOldTemporaryNameIsLeftAlone) {
  write(state, "older state");
  write(state + ".tmp", "the user's own file");
  std::string error;
  ASSERT_TRUE(save_state(state.c_str(), machine.context(), &error)) << error;
  EXPECT_EQ(read(state + ".tmp"), "the user's own file");
  EXPECT_NE(read(state), "older state");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"slot1.state.tmp"});
}

TEST_F(StateFile, WriteFailureRemovesTheTemporaryAndLeavesTheFile) {
  write(state, "older state");
  // A file-size limit makes the write fail part way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails with
  // EFBIG instead, which the message must carry.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again afterwards.
  rlimit small = old;
  // The five fake devices alone pass 1000 + 64 + 40 + 24 + 300 = 1,428 bytes to the writer, well
  // past this limit.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  // The result is kept and checked later. The limit and the ignored signal apply to the whole
  // process, so both are put back before an assertion can end the test or print to a log file.
  const bool saved = save_state(state.c_str(), machine.context(), &error);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, "snapshot: cannot write " + state + ": " + std::strerror(EFBIG));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(read(state), "older state");
}

TEST_F(StateFile, AFolderAtTheTargetIsRefusedAndKept) {
  // One call makes a folder at the state path itself and another inside it, so the target is not
  // empty.
  std::filesystem::create_directories(state + "/inner");
  std::string error;
  EXPECT_FALSE(save_state(state.c_str(), machine.context(), &error));
  EXPECT_EQ(error, "snapshot: cannot replace " + state + ": it is a folder");
  EXPECT_TRUE(std::filesystem::is_directory(state + "/inner"));
  EXPECT_FALSE(std::filesystem::exists(state + ".bak"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(StateFile, LoadRefusals) {
  const std::string empty = (dir / "empty.state").string();
  write(empty, "");
  const std::string missing = (dir / "missing.state").string();
  const std::string junk = (dir / "junk.state").string();
  write(junk, "not a state");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {missing, "snapshot: cannot open for read: " + missing},
      {dir.string(), "snapshot: cannot open for read: " + dir.string() + " (is a folder)"},
      {empty, "snapshot: empty/unreadable: " + empty},
      {junk, "snapshot: bad magic (not a GBAS file): " + junk},
  };
  // Scrambled contents make a cleared or partly overwritten machine visible in the comparison.
  machine.scramble(3);
  const MachineImage before = MachineImage::of(machine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(load_state(c.path.c_str(), machine.context(), &error));
    EXPECT_EQ(error, c.message);
  }
  // One check covers all the cases: the machine is not reset between them, so a change made by an
  // earlier refusal would still show.
  EXPECT_TRUE(MachineImage::of(machine) == before);
}

}  // namespace
