// The runtime side of the work-RAM templates on a fake machine: instance
// lookup (placement at any base, the cache and its re-verification, masked
// immediates, area and alignment rules, the longest template first), the
// instruction guards with their direct views, and the live ARM immediate.
// On a real machine: the code marks that spare an unwritten instance its
// comparisons, and every way of writing work RAM ending them.
#include "runtime/ram_templates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "debug/debug_commands.h"
#include "gba/gba_bus.h"
#include "gba/machine.h"
#include "link/device_state.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/bios_services.h"
#include "runtime/dispatch.h"
#include "runtime/memory_access.h"
#include "runtime/trace.h"
#include "session/memory_watch.h"

namespace {

// Work RAM of the fake machine, read by the code view below (EWRAM mirrors
// every 256 KiB, IWRAM every 32 KiB, as on the console; a read across the
// end of a block wraps to its start, as a read in the mirrors does).
std::vector<uint8_t> g_ewram(0x40000);
std::vector<uint8_t> g_iwram(0x8000);
int g_view_calls = 0;

const uint8_t* fake_view(uint32_t addr, uint32_t size) {
  ++g_view_calls;
  const uint32_t area = addr >> 24;
  if (area != 2 && area != 3) return nullptr;
  std::vector<uint8_t>& ram = area == 2 ? g_ewram : g_iwram;
  const uint32_t offset = addr & static_cast<uint32_t>(ram.size() - 1);
  if (offset + size <= ram.size()) return ram.data() + offset;
  static uint8_t wrapped[64];
  if (size > sizeof wrapped) return nullptr;
  for (uint32_t i = 0; i < size; ++i) wrapped[i] = ram[(offset + i) & (ram.size() - 1)];
  return wrapped;
}

// A second view with the same contents, standing for another bus.
const uint8_t* other_view(uint32_t addr, uint32_t size) {
  return fake_view(addr, size);
}

void ram_fn() {}

void put16(uint32_t addr, uint16_t v) {
  std::vector<uint8_t>& ram = (addr >> 24) == 2 ? g_ewram : g_iwram;
  const uint32_t o = addr & static_cast<uint32_t>(ram.size() - 1);
  ram[o] = static_cast<uint8_t>(v);
  ram[o + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint32_t addr, uint32_t v) {
  put16(addr, static_cast<uint16_t>(v));
  put16(addr + 2, static_cast<uint16_t>(v >> 16));
}

std::vector<uint8_t> le_bytes(const std::vector<uint32_t>& words, uint32_t width) {
  std::vector<uint8_t> out;
  for (const uint32_t w : words) {
    for (uint32_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

// A template table built the way the translator builds it.
struct Table {
  struct Piece {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> mask;
    bool thumb;
  };
  std::vector<Piece> pieces;
  std::vector<RuntimeNativeRamTemplate> rows;
  std::vector<RuntimeNativeRamEntry> index;
  bool rom_fns = false;  // the pieces also run from the cartridge

  uint32_t add(const std::vector<uint32_t>& code, bool thumb,
               const std::vector<bool>& masked = {}) {
    Piece p{le_bytes(code, thumb ? 2 : 4), {}, thumb};
    if (!masked.empty()) {
      p.mask.assign(p.bytes.size(), 0xFF);
      for (size_t i = 0; i < masked.size(); ++i) {
        if (masked[i]) {
          p.mask[4 * i] = 0x00;
          p.mask[4 * i + 1] = 0xF0;
        }
      }
    }
    pieces.push_back(p);
    return static_cast<uint32_t>(pieces.size() - 1);
  }

  void install() {
    rows.clear();
    index.clear();
    for (uint32_t t = 0; t < pieces.size(); ++t) {
      const Piece& p = pieces[t];
      rows.push_back({p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), p.thumb ? 1u : 0u,
                      ram_fn, rom_fns ? ram_fn : nullptr,
                      p.mask.empty() ? nullptr : p.mask.data()});
      const uint32_t step = p.thumb ? 2 : 4;
      for (uint32_t k = 0; k < p.bytes.size(); k += step) {
        uint32_t word = 0;
        for (uint32_t i = 0; i < step; ++i) {
          const uint8_t m = p.mask.empty() ? 0xFF : p.mask[k + i];
          word |= uint32_t{static_cast<uint8_t>(p.bytes[k + i] & m)} << (8 * i);
        }
        index.push_back({velantric::native_ram_key(word, p.thumb), t, k});
      }
    }
    std::sort(index.begin(), index.end(),
              [&](const RuntimeNativeRamEntry& a, const RuntimeNativeRamEntry& b) {
                if (a.key != b.key) return a.key < b.key;
                if (rows[a.template_index].size != rows[b.template_index].size) {
                  return rows[a.template_index].size > rows[b.template_index].size;
                }
                if (a.template_index != b.template_index) {
                  return a.template_index < b.template_index;
                }
                return a.offset < b.offset;
              });
    runtime_register_native_ram_templates(rows.data(), static_cast<uint32_t>(rows.size()),
                                          index.data(), static_cast<uint32_t>(index.size()));
  }

  // Copies template t's bytes to addr.
  void place(uint32_t t, uint32_t addr) const {
    const std::vector<uint8_t>& b = pieces[t].bytes;
    for (size_t i = 0; i < b.size(); ++i) {
      std::vector<uint8_t>& ram = (addr >> 24) == 2 ? g_ewram : g_iwram;
      ram[(addr + i) & (ram.size() - 1)] = b[i];
    }
  }
};

struct Hit {
  bool found = false;
  uint32_t template_index = 0;
  uint32_t offset = 0;
  uint32_t base = 0;
};

Hit lookup(uint32_t pc, bool thumb) {
  Hit h;
  uint32_t base = 0xDEADBEEF;
  const RuntimeNativeRamEntry* row = velantric::lookup_native_ram(pc, thumb, &base);
  if (row == nullptr) return h;
  return {true, row->template_index, row->offset, base};
}

// Thumb: movs r0,#1; adds r0,#2; lsls r1,r0,#3; bx lr
const std::vector<uint32_t> kThumbPiece = {0x2001, 0x3002, 0x00C1, 0x4770};
// ARM: mov r1,#5; add r0,r0,#0x40; eor r0,r0,r1; bx lr
const std::vector<uint32_t> kArmPiece = {0xE3A01005, 0xE2800040, 0xE0200001, 0xE12FFF1E};

class RamTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_view_ = g_runtime_ram_code_view;
    std::fill(g_ewram.begin(), g_ewram.end(), 0);
    std::fill(g_iwram.begin(), g_iwram.end(), 0);
    g_runtime_ram_code_view = fake_view;
    runtime_bind_native_ram_guard_views(nullptr, nullptr);
    g_runtime_trace_enabled = 0;
  }
  void TearDown() override {
    runtime_register_native_ram_templates(nullptr, 0, nullptr, 0);
    g_runtime_ram_code_view = nullptr;
    runtime_bind_native_ram_guard_views(nullptr, nullptr);
    g_runtime_ram_code_view = saved_view_;
    g_runtime_trace_enabled = 0;
    runtime_trace_reset();
  }
  RuntimeRamCodeView saved_view_ = nullptr;
};

TEST_F(RamTemplates, APieceIsFoundAtEveryPlacementWithItsOwnBase) {
  Table table;
  const uint32_t t = table.add(kThumbPiece, true);
  table.install();
  const uint32_t bases[] = {0x03000100, 0x03004002, 0x02010000};
  for (const uint32_t b : bases) table.place(t, b);
  for (const uint32_t b : bases) {
    for (uint32_t k = 0; k < 8; k += 2) {
      SCOPED_TRACE(testing::Message() << std::hex << "base 0x" << b << " offset " << k);
      const Hit h = lookup(b + k, true);
      ASSERT_TRUE(h.found);
      EXPECT_EQ(h.base, b);
      EXPECT_EQ(h.offset, k);
      // The cached instance answers the same the second time.
      const Hit again = lookup(b + k, true);
      EXPECT_TRUE(again.found && again.base == b && again.offset == k);
    }
  }
  // The wrong state, or an address between instances, finds nothing.
  EXPECT_FALSE(lookup(0x03000100, false).found);
  EXPECT_FALSE(lookup(0x03000108, true).found);
}

TEST_F(RamTemplates, DispatchEntersAnInstanceAtTheCanonicalLabel) {
  Table table;
  const uint32_t t = table.add(kThumbPiece, true);
  table.install();
  table.place(t, 0x03000200);
  table.place(t, 0x02000400);
  const uint32_t saved_cpsr = g_cpu.cpsr;
  g_cpu.cpsr = 0x1F | velantric::cpu::kFlagT;
  for (const uint32_t base : {0x03000200u, 0x02000400u}) {
    const DispatchEntry* e = velantric::dispatch_resolve(base + 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fn, &ram_fn);
    EXPECT_EQ(g_runtime_native_ram_base, base);
    EXPECT_EQ(g_runtime_resume_pc, 0x03000004u);
    e = velantric::dispatch_resolve(base);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(g_runtime_resume_pc, 0u);
  }
  g_runtime_resume_pc = 0;
  g_cpu.cpsr = saved_cpsr;
}

TEST_F(RamTemplates, ChangedCodeFailsTheCachedInstanceAndIsTraced) {
  Table table;
  const uint32_t longer = table.add(kThumbPiece, true);
  // The same first two instructions, then a different ending.
  const uint32_t shorter = table.add({0x2001, 0x3002, 0x4770}, true);
  table.install();
  const uint32_t base = 0x03001000;
  table.place(longer, base);

  // At equal first instructions the longest matching template wins.
  Hit h = lookup(base, true);
  ASSERT_TRUE(h.found);
  EXPECT_EQ(h.template_index, longer);

  // Overwriting the third instruction with the shorter piece's ending leaves
  // the shorter template as the only match.
  g_runtime_trace_enabled = 1;
  runtime_trace_reset();
  g_runtime_trace_enabled = 1;
  put16(base + 4, 0x4770);
  h = lookup(base, true);
  ASSERT_TRUE(h.found);
  EXPECT_EQ(h.template_index, shorter);
  EXPECT_EQ(h.base, base);
  RuntimeTraceEntry events[8];
  const uint32_t n = runtime_trace_copy_recent(events, 8);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(events[0].kind, static_cast<uint32_t>(RUNTIME_TRACE_CODE_MISMATCH));
  EXPECT_EQ(events[0].pc, base);
  EXPECT_EQ(events[0].target, base + 4);
  EXPECT_EQ(events[0].value, 0x70u);  // live byte
  EXPECT_EQ(events[0].aux, 0xC1u);    // expected byte

  // Breaking the first instruction leaves no template at all.
  put16(base, 0x2002);
  EXPECT_FALSE(lookup(base, true).found);
  EXPECT_FALSE(lookup(base + 2, true).found);
}

TEST_F(RamTemplates, MaskedImmediatesMatchAtTheStartAndAtTheInstruction) {
  Table table;
  const uint32_t t = table.add(kArmPiece, false, {true, true, false, false});
  table.install();
  const uint32_t base = 0x02002000;
  table.place(t, base);
  put32(base + 4, 0xE2800C03);  // add r0,r0,#0x300 instead of #0x40
  put32(base, 0xE3A010FF);      // mov r1,#0xFF instead of #5
  for (const uint32_t k : {0u, 4u, 8u}) {
    const Hit h = lookup(base + k, false);
    ASSERT_TRUE(h.found) << k;
    EXPECT_EQ(h.base, base);
    EXPECT_EQ(h.offset, k);
  }
  // The immediate read from the live instruction, rotated.
  EXPECT_EQ(runtime_native_arm_immediate(base + 4), 0x300u);
  EXPECT_EQ(runtime_native_arm_immediate(base), 0xFFu);
  // A change outside the immediate field is a different instruction.
  put32(base + 4, 0xE2810040);  // add r0,r1,#0x40
  EXPECT_FALSE(lookup(base + 4, false).found);
  EXPECT_FALSE(lookup(base, false).found);
}

// A longer instance, with every byte counted and with a masked immediate:
// one changed byte past the first eight fails it, and the trace names that
// byte.
TEST_F(RamTemplates, AChangedByteDeepInALongInstanceFailsItAndIsNamed) {
  const std::vector<uint32_t> code = {0xE3A01005, 0xE2800040, 0xE0811000,
                                      0xE2411001, 0xE1A02001, 0xE12FFF1E};
  for (const bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "every byte");
    Table table;
    const uint32_t t =
        masked ? table.add(code, false, {true, false, false, false, false, false})
               : table.add(code, false);
    table.install();
    const uint32_t base = masked ? 0x02003000 : 0x02004000;
    table.place(t, base);
    ASSERT_TRUE(lookup(base, false).found);
    g_runtime_trace_enabled = 1;
    runtime_trace_reset();
    g_runtime_trace_enabled = 1;
    put32(base + 16, 0xE1A02101);  // mov r2,r1,lsl #2 instead of mov r2,r1
    EXPECT_FALSE(lookup(base, false).found);
    RuntimeTraceEntry events[8];
    ASSERT_GE(runtime_trace_copy_recent(events, 8), 1u);
    EXPECT_EQ(events[0].kind, static_cast<uint32_t>(RUNTIME_TRACE_CODE_MISMATCH));
    EXPECT_EQ(events[0].target, base + 17);
    EXPECT_EQ(events[0].value, 0x21u);  // live byte
    EXPECT_EQ(events[0].aux, 0x20u);    // expected byte
    g_runtime_trace_enabled = 0;
    put32(base + 16, 0xE1A02001);
    EXPECT_TRUE(lookup(base, false).found);
  }
}

TEST_F(RamTemplates, InstancesStayInsideOneAreaAndAddressesMustBeAligned) {
  Table table;
  const uint32_t t = table.add(kArmPiece, false);
  table.install();
  // The piece's second word at the very start of EWRAM: its base would lie
  // below 0x02000000.
  put32(0x02000000, kArmPiece[1]);
  put32(0x02000004, kArmPiece[2]);
  put32(0x02000008, kArmPiece[3]);
  table.place(t, 0x03000010);
  struct Case {
    uint32_t pc;
    bool thumb;
    bool found;
  };
  const Case cases[] = {
      {0x02000000, false, false},  // base 0x01FFFFFC: another area
      {0x03000010, false, true},  {0x03000014, false, true},
      {0x03000012, false, false},  // not word aligned in ARM state
      {0x01000010, false, false},  // outside work RAM and the cartridge
      {0x0E000010, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup(c.pc, c.thumb).found, c.found) << std::hex << c.pc;
  }
  // The piece's first word in the last EWRAM mirror word before IWRAM, the
  // rest at IWRAM's start and (by the wrap) at EWRAM's: the live bytes at
  // 0x02FFFFFC match, but that instance would cross into another area.
  put32(0x0203FFFC, kArmPiece[0]);
  put32(0x02000000, kArmPiece[1]);
  put32(0x03000000, kArmPiece[1]);
  ASSERT_EQ(std::memcmp(fake_view(0x02FFFFFC, 16), table.pieces[t].bytes.data(), 16), 0);
  EXPECT_FALSE(lookup(0x03000000, false).found);
  // Without a code view nothing is found.
  g_runtime_ram_code_view = nullptr;
  EXPECT_FALSE(lookup(0x03000010, false).found);
}

// A cartridge address is an instance only of a template with a function for
// the cartridge; while no template has one, the lookup does not even read
// the code there.
TEST_F(RamTemplates, CartridgeInstancesNeedATemplateWithACartridgeFunction) {
  static std::vector<uint8_t> cartridge;
  cartridge = le_bytes(kArmPiece, 4);
  g_view_calls = 0;
  g_runtime_ram_code_view = [](uint32_t addr, uint32_t size) -> const uint8_t* {
    ++g_view_calls;
    if (addr < 0x08000100u || addr - 0x08000100u + size > cartridge.size()) return nullptr;
    return cartridge.data() + (addr - 0x08000100u);
  };
  for (const bool rom_fns : {false, true}) {
    Table table;
    table.rom_fns = rom_fns;
    table.add(kArmPiece, false);
    table.install();
    g_view_calls = 0;
    const Hit h = lookup(0x08000104, false);
    EXPECT_EQ(h.found, rom_fns);
    if (rom_fns) {
      EXPECT_EQ(h.base, 0x08000100u);
      EXPECT_EQ(h.offset, 4u);
    } else {
      EXPECT_EQ(g_view_calls, 0);
    }
  }
}

TEST_F(RamTemplates, GuardsCompareHalfwordsAndWords) {
  put32(0x03000040, 0xE2800040);
  struct Case {
    uint32_t addr, expected, size, mask;
    int result;
  };
  const Case cases[] = {
      {0x03000040, 0xE2800040, 4, 0xFFFFFFFF, 1}, {0x03000040, 0xE2800041, 4, 0xFFFFFFFF, 0},
      {0x03000040, 0x0040, 2, 0xFFFFFFFF, 1},     {0x03000042, 0xE280, 2, 0xFFFFFFFF, 1},
      {0x03000040, 0x10040, 2, 0xFFFFFFFF, 0},  // above a halfword
      {0x03000040, 0x40, 1, 0xFFFFFFFF, 0},       {0x03000040, 0x800040, 3, 0xFFFFFFFF, 0},
      {0x03000040, 0xE2800C03, 4, 0xFFFFF000, 1}, {0x03000040, 0xE2810040, 4, 0xFFFFF000, 0},
  };
  for (const bool direct : {false, true}) {
    if (direct) runtime_bind_native_ram_guard_views(g_ewram.data(), g_iwram.data());
    for (const Case& c : cases) {
      EXPECT_EQ(runtime_native_ram_instruction_matches_masked(c.addr, c.expected, c.size, c.mask),
                c.result)
          << std::hex << c.addr << " " << c.expected << " size " << c.size << " direct " << direct;
    }
  }
  EXPECT_EQ(runtime_native_ram_instruction_matches(0x03000040, 0xE2800040, 4), 1);
  g_runtime_ram_code_view = nullptr;
  EXPECT_EQ(runtime_native_ram_instruction_matches(0x03000040, 0xE2800040, 4), 0);
}

TEST_F(RamTemplates, GuardsReadDirectlyOnlyInsideTheBlockAndForTheirBus) {
  // The direct views hold different bytes than the code view, so the result
  // tells which one a guard read.
  std::vector<uint8_t> ewram_direct(0x40000, 0xAA);
  std::vector<uint8_t> iwram_direct(0x8000, 0xBB);
  runtime_bind_native_ram_guard_views(ewram_direct.data(), iwram_direct.data());
  g_view_calls = 0;
  EXPECT_EQ(runtime_native_ram_instruction_matches(0x02000100, 0xAAAAAAAA, 4), 1);
  EXPECT_EQ(runtime_native_ram_instruction_matches(0x0203FFFC, 0xAAAAAAAA, 4), 1);
  EXPECT_EQ(runtime_native_ram_instruction_matches(0x03007FFE, 0xBBBB, 2), 1);
  EXPECT_EQ(g_view_calls, 0);
  // Starting in the last three bytes of EWRAM: through the code view.
  EXPECT_EQ(runtime_native_ram_instruction_matches(0x0203FFFE, 0xAAAAAAAA, 4), 0);
  EXPECT_EQ(g_view_calls, 1);
  // After the bus changed, the views no longer belong to the installed code view.
  g_runtime_ram_code_view = other_view;
  EXPECT_EQ(runtime_native_ram_instruction_matches(0x02000100, 0, 4), 1);
  EXPECT_EQ(g_view_calls, 2);
}

// Templates on a real machine made active, so that its code marks are
// bound: old is the piece placed first, new_code the same piece with its
// second instruction changed, as a game loading other code there leaves it.
class MarkedRamTemplates : public ::testing::Test {
 protected:
  // add r0,r0,#0x4000: only the second byte differs from the piece's.
  static constexpr uint32_t kNewSecond = 0xE2800C40;
  gba::Machine machine;
  gba::GbaBus& bus = machine.bus();
  Table table;
  uint32_t old_piece = 0;
  uint32_t new_piece = 0;

