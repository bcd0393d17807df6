// Halfword and word accesses to the cartridge save memory. The save bus is
// 8 bits wide and sees the whole address: a store leaves there the byte of
// the value its address names, a load returns the addressed byte on every
// lane. Every CPU path is checked: the runtime's memory helpers (which
// translated code calls with the unaligned address), the interpreter on the
// machine's bus, and the interpreter through the helpers as the interpreted
// run mode drives it. Ordinary memories keep getting aligned accesses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "armv4t/arm_codegen.h"
#include "armv4t/decoder.h"
#include "armv4t/interpreter.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/machine.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"

namespace {

enum class Path { kHelpers, kInterpreterOnBus, kInterpreterThroughHelpers };

const char* path_name(Path p) {
  switch (p) {
    case Path::kHelpers: return "helpers";
    case Path::kInterpreterOnBus: return "interpreter on the machine bus";
    case Path::kInterpreterThroughHelpers: return "interpreter through the helpers";
  }
  return "?";
}

constexpr Path kPaths[] = {Path::kHelpers, Path::kInterpreterOnBus,
                           Path::kInterpreterThroughHelpers};

// ARM encodings with the address in r0 and the data in r1 (stores) or r2
// (loads): STRB/STRH/STR r1, [r0] and LDRB/LDRH/LDR r2, [r0].
uint32_t store_opcode(uint32_t width) {
  return width == 1 ? 0xE5C01000u : (width == 2 ? 0xE1C010B0u : 0xE5801000u);
}
uint32_t load_opcode(uint32_t width) {
  return width == 1 ? 0xE5D02000u : (width == 2 ? 0xE1D020B0u : 0xE5902000u);
}

class SaveLanes : public ::testing::Test {
 protected:
  gba::Machine machine;
  gba::GbaBus* const bus = &machine.bus();

  void SetUp() override {
    velantric::set_active_machine(&machine);
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = velantric::cpu::kModeSystem;
    g_cpu.R[15] = 0x08000100;
  }
  void TearDown() override {
    velantric::set_active_machine(nullptr);
  }

  // Runs one ARM instruction at 0x08000100 with r0 = address, r1 = value;
  // returns r2.
  uint32_t run(Path path, uint32_t opcode, uint32_t address, uint32_t value) {
    armv4t::CPUState s{};
    s.cpsr = velantric::cpu::kModeSystem;
    s.R[0] = address;
    s.R[1] = value;
    s.R[15] = 0x08000100;
    const armv4t::Instr in = armv4t::ArmDecoder::decode(opcode, 0x08000100);
    if (path == Path::kInterpreterOnBus) {
      armv4t::Interpreter::step(s, *bus, in, nullptr);
    } else {
      velantric::ForceInterpBus through(bus);
      armv4t::Interpreter::step(s, through, in, nullptr);
    }
    return s.R[2];
  }

  void store(Path path, uint32_t width, uint32_t address, uint32_t value) {
    if (path != Path::kHelpers) {
      run(path, store_opcode(width), address, value);
    } else if (width == 1) {
      bus_write_u8(address, value & 0xFF);
    } else if (width == 2) {
      bus_write_u16(address, value & 0xFFFF);
    } else {
      bus_write_u32(address, value);
    }
  }

  uint32_t load(Path path, uint32_t width, uint32_t address) {
    if (path != Path::kHelpers) return run(path, load_opcode(width), address, 0);
    if (width == 1) return bus_read_u8(address);
    if (width == 2) return bus_read_u16(address);
    return bus_read_u32(address);
  }

