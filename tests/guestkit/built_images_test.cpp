// Checks of the guest programs the build produced: the open BIOS image with
// its label map and digest, and the test cartridges with their symbol lists.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "guest_paths.h"
#include "romtool.h"

namespace {

using namespace velantric::guestkit;

// Each test runs this before it loads anything, because load() reports an unreadable file as a
// test failure.
#define REQUIRE_GUEST() VASK_REQUIRE_GUEST_PROGRAMS()

// A failed read is recorded but does not stop the test, so callers that index into the result must
// assert its size first.
std::vector<uint8_t> load(const std::string& path) {
  std::vector<uint8_t> data;
  std::string error;
  EXPECT_TRUE(read_file(path, &data, &error)) << error;
  return data;
}

std::string load_text(const std::string& path) {
  const std::vector<uint8_t> d = load(path);
  return std::string(d.begin(), d.end());
}

// Reads a little-endian word and does no range check; `at` + 3 must lie inside the image. The top
// byte is widened to unsigned before the shift, because a set bit 7 would otherwise land in the
// sign bit of an int.
uint32_t word_at(const std::vector<uint8_t>& image, size_t at) {
  return image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
         (static_cast<uint32_t>(image[at + 3]) << 24);
}

// Target of the ARM branch word at `at`, or ~0 when it is not an unconditional B.
uint32_t branch_target(const std::vector<uint8_t>& image, uint32_t at) {
  const uint32_t w = word_at(image, at);
  // The top byte 0xEA is the condition "always" plus B without link. A conditional branch or a BL
  // is refused, so a vector that could fall through does not pass.
  if ((w & 0xFF000000u) != 0xEA000000u) return ~0u;
  // Shifting up and back down by 8 drops the opcode and extends the sign of the 24-bit offset.
  int32_t offset = static_cast<int32_t>(w << 8) >> 8;
  // The offset counts words from the instruction's address plus 8, where the ARM program counter
  // reads. 0xEA000048 at 0 leads to 8 + 0x48 * 4 = 0x128, and 0xEAFFFFFE leads back to itself.
  return at + 8 + static_cast<uint32_t>(offset * 4);
}

// Reads pairs of address and name until a pair is incomplete. Base 16 also accepts the 0x prefix.
// When a name comes twice, the later address stays.
std::map<std::string, uint32_t> label_map(const std::string& text) {
  std::map<std::string, uint32_t> labels;
  std::istringstream in(text);
  std::string addr, name;
  while (in >> addr >> name) labels[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
  return labels;
}

// The result has no trailing slash, so callers add one before the file name.
std::string bios_dir() {
  return guest_bios_path().substr(0, guest_bios_path().rfind('/'));
}

TEST(OpenBios, ImageIsSixteenKilobytesWithLiveVectors) {
  REQUIRE_GUEST();
  const std::vector<uint8_t> bios = load(guest_bios_path());
  ASSERT_EQ(bios.size(), 16384u);
  const auto labels = label_map(load_text(bios_dir() + "/gba_bios.labels"));
  // Checked first because at() throws on an absent label, which would hide which one is gone.
  ASSERT_TRUE(labels.count("reset_vector") && labels.count("swi_vector") &&
              labels.count("irq_vector"));
  EXPECT_EQ(branch_target(bios, 0x00), labels.at("reset_vector"));
  EXPECT_EQ(branch_target(bios, 0x08), labels.at("swi_vector"));
  EXPECT_EQ(branch_target(bios, 0x18), labels.at("irq_vector"));
  // The interrupt handler's six words take 0x18 bytes, so it ends exactly where the SWI handler
  // starts: 0x128 + 0x18 = 0x140. A longer handler would move the second address.
  EXPECT_EQ(labels.at("irq_vector"), 0x128u);
  EXPECT_EQ(labels.at("swi_vector"), 0x140u);
  // GetBiosChecksum adds up the words; the image gives the console's value.
  EXPECT_EQ(bios_word_sum(bios), 0xBAAE187Fu);
  // Undefined, prefetch abort, data abort, reserved and FIQ loop on themselves.
  for (uint32_t v : {0x04u, 0x0Cu, 0x10u, 0x14u, 0x1Cu}) {
    EXPECT_EQ(branch_target(bios, v), v) << "vector 0x" << std::hex << v;
  }
}

TEST(OpenBios, InterruptHandlerCallsTheProgramsHandler) {
  REQUIRE_GUEST();
  const std::vector<uint8_t> bios = load(guest_bios_path());
  ASSERT_EQ(bios.size(), 16384u);
  // The add at 0x130 sets lr to 0x138, the ldmfd, so the program's handler returns there. The load
  // reads its pointer from 0x03FFFFFC, a mirror of the last word of internal RAM. The final subs
  // also restores the interrupted program's status register.
  const uint32_t expected[] = {
      0xE92D500F,  // stmfd sp!, {r0-r3, r12, lr}
      0xE3A00301,  // mov r0, #0x04000000
      0xE28FE000,  // add lr, pc, #0
      0xE510F004,  // ldr pc, [r0, #-4]
      0xE8BD500F,  // ldmfd sp!, {r0-r3, r12, lr}
      0xE25EF004,  // subs pc, lr, #4
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(word_at(bios, 0x128 + 4 * i), expected[i]) << "word " << i;
  }
  // The SWI handler returns with MOVS PC, LR at its common end.
  const auto labels = label_map(load_text(bios_dir() + "/gba_bios.labels"));
  ASSERT_TRUE(labels.count("swi_complete"));
  bool found = false;
  // The return may be any of the 16 words from the label on, so small changes to the common end do
  // not break the test.
  for (uint32_t a = labels.at("swi_complete"); a < labels.at("swi_complete") + 0x40; a += 4) {
    found = found || word_at(bios, a) == 0xE1B0F00Eu;
  }
  EXPECT_TRUE(found) << "no movs pc, lr after swi_complete";
}

TEST(OpenBios, DigestFileMatchesTheImage) {
  REQUIRE_GUEST();
  const std::vector<uint8_t> bios = load(guest_bios_path());
  const std::string line = load_text(bios_dir() + "/gba_bios.sha1");
  // The line has the sha1sum layout: digest, two spaces, file name, newline. The whole file is
  // compared, so an extra line fails too.
  EXPECT_EQ(line, gba::sha1(bios.data(), bios.size()).hex() + "  gba_bios.bin\n");
}

TEST(Cartridges, EachHasCheckedHeaderElfAndSymbols) {
  REQUIRE_GUEST();
  for (const char* name : {"cpu_arm", "cpu_thumb", "swi_irq", "dma_timing"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> rom = load(guest_cart_path(name));
    std::string error;
    EXPECT_TRUE(check_header(rom, &error)) << error;
    EXPECT_EQ(rom.size() % 4, 0u);
    std::vector<GuestSymbol> from_elf, listed;
    ASSERT_TRUE(read_elf_symbols(load(guest_cart_path(name, ".elf")), &from_elf, &error)) << error;
    ASSERT_TRUE(parse_symbol_list(load_text(guest_cart_path(name, ".sym")), &listed, &error))
        << error;
    // The vectors are compared entry by entry, so the list must match the ELF symbols in order as
    // well as in content.
    EXPECT_EQ(listed, from_elf);
    std::map<std::string, GuestSymbol> by_name;
    for (const GuestSymbol& s : listed) by_name[s.name] = s;
    // The image must start at the beginning of cartridge ROM, and the result record at the
    // beginning of internal RAM, where a reader outside the guest looks for it.
    const struct {
      const char* name;
      uint32_t address;
      SymbolMode mode;
    } fixed[] = {
        {"_start", 0x08000000, SymbolMode::kArm},
        {"kit_record", 0x03000000, SymbolMode::kData},
    };
    for (const auto& f : fixed) {
      ASSERT_TRUE(by_name.count(f.name)) << f.name;
      EXPECT_EQ(by_name[f.name].address, f.address) << f.name;
      EXPECT_EQ(by_name[f.name].mode, f.mode) << f.name;
    }
    ASSERT_TRUE(by_name.count("main") && by_name.count("kit_halt"));
    EXPECT_EQ(by_name["main"].mode, SymbolMode::kThumb);
    EXPECT_EQ(by_name["kit_halt"].mode, SymbolMode::kArm);
    // The entry branch leads to the start-up code.
    ASSERT_TRUE(by_name.count("kit_rom_start"));
    // branch_target() gives an offset in the image, so the ROM base is added. If the first word is
    // no plain branch, the masked ~0 becomes 0x08FFFFFF and the comparison fails.
    EXPECT_EQ(0x08000000u + (branch_target(rom, 0) & 0x00FFFFFF), by_name["kit_rom_start"].address);
  }
}

TEST(Cartridges, ThumbAndArmPartsAreTaggedByState) {
  REQUIRE_GUEST();
  std::vector<GuestSymbol> syms;
  std::string error;
  ASSERT_TRUE(parse_symbol_list(load_text(guest_cart_path("cpu_thumb", ".sym")), &syms, &error))
      << error;
  std::map<std::string, SymbolMode> mode;
  for (const GuestSymbol& s : syms) mode[s.name] = s.mode;
  EXPECT_EQ(mode["cpu_thumb_asm_tests"], SymbolMode::kThumb);
  EXPECT_EQ(mode["thumb_far_target"], SymbolMode::kThumb);
  // The Thumb cartridge holds ARM routines as well, so the mode has to be checked per symbol and
  // not per cartridge.
  EXPECT_EQ(mode["thumb_get_flags"], SymbolMode::kArm);
  EXPECT_EQ(mode["arm_double_plus_one"], SymbolMode::kArm);
  EXPECT_EQ(mode["thumb_buf"], SymbolMode::kData);
}

}  // namespace