  void SetUp() override {
    velantric::set_active_machine(&machine);
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = velantric::cpu::kModeSupervisor;
    g_cpu.R[15] = 0x08000100;
    old_piece = table.add(kArmPiece, false);
    new_piece = table.add({kArmPiece[0], kNewSecond, kArmPiece[2], kArmPiece[3]}, false);
    table.install();
  }
  void TearDown() override {
    runtime_register_native_ram_templates(nullptr, 0, nullptr, 0);
    velantric::set_active_machine(nullptr);
  }

  void place_piece(uint32_t base) {
    for (uint32_t k = 0; k < 4; ++k) bus_write_u32(base + 4 * k, kArmPiece[k]);
  }
  // Lookup at pc with the proof it hands out.
  Hit proven_lookup(uint32_t pc, uint64_t* proof) {
    uint32_t base = 0;
    const RuntimeNativeRamEntry* row = velantric::lookup_native_ram(pc, false, &base, proof);
    if (row == nullptr) return {};
    return {true, row->template_index, row->offset, base};
  }
};

TEST_F(MarkedRamTemplates, AnUnwrittenInstanceIsNotComparedAgain) {
  const uint32_t base = 0x03000400;
  place_piece(base);
  uint64_t proof = 0;
  ASSERT_TRUE(proven_lookup(base, &proof).found);
  ASSERT_NE(proof, 0u);
  // Stores outside the instance's blocks keep the proof and the cached
  // instance; the guards then take an unwritten instance's word on trust.
  bus_write_u32(base + 0x100, 0x12345678);
  bus_write_u32(0x02000400, 0x12345678);
  EXPECT_EQ(runtime_native_ram_instruction_holds(proof, base + 4, 0xDEADBEEF, 4), 1);
  // Bytes changed behind the bus's back, which nobody may do, show that a
  // hit no longer compares them; telling the bus ends that.
  bus.iwram[0x404] ^= 0xFF;
  uint64_t again = 0;
  EXPECT_TRUE(proven_lookup(base, &again).found);
  EXPECT_EQ(again, proof);
  bus.work_ram_replaced();
  EXPECT_FALSE(proven_lookup(base, &again).found);
  EXPECT_EQ(runtime_native_ram_instruction_holds(proof, base + 4, kArmPiece[1], 4), 0);
  bus.iwram[0x404] ^= 0xFF;
  ASSERT_TRUE(proven_lookup(base, &proof).found);
  // Another machine made active is compared afresh, and so is this one
  // when it is back: its RAM holds other bytes.
  gba::Machine other;
  velantric::set_active_machine(&other);
  EXPECT_EQ(runtime_native_ram_instruction_holds(proof, base + 4, kArmPiece[1], 4), 0);
  EXPECT_FALSE(proven_lookup(base, &again).found);
  velantric::set_active_machine(&machine);
  EXPECT_TRUE(proven_lookup(base, &again).found);
  // A bus made anew in the same place, with RAM of zeros, is not the one
  // whose code was found there.
  std::optional<gba::GbaBus> remade;
  for (const bool first : {true, false}) {
    velantric::set_active_machine(nullptr);
    remade.emplace();
    velantric::set_active_bus(&*remade);
    if (first) {
      place_piece(base);
      ASSERT_TRUE(proven_lookup(base, &again).found);
    } else {
      EXPECT_FALSE(proven_lookup(base, &again).found);
    }
  }
  velantric::set_active_machine(&machine);
}

// Each writer of work RAM replaces the piece's second instruction in an
// instance already found: the next lookup finds the new piece, and the
// guards of a template entered before the write compare again and fail.
TEST_F(MarkedRamTemplates, EveryWayOfWritingWorkRamEndsTheProof) {
  using Write = std::function<void(gba::GbaBus&, uint32_t address, uint32_t word)>;
  // The state loads put back bytes the bus was not told of: the word is
  // stored behind its back, the state saved with it and loaded.
  const auto with_word_in_state = [](gba::GbaBus& b, uint32_t address, uint32_t word,
                                     const std::function<void()>& load) {
    uint8_t* at =
        (address >> 24) == 0x02 ? &b.ewram[address & 0x3FFFF] : &b.iwram[address & 0x7FFF];
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
    load();
  };
  const uint32_t source = 0x02030000;  // staging bytes, in other blocks
  const struct {
    const char* what;
    Write write;
  } writers[] = {
      {"word store", [](gba::GbaBus&, uint32_t a, uint32_t w) { bus_write_u32(a, w); }},
      {"halfword stores",
       [](gba::GbaBus&, uint32_t a, uint32_t w) {
         bus_write_u16(a, w & 0xFFFF);
         bus_write_u16(a + 2, w >> 16);
       }},
      {"one byte store", [](gba::GbaBus&, uint32_t a, uint32_t w) { bus_write_u8(a + 1, w >> 8); }},
      {"the bus's own store (interpreter, DMA units)",
       [](gba::GbaBus& b, uint32_t a, uint32_t w) { b.write32(a, w); }},
      {"the bus through a mirror",
       [](gba::GbaBus& b, uint32_t a, uint32_t w) { b.write16(a + 0x00040000, w & 0xFFFF); }},
      {"immediate DMA",
       [&](gba::GbaBus& b, uint32_t a, uint32_t w) {
         bus_write_u32(source, w);
         // Started by the write itself, without the start latency the
         // cycle clock gives it.
         b.io.clocked = false;
         b.write32(0x040000D4, source);
         b.write32(0x040000D8, a);
         b.write16(0x040000DC, 1);
         b.write16(0x040000DE, 0x8000 | 0x0400);  // enabled, words, at once
         b.io.clocked = true;
       }},
      {"block copy between work RAMs",
       [&](gba::GbaBus& b, uint32_t a, uint32_t w) {
         bus_write_u32(source, w);
         ASSERT_TRUE(b.dma_copy_ram(source, a, 4));
       }},
      {"CpuSet",
       [&](gba::GbaBus&, uint32_t a, uint32_t w) {
         bus_write_u32(source, w);
         g_cpu.R[0] = source, g_cpu.R[1] = a, g_cpu.R[2] = 1 | (1u << 26);
         ASSERT_EQ(velantric::bios_hle_dispatch(0x0B), 1);
       }},
      {"CpuFastSet",
       [&](gba::GbaBus&, uint32_t a, uint32_t w) {
         bus_write_u32(source, w);
         g_cpu.R[0] = source, g_cpu.R[1] = a, g_cpu.R[2] = 1;
         ASSERT_EQ(velantric::bios_hle_dispatch(0x0C), 1);
       }},
      {"LZ77 decompression",
       [&](gba::GbaBus&, uint32_t a, uint32_t w) {
         // Four literal bytes.
         const uint8_t packed[] = {0x10, 4, 0, 0, 0x00, static_cast<uint8_t>(w),
                                   static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                                   static_cast<uint8_t>(w >> 24)};
         for (uint32_t i = 0; i < sizeof packed; ++i) bus_write_u8(source + i, packed[i]);
         g_cpu.R[0] = source, g_cpu.R[1] = a;
         ASSERT_EQ(velantric::bios_hle_dispatch(0x11), 1);
       }},
      {"state load",
       [&](gba::GbaBus& b, uint32_t a, uint32_t w) {
         with_word_in_state(b, a, w, [&] {
           velantric::debug::SnapshotWriter saved;
           b.serialize(saved);
           velantric::debug::SnapshotReader r(saved.buffer);
           ASSERT_TRUE(b.deserialize(r));
         });
       }},
      {"link device state load",
       [&](gba::GbaBus& b, uint32_t a, uint32_t w) {
         // Link consoles run on an emulated clock.
         b.rtc.set_emulated_clock(0, 0);
         with_word_in_state(b, a, w, [&] {
           const std::vector<uint8_t> blob = gba::save_device_state(b, machine.ppu());
           ASSERT_TRUE(gba::load_device_state(b, machine.ppu(), blob));
         });
       }},
      {"debugger memory write",
       [&](gba::GbaBus& b, uint32_t a, uint32_t w) {
         velantric::debug::TcpDebugServer::Context ctx;
         ctx.bus = &b;
         ctx.ppu = &machine.ppu();
         char command[96];
         std::snprintf(command, sizeof command,
                       R"({"cmd":"write_mem","addr":"0x%08X","hex":"%02x%02x%02x%02x"})", a,
                       w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF, w >> 24);
         std::string reply;
         bool quit = false;
         velantric::debug::dispatch_command(ctx, command, reply, quit);
         ASSERT_EQ(reply.rfind(R"({"ok":true)", 0), 0u) << reply;
       }},
      {"cheat",
       [](gba::GbaBus& b, uint32_t a, uint32_t w) {
         char text[32];
         std::snprintf(text, sizeof text, "%08X:32:%08X", a, w);
         velantric::apply_cheats(velantric::parse_cheats(text, b));
       }},
  };
  // An instance in one block, across two (written in either), at the end of EWRAM.
  for (const uint32_t base : {0x03000400u, 0x03000438u, 0x0300043Cu, 0x0203FFF0u}) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(testing::Message() << writer.what << std::hex << " at 0x" << base);
      place_piece(base);
      uint64_t proof = 0;
      Hit h = proven_lookup(base, &proof);
      ASSERT_TRUE(h.found);
      ASSERT_EQ(h.template_index, old_piece);
      ASSERT_EQ(proven_lookup(base + 8, &proof).template_index, old_piece);
      ASSERT_NE(proof, 0u);
      writer.write(bus, base + 4, kNewSecond);
      ASSERT_EQ(bus_read_u32(base + 4), kNewSecond);
      EXPECT_EQ(runtime_native_ram_instruction_holds(proof, base + 4, kArmPiece[1], 4), 0);
      h = proven_lookup(base + 8, &proof);
      EXPECT_TRUE(h.found && h.template_index == new_piece && h.base == base);
      h = proven_lookup(base, &proof);
      EXPECT_TRUE(h.found && h.template_index == new_piece && h.base == base);
    }
  }
}

TEST_F(RamTemplates, LiveImmediateRotatesTheEightBitValue) {
  struct Case {
    uint32_t word, value;
  };
  const Case cases[] = {
      {0xE3A000FF, 0xFF},       {0xE2800C03, 0x300}, {0xE3A004FF, 0xFF000000},
      {0xE3A0010F, 0xC0000003}, {0xE3A00F01, 0x4},
  };
  for (const Case& c : cases) {
    put32(0x03000080, c.word);
    EXPECT_EQ(runtime_native_arm_immediate(0x03000080), c.value) << std::hex << c.word;
  }
}

TEST_F(RamTemplates, LiveImmediateWithoutReadableCodeEndsTheProgram) {
  EXPECT_DEATH(runtime_native_arm_immediate(0x05000000), "native immediate view");
}

}  // namespace