  std::vector<uint8_t> save_bytes(uint32_t offset, size_t n) const {
    const std::vector<uint8_t>& memory = bus->save.sram_enabled ? bus->save.sram : bus->save.flash;
    return {memory.begin() + offset, memory.begin() + offset + n};
  }
};

TEST_F(SaveLanes, StoresLeaveTheByteTheAddressNames) {
  // The value 0x44332211 stored at 0x0E000100 + offset; the eight bytes
  // from 0x0E000100 afterwards (the save memory starts erased).
  struct Case {
    uint32_t width, offset;
    std::vector<uint8_t> after;
  };
  const Case cases[] = {
      {1, 0, {0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1, 1, {0xFF, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1, 3, {0xFF, 0xFF, 0xFF, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}},
      // A halfword is repeated on both halves of the data bus.
      {2, 0, {0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {2, 1, {0xFF, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {2, 2, {0xFF, 0xFF, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {2, 3, {0xFF, 0xFF, 0xFF, 0x22, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4, 0, {0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4, 1, {0xFF, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4, 2, {0xFF, 0xFF, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4, 3, {0xFF, 0xFF, 0xFF, 0x44, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4, 5, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x22, 0xFF, 0xFF}},
  };
  for (const char* chip : {"sram", "flash"}) {
    for (Path path : kPaths) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << chip << ", " << path_name(path) << ", width "
                                          << c.width << " at offset " << c.offset);
        bus->save = gba::GbaSave{};
        if (std::string(chip) == "sram") {
          bus->save.configure_sram(0x8000);
          store(path, c.width, 0x0E000100 + c.offset, 0x44332211);
        } else {
          // Flash takes one byte per program command (0xA0).
          bus->save.configure_flash(0x10000);
          bus_write_u8(0x0E005555, 0xAA);
          bus_write_u8(0x0E002AAA, 0x55);
          bus_write_u8(0x0E005555, 0xA0);
          store(path, c.width, 0x0E000100 + c.offset, 0x44332211);
        }
        EXPECT_EQ(save_bytes(0x100, 8), c.after);
      }
    }
  }
}

TEST_F(SaveLanes, LoadsRepeatTheAddressedByte) {
  bus->save.configure_sram(0x8000);
  for (uint32_t i = 0; i < 8; ++i) bus_write_u8(0x0E000200 + i, 0xA0 + i);
  struct Case {
    uint32_t width, offset;
    uint32_t helper;  // what the bus returns
    uint32_t cpu;     // what the load leaves in the register (after its rotation)
  };
  const Case cases[] = {
      {1, 3, 0xA3, 0xA3},
      {2, 0, 0xA0A0, 0xA0A0},
      {2, 1, 0xA1A1, 0xA10000A1},  // LDRH at an odd address rotates by a byte
      {2, 6, 0xA6A6, 0xA6A6},
      {4, 0, 0xA0A0A0A0, 0xA0A0A0A0},
      {4, 1, 0xA1A1A1A1, 0xA1A1A1A1},
      {4, 2, 0xA2A2A2A2, 0xA2A2A2A2},
      {4, 7, 0xA7A7A7A7, 0xA7A7A7A7},
  };
  for (Path path : kPaths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << path_name(path) << ", width " << c.width << " at offset " << c.offset);
      EXPECT_EQ(load(path, c.width, 0x0E000200 + c.offset),
                path == Path::kHelpers ? c.helper : c.cpu);
    }
  }
  // Flash answers the same way, in ID mode too.
  bus->save = gba::GbaSave{};
  bus->save.configure_flash(0x20000);
  bus_write_u8(0x0E005555, 0xAA);
  bus_write_u8(0x0E002AAA, 0x55);
  bus_write_u8(0x0E005555, 0x90);
  for (Path path : kPaths) {
    SCOPED_TRACE(path_name(path));
    EXPECT_EQ(load(path, 2, 0x0E000001) & 0xFF, bus->save.flash_device);
    EXPECT_EQ(load(path, 4, 0x0E000000), bus->save.flash_maker * 0x01010101u);
  }
}

TEST_F(SaveLanes, FlashCommandsSentByHalfwordsAndWords) {
  // Command and data bytes sent with STRH/STR reach the chip as the byte
  // lane their address names; a sequence is (width, address, value).
  struct Store {
    uint32_t width, address, value;
  };
  struct Case {
    const char* what;
    std::vector<Store> stores;
    uint32_t check;  // offset whose byte is compared
    uint8_t expected;
  };
  const Case cases[] = {
      {"halfword commands, halfword data at an odd address",
       {{2, 0x0E005555, 0xAAAA},
        {2, 0x0E002AAA, 0x5555},
        {2, 0x0E005555, 0xA0A0},
        {2, 0x0E000123, 0x5A3C}},
       0x123,
       0x5A},
      {"word commands, word data in the third lane",
       {{4, 0x0E005555, 0xAAAAAAAA},
        {4, 0x0E002AAA, 0x55555555},
        {4, 0x0E005555, 0xA0A0A0A0},
        {4, 0x0E000302, 0x44332211}},
       0x302,
       0x33},
      // 0x00AA at the odd command address puts 0x00 on the bus: no unlock,
      // so the data store programs nothing.
      {"a command whose addressed lane is not the command byte",
       {{2, 0x0E005555, 0x00AA},
        {2, 0x0E002AAA, 0x5555},
        {2, 0x0E005555, 0xA0A0},
        {2, 0x0E000124, 0x0077}},
       0x124,
       0xFF},
      {"bank switch by halfwords, then a program in bank 1",
       {{2, 0x0E005555, 0xAAAA},
        {2, 0x0E002AAA, 0x5555},
        {2, 0x0E005555, 0xB0B0},
        {2, 0x0E000000, 0x0101},
        {2, 0x0E005555, 0xAAAA},
        {2, 0x0E002AAA, 0x5555},
        {2, 0x0E005555, 0xA0A0},
        {2, 0x0E000011, 0x9900}},
       0x10011,
       0x99},
  };
  for (Path path : kPaths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << path_name(path) << ": " << c.what);
      bus->save = gba::GbaSave{};
      bus->save.configure_flash(0x20000);
      for (const Store& s : c.stores) store(path, s.width, s.address, s.value);
      EXPECT_EQ(bus->save.flash[c.check], c.expected);
    }
  }
}

TEST_F(SaveLanes, OtherMemoriesTakeAlignedAccesses) {
  // Halfword and word accesses elsewhere go to the aligned address whatever
  // low bits the CPU's address carries.
  for (Path path : kPaths) {
    SCOPED_TRACE(path_name(path));
    std::memset(bus->ewram, 0, 16);
    std::memset(bus->iwram, 0, 16);
    store(path, 2, 0x02000003, 0xBBAA);
    store(path, 4, 0x03000006, 0x44332211);
    EXPECT_EQ(std::vector<uint8_t>(bus->ewram, bus->ewram + 4),
              (std::vector<uint8_t>{0x00, 0x00, 0xAA, 0xBB}));
    EXPECT_EQ(std::vector<uint8_t>(bus->iwram + 4, bus->iwram + 8),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(bus->iwram[8], 0x00);
    // Loads: the helpers return the aligned word or halfword, the CPU
    // rotates it by the low address bits.
    const uint32_t word = load(path, 4, 0x03000005);
    EXPECT_EQ(word, path == Path::kHelpers ? 0x44332211u : 0x11443322u);
    const uint32_t half = load(path, 2, 0x02000003);
    EXPECT_EQ(half, path == Path::kHelpers ? 0xBBAAu : 0xAA0000BBu);
  }
}

// Translated code hands the helpers the CPU's address as it is: masking it
// there would send a halfword or word access to the wrong save byte.
TEST(SaveLanesTranslated, MemoryCallsPassTheUnalignedAddress) {
  struct Case {
    uint32_t opcode;
    const char* call;
  };
  const Case cases[] = {
      {0xE1C010B0u, "bus_write_u16(_ea_08000100, "},  // STRH r1, [r0]
      {0xE5801000u, "bus_write_u32(_ea_08000100, "},  // STR r1, [r0]
      {0xE1D020B0u, "bus_read_u16(_ea_08000100)"},    // LDRH r2, [r0]
      {0xE5902000u, "bus_read_u32(_ea_08000100)"},    // LDR r2, [r0]
      {0xE1002091u, "bus_write_u32(_a_08000100, "},   // SWP r2, r1, [r0]
      {0xE1002091u, "bus_read_u32(_a_08000100)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    bool ends = false;
    const std::string text = armv4t::ArmCodegen::emit_instr(
        armv4t::ArmDecoder::decode(c.opcode, 0x08000100), armv4t::CodegenCtx{}, &ends);
    EXPECT_NE(text.find(c.call), std::string::npos) << text;
  }
}

}  // namespace
