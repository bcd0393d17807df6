// Public CPU test cartridges run on the interpreter over a bare memory map
// (no devices, no BIOS): the programs only need memory, and report their
// verdict in registers or in work RAM.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter.h"
#include "guest_paths.h"
#include "kit_record.h"

namespace {

// The GBA memory regions with their mirrors, one access cycle everywhere.
// Reads of DISPSTAT and VCOUNT change them so that programs waiting for the
// vertical blank or a scanline move on.
class MapBus final : public armv4t::Bus {
 public:
  explicit MapBus(std::vector<uint8_t> rom, std::vector<uint8_t> bios = {})
      : rom_(std::move(rom)), bios_(std::move(bios)) {}

  std::vector<uint8_t> ewram = std::vector<uint8_t>(256 * 1024);

  uint8_t read8(uint32_t a) override {
    uint8_t* p = locate(a);
    return p ? *p : 0;
  }
  uint16_t read16(uint32_t a) override {
    return static_cast<uint16_t>(read8(a) | (read8(a + 1) << 8));
  }
  uint32_t read32(uint32_t a) override {
    return read16(a) | (static_cast<uint32_t>(read16(a + 2)) << 16);
  }
  void write8(uint32_t a, uint8_t v) override {
    if ((a >> 24) == 0x08 || (a >> 24) == 0x09 || (a >> 24) == 0x00) return;  // ROM, BIOS
    if (uint8_t* p = locate(a)) *p = v;
  }
  void write16(uint32_t a, uint16_t v) override {
    write8(a, static_cast<uint8_t>(v));
    write8(a + 1, static_cast<uint8_t>(v >> 8));
  }
  void write32(uint32_t a, uint32_t v) override {
    write16(a, static_cast<uint16_t>(v));
    write16(a + 2, static_cast<uint16_t>(v >> 16));
  }
  uint32_t access_cycles(uint32_t, uint32_t, bool) const override { return 1; }
  uint32_t code_wait(uint32_t, bool, bool) const override { return 0; }
  int32_t prefetch_stall(int32_t cycles, uint32_t, bool) override { return cycles; }

 private:
  uint8_t* locate(uint32_t a) {
    switch (a >> 24) {
      case 0x00: return a < bios_.size() ? &bios_[a] : nullptr;
      case 0x02: return &ewram[a & 0x3FFFF];
      case 0x03: return &iwram_[a & 0x7FFF];
      case 0x04: {
        const uint32_t off = a & 0x3FF;
        if ((a & 0x00FFFFFF) >= 0x400) return nullptr;
        if (off == 4) io_[4] ^= 1;  // DISPSTAT: the vertical blank flag flips on every read
        if (off == 6) io_[6] = static_cast<uint8_t>((io_[6] + 1) % 228);
        if (off == 0x130 || off == 0x131) {  // KEYINPUT: nothing pressed
          key_[off & 1] = off == 0x130 ? 0xFF : 0x03;
          return &key_[off & 1];
        }
        return &io_[off];
      }
      case 0x05: return &palette_[a & 0x3FF];
      case 0x06: {
        uint32_t off = a & 0x1FFFF;
        if (off >= 0x18000) off -= 0x8000;
        return &vram_[off];
      }
      case 0x07: return &oam_[a & 0x3FF];
      case 0x08:
      case 0x09: {
        const uint32_t off = a & 0x01FFFFFF;
        return off < rom_.size() ? &rom_[off] : nullptr;
      }
      default: return nullptr;
    }
  }

