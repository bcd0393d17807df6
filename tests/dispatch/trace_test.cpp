// Trace ring, abort switches, fingerprints and the IRQ/SWI logs.
#include "runtime/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/arm_cpu.h"
#include "runtime/dispatch_seams.h"
#include "runtime/guest_symbols.h"

namespace {

// Names the switches that the fixture clears around each test. Clearing alone changes nothing in
// the runtime: the environment is read again by runtime_trace_reset, so a reset must follow each
// change made here.
const char* const kTraceSwitches[] = {
    "VELANTRIC_RUNTIME_TRACE",          "VELANTRIC_TRACE_ON_DISPATCH_MISS",
    "VELANTRIC_ABORT_ON_BIOS_WRITE",    "VELANTRIC_ABORT_ON_MEM_WRITE_ADDR",
    "VELANTRIC_ABORT_ON_MEM_READ_HIGH", "VELANTRIC_ABORT_AFTER_BRANCHES",
    "VELANTRIC_ABORT_ON_BRANCH_PC",     "VELANTRIC_INSN_TRACE",
};

std::string temp_path(const char* name) {
  return std::string(::testing::TempDir()) + "vask_trace_" + name;
}

// Binary mode keeps every byte as stored, which the size and offset checks on the fingerprint file
// need. A path that cannot be opened yields an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The runtime keeps its CPU, clock, symbol tables and rings in globals, so tests in one process
// would see each other's leftovers. This fixture puts that state back to a known start before each
// test and switches tracing off again afterwards.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The switches go before the reset further down, because that reset takes its settings from
    // the environment as it stands then.
    for (const char* name : kTraceSwitches) unsetenv(name);
    std::memset(&g_cpu, 0, sizeof g_cpu);
    gba_symbol_register_cart(nullptr, 0);
    gba_data_symbol_register_cart(nullptr, 0);
    gba_symbol_register_bios(nullptr, 0);
    runtime_trace_reset();
    runtime_fp_reset();
    // The write-address abort prints this counter and compares it with a minimum frame, so the
    // cases that expect "vblanks=0" rely on the zero.
    g_runtime_vblank_starts = 0;
  }
  void TearDown() override {
    for (const char* name : kTraceSwitches) unsetenv(name);
    runtime_trace_reset();
    runtime_fp_reset();
    g_runtime_insn_trace = 0;
  }
  // Sets the variable first and resets second, since the reset is what reads it. The reset also
  // empties the ring, restarts sequence numbers at 1 and zeroes g_runtime_cycles, so call this
  // before recording events or setting the clock.
  static void trace_on() {
    setenv("VELANTRIC_RUNTIME_TRACE", "1", 1);
    runtime_trace_reset();
  }
};

TEST_F(TraceTest, RingKeepsTheNewest4096Records) {
  trace_on();
  // Uses i as the pc so that each record's pc equals its sequence number. After 5000 events in a
  // ring of 4096, the oldest one left is 5000 - 4096 + 1 = 905.
  for (uint32_t i = 1; i <= 5000; ++i) runtime_trace_event(1, i, 0, 0, 0);
  // Larger than the ring on purpose, so that the count returned is limited by what the ring holds
  // and not by the buffer.
  std::vector<RuntimeTraceEntry> all(5000);
  ASSERT_EQ(runtime_trace_copy_recent(all.data(), 5000), 4096u);
  EXPECT_EQ(all[0].seq, 905u);
  EXPECT_EQ(all[4095].seq, 5000u);
  EXPECT_EQ(all[4095].pc, 5000u);

  testing::internal::CaptureStderr();
  runtime_trace_dump_recent(10);
  const std::string dump = testing::internal::GetCapturedStderr();
  std::istringstream lines(dump);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "runtime_trace: last 10 event(s)");
  for (uint32_t seq = 4991; seq <= 5000; ++seq) {
    ASSERT_TRUE(std::getline(lines, line));
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // rest of the line depends on register state and is left unchecked here.
    EXPECT_EQ(line.rfind("  #" + std::to_string(seq) + " dispatch pc=", 0), 0u) << line;
  }
}

