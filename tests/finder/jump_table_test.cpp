// Jump-table recovery: register-call tables (BX, MOV PC), tables placed
// before a function's entry, structure tables indexed by a byte, and the
// Thumb relative switch idiom; with the report line and the off switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "guest_image.h"
#include "selfheal/function_finder.h"

namespace {

using namespace finder_test;
using velantric::CpuMode;
using velantric::Function;
using velantric::FunctionFinder;
using velantric::FunctionSeed;

constexpr uint32_t kBase = 0x08000000;

// The report switch is read once per process; this test program always runs
// with it on, so every sizing attempt leaves its line on standard error.
const bool kReportOn = [] {
  setenv("VELANTRIC_JT_REPORT", "", 1);
  return true;
}();

// Thumb functions with six defined instructions at kBase + 0x40 + 0x10 * i.
uint32_t thumb_fn(unsigned i) {
  return kBase + 0x40 + 0x10 * i;
}
void place_thumb_functions(GuestImage& img, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    img.thumb(thumb_fn(i), {t::push(0, true), t::nop, t::nop, t::nop, t::nop, t::pop(0, true)});
  }
}

std::vector<uint32_t> addresses(const std::vector<FunctionSeed>& seeds) {
  std::vector<uint32_t> out;
  for (const FunctionSeed& s : seeds) out.push_back(s.address);
  return out;
}

// ADR R2, tbl; [CMP R0, #3; BHI default]; LDR R1, [R2, R0, LSL #2]; BX R1
// with the table at e + 0x20 and the words given.
struct ArmTableCase {
  const char* name;
  bool bounded;
  std::vector<uint32_t> words;
  bool pre_range;  // a data range already covers the table's first word
  bool via_mov_pc;
  const char* report;
  std::vector<uint32_t> seeds;
  CpuMode seed_mode;
  uint32_t range_end;  // 0: no data range added by the sizing
};

TEST(FinderJumpTables, ArmRegisterCallTables) {
  const uint32_t e = kBase + 0x200;
  const uint32_t tbl = e + 0x20;
  const uint32_t f0 = thumb_fn(0) + 1, f1 = thumb_fn(1) + 1, f2 = thumb_fn(2) + 1,
                 f3 = thumb_fn(3) + 1;
  const std::vector<ArmTableCase> cases = {
      {"bounded, four pointers",
       true,
       {f0, f1, f2, f3},
       false,
       false,
       "[jt] base=0x08000220 site=0x08000210 BX     bound=yes  want=4 got=4 -> EMIT\n",
       {f0 - 1, f1 - 1, f2 - 1, f3 - 1},
       CpuMode::Thumb,
       tbl + 16},
      {"unbounded stops at the first word that is not code",
       false,
       {f0, f1, f2},
       false,
       false,
       "[jt] base=0x08000220 site=0x08000210 BX     bound=no   want=0 got=3 -> EMIT\n",
       {f0 - 1, f1 - 1, f2 - 1},
       CpuMode::Thumb,
       tbl + 12},
      {"unbounded needs two entries",
       false,
       {f0},
       false,
       false,
       "[jt] base=0x08000220 site=0x08000210 BX     bound=no   want=0 got=1 -> reject\n",
       {},
       CpuMode::Thumb,
       0},
      {"bounded with a bad fourth word",
       true,
       {f0, f1, f2, 0x02000001},
       false,
       false,
       "[jt] base=0x08000220 site=0x08000210 BX     bound=yes  want=4 got=3 -> reject\n",
       {},
       CpuMode::Thumb,
       0},
      {"first word already data",
       true,
       {f0, f1, f2, f3},
       true,
       false,
       "[jt] base=0x08000220 site=0x08000210 BX     bound=yes  want=4 got=0 -> overlap\n",
       {},
       CpuMode::Thumb,
       0},
      {"MOV PC takes ARM code with the low bits cleared",
       true,
       {kBase + 0x101, kBase + 0x112, kBase + 0x123, kBase + 0x130},
       false,
       true,
       "[jt] base=0x08000220 site=0x08000210 MOVpc  bound=yes  want=4 got=4 -> EMIT\n",
       {kBase + 0x100, kBase + 0x110, kBase + 0x120, kBase + 0x130},
       CpuMode::ARM,
       tbl + 16},
  };
  for (const ArmTableCase& c : cases) {
    GuestImage img(kBase, 0x400);
    place_thumb_functions(img, 4);
    for (uint32_t x = kBase + 0x100; x < kBase + 0x140; x += 4) img.u32(x, a::nop);
    img.arm(e, {a::add_imm(2, 15, 0x18), c.bounded ? a::cmp_imm(0, 3) : a::nop,
                c.bounded ? a::b(e + 8, e + 0x1C, 0x8 /* HI */) : a::nop, a::ldr_reg(1, 2, 0, 2),
                c.via_mov_pc ? a::mov_reg(15, 1) : a::bx(1)});
    img.arm(e + 0x1C, {a::bx(14)});
    uint32_t at = tbl;
    for (uint32_t w : c.words) {
      img.u32(at, w);
      at += 4;
    }
    FunctionFinder f(img.data(), img.size(), img.base);
    if (c.pre_range) f.add_data_range(tbl, tbl + 4);
    testing::internal::CaptureStderr();
    f.discover_one(e, CpuMode::ARM, false);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, c.report) << c.name;
    EXPECT_EQ(addresses(f.branch_seeds), c.seeds) << c.name;
    for (const FunctionSeed& s : f.branch_seeds) {
      EXPECT_EQ(s.mode, c.seed_mode) << c.name;
      EXPECT_FALSE(s.quiet) << c.name;
    }
    const size_t ranges = (c.pre_range ? 1 : 0) + (c.range_end ? 1 : 0);
    ASSERT_EQ(f.data_ranges.size(), ranges) << c.name;
    if (c.range_end) {
      EXPECT_EQ(f.data_ranges.back().start, tbl) << c.name;
      EXPECT_EQ(f.data_ranges.back().end, c.range_end) << c.name;
    }
    EXPECT_EQ(f.auto_jump_table_bases.count(tbl), 1u) << c.name;

    // A base is sized once per finder, whatever the site.
    f.branch_seeds.clear();
    testing::internal::CaptureStderr();
    f.function_index.clear();
    f.discover_one(e, CpuMode::ARM, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_TRUE(f.branch_seeds.empty()) << c.name;
  }
}

