// The co-op sampling profiler under the conditions that used to end the
// program with a segmentation fault: a sampled thread that throws and
// catches all the time (the dispatch leaves guest code by throwing), and a
// sampled thread that ends while sampling is still on. Each run is a child
// process that exits normally, which writes the profile; the child must
// exit by itself and the profile must be complete.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "profiler.h"
#include "profiler_child.h"

namespace {

namespace fs = std::filesystem;

using profiler_child::kHeader;
using profiler_child::readLines;

using ProfilerSignals = profiler_child::ProfiledChildTest;

volatile uint64_t g_sink = 0;

[[gnu::noinline]] void throwFrom(int depth) {
  if (depth == 0) throw std::runtime_error("leave");
  throwFrom(depth - 1);
  g_sink = g_sink + 1;  // keeps the frames apart
}

void spinInLibc(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 1000; ++i) g_sink = g_sink + static_cast<uint64_t>(std::rand());
  }
}

uint64_t sampleCount(const std::vector<std::string>& lines) {
  uint64_t total = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    total += std::stoull(lines[i].substr(lines[i].rfind(' ') + 1));
  }
  return total;
}

TEST_F(ProfilerSignals, ThreadThatKeepsThrowingIsSampledWithoutCrashing) {
  const int status = runProfiledChild([] {
    uint64_t caught = 0;
    std::thread busy([&caught] {
      vask::profilerSample(true);
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      while (std::chrono::steady_clock::now() < end) {
        try {
          throwFrom(24);
        } catch (const std::runtime_error&) {
          ++caught;
        }
      }
      vask::profilerSample(false);
    });
    busy.join();
    return caught > 0 ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<std::string> lines = readLines(path_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_GT(sampleCount(lines), 0u);  // how many depends on the machine's load
}

// The first thread ends with sampling on; a later thread that never
// switched sampling on reuses its descriptor (the thread library keeps it
// for the next thread) and must not be sampled.
TEST_F(ProfilerSignals, SamplingEndsWithTheSampledThread) {
  const int status = runProfiledChild([] {
    pthread_t first{};
    std::thread([&first] {
      first = pthread_self();
      vask::profilerSample(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }).join();
    bool reused = false;
    std::thread([&] {
      reused = pthread_equal(first, pthread_self()) != 0;
      spinInLibc(400);
    }).join();
    // 2: the descriptor was not reused, the case cannot be shown here.
    return reused ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the second thread got a new descriptor";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const std::string& line : readLines(path_)) {
    EXPECT_EQ(line.find("rand"), std::string::npos) << "the later thread was sampled: " << line;
  }
}

}  // namespace