TEST_F(TraceTest, RecordCarriesStateAndDumpNamesSymbols) {
  // The code symbol has size 0 and still names an address 0x10 past its start, while the data
  // symbol covers just its 8 bytes, 0x03001000 to 0x03001007.
  static const GbaSymbol code[] = {{0x08000100, 0, "gf_afunc_08000100"}};
  static const GbaSymbol data[] = {{0x03001000, 8, "gPlayer"}};
  gba_symbol_register_cart(code, 1);
  gba_data_symbol_register_cart(data, 1);
  trace_on();
  // Gives each register a value that reveals its index, so a swapped field shows up: sp must read
  // 0x10D (R13) and lr 0x10E (R14).
  for (uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = 0x100 + i;
  g_cpu.cpsr = 0x6000001F;
  g_runtime_cycles = 1234;
  runtime_trace_event(4, 0x08000110, 0x03001004, 0xAB, 2);
  // Kind 42 has no name and must print as "unknown". The target is the first byte past gPlayer, so
  // the dump must show the address without a symbol.
  runtime_trace_event(42, 0x02000000, 0x03001008, 0, 0);

  RuntimeTraceEntry r[2];
  ASSERT_EQ(runtime_trace_copy_recent(r, 2), 2u);
  EXPECT_EQ(r[0].seq, 1u);
  EXPECT_EQ(r[0].cycles, 1234u);
  EXPECT_EQ(r[0].cpsr, 0x6000001Fu);
  EXPECT_EQ(r[0].r5, 0x105u);
  EXPECT_EQ(r[0].r12, 0x10Cu);
  EXPECT_EQ(r[0].sp, 0x10Du);
  EXPECT_EQ(r[0].lr, 0x10Eu);

  testing::internal::CaptureStderr();
  // Asks for more than is held; the header must report the 2 records that exist, not 99.
  runtime_trace_dump_recent(99);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "runtime_trace: last 2 event(s)\n"
            "  #1 mem_w    pc=0x08000110 <gf_afunc_08000100+0x10> cpsr=0x6000001F "
            "addr=0x03001004 <gPlayer+0x4> value=0x000000AB aux=0x2 r0=0x00000100 "
            "r1=0x00000101 r2=0x00000102 r3=0x00000103 r4=0x00000104 r5=0x00000105 "
            "r12=0x0000010C sp=0x0000010D lr=0x0000010E\n"
            "  #2 unknown  pc=0x02000000 cpsr=0x6000001F addr=0x03001008 value=0x00000000 "
            "aux=0x0 r0=0x00000100 r1=0x00000101 r2=0x00000102 r3=0x00000103 r4=0x00000104 "
            "r5=0x00000105 r12=0x0000010C sp=0x0000010D lr=0x0000010E\n");
  g_runtime_cycles = 0;
}

TEST_F(TraceTest, CopyGivesNothingWhileTracingIsOff) {
  trace_on();
  runtime_trace_event(5, 1, 2, 0, 0);
  // Flips the flag directly instead of going through runtime_trace_reset, which would empty the
  // ring. The count of 1 after switching back on then shows two things: the first record survived,
  // and the one sent while off was dropped.
  g_runtime_trace_enabled = 0;
  RuntimeTraceEntry r[4];
  EXPECT_EQ(runtime_trace_copy_recent(r, 4), 0u);
  runtime_trace_event(5, 1, 2, 0, 0);  // not recorded
  g_runtime_trace_enabled = 1;
  EXPECT_EQ(runtime_trace_copy_recent(r, 4), 1u);
  EXPECT_EQ(runtime_trace_copy_recent(nullptr, 4), 0u);
  EXPECT_EQ(runtime_trace_copy_recent(r, 0), 0u);
}