  std::vector<uint8_t> rom_;
  std::vector<uint8_t> bios_;
  std::vector<uint8_t> iwram_ = std::vector<uint8_t>(32 * 1024);
  std::vector<uint8_t> io_ = std::vector<uint8_t>(1024);
  std::vector<uint8_t> palette_ = std::vector<uint8_t>(1024);
  std::vector<uint8_t> vram_ = std::vector<uint8_t>(96 * 1024);
  std::vector<uint8_t> oam_ = std::vector<uint8_t>(1024);
  uint8_t key_[2] = {};
};

std::vector<uint8_t> load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

enum class Stop { kIdleLoop, kSwi, kUndefined, kStepLimit };

struct RunOutcome {
  Stop stop;
  armv4t::CPUState cpu;
  uint64_t steps;
};

// Runs from the cartridge entry in system mode (as the BIOS leaves it) until
// a branch to itself, a SWI, an undefined instruction or the step limit.
// With `bios_swis`, software interrupts enter the BIOS image instead of
// stopping the run.
RunOutcome run_rom(MapBus& bus, uint64_t max_steps, bool bios_swis = false) {
  armv4t::CPUState s{};
  s.cpsr = 0x1F;
  s.R[13] = 0x03007F00;
  s.banked_r13[2] = 0x03007FA0;
  s.banked_r13[3] = 0x03007FE0;
  s.R[15] = 0x08000000;
  for (uint64_t n = 0; n < max_steps; ++n) {
    const uint32_t pc = s.R[15];
    const armv4t::Instr in = armv4t::thumb_state(s)
                                 ? armv4t::ThumbDecoder::decode(bus.read16(pc), pc)
                                 : armv4t::ArmDecoder::decode(bus.read32(pc), pc);
    const uint8_t result = armv4t::Interpreter::step(s, bus, in, nullptr);
    if (result == armv4t::kStepSwi) {
      if (!bios_swis) return {Stop::kSwi, s, n};
      armv4t::Interpreter::enter_swi(s, pc + (armv4t::thumb_state(s) ? 2 : 4), 0);
      continue;
    }
    if (result == armv4t::kStepUndefined || result == armv4t::kStepNotImplemented) {
      return {Stop::kUndefined, s, n};
    }
    if (result == armv4t::kStepBranch && s.R[15] == pc) return {Stop::kIdleLoop, s, n};
  }
  return {Stop::kStepLimit, s, max_steps};
}

std::string rom_path(const char* relative) {
  return std::string(VASK_TESTROMS_DIR) + "/" + relative;
}

class RegisterVerdictRom : public ::testing::TestWithParam<const char*> {};

// These cartridges finish in an idle loop with r12 = 0, or r12 = the number of
// the first failed case (after which they call SWI 6 to print it).
TEST_P(RegisterVerdictRom, AllCasesPass) {
  const std::vector<uint8_t> rom = load(rom_path(GetParam()));
  if (rom.empty()) GTEST_SKIP() << "test cartridge " << rom_path(GetParam()) << " not found";
  MapBus bus(rom);
  const RunOutcome r = run_rom(bus, 20'000'000);
  RecordProperty("steps", std::to_string(r.steps));
  EXPECT_EQ(r.cpu.R[12], 0u) << "first failed case";
  EXPECT_EQ(r.stop, Stop::kIdleLoop) << "stopped at 0x" << std::hex << r.cpu.R[15];
}

INSTANTIATE_TEST_SUITE_P(Jsmolka, RegisterVerdictRom,
                         ::testing::Values("jsmolka/arm/arm.gba", "jsmolka/thumb/thumb.gba"));

class FuzzRom : public ::testing::TestWithParam<const char*> {};

// Generated-case cartridges: on a failure they stop with a record in work RAM
// ("AAAA"/"TTTT", the opcode text, the inputs, the result and the expected
// result) and poll the keypad; on success they loop after the last case.
TEST_P(FuzzRom, AllCasesPass) {
  const std::vector<uint8_t> rom = load(rom_path(GetParam()));
  if (rom.empty()) GTEST_SKIP() << "test cartridge " << rom_path(GetParam()) << " not found";
  MapBus bus(rom);
  const RunOutcome r = run_rom(bus, 400'000'000);
  char tag[5] = {};
  std::memcpy(tag, bus.ewram.data(), 4);
  const bool failed = std::strcmp(tag, "AAAA") == 0 || std::strcmp(tag, "TTTT") == 0;
  std::string record;
  if (failed) {
    const char* text = reinterpret_cast<const char*>(bus.ewram.data() + 4);
    record.assign(text, strnlen(text, 28));
    uint32_t words[16];
    std::memcpy(words, bus.ewram.data(), sizeof words);
    char buf[256];
    std::snprintf(buf, sizeof buf, " words %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x",
                  words[6], words[7], words[8], words[9], words[10], words[11], words[12],
                  words[13], words[14], words[15]);
    record += buf;
  }
  RecordProperty("steps", std::to_string(r.steps));
  EXPECT_FALSE(failed) << record;
  EXPECT_EQ(r.stop, Stop::kIdleLoop)
      << "stopped at 0x" << std::hex << r.cpu.R[15] << " after " << std::dec << r.steps << " steps";
}

INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzRom,
                         ::testing::Values("fuzzarm/ARM_Any.gba", "fuzzarm/THUMB_Any.gba",
                                           "fuzzarm/ARM_DataProcessing.gba",
                                           "fuzzarm/THUMB_DataProcessing.gba",
                                           "fuzzarm/FuzzARM.gba"));

// The project's own CPU cartridges, with the open BIOS serving their software
// interrupts; they keep a result record at the start of work RAM.
class KitCpuCart : public ::testing::TestWithParam<const char*> {};

TEST_P(KitCpuCart, AllChecksPass) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const std::vector<uint8_t> rom = load(velantric::guestkit::guest_cart_path(GetParam()));
  const std::vector<uint8_t> bios = load(velantric::guestkit::guest_bios_path());
  ASSERT_FALSE(rom.empty()) << velantric::guestkit::guest_cart_path(GetParam());
  ASSERT_EQ(bios.size(), 16384u);
  MapBus bus(rom, bios);
  const RunOutcome r = run_rom(bus, 50'000'000, true);
  uint8_t record[velantric::guestkit::kRecordSize];
  for (size_t i = 0; i < sizeof record; ++i)
    record[i] = bus.read8(velantric::guestkit::kRecordAddress + static_cast<uint32_t>(i));
  const auto verdict = velantric::guestkit::decode_kit_record(record);
  EXPECT_TRUE(verdict.passed()) << verdict.describe();
  EXPECT_EQ(r.cpu.R[12], 0u) << "first failing case";
  EXPECT_EQ(r.stop, Stop::kIdleLoop) << "stopped at 0x" << std::hex << r.cpu.R[15];
}

INSTANTIATE_TEST_SUITE_P(Kit, KitCpuCart, ::testing::Values("cpu_arm", "cpu_thumb"));

}  // namespace
