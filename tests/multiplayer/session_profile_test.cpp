// The lock-step profile line: with GBA_SESSION_PROFILE set, every 60th run
// reports its time and work on standard error. The variable is read once per
// process, so CTest runs this test in a process of its own with it set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../sched/sched_rig.h"
#include "link/multiplayer_session.h"
#include "runtime/dispatch.h"

namespace {

TEST(SessionProfile, EverySixtiethRunWritesOneLine) {
  // Skips instead of failing, so a plain run of the whole test program still passes.
  if (std::getenv("GBA_SESSION_PROFILE") == nullptr) {
    GTEST_SKIP() << "runs with GBA_SESSION_PROFILE set (test_multiplayer_profile)";
  }
  sched_test::reset_runtime_state();
  // The ROM below has no translation, so its code must be interpreted. The setting is global and
  // has to be put back to -1 afterwards.
  g_session_interpreter = 1;
  velantric::GbaSessionConfig config;
  const std::string sha1(40, '0');
  config.machines = {{0, "spin", sha1, velantric::GbaBootSource::cartridge},
                     {1, "spin", sha1, velantric::GbaBootSource::cartridge}};
  config.links = {{velantric::GbaLinkMedium::cable, {0, 1}}};
  config.seats = {0, 1};
  velantric::GbaMultiplayerSession session(config);
  std::vector<uint8_t> rom(0x100, 0);
  // ARM `b .`: the offset of -2 words is added to the address plus 8, which leads back to the same
  // instruction.
  const uint32_t b_self = 0xEAFFFFFEu;
  std::memcpy(rom.data(), &b_self, 4);
  for (size_t i = 0; i < 2; ++i) {
    session.machine_at(i).bus.set_rom(rom.data(), rom.size());
    session.machine_at(i).exec.cpu.cpsr = 0x1F;
    session.machine_at(i).exec.cpu.R[15] = 0x08000000;
  }

  testing::internal::CaptureStderr();
  // Targets 100 to 5900, rising each time because the session clock cannot go back.
  for (uint64_t run = 1; run <= 59; ++run) session.run_until(run * 100);
  const std::string quiet = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  session.run_until(6000);
  const std::string line = testing::internal::GetCapturedStderr();
  // Restored before the checks, since a failing ASSERT returns from the test at once.
  g_session_interpreter = -1;
  sched_test::reset_runtime_state();

  EXPECT_EQ(quiet.find("[session:profile]"), std::string::npos) << quiet;
  unsigned machines = 0;
  unsigned long long frame = 0, dispatches = 0, passes = 0;
  double total = -1, cpu = -1, schedule = -1, devices = -1, binding = -1;
  int end = 0;
  const int fields = std::sscanf(
      line.c_str(),
      "[session:profile] machines=%u frame=%llu total_ms=%lf cpu_ms=%lf schedule_ms=%lf "
      "devices_ms=%lf binding_ms=%lf dispatches=%llu passes=%llu\n%n",
      &machines, &frame, &total, &cpu, &schedule, &devices, &binding, &dispatches, &passes, &end);
  // The %n is not counted among the nine fields. It stores where matching stopped, so the next
  // check catches extra text or a second line.
  ASSERT_EQ(fields, 9) << line;
  EXPECT_EQ(static_cast<size_t>(end), line.size()) << line;
  EXPECT_EQ(machines, 2u);
  EXPECT_EQ(frame, 60u);
  // Rounding shifts each of the four figures by at most 0.0005, 0.002 together, which the 0.0045
  // of slack covers.
  EXPECT_GE(total + 0.0015 * 3, cpu + schedule + devices);  // each printed to 0.001
  EXPECT_GT(dispatches, 0u);
  EXPECT_GT(passes, 0u);
  // Three decimals each.
  EXPECT_NE(line.find("total_ms="), std::string::npos);
  // For "12.345 " the point is at 2 and the space at 6, which is 2 + 4.
  EXPECT_EQ(line.substr(line.find("total_ms=") + 9).find('.') + 4,
            line.substr(line.find("total_ms=") + 9).find(' '));
}

}  // namespace
