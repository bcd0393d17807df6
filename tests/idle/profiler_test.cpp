// The sampling profiler's report and, in a child process with the watchdog
// and the sampler switched on, a cartridge spinning on a flag nobody sets.
#include "runtime/profiler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spin_machine.h"

extern char** environ;

namespace {

int count_lines(const std::string& text) {
  int n = 0;
  for (char ch : text) n += ch == '\n';
  return n;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(SampleReport, ListsAtMostThirtyHottestAddressesWithShares) {
  EXPECT_EQ(velantric::format_sample_hist("exit", {}), "");
  const std::string three =
      velantric::format_sample_hist(nullptr, {{0x08000010, 1}, {0x08000020, 3}, {0x08000030, 4}});
  EXPECT_EQ(three.rfind("[sample] dump samples=8 current_pc=0x", 0), 0u) << three;
  EXPECT_EQ(count_lines(three), 4);
  EXPECT_NE(three.find("  0x08000030  50.00%  (4)\n  0x08000020  37.50%  (3)\n"
                       "  0x08000010  12.50%  (1)\n"),
            std::string::npos)
      << three;

  std::vector<std::pair<uint32_t, uint64_t>> hundred;
  for (uint32_t i = 0; i < 100; ++i) hundred.push_back({0x08000000 + 4 * i, i + 1});
  const std::string many = velantric::format_sample_hist("live", hundred);
  EXPECT_EQ(count_lines(many), 31);
  std::istringstream lines(many);
  std::string header, first, second;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(header.rfind("[sample] live samples=5050 ", 0), 0u);
  EXPECT_EQ(first.rfind("  0x0800018C ", 0), 0u) << first;  // 100 samples
  EXPECT_EQ(second.rfind("  0x08000188 ", 0), 0u) << second;
  EXPECT_EQ(many.find("0x08000000 "), std::string::npos);  // the coldest is left out
}

TEST(SampleReport, LivePeriodBelowOneMeansNone) {
  EXPECT_EQ(velantric::sampler_live_seconds(nullptr), 0);
  EXPECT_EQ(velantric::sampler_live_seconds("0"), 0);
  EXPECT_EQ(velantric::sampler_live_seconds("-5"), 0);
  EXPECT_EQ(velantric::sampler_live_seconds("3"), 3);
}

// Runs in the child only: spins on a work-RAM word that stays 0 ("flag")
// or on a VCOUNT value that never comes ("vcount"), until the watchdog has
// fired and a while longer, or for at most `VASK_HANG_CHILD_SECONDS`.
TEST(HangChild, Spins) {
  const char* dir = std::getenv("VASK_HANG_CHILD_DIR");
  const char* mode = std::getenv("VASK_HANG_CHILD_MODE");
  const char* limit = std::getenv("VASK_HANG_CHILD_SECONDS");
  if (!dir || !mode || !limit) GTEST_SKIP() << "runs as the child of the spinning-cartridge tests";
  ASSERT_EQ(chdir(dir), 0);
  idle_test::SpinMachine m;
  std::string error;
  ASSERT_TRUE(m.load(&error)) << error;
  if (std::string(mode) == "vcount") {
    g_cpu.R[0] = 300;
    g_cpu.R[1] = 0x04000006;
    g_cpu.R[15] = m.symbols.at("spin_vcount_loop");
  } else {
    g_cpu.R[0] = 0x03000100;
    g_cpu.R[15] = m.symbols.at("spin_flag_loop");
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto seconds = std::chrono::seconds(std::atoi(limit));
  Clock::time_point fired{};
  bool seen = false;
  while (Clock::now() - start < seconds) {
    for (int i = 0; i < 100000; ++i) m.step();
    if (!seen && std::filesystem::exists("hang_dump.log")) {
      seen = true;
      fired = Clock::now();
    }
    if (seen && Clock::now() - fired > std::chrono::milliseconds(2500)) break;
  }
}

struct Child {
  std::filesystem::path dir;
  std::string out;
};

// Runs HangChild.Spins in a fresh process with the watchdog (1 second) and
// the sampler (switched on by an empty value) enabled.
Child run_child(const char* mode, int seconds) {
  Child child;
  child.dir = std::filesystem::path(VASK_BINARY_DIR) / "tests" / (std::string("idle_hang_") + mode);
  std::filesystem::remove_all(child.dir);
  std::filesystem::create_directories(child.dir);
  const std::string log = (child.dir / "child.log").string();
  std::vector<std::string> env_text = {"VASK_HANG_CHILD_DIR=" + child.dir.string(),
                                       std::string("VASK_HANG_CHILD_MODE=") + mode,
                                       "VASK_HANG_CHILD_SECONDS=" + std::to_string(seconds),
                                       "VELANTRIC_HANG_WATCHDOG=1",
                                       "VELANTRIC_HANG_SECONDS=1",
                                       "VELANTRIC_SAMPLE="};
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    if (s.rfind("VELANTRIC_", 0) != 0 && s.rfind("VASK_HANG_CHILD_", 0) != 0) env_text.push_back(s);
  }
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=HangChild.Spins";
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return child;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  child.out = read_text(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.out;
  return child;
}

constexpr const char* kHangReason = "[hang-watchdog] guest has not HALTed for several seconds";

TEST(SpinningCartridge, ElidedVcountSpinKeepsCountingAsProgress) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const Child child = run_child("vcount", 3);
  EXPECT_EQ(child.out.find(kHangReason), std::string::npos) << child.out;
  EXPECT_FALSE(std::filesystem::exists(child.dir / "hang_dump.log"));
}

TEST(SpinningCartridge, TripsTheWatchdogOnceAndTheSamplerFindsTheLoop) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const Child child = run_child("flag", 20);
  const std::string& out = child.out;
  const std::filesystem::path& dir = child.dir;
  // One report; the fingerprint tail is empty here (fingerprints are off).
  const std::string reason = kHangReason;
  const size_t first = out.find(reason);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(reason, first + 1), std::string::npos) << out;
  EXPECT_NE(out.find("[hang-watchdog] wrote hang_fp_tail.csv"), std::string::npos);
  const std::string dump = read_text(dir / "hang_dump.log");
  EXPECT_EQ(dump.rfind("reason=guest has not HALTed", 0), 0u) << dump;
  EXPECT_NE(dump.find("\nregs=r0=0x03000100 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nobj@r0=0x03000100 "), std::string::npos) << dump;
  EXPECT_EQ(read_text(dir / "hang_trace.csv").rfind("seq,cycles,kind,pc,addr,value,aux,", 0), 0u);

  // The exit report of the sampler (switched on by an empty value) puts the
  // spin loop's instructions on top.
  const size_t report = out.find("[sample] exit samples=");
  ASSERT_NE(report, std::string::npos) << out;
  std::istringstream lines(out.substr(report));
  std::string header, hottest;
  std::getline(lines, header);
  std::getline(lines, hottest);
  idle_test::SpinMachine probe;
  std::string error;
  ASSERT_TRUE(probe.load(&error)) << error;
  const uint32_t loop = probe.symbols.at("spin_flag_loop");
  ASSERT_GE(hottest.size(), 12u) << hottest;
  const uint32_t pc = static_cast<uint32_t>(std::stoul(hottest.substr(4, 8), nullptr, 16));
  EXPECT_GE(pc, loop) << hottest;
  EXPECT_LT(pc, loop + 12) << hottest;
}

}  // namespace
