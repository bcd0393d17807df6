// save_state / load_state: the file wrappers around the container.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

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

  FakeMachine machine;
  std::filesystem::path dir;
  std::string state;
};

TEST_F(StateFile, SaveThenLoadOverAnOlderFile) {
  write(state, "older state");
  machine.scramble(1);
  std::string error;
  ASSERT_TRUE(save_state(state.c_str(), machine.context(), &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(state + ".bak"));

  std::vector<uint8_t> expected;
  ASSERT_TRUE(save_state_bytes(&expected, machine.context(), &error));
  EXPECT_EQ(read(state), std::string(expected.begin(), expected.end()));

  const MachineImage saved = MachineImage::of(machine);
  machine.scramble(2);
  ASSERT_TRUE(load_state(state.c_str(), machine.context(), &error)) << error;
  EXPECT_TRUE(MachineImage::of(machine) == saved);
}

TEST_F(StateFile, TemporaryThatCannotBeCreatedLeavesTheFile) {
  write(state, "older state");
  std::filesystem::create_directories(state + ".tmp");
  std::string error;
  EXPECT_FALSE(save_state(state.c_str(), machine.context(), &error));
  EXPECT_EQ(error, "snapshot: cannot open for write: " + state + ".tmp");
  EXPECT_EQ(read(state), "older state");
}

TEST_F(StateFile, WriteFailureRemovesTheTemporaryAndLeavesTheFile) {
  write(state, "older state");
  // A file-size limit makes the write fail part way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool saved = save_state(state.c_str(), machine.context(), &error);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, "snapshot: write failed: " + state + ".tmp");
  EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));
  EXPECT_EQ(read(state), "older state");
}

TEST_F(StateFile, ReplacementFailureNamesWhereTheNewDataIs) {
  // A non-empty directory at the target can be stepped aside but a file
  // cannot be renamed over it; make the backup name unusable so stepping
  // aside fails too.
  std::filesystem::create_directories(state + "/inner");
  std::filesystem::create_directories(state + ".bak/inner");
  std::string error;
  EXPECT_FALSE(save_state(state.c_str(), machine.context(), &error));
  EXPECT_EQ(error.rfind("snapshot: cannot replace " + state + " (", 0), 0u) << error;
  EXPECT_NE(error.find("); new data kept in " + state + ".tmp"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(state + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(state + "/inner"));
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
      {dir.string(), "snapshot: cannot open for read: " + dir.string()},
      {empty, "snapshot: empty/unreadable: " + empty},
      {junk, "snapshot: bad magic (not a GBAS file)"},
  };
  machine.scramble(3);
  const MachineImage before = MachineImage::of(machine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(load_state(c.path.c_str(), machine.context(), &error));
    EXPECT_EQ(error, c.message);
  }
  EXPECT_TRUE(MachineImage::of(machine) == before);
}

}  // namespace
