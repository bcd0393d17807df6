// The sampling profiler: the profile file written from given counts (names
// merged, outside locations with their callers), and real runs in a child
// process, whose exit writes the file: a busy thread sampled inside the
// test program and inside libc, and a run that never switched sampling on.
#include "profiler.h"

#include "profiler_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using profiler_child::kHeader;
using profiler_child::readLines;

// Runs `body` in a profiled child (see profiler_child.h) that must exit
// normally.
class VaskProfiler : public profiler_child::ProfiledChildTest {
 protected:
  // The ASSERT macros return from this helper alone, so after a failed child the calling test goes
  // on to its own checks. `body` is a plain function pointer, so only lambdas without captures
  // fit. The child's exit code is not compared with anything.
  void runChild(int (*body)()) {
    const int status = runProfiledChild(body);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
  }
};

// Two addresses share one name so that their counts have to be merged; 0x9999 has no case and
// takes the default.
std::string fakeName(uint64_t pc) {
  switch (pc) {
    case 0x7000:
    case 0x7004: return "libc.so.6!memcpy";
    case 0x8000: return "libm.so.6";
    default: return "unknown";
  }
}

TEST_F(VaskProfiler, WritesCountsWithMergedOutsideNames) {
  vask::ProfileCounts counts;
  counts.inside = {{0x1a0, 3}, {0x2b4, 1}};
  // Each outside address maps caller offsets to sample counts. Caller 1f0 occurs under both memcpy
  // addresses and gives one line with 2 + 5 = 7, while caller 0 keeps a line of its own with 1.
  counts.outside[0x7000] = {{0x1f0, 2}, {0, 1}};
  counts.outside[0x7004] = {{0x1f0, 5}};
  counts.outside[0x8000] = {{0x300, 4}};
  counts.outside[0x9999] = {{0x40, 1}};
  ASSERT_TRUE(vask::writeProfile(path_.c_str(), counts, &fakeName));

  std::vector<std::string> lines = readLines(path_);
  ASSERT_EQ(lines.size(), 1u + 4u + 2u);
  EXPECT_EQ(lines[0], kHeader);
  // Module lines must come before offset lines; the order within either group is left open, so
  // both are sorted before comparing.
  std::vector<std::string> modules(lines.begin() + 1, lines.begin() + 5);
  std::vector<std::string> offsets(lines.begin() + 5, lines.end());
  std::sort(modules.begin(), modules.end());
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(modules, (std::vector<std::string>{"module libc.so.6!memcpy 0 1",
                                               "module libc.so.6!memcpy 1f0 7",
                                               "module libm.so.6 300 4", "module unknown 40 1"}));
  EXPECT_EQ(offsets, (std::vector<std::string>{"1a0 3", "2b4 1"}));

  // The parent folder does not exist, so the file cannot be created and the write must report
  // failure.
  EXPECT_FALSE(vask::writeProfile((dir_ / "missing" / "p.txt").c_str(), counts, &fakeName));
}

TEST_F(VaskProfiler, NamesOutsideLocationsFromTheLoader) {
  EXPECT_EQ(vask::outsideName(1), "unknown");
  const std::string name = vask::outsideName(reinterpret_cast<uint64_t>(&std::abort));
  EXPECT_EQ(name.rfind("libc.so.6!", 0), 0u) << name;
}

// volatile makes each update a real load and store, so the compiler cannot drop the busy loops.
volatile uint64_t g_sink = 0;

// Busy for `ms` milliseconds: in the test program's own code, or calling
// into libc.
void spinInside(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    // Many rounds per clock reading keep the time in this loop rather than in the clock call.
    for (int i = 0; i < 10000; ++i) g_sink = g_sink * 6364136223846793005u + 1442695040888963407u;
  }
}
void spinInLibc(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 1000; ++i) g_sink = g_sink + static_cast<uint64_t>(std::rand());
  }
}

TEST_F(VaskProfiler, SamplesTheThreadThatSwitchedSamplingOn) {
  runChild([] {
    // The busy thread itself switches sampling on and off, and the join ends it before the child
    // exits and writes the file.
    std::thread busy([] {
      vask::profilerSample(true);
      spinInside(300);
      spinInLibc(300);
      vask::profilerSample(false);
    });
    busy.join();
    return 0;
  });
  const std::vector<std::string> lines = readLines(path_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], kHeader);
  uint64_t inside = 0, libcWithCaller = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    char name[256] = {};
    unsigned long long caller = 0, samples = 0;
    // The width 255 leaves room for the terminator in `name`. An offset line fails at the literal
    // word "module" and is tried with the second pattern.
    if (std::sscanf(lines[i].c_str(), "module %255s %llx %llu", name, &caller, &samples) == 3) {
      if (std::string(name).rfind("libc.so.6", 0) == 0 && caller != 0) libcWithCaller += samples;
    } else if (std::sscanf(lines[i].c_str(), "%llx %llu", &caller, &samples) == 2) {
      inside += samples;
    } else {
      ADD_FAILURE() << "unexpected line: " << lines[i];
    }
  }
  // More than 10 samples in about 300 ms needs just one every 27 ms, a low bar that a loaded
  // machine can still meet.
  EXPECT_GT(inside, 10u);
  EXPECT_GT(libcWithCaller, 0u);
}

TEST_F(VaskProfiler, RunWithoutSamplingWritesTheHeaderOnly) {
  // The profiler is started but `profilerSample` is never called, so the spin must leave no
  // counts.
  runChild([] {
    spinInside(20);
    return 0;
  });
  EXPECT_EQ(readLines(path_), std::vector<std::string>{kHeader});
}

}  // namespace
