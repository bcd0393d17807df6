// Which instructions a slice may run ahead of the other machines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/gba_bus.h"
#include "runtime/arm_cpu.h"
#include "runtime/session_timing.h"

namespace {

// The tests put a single instruction in front of the slice check and compare its verdict with a
// table. The first varies the instruction and its base register at a fixed, valid program counter;
// the second keeps a harmless instruction and varies the program counter. Nothing is executed: the
// check only gets a bus and a processor state.
struct Case {
  const char* what;
  bool thumb;
  uint32_t opcode;
  uint32_t base;  // value of the base register (r0 or sp)
  bool safe;
};

TEST(SliceSafe, MemoryThatOnlyThisMachineSeesIsSafe) {
  // What counts is the address accessed, not the base: 0x02000000 with offset -4 falls just below
  // EWRAM and is refused. The stmfd with base 0x04000010 stores four words from 0x04000000 up, so
  // it touches I/O.
  const Case cases[] = {
      {"mov", false, 0xE3A00001, 0, true},
      {"ldr ewram", false, 0xE5901000, 0x02000000, true},
      {"ldr iwram top", false, 0xE5901000, 0x03007FFC, true},
      {"ldr below ewram", false, 0xE5101004, 0x02000000, false},  // ldr r1, [r0, #-4]
      {"ldr serial io", false, 0xE5901000, 0x04000120, false},
      {"str palette", false, 0xE5801000, 0x05000000, true},
      {"str oam end", false, 0xE5801000, 0x07FFFFFC, true},
      {"ldr rom", false, 0xE5901000, 0x08000100, true},
      {"ldr rom header", false, 0xE5901000, 0x080000C4, false},
      {"ldr rom top mirror", false, 0xE5901000, 0x0A000000, false},
      {"str rom", false, 0xE5801000, 0x08000100, false},
      {"ldr save memory", false, 0xE5901000, 0x0E000000, false},
      {"stmfd iwram", false, 0xE92D000F, 0x03007F00, true},
      {"stmfd into io", false, 0xE92D000F, 0x04000010, false},
      {"swp ewram", false, 0xE1001092, 0x02000000, true},
      {"swp io", false, 0xE1001092, 0x04000000, false},
      {"thumb ldr pc-relative", true, 0x4801, 0, true},
      {"thumb ldrh vcount", true, 0x8801, 0x04000006, false},
      {"thumb ldrh iwram", true, 0x8801, 0x03000000, true},
      {"thumb push iwram", true, 0xB501, 0x03007F00, true},
      {"thumb push io", true, 0xB501, 0x04000100, false},
      {"thumb add", true, 0x1C40, 0, true},
  };
  gba::GbaBus bus;
  std::vector<uint8_t> rom(0x400, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This address is aligned for both states and inside the image, so the verdict rests on the
    // instruction alone. The Thumb literal load 0x4801 reads from 0x08000208, which is ROM too.
    const uint32_t pc = 0x08000200;
    std::memcpy(&rom[pc - 0x08000000], &c.opcode, c.thumb ? 2 : 4);
    bus.set_rom(rom.data(), rom.size());
    ArmCpuState cpu{};
    cpu.cpsr = 0x1F | (c.thumb ? velantric::cpu::kFlagT : 0);
    // Some opcodes use r0 as base and others sp, so both get the value.
    cpu.R[0] = c.base;
    cpu.R[13] = c.base;
    cpu.R[15] = pc;
    EXPECT_EQ(velantric::multiplayer_slice_safe(bus, cpu), c.safe);
  }
}

TEST(SliceSafe, PcOutsideCodeMemoryOrMisalignedIsUnsafe) {
  gba::GbaBus bus;
  std::vector<uint8_t> rom(0x400, 0);  // andeq r0, r0, r0: safe wherever it is fetched
  bus.set_rom(rom.data(), rom.size());
  struct PcCase {
    uint32_t pc;
    bool thumb;
    bool safe;
  };
  // ARM needs 4-byte alignment and Thumb 2-byte, so 0x08000002 passes only in Thumb state. Video
  // memory and I/O are refused as places to run from, and 0x08000400 is the first address past the
  // 0x400-byte image.
  for (const PcCase c : {PcCase{0x08000000, false, true}, PcCase{0x08000002, false, false},
                         PcCase{0x08000002, true, true}, PcCase{0x08000001, true, false},
                         PcCase{0x02000000, false, true}, PcCase{0x03000000, true, true},
                         PcCase{0x06000000, false, false}, PcCase{0x04000000, false, false},
                         PcCase{0x08000400, false, false}}) {
    SCOPED_TRACE(c.pc);
    ArmCpuState cpu{};
    cpu.cpsr = 0x1F | (c.thumb ? velantric::cpu::kFlagT : 0);
    cpu.R[15] = c.pc;
    EXPECT_EQ(velantric::multiplayer_slice_safe(bus, cpu), c.safe);
  }
}

}  // namespace