TEST_F(TraceTest, SwitchesThatTurnTracingOn) {
  struct Case {
    const char* name;
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {"VELANTRIC_RUNTIME_TRACE", "1", true},
      {"VELANTRIC_RUNTIME_TRACE", "0", false},
      {"VELANTRIC_RUNTIME_TRACE", "", false},
      {"VELANTRIC_ABORT_ON_BRANCH_PC", "0", true},  // any value of an abort switch
      {"VELANTRIC_TRACE_ON_DISPATCH_MISS", "", true},
      {"VELANTRIC_ABORT_ON_MEM_READ_HIGH", "0", true},
  };
  for (const Case& c : cases) {
    // Clears the whole list on each pass so that the case's own switch alone decides the outcome.
    // VELANTRIC_RUNTIME_TRACE goes by its value, so "0" and "" leave tracing off, whereas the
    // other switches tried here turn it on merely by being set.
    for (const char* name : kTraceSwitches) unsetenv(name);
    setenv(c.name, c.value, 1);
    runtime_trace_reset();
    EXPECT_EQ(g_runtime_trace_enabled != 0, c.on) << c.name << "=\"" << c.value << "\"";
  }
  for (const char* name : kTraceSwitches) unsetenv(name);
  runtime_trace_reset();
  EXPECT_EQ(g_runtime_trace_enabled, 0);
  EXPECT_EQ(g_runtime_insn_trace, 0);
  setenv("VELANTRIC_INSN_TRACE", "1", 1);
  runtime_trace_reset();
  EXPECT_EQ(g_runtime_insn_trace, 1);
}

TEST_F(TraceTest, ResetEmptiesTheRingsAndTheClock) {
  trace_on();
  runtime_trace_event(1, 0, 0, 0, 0);
  // Puts one entry in the fingerprint ring, so the zero count below proves that the trace reset
  // empties that ring too.
  runtime_insn_fp();
  g_runtime_cycles = 99;
  runtime_trace_reset();
  EXPECT_EQ(g_runtime_cycles, 0u);
  EXPECT_EQ(runtime_fp_count(), 0u);
  runtime_trace_event(1, 0, 0, 0, 0);
  RuntimeTraceEntry r[4];
  ASSERT_EQ(runtime_trace_copy_recent(r, 4), 1u);
  // A sequence number of 1 shows that numbering restarts with the reset and does not carry on at
  // 2.
  EXPECT_EQ(r[0].seq, 1u);
}

// Each abort switch ends the program at the first matching record.
struct AbortCase {
  // Also becomes the test's name through the generator at the end of the instantiation, so it must
  // be unique and hold only letters, digits and underscores.
  const char* label;
  std::vector<std::pair<const char*, const char*>> env;
  int kind;
  uint32_t pc, target, value, aux;
  int passing_before;  // matching records that must pass first
  // Matched as a regular expression against the child's stderr, which is why literal parentheses
  // are escaped in the cases.
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const AbortCase& c, std::ostream* os) {
  *os << c.label;
}

class TraceAbortTest : public TraceTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(TraceAbortTest, AbortsWithMessageAndDump) {
  // In this style the child process runs the test binary afresh up to the death statement. The
  // statement's setenv calls happen in that child, so the parent's environment stays untouched.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const AbortCase& c = GetParam();
  EXPECT_DEATH(
      {
        for (const auto& [name, value] : c.env) setenv(name, value, 1);
        runtime_trace_reset();
        for (int i = 0; i < c.passing_before; ++i) {
          // These records match the switch but must not abort. The "passed" line printed after
          // them is part of the expected text, so an abort that comes too early fails the test.
          // With a limit of 2 branches, two records pass and the third aborts, giving a dump of 3
          // events.
          runtime_trace_event(c.kind, c.pc, c.target, c.value, c.aux);
        }
        std::fprintf(stderr, "passed\n");
        runtime_trace_event(c.kind, c.pc, c.target, c.value, c.aux);
      },
      c.message);
}

