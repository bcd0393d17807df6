// Loading the BIOS image, its reads, the service-mode switch and the CPU
// state of a skipped BIOS start-up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bios_rig.h"
#include "gba/digest.h"
#include "gba/gba_bios.h"
#include "runtime/sched_seams.h"

namespace bios_test {
namespace {

// Writes patterned files into a directory of its own and deletes them when the test's scope ends,
// including after a failed ASSERT.
class TempFiles {
 public:
  TempFiles() {
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/bios_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    dir_ = made ? made : "/tmp";
  }
  ~TempFiles() {
    // The files go first, because rmdir removes only an empty directory.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, size_t size) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    // Byte i is i * 13 modulo 256, so byte 1 is 13 and byte 20 is 260 - 256 = 4. Neighbouring
    // bytes differ, which exposes a read at the wrong offset or in the wrong byte order.
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 13) & 0xFF));
    files_.push_back(path);
    return path;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

TEST(BiosImage, LoadRefusesWrongSizesMissingFilesAndOtherDigests) {
  TempFiles tmp;
  const std::string good = tmp.write("good.bin", 16384);
  const std::string small = tmp.write("small.bin", 16383);
  const std::string large = tmp.write("large.bin", 32768);
  std::vector<uint8_t> bytes(16384);
  // Must stay the same formula as in TempFiles::write, or the digest below no longer describes
  // good.bin.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 13) & 0xFF);
  const std::string digest = gba::sha1(bytes.data(), bytes.size()).hex();
  // The comparison is case-sensitive: the right digest in capitals is refused as a mismatch.
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  struct Case {
    std::string path, expected;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {small, "", false, "BIOS size mismatch: expected 16384 bytes, got 16383"},
      {large, "", false, "BIOS size mismatch: expected 16384 bytes, got 32768"},
      {tmp.dir() + "/none.bin", "", false, "open failed: " + tmp.dir() + "/none.bin"},
      {good, upper, false, "BIOS SHA-1 mismatch: got " + digest + " expected " + upper},
      {good, "", true, "untouched"},
      {good, digest, true, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.expected);
    // A fresh object for each row, so that an image loaded by one row cannot satisfy the checks of
    // the next.
    auto bios = std::make_unique<gba::GbaBios>();
    // A successful load must leave the caller's error text alone, which this marker shows.
    std::string error = "untouched";
    EXPECT_EQ(bios->load_from_file(c.path, c.expected, &error), c.ok);
    EXPECT_EQ(bios->loaded, c.ok);
    EXPECT_EQ(error, c.error);
    // Byte 1 of the pattern is 13. The row with the wrong digest has the right size, yet it must
    // read as zero too.
    EXPECT_EQ(bios->read8(1), c.ok ? 13u : 0u);
  }
  auto bios = std::make_unique<gba::GbaBios>();
  EXPECT_FALSE(bios->load_from_file(small, "", nullptr)) << "no error text asked for";
  // A file of the wrong size leaves no digest behind, and the same object can still load a good
  // image afterwards.
  EXPECT_TRUE(bios->sha1_hex.empty());
  EXPECT_TRUE(bios->load_from_file(good, "", nullptr));
  EXPECT_EQ(bios->sha1_hex, digest);
}

TEST_F(BiosTest, ReadsStayInsideTheImageAndARefusedImageReadsAsZero) {
  TempFiles tmp;
  const std::string path = tmp.write("bios.bin", 16384);
  auto bios = std::make_unique<gba::GbaBios>();
  ASSERT_TRUE(bios->load_from_file(path, "", nullptr));
  const uint8_t* im = bios->image;
  // The whole access has to fit: a word at 0x3FFD would need the byte at 0x4000, so it reads as 0
  // and not as three valid bytes and a gap.
  EXPECT_EQ(bios->read32(0x3FFD), 0u) << "a word past the end";
  EXPECT_EQ(bios->read32(0x3FFC), uint32_t{im[0x3FFC]} | (uint32_t{im[0x3FFD]} << 8) |
                                      (uint32_t{im[0x3FFE]} << 16) | (uint32_t{im[0x3FFF]} << 24));
  EXPECT_EQ(bios->read16(0x3FFE), im[0x3FFE] | (im[0x3FFF] << 8));
  EXPECT_EQ(bios->read16(0x3FFF), 0u);
  EXPECT_EQ(bios->read8(0x4000), 0u);
  EXPECT_EQ(bios->read16(0x0003), im[3] | (im[4] << 8)) << "unaligned offsets read as they are";

  // Through the bus while executing inside the BIOS.
  bus->bios = bios.get();
  // SetUp leaves R15 in cartridge ROM, and the console lets only code running inside the BIOS read
  // it.
  g_cpu.R[15] = 0x100;
  EXPECT_EQ(bus_read_u8(0x10), im[0x10]);
  // Four digits can never equal a 40-digit SHA-1, so the right file is refused after its bytes
  // have been read.
  ASSERT_FALSE(bios->load_from_file(path, "0000", nullptr));
  EXPECT_EQ(bios->image[0x10], im[0x10]) << "the bytes were read";
  EXPECT_EQ(bus_read_u32(0x10), 0u) << "but a refused image serves zeros";
  // The image is destroyed at the end of this test body, before the fixture's machine, so the bus
  // must not keep the pointer.
  bus->bios = nullptr;
}

// The mode and the hook are process-wide. The test relies on finding the low-level mode at the
// start and sets it again at the end for the tests that follow.
TEST(BiosMode, TheHighLevelModeInstallsTheSwiHook) {
  EXPECT_EQ(velantric::bios_hle_mode(), gba::kBiosLle);
  EXPECT_EQ(g_bios_hle_hook, nullptr);
  velantric::bios_hle_set_mode(gba::kBiosHle);
  EXPECT_EQ(velantric::bios_hle_mode(), gba::kBiosHle);
  EXPECT_EQ(g_bios_hle_hook, &velantric::bios_hle_dispatch);
  velantric::bios_hle_set_mode(gba::kBiosLle);
  EXPECT_EQ(g_bios_hle_hook, nullptr);
  // An unknown mode number must not install the hook.
  velantric::bios_hle_set_mode(2);
  EXPECT_EQ(g_bios_hle_hook, nullptr);
  EXPECT_STREQ(gba::bios_hle_mode_name(0), "LLE (recompiled BIOS)");
  EXPECT_STREQ(gba::bios_hle_mode_name(1), "HLE (with LLE fallback)");
  EXPECT_STREQ(gba::bios_hle_mode_name(2), "unknown");
  velantric::bios_hle_set_mode(gba::kBiosLle);
}

TEST_F(BiosTest, BootSkipLeavesTheStateTheBiosStartUpWould) {
  using namespace velantric::cpu;
  // Every register, bank and the handler word start with nonzero markers, so a zero found later
  // was written by the boot skip. Bank b gets 0x2000 + b, which lets the FIQ and abort checks
  // below recognise banks 1 and 4 as untouched.
  for (uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = 0x1000 + i;
  g_cpu.cpsr = kModeSupervisor | kFlagI;
  for (uint32_t b = 0; b < 6; ++b) {
    g_cpu.banked_r13[b] = 0x2000 + b;
    g_cpu.banked_r14[b] = 0x3000 + b;
  }
  bus_write_u32(0x03007FFC, 0xDEADBEEF);

  velantric::bios_hle_boot_skip(0x08000000);

  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(g_cpu.R[i], 0u) << i;
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
  EXPECT_EQ(g_cpu.R[14], 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000000u);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  EXPECT_EQ(g_cpu.banked_r13[bank_of(kModeIrq)], 0x03007FA0u);
  EXPECT_EQ(g_cpu.banked_r13[bank_of(kModeSupervisor)], 0x03007FE0u);
  EXPECT_EQ(g_cpu.banked_r14[bank_of(kModeIrq)], 0u);
  EXPECT_EQ(g_cpu.banked_r14[bank_of(kModeSupervisor)], 0u);
  EXPECT_EQ(g_cpu.banked_r13[bank_of(kModeFiq)], 0x2001u) << "FIQ keeps its stack";
  EXPECT_EQ(g_cpu.banked_r13[bank_of(kModeAbort)], 0x2004u);
  EXPECT_EQ(bus_read_u32(0x03007FFC), 0u) << "no interrupt handler installed";

  // Entering IRQ mode now finds the BIOS's IRQ stack.
  switch_bank(g_cpu, kModeSystem, kModeIrq);
  // switch_bank loads R13 from the bank of the new mode, so this checks that the value sits where
  // a real mode change looks for it.
  EXPECT_EQ(g_cpu.R[13], 0x03007FA0u);
}

}  // namespace
}  // namespace bios_test