TEST(FinderJumpTables, TablesAddressedThroughAScaledIndex) {
  // The table address is formed first (base + index * 4, the bound carried
  // along), then loaded with an immediate offset and called.
  struct Case {
    const char* name;
    CpuMode mode;
    uint32_t tbl;
    const char* report;
  } cases[] = {
      {"ARM ADD R1, R2, R0, LSL #2", CpuMode::ARM, kBase + 0x220,
       "[jt] base=0x08000220 site=0x08000214 BX     bound=yes  want=4 got=4 -> EMIT\n"},
      {"Thumb LSL R1, R0, #2; ADD R1, R3, R1", CpuMode::Thumb, kBase + 0x240,
       "[jt] base=0x08000240 site=0x0800020C BX     bound=yes  want=4 got=4 -> EMIT\n"},
  };
  for (const Case& c : cases) {
    GuestImage img(kBase, 0x400);
    place_thumb_functions(img, 4);
    const uint32_t e = kBase + 0x200;
    if (c.mode == CpuMode::ARM) {
      img.arm(e, {a::add_imm(2, 15, 0x18), a::cmp_imm(0, 3), a::b(e + 8, e + 0x1C, 0x8),
                  0xE0821100 /* ADD R1, R2, R0, LSL #2 */, a::ldr_imm(1, 1, 0), a::bx(1)});
      img.arm(e + 0x1C, {a::bx(14)});
    } else {
      img.thumb(e, {t::ldr_pc(3, 3), t::cmp_imm(0, 3), t::b_cond(8, e + 4, kBase + 0x280),
                    t::lsl_imm(1, 0, 2), t::add_reg(1, 3, 1), t::ldr_imm(1, 1, 0), t::bx(1)});
      img.u32(e + 16, c.tbl);
      img.thumb(kBase + 0x280, {t::bx(14)});
    }
    for (unsigned i = 0; i < 5; ++i) img.u32(c.tbl + 4 * i, thumb_fn(i % 4) + 1);
    FunctionFinder f(img.data(), img.size(), img.base);
    testing::internal::CaptureStderr();
    f.discover_one(e, c.mode, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << c.name;
    EXPECT_EQ(f.branch_seeds.size(), 4u) << c.name;
  }
}

TEST(FinderJumpTables, TableBeforeTheEntryWithHoles) {
  // tbl: f0, 0, f1, 0; entry: STMDB SP!, {R4, LR}; SUB R2, PC, #0x1C (= tbl);
  // LDR R1, [R2, R0, LSL #2]; BX R1.
  GuestImage img(kBase, 0x400);
  place_thumb_functions(img, 2);
  const uint32_t tbl = kBase + 0x200, e = tbl + 16;
  img.arm(tbl, {thumb_fn(0) + 1, 0, thumb_fn(1) + 1, 0});
  img.arm(e, {a::stmdb_sp(0x4010), 0xE24F201C /* SUB R2, PC, #0x1C */, a::ldr_reg(1, 2, 0, 2),
              a::bx(1)});
  FunctionFinder f(img.data(), img.size(), img.base);
  testing::internal::CaptureStderr();
  f.discover_one(e, CpuMode::ARM, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[jt] base=0x08000200 site=0x0800021C BX     bound=no   want=0 got=2 -> EMIT\n");
  EXPECT_EQ(addresses(f.branch_seeds), (std::vector<uint32_t>{thumb_fn(0), thumb_fn(1)}));
  ASSERT_EQ(f.data_ranges.size(), 1u);
  EXPECT_EQ(f.data_ranges[0].start, tbl);
  EXPECT_EQ(f.data_ranges[0].end, e);
}

TEST(FinderJumpTables, StructureTableIndexedByAByte) {
  // R5 = table of 12-byte records, pointer at +4; R3 = byte * 12 via
  // LSL #3 + LSL #2; LDR R1, [R5 + R3, #4]; BX R1.
  GuestImage img(kBase, 0x1400);
  place_thumb_functions(img, 3);
  img.thumb(thumb_fn(4), {t::nop, t::nop, t::nop, t::nop, t::nop, t::bx(14)});  // no prologue
  const uint32_t records = kBase + 0x400;
  const auto pointer_of = [&](unsigned i) { return records + 12 * i + 4; };
  img.u32(pointer_of(0), thumb_fn(0) + 1);
  img.u32(pointer_of(5), thumb_fn(1) + 1);
  img.u32(pointer_of(7), thumb_fn(0) + 1);  // the same function again
  img.u32(pointer_of(9), thumb_fn(4) + 1);  // no PUSH {LR}: not a callback
  img.u32(pointer_of(255), thumb_fn(2) + 1);
  const uint32_t e = kBase + 0x200;
  img.thumb(e, {t::ldr_pc(5, 3), t::ldrb_reg(0, 1, 2), t::lsl_imm(3, 0, 3), t::lsl_imm(4, 0, 2),
                t::add_reg(3, 3, 4), t::add_reg(3, 5, 3), t::ldr_imm(1, 3, 1), t::bx(1)});
  img.u32(e + 0x10, records);
  FunctionFinder f(img.data(), img.size(), img.base);
  testing::internal::CaptureStderr();
  f.discover_one(e, CpuMode::Thumb, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // this kind is not reported
  EXPECT_EQ(addresses(f.callback_seeds),
            (std::vector<uint32_t>{thumb_fn(0), thumb_fn(1), thumb_fn(2)}));
  for (const FunctionSeed& s : f.callback_seeds) {
    EXPECT_EQ(s.mode, CpuMode::Thumb);
    EXPECT_TRUE(s.quiet);
  }
  EXPECT_TRUE(f.data_ranges.empty());

  f.callback_seeds.clear();
  f.function_index.clear();
  f.discover_one(e, CpuMode::Thumb, false);
  EXPECT_TRUE(f.callback_seeds.empty());  // each address once per finder
}

// LDR R3, =tbl; CMP R0, #5; BHI default; LDRB R0, [R3, R0]; <extra>;
// LSL R0, R0, #1; ADD PC, R0 with a six-entry table of case offsets. The
// halfword forms index with R1 = R0 << 1 made after or before the check.
enum class SwitchLoad { Byte, HalfAfterCheck, HalfBeforeCheck };

struct ThumbSwitch {
  GuestImage img{kBase, 0x400};
  uint32_t e = kBase + 0x200;
  uint32_t tbl = kBase + 0x238;
  uint32_t entry_size = 1;
  uint32_t add_pc = 0;
  std::vector<uint32_t> cases;

  explicit ThumbSwitch(std::vector<uint16_t> extra, bool bounded = true,
                       SwitchLoad load = SwitchLoad::Byte) {
    entry_size = load == SwitchLoad::Byte ? 1 : 2;
    std::vector<uint16_t> code = {t::ldr_pc(3, 12)};
    if (load == SwitchLoad::HalfBeforeCheck) code.push_back(t::lsl_imm(1, 0, 1));
    code.push_back(bounded ? t::cmp_imm(0, 5) : t::nop);
    const uint32_t bhi_at = e + 2 * static_cast<uint32_t>(code.size());
    code.push_back(t::nop);  // the BHI, placed below
    if (load == SwitchLoad::HalfAfterCheck) code.push_back(t::lsl_imm(1, 0, 1));
    code.push_back(load == SwitchLoad::Byte ? t::ldrb_reg(0, 3, 0) : t::ldrh_reg(0, 3, 1));
    code.insert(code.end(), extra.begin(), extra.end());
    code.push_back(t::lsl_imm(0, 0, 1));
    code.push_back(t::add_pc_reg(0));
    uint32_t at = e;
    for (uint16_t h : code) {
      img.u16(at, h);
      at += 2;
    }
    add_pc = at - 2;
    const uint32_t deflt = kBase + 0x280;
    if (bounded) img.u16(bhi_at, t::b_cond(8 /* HI */, bhi_at, deflt));
    img.thumb(deflt, {t::bx(14)});
    img.u32(e + 0x34, tbl);  // the literal: (e & ~3) + 4 + 48
    const uint32_t first_case = kBase + 0x250;
    for (unsigned i = 0; i < 5; ++i) {
      cases.push_back(first_case + 4 * i);
      img.thumb(first_case + 4 * i, {t::mov_imm(0, i), t::bx(14)});
    }
    cases.push_back(first_case + 2);  // inside the first case: walked with it, no block
    for (unsigned i = 0; i < 6; ++i) {
      const uint32_t v = (cases[i] - add_pc - 4) / 2;
      if (entry_size == 1) {
        img.u8(tbl + i, static_cast<uint8_t>(v));
      } else {
        img.u16(tbl + 2 * i, static_cast<uint16_t>(v));
      }
    }
  }
};

TEST(FinderJumpTables, ThumbRelativeSwitch) {
  for (SwitchLoad load :
       {SwitchLoad::Byte, SwitchLoad::HalfAfterCheck, SwitchLoad::HalfBeforeCheck}) {
    const int row = static_cast<int>(load);
    ThumbSwitch sw({}, true, load);
    FunctionFinder f(sw.img.data(), sw.img.size(), sw.img.base);
    f.add_seed(FunctionSeed{sw.e, CpuMode::Thumb, false});
    f.run(256);
    const Function* fn = nullptr;
    for (const Function& g : f.functions) {
      if (g.entry == sw.e) fn = &g;
    }
    ASSERT_NE(fn, nullptr) << row;
    EXPECT_EQ(fn->end, sw.add_pc + 2) << row;
    ASSERT_EQ(fn->blocks.size(), 5u) << row;
    for (unsigned i = 0; i < 5; ++i) {
      EXPECT_EQ(fn->blocks[i].start, sw.cases[i]) << row;
      EXPECT_EQ(fn->blocks[i].end, sw.cases[i] + 4) << row;
    }
    std::vector<uint32_t> labels;
    for (uint32_t a = sw.e + 2; a <= sw.add_pc; a += 2) labels.push_back(a);
    for (unsigned i = 0; i < 5; ++i) {
      labels.push_back(sw.cases[i]);
      labels.push_back(sw.cases[i] + 2);
    }
    EXPECT_EQ(fn->labels, labels) << row;
    ASSERT_EQ(f.data_ranges.size(), 1u) << row;
    EXPECT_EQ(f.data_ranges[0].start, sw.tbl) << row;
    EXPECT_EQ(f.data_ranges[0].end, sw.tbl + 6 * sw.entry_size) << row;
    EXPECT_EQ(f.auto_jump_table_bases.count(sw.tbl), 1u) << row;
  }
}

TEST(FinderJumpTables, ThumbRelativeSwitchNeedsTheExactSequence) {
  const uint32_t callee = kBase + 0x300;
  struct Case {
    const char* name;
    std::vector<uint16_t> extra;
    bool bounded;
  } cases[] = {
      {"a call between load and dispatch",
       {t::bl_hi(kBase + 0x208, callee), t::bl_lo(kBase + 0x208, callee)},
       true},
      {"another instruction before the shift", {t::nop}, true},
      {"no bound on the index", {}, false},
  };
  for (const Case& c : cases) {
    ThumbSwitch sw(c.extra, c.bounded);
    sw.img.thumb(callee, {t::bx(14)});
    FunctionFinder f(sw.img.data(), sw.img.size(), sw.img.base);
    f.discover_one(sw.e, CpuMode::Thumb, false);
    ASSERT_EQ(f.functions.size(), 1u) << c.name;
    EXPECT_TRUE(f.functions[0].blocks.empty()) << c.name;
    EXPECT_TRUE(f.data_ranges.empty()) << c.name;
    EXPECT_EQ(f.functions[0].end, sw.add_pc + 2) << c.name;
  }
}

// Returns through the exit code how many blocks and data ranges the walk
// made, so the switch can be tested in a fresh process.
[[noreturn]] void walk_switch_and_exit() {
  ThumbSwitch sw({});
  FunctionFinder f(sw.img.data(), sw.img.size(), sw.img.base);
  f.discover_one(sw.e, CpuMode::Thumb, false);
  std::exit(static_cast<int>(f.functions.at(0).blocks.size() + f.data_ranges.size()));
}

TEST(FinderJumpTablesDeathTest, OffSwitchCountsByPresence) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VELANTRIC_NO_JT", "0", 1);
        walk_switch_and_exit();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        unsetenv("VELANTRIC_NO_JT");
        walk_switch_and_exit();
      },
      testing::ExitedWithCode(6), "");
}

}  // namespace
