// The unhandled-access report and the I/O write capture ring. Each case that
// needs an environment switch runs in a child process (see child_process.h):
// the Child* cases do the work and check what they can see from inside, the
// parent cases start them and check what they printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "gba/gba_io.h"
#include "gba/io_diagnostics.h"
#include "runtime/arm_cpu.h"

namespace {

using namespace iodiag_test;
using gba::GbaIo;
using gba::MmioCapEntry;

#define CHILD_ONLY() \
  if (!in_child()) GTEST_SKIP() << "runs only in a child process started by another case"

// A scripted set of unhandled accesses: two kinds repeated, then enough new
// ones to fill the report set and go past it.
void unhandled_script(GbaIo& io) {
  g_cpu.R[15] = 0x08000123;
  io.read16(0x400);
  io.read16(0x400);               // same key: no second line
  io.write32(0x3FE, 0x12345678);  // a word that runs past the register file
  io.write8(0x401, 0xAB);
  io.read8(0x401);  // same offset, other direction: a key of its own
  for (uint32_t i = 0; i < 70; ++i) io.read8(0x500 + i);
}
constexpr uint64_t kScriptAccesses = 5 + 70;

TEST(ChildUnhandled, Script) {
  CHILD_ONLY();
  GbaIo io;
  unhandled_script(io);
  EXPECT_EQ(io.io_unhandled, kScriptAccesses);
  if (gba::verbose_unhandled_io()) {
    EXPECT_EQ(gba::warned_set().size(), gba::kMaxWarnedUnhandled);
    EXPECT_TRUE(gba::warned_limit_reported());
  } else {
    EXPECT_TRUE(gba::warned_set().empty());
  }
}

TEST(UnhandledAccess, ReportsEachKindOnceUpToTheLimit) {
  const ChildResult child =
      run_child("ChildUnhandled.Script", {{"VELANTRIC_VERBOSE_IO_WARNINGS", "1"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  const std::vector<std::string> lines = lines_starting(child.err, "[gba:io]");
  ASSERT_EQ(lines.size(), 65u) << child.err;
  EXPECT_EQ(lines[0], "[gba:io] unhandled R2 @ 0x04000400 = 0x0 pc=0x08000123 cycles=0");
  EXPECT_EQ(lines[1], "[gba:io] unhandled W4 @ 0x040003fe = 0x12345678 pc=0x08000123 cycles=0");
  EXPECT_EQ(lines[2], "[gba:io] unhandled W1 @ 0x04000401 = 0xab pc=0x08000123 cycles=0");
  EXPECT_EQ(lines[3], "[gba:io] unhandled R1 @ 0x04000401 = 0x0 pc=0x08000123 cycles=0");
  EXPECT_EQ(lines[63], "[gba:io] unhandled R1 @ 0x0400053b = 0x0 pc=0x08000123 cycles=0");
  EXPECT_EQ(lines[64],
            "[gba:io] further unhandled-I/O warnings suppressed; the aggregate io_unhandled "
            "counter remains available");
}

TEST(UnhandledAccess, SilentUnlessAskedAndAlwaysCounted) {
  for (const char* value : {"", "0", "0yes"}) {
    SCOPED_TRACE(value);
    const ChildResult child =
        run_child("ChildUnhandled.Script", {{"VELANTRIC_VERBOSE_IO_WARNINGS", value}});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_TRUE(lines_starting(child.err, "[gba:io]").empty()) << child.err;
  }
}

// ---- Capture ring ----------------------------------------------------------------

TEST(ChildCapture, WritesAreCapturedOnceWithTheirSize) {
  CHILD_ONLY();
  ASSERT_TRUE(gba::gba_mmio_cap_enabled());
  GbaIo io;
  g_cpu.R[15] = 0x03000010;
  io.write16(0x200, 0x1234);
  g_cpu.R[15] = 0x03000014;
  io.write32(0x100, 0x00C3FF00);  // once, as a word, not also as two halves
  io.write8(0x208, 1);
  io.write8(0x410, 0);  // the BIOS's post-boot byte is captured too
  io.read16(0x200);     // reads are not
  ASSERT_EQ(gba::gba_mmio_cap_total(), 4u);
  MmioCapEntry out[8];
  uint64_t first = 99;
  ASSERT_EQ(gba::gba_mmio_cap_query(0, 8, out, first), 4u);
  EXPECT_EQ(first, 0u);
  const struct {
    uint32_t addr, value, size, pc;
  } expected[] = {{0x04000200, 0x1234, 2, 0x03000010},
                  {0x04000100, 0x00C3FF00, 4, 0x03000014},
                  {0x04000208, 1, 1, 0x03000014},
                  {0x04000410, 0, 1, 0x03000014}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].addr, expected[i].addr) << i;
    EXPECT_EQ(out[i].value, expected[i].value) << i;
    EXPECT_EQ(out[i].size, expected[i].size) << i;
    EXPECT_EQ(out[i].pc, expected[i].pc) << i;
  }
  // The two machines of one process share the ring.
  GbaIo other;
  other.write16(0x004, 0x0008);
  EXPECT_EQ(gba::gba_mmio_cap_total(), 5u);
  EXPECT_EQ(gba::gba_mmio_cap_query(4, 8, out, first), 1u);
  EXPECT_EQ(out[0].addr, 0x04000004u);
  // Null output or nothing asked for copies nothing.
  EXPECT_EQ(gba::gba_mmio_cap_query(0, 8, nullptr, first), 0u);
  EXPECT_EQ(gba::gba_mmio_cap_query(0, 0, out, first), 0u);
}

TEST(ChildCapture, RingKeepsTheNewestAndQueriesClampToTheOldest) {
  CHILD_ONLY();
  GbaIo io;
  const uint64_t writes = gba::kMmioRingEntries + 10;
  for (uint64_t i = 0; i < writes; ++i) io.write16(0x010, static_cast<uint16_t>(i));
  EXPECT_EQ(gba::gba_mmio_cap_total(), writes);
  EXPECT_EQ(gba::gba_mmio_cap_oldest(), 10u);
  MmioCapEntry out[5];
  uint64_t first = 0;
  ASSERT_EQ(gba::gba_mmio_cap_query(0, 5, out, first), 5u);
  EXPECT_EQ(first, 10u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i].value, 10u + i);
  ASSERT_EQ(gba::gba_mmio_cap_query(writes - 2, 5, out, first), 2u);
  EXPECT_EQ(out[1].value, static_cast<uint16_t>(writes - 1));
  EXPECT_EQ(gba::gba_mmio_cap_query(writes, 5, out, first), 0u);
  EXPECT_EQ(first, writes);
  EXPECT_EQ(gba::gba_mmio_cap_query(writes + 7, 5, out, first), 0u);
  EXPECT_EQ(first, writes + 7);
}

TEST(ChildCapture, Off) {
  CHILD_ONLY();
  EXPECT_FALSE(gba::gba_mmio_cap_enabled());
  GbaIo io;
  io.write16(0x200, 1);
  EXPECT_EQ(gba::gba_mmio_cap_total(), 0u);
  EXPECT_EQ(gba::g_mmio_ring, nullptr) << "no ring is allocated while capture is off";
  MmioCapEntry out[1];
  uint64_t first = 0;
  EXPECT_EQ(gba::gba_mmio_cap_query(3, 1, out, first), 0u);
  EXPECT_EQ(first, 3u);
}

TEST(MmioCapture, Switches) {
  struct Row {
    const char* child;
    std::vector<std::pair<std::string, std::string>> vars;
  };
  const Row rows[] = {
      {"ChildCapture.WritesAreCapturedOnceWithTheirSize", {{"VELANTRIC_MMIO_CAP", "1"}}},
      {"ChildCapture.RingKeepsTheNewestAndQueriesClampToTheOldest", {{"VELANTRIC_MMIO_CAP", "1"}}},
      // A dump path turns capture on even when the capture switch says 0.
      {"ChildCapture.WritesAreCapturedOnceWithTheirSize",
       {{"VELANTRIC_MMIO_CAP", "0"}, {"VELANTRIC_MMIO_DUMP", "/tmp/never-written.txt"}}},
      {"ChildCapture.Off", {}},
      {"ChildCapture.Off", {{"VELANTRIC_MMIO_CAP", "0"}}},
      {"ChildCapture.Off", {{"VELANTRIC_MMIO_CAP", ""}, {"VELANTRIC_MMIO_DUMP", ""}}},
  };
  for (const Row& row : rows) {
    const ChildResult child = run_child(row.child, row.vars);
    EXPECT_EQ(child.exit_code, 0) << row.child << "\n" << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << row.child << child.out;
  }
}

}  // namespace