// The numbers in each case are kind, pc, target, value, aux and passing_before, in that order.
// Kinds 4, 5 and 8 are the ones named mem_w, branch and mem_r. The BIOS case writes to 0x3FFF, the
// last byte of the console's 16 KiB BIOS, to test the region's upper edge.
INSTANTIATE_TEST_SUITE_P(
    Switches, TraceAbortTest,
    ::testing::Values(
        AbortCase{"bios_write",
                  {{"VELANTRIC_ABORT_ON_BIOS_WRITE", "0"}},
                  4,
                  0x08000010,
                  0x3FFF,
                  0x12,
                  1,
                  0,
                  "passed\nruntime_trace: generated BIOS-region write pc=0x08000010 "
                  "addr=0x00003FFF value=0x00000012 width=1\nruntime_trace: last 1 event"},
        AbortCase{"high_read",
                  {{"VELANTRIC_ABORT_ON_MEM_READ_HIGH", ""}},
                  8,
                  0x08000010,
                  0x0E000000,
                  0x7,
                  1,
                  0,
                  "passed\nruntime_trace: high mem-read abort pc=0x08000010 addr=0x0E000000 "
                  "value=0x00000007 width=1\nruntime_trace: last 1 event"},
        AbortCase{"after_branches",
                  {{"VELANTRIC_ABORT_AFTER_BRANCHES", "2"}},
                  5,
                  0x08000020,
                  0x08000000,
                  0,
                  0,
                  2,
                  "passed\nruntime_trace: branch abort at pc=0x08000020 target=0x08000000\n"
                  "runtime_trace: last 3 event"},
        AbortCase{"branch_pc",
                  {{"VELANTRIC_ABORT_ON_BRANCH_PC", "0x08000020"}},
                  5,
                  0x08000020,
                  0x08000000,
                  0,
                  0,
                  0,
                  "passed\nruntime_trace: branch-pc abort at pc=0x08000020 target=0x08000000\n"
                  "runtime_trace: last 1 event"},
        AbortCase{"write_addr_any_value",
                  {{"VELANTRIC_ABORT_ON_MEM_WRITE_ADDR", "0x03001000"}},
                  4,
                  0x08000010,
                  0x03001000,
                  5,
                  4,
                  0,
                  "passed\nruntime_trace: mem-write-addr abort pc=0x08000010 addr=0x03001000 "
                  "value=0x00000005 width=4 \\(vblanks=0\\)\nruntime_trace: last 1 event"}),

    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.label); });

TEST_F(TraceTest, WriteAddressAbortWaitsForValueAndFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setenv("VELANTRIC_ABORT_ON_MEM_WRITE_ADDR", "0x03001000", 1);
        setenv("VELANTRIC_ABORT_ON_MEM_WRITE_VALUE", "7", 1);
        setenv("VELANTRIC_ABORT_ON_MEM_WRITE_MIN_FRAME", "10", 1);
        runtime_trace_reset();
        for (uint64_t frame = 0; frame < 10; ++frame) {
          // Frames 0 to 9 each send a record with the right address and value, so only the minimum
          // frame of 10 holds the abort back. Those 10 records, the two near misses and the fatal
          // one make the 13 events in the dump. The abort at exactly 10 shows that the minimum is
          // inclusive.
          g_runtime_vblank_starts = frame;
          runtime_trace_event(4, 0x08000010, 0x03001000, 7, 4);  // too early
        }
        g_runtime_vblank_starts = 10;
        runtime_trace_event(4, 0x08000010, 0x03001000, 6, 4);  // other value
        runtime_trace_event(4, 0x08000010, 0x03001004, 7, 4);  // other address
        std::fprintf(stderr, "passed\n");
        runtime_trace_event(4, 0x08000010, 0x03001000, 7, 4);
      },
      "passed\nruntime_trace: mem-write-addr abort pc=0x08000010 addr=0x03001000 "
      "value=0x00000007 width=4 \\(vblanks=10\\)\nruntime_trace: last 13 event");
}

TEST_F(TraceTest, KindNames) {
  const char* const expected[] = {"unknown", "dispatch",      "exchange", "swi",
                                  "mem_w",   "branch",        "irq",      "call",
                                  "mem_r",   "code_mismatch", "unknown"};
  // Runs one past the last named kind, so both ends, 0 and 10, must fall back to "unknown".
  for (uint32_t kind = 0; kind <= 10; ++kind) {
    EXPECT_STREQ(velantric::trace::kind_name(kind), expected[kind]) << kind;
  }
}

TEST_F(TraceTest, FingerprintFileRoundTrips) {
  std::vector<RuntimeFingerprint> taken;
  for (uint32_t n = 0; n < 5; ++n) {
    for (uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = n * 0x1000 + i;
    // Overwrites the pattern value for R15, because the fingerprint's pc is expected to come from
    // that register.
    g_cpu.R[15] = 0x08000000 + 2 * n;
    g_cpu.cpsr = 0x3F + n;
    g_runtime_cycles = 100 + n;
    EXPECT_EQ(runtime_insn_fp(), n + 1);
    // Builds the expected record by hand from the same globals, so the file is compared with the
    // CPU state and not with the runtime's own copy.
    RuntimeFingerprint f{};
    f.cycles = g_runtime_cycles;
    f.pc = g_cpu.R[15];
    f.cpsr = g_cpu.cpsr;
    std::memcpy(f.r, g_cpu.R, sizeof f.r);
    taken.push_back(f);
  }
  // With the live clock at zero, the cycle counts in the file can come only from the stored
  // fingerprints.
  g_runtime_cycles = 0;
  const std::string path = temp_path("fp.bin");
  ASSERT_EQ(runtime_fp_save_file(path.c_str()), 5u);
  const std::string bytes = read_file(path);
  // A 16-byte header holds the magic (4), the record size (4) and the count (8). Each 80-byte
  // record holds cycles (8), pc (4), cpsr (4) and sixteen registers (64).
  ASSERT_EQ(bytes.size(), 16u + 5 * 80);
  EXPECT_EQ(bytes.substr(0, 4), "GFP1");
  // Assembles a little-endian number from its highest byte down, so the check pins the file's byte
  // order whatever the host's own order is.
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(le(4, 4), 80u);
  EXPECT_EQ(le(8, 8), 5u);
  for (size_t n = 0; n < 5; ++n) {
    const size_t at = 16 + 80 * n;
    EXPECT_EQ(le(at, 8), taken[n].cycles);
    EXPECT_EQ(le(at + 8, 4), taken[n].pc);
    EXPECT_EQ(le(at + 12, 4), taken[n].cpsr);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(le(at + 16 + 4 * r, 4), taken[n].r[r]);
  }
  std::remove(path.c_str());
}

TEST_F(TraceTest, FingerprintCsvAndQueries) {
  for (uint32_t n = 0; n < 3; ++n) {
    std::memset(g_cpu.R, 0, sizeof g_cpu.R);
    g_cpu.R[0] = n;
    // Only the middle fingerprint gets a different pc, so a query for 0x08000200 must skip it and
    // return the stamps 0 and 20.
    g_cpu.R[15] = n == 1 ? 0x08000100 : 0x08000200;
    g_cpu.cpsr = 0x1F;
    g_runtime_cycles = 10 * n;
    runtime_insn_fp();
  }
  g_runtime_cycles = 0;
  const std::string path = temp_path("fp.csv");
  struct Case {
    uint32_t n;
    uint32_t rows;
  };
  // A count of 0 means all rows, and 5 is cut to the 3 held. The case of 2 must stay last, because
  // the comparison below reads the file that it leaves behind.
  for (const Case& c : {Case{0, 3}, Case{5, 3}, Case{3, 3}, Case{2, 2}}) {
    EXPECT_EQ(runtime_fp_save_tail_csv(path.c_str(), c.n), c.rows) << c.n;
  }
  // The last call wrote the newest two, numbered from 0.
  EXPECT_EQ(read_file(path),
            "idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n"
            "0,10,0x08000100,0x0000001F,0x00000001,0x00000000,0x00000000,0x00000000,0x00000000,"
            "0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,"
            "0x00000000,0x00000000,0x00000000,0x08000100\n"
            "1,20,0x08000200,0x0000001F,0x00000002,0x00000000,0x00000000,0x00000000,0x00000000,"
            "0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,"
            "0x00000000,0x00000000,0x00000000,0x08000200\n");
  std::remove(path.c_str());

  uint64_t stamps[4] = {};
  EXPECT_EQ(runtime_fp_query_pc(0x08000200, 4, stamps), 2u);
  EXPECT_EQ(stamps[0], 0u);
  EXPECT_EQ(stamps[1], 20u);
  // Room for one stamp limits the result to 1 although two fingerprints match.
  EXPECT_EQ(runtime_fp_query_pc(0x08000200, 1, stamps), 1u);
  EXPECT_EQ(runtime_fp_query_pc(0x08000200, 0, stamps), 0u);
  EXPECT_EQ(runtime_fp_query_pc(0x08000200, 4, nullptr), 0u);

  runtime_fp_reset();
  EXPECT_EQ(runtime_fp_count(), 0u);
  EXPECT_EQ(runtime_fp_save_file(path.c_str()), 0u) << "nothing held: no file";
  // The CSV at this path was removed above, so a file found here could only have come from the
  // empty save.
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(TraceTest, SaveFunctionsRefuseBadPaths) {
  // One fingerprint and one IRQ entry are held first, so the zeros for those two logs come from
  // the bad path and not from having nothing to write.
  runtime_insn_fp();
  runtime_irq_log_record(1, 2, 3);
  const char* unopenable = "/nonexistent-dir/x/y.bin";
  EXPECT_EQ(runtime_fp_save_file(nullptr), 0u);
  EXPECT_EQ(runtime_fp_save_file(unopenable), 0u);
  EXPECT_EQ(runtime_fp_save_tail_csv(nullptr, 0), 0u);
  EXPECT_EQ(runtime_fp_save_tail_csv(unopenable, 0), 0u);
  EXPECT_EQ(runtime_irq_log_save_file(nullptr), 0u);
  EXPECT_EQ(runtime_irq_log_save_file(unopenable), 0u);
  EXPECT_EQ(runtime_swi_log_save_file(nullptr), 0u);
}

TEST_F(TraceTest, IrqLogKeepsEveryEntry) {
  // Other tests in the same process may have added IRQ entries, as SaveFunctionsRefuseBadPaths
  // does, so counts and row numbers are checked relative to this one.
  const uint32_t before = runtime_irq_log_count();
  g_runtime_cycles = 500;
  // The halt flag is not an argument: the log picks it up from this global at the time of the
  // call, as it does the cycle count.
  g_runtime_irq_from_halt = 1;
  runtime_irq_log_record(0x0001, 0x08000120, 0x6000001F);
  g_runtime_irq_from_halt = 0;
  g_runtime_cycles = 900;
  EXPECT_EQ(runtime_irq_log_record(0x2004, 0x03000010, 0x3F), before + 2);
  g_runtime_cycles = 0;
  RuntimeIrqLogEntry last[2];
  ASSERT_EQ(runtime_irq_log_copy_recent(last, 2), 2u);
  EXPECT_EQ(last[0].src, 1u);
  EXPECT_EQ(last[0].from_halt, 1u);
  EXPECT_EQ(last[1].cycles, 900u);
  EXPECT_EQ(last[1].ret, 0x03000010u);

  const std::string path = temp_path("irq.csv");
  ASSERT_EQ(runtime_irq_log_save_file(path.c_str()), before + 2);
  const std::string text = read_file(path);
  EXPECT_EQ(text.rfind("seq,cycles,src,ret,cpsr,from_halt\n", 0), 0u);
  // Rows are numbered from 0, so the first new one carries the number `before`. Only the end of
  // the file is compared, since earlier rows depend on which tests ran.
  const std::string tail = std::to_string(before) + ",500,0x0001,0x08000120,0x6000001f,1\n" +
                           std::to_string(before + 1) + ",900,0x2004,0x03000010,0x0000003f,0\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  std::remove(path.c_str());
}

TEST_F(TraceTest, SwiLogIsArmedByThePresenceOfItsVariable) {
  // Read on first use; any value arms it, even "0".
  setenv("VELANTRIC_SWI_LOG", "0", 1);
  g_runtime_cycles = 77;
  // Returns the number of entries held, and the expected 1 and 2 are absolute, so no earlier SWI
  // record may exist in the process.
  EXPECT_EQ(runtime_swi_log_record(0x0B, 0x08000124, 1, 2, 3, 0x08000101, 0x3FFF), 1u);
  g_runtime_cycles = 0;
  unsetenv("VELANTRIC_SWI_LOG");
  // The variable is gone by now, yet the entry is still logged: the decision made at first use
  // stands.
  EXPECT_EQ(runtime_swi_log_record(0x05, 0x08000200, 0, 0, 0, 0, 0), 2u) << "already armed";
  const std::string path = temp_path("swi.csv");
  ASSERT_EQ(runtime_swi_log_save_file(path.c_str()), 2u);
  // The imm column is decimal, so 0x0B appears as 11, while addresses and registers are in
  // hexadecimal.
  EXPECT_EQ(read_file(path),
            "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n"
            "0,77,11,0x08000124,0x00000001,0x00000002,0x00000003,0x08000101,0x00003fff\n"
            "1,0,5,0x08000200,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000\n");
  std::remove(path.c_str());
}

TEST_F(TraceTest, CurrentPcIsR15) {
  g_cpu.R[15] = 0x08001234;
  EXPECT_EQ(runtime_current_pc(), 0x08001234u);
}

}  // namespace
