// The translator side of the work-RAM templates: where pieces are cut, which
// ARM words get a mask, the order of the index, the code regions read from a
// cartridge's ELF and from the configuration, and the generated source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ram_templates_gen.h"

namespace {

using namespace velantric::codegen;
using velantric::CpuMode;

std::vector<uint8_t> words(const std::vector<uint32_t>& w, uint32_t width) {
  std::vector<uint8_t> out;
  for (const uint32_t v : w) {
    for (uint32_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}

RamCodeRegion region(uint32_t address, CpuMode mode, const std::vector<uint32_t>& code) {
  RamCodeRegion r;
  r.address = address;
  r.mode = mode;
  r.bytes = words(code, mode == CpuMode::Thumb ? 2 : 4);
  return r;
}

constexpr uint32_t kArmNop = 0xE1A00000;  // mov r0, r0
constexpr uint32_t kArmBxLr = 0xE12FFF1E;
constexpr uint32_t kArmUndefined = 0xE7F000F0;

TEST(RamTemplatePieces, PiecesEndAtTransfersUndefinedWordsAndSixtyFourBytes) {
  struct Case {
    const char* what;
    RamCodeRegion region;
    std::vector<size_t> sizes;
  };
  std::vector<uint32_t> long_run(20, kArmNop);
  // 31 Thumb no-ops (mov r8, r8), then a BL pair whose first half would be
  // the piece's last halfword, then bx lr.
  std::vector<uint32_t> bl_at_end(31, 0x46C0);
  bl_at_end.insert(bl_at_end.end(), {0xF000, 0xF800, 0x4770});
  const Case cases[] = {
      {"bx lr ends a piece",
       region(0x03000000, CpuMode::ARM, {kArmNop, kArmBxLr, 0xE3A00001, kArmBxLr}),
       {8, 8}},
      {"a conditional branch does not",
       region(0x03000000, CpuMode::ARM, {0xE2500001, 0x1AFFFFFD, kArmBxLr}),
       {12}},
      {"ldm with pc and b end pieces",
       region(0x03000000, CpuMode::ARM, {0xE8BD8010, 0xE3A00002, 0xEAFFFFFE, 0xE3A00003}),
       {4, 8, 4}},
      {"an undefined word is left out",
       region(0x03000000, CpuMode::ARM, {kArmNop, kArmUndefined, 0xE3A00004}),
       {4, 4}},
      {"at most 64 bytes", region(0x03000000, CpuMode::ARM, long_run), {64, 16}},
      {"a thumb bl pair is not split at 64 bytes",
       region(0x03000000, CpuMode::Thumb, bl_at_end),
       {62, 6}},
      {"thumb pop {pc} and bl",
       region(0x03000000, CpuMode::Thumb, {0x2001, 0xF000, 0xF800, 0xBD00, 0x2002, 0x4770}),
       {8, 4}},
  };
  for (const Case& c : cases) {
    const std::vector<RamTemplatePiece> pieces = cut_ram_pieces({c.region});
    std::vector<size_t> sizes;
    for (const RamTemplatePiece& p : pieces) sizes.push_back(p.bytes.size());
    // The 64-byte run of identical words yields one 64-byte piece and one
    // 16-byte piece.
    EXPECT_EQ(sizes, c.sizes) << c.what;
  }
}

TEST(RamTemplatePieces, IdenticalPiecesAreKeptOnceAndOnlyLiveImmediatesAreMasked) {
  const std::vector<uint32_t> code = {0xE3A01005,  // mov r1,#5          masked
                                      0xE2800040,  // add r0,r0,#0x40    masked
                                      0xE28F3010,  // add r3,pc,#0x10    PC operand: exact
                                      0x13A02001,  // movne r2,#1        conditional: exact
                                      0xE3B02001,  // movs r2,#1         sets flags: exact
                                      0xE2400001,  // sub r0,r0,#1       not MOV/ADD: exact
                                      kArmBxLr};
  const std::vector<RamTemplatePiece> pieces = cut_ram_pieces(
      {region(0x03000000, CpuMode::ARM, code), region(0x02000100, CpuMode::ARM, code)});
  ASSERT_EQ(pieces.size(), 1u);
  const std::vector<uint8_t>& m = pieces[0].mask;
  ASSERT_EQ(m.size(), code.size() * 4);
  for (size_t w = 0; w < code.size(); ++w) {
    const bool masked = w < 2;
    EXPECT_EQ(m[4 * w], masked ? 0x00 : 0xFF) << w;
    EXPECT_EQ(m[4 * w + 1], masked ? 0xF0 : 0xFF) << w;
    EXPECT_EQ(m[4 * w + 2], 0xFF);
    EXPECT_EQ(m[4 * w + 3], 0xFF);
  }
  // A Thumb piece, or an ARM piece without live immediates, has no mask.
  EXPECT_TRUE(cut_ram_pieces({region(0, CpuMode::ARM, {kArmNop, kArmBxLr})})[0].mask.empty());
  EXPECT_TRUE(cut_ram_pieces({region(0, CpuMode::Thumb, {0x2001, 0x4770})})[0].mask.empty());
}

TEST(RamTemplatePieces, IndexHasEveryPositionInLookupOrder) {
  std::vector<RamTemplatePiece> pieces(3);
  pieces[0] = {CpuMode::Thumb, words({0x2001, 0x4770}, 2), {}};
  pieces[1] = {CpuMode::Thumb, words({0x2001, 0x3002, 0x4770}, 2), {}};
  pieces[2] = {CpuMode::ARM,
               words({0xE2800040, kArmBxLr}, 4),
               {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  const std::vector<RamIndexRow> rows = ram_index_rows(pieces);
  ASSERT_EQ(rows.size(), 7u);
  for (size_t i = 1; i < rows.size(); ++i) {
    const RamIndexRow& a = rows[i - 1];
    const RamIndexRow& b = rows[i];
    ASSERT_LE(a.key, b.key);
    if (a.key == b.key) {
      EXPECT_GE(pieces[a.template_index].bytes.size(), pieces[b.template_index].bytes.size());
    }
  }
  // movs r0,#1 heads both Thumb pieces: the longer one comes first.
  const uint64_t movs_key = (uint64_t{0x2001} << 1) | 1u;
  size_t first = 0;
  while (first < rows.size() && rows[first].key != movs_key) ++first;
  ASSERT_LT(first + 1, rows.size());
  EXPECT_EQ(rows[first].template_index, 1u);
  EXPECT_EQ(rows[first + 1].template_index, 0u);
  // The masked ARM word is indexed without its immediate.
  bool masked_key = false;
  for (const RamIndexRow& r : rows) masked_key |= r.key == (uint64_t{0xE2800000} << 1);
  EXPECT_TRUE(masked_key);
}

TEST(RamTemplateConfig, ReadsRamCodeAndHookEntries) {
  RamTemplateConfig config;
  std::string error;
  ASSERT_TRUE(parse_ram_template_config(
      "[rom]\nsha1 = \"x\"\n[[ram_code]]\naddr = 0x08000100\nsize = 0x40 # copied to IWRAM\n"
      "mode = \"thumb\"\n[[ram_code]] addr = 0x08000200 size = 8\n"
      "[[ram_hook]]\naddr = 0x03000148\n[[extra_func]]\naddr = 0x08000300\n",
      &config, &error))
      << error;
  ASSERT_EQ(config.code.size(), 2u);
  EXPECT_EQ(config.code[0].address, 0x08000100u);
  EXPECT_EQ(config.code[0].size, 0x40u);
  EXPECT_EQ(config.code[0].mode, CpuMode::Thumb);
  EXPECT_EQ(config.code[1].mode, CpuMode::ARM);
  ASSERT_EQ(config.hooks.size(), 1u);
  EXPECT_EQ(config.hooks[0], 0x03000148u);

  const char* bad[] = {
      "[[ram_code]]\naddr = 0x08000100\n",            // no size
      "[[ram_code]]\naddr = 0x08000100\nsize = 0\n",  // empty
      "[[ram_code]]\naddr = 0x08000100\nsize = 4\nmode = \"x\"\n",
      "[[ram_hook]]\naddr = 0x08000148\n",  // not work RAM
      "[[ram_hook]]\naddr = 0x03000149\n",  // unaligned
      "[[ram_code]]\naddr = 0x1FFFFFFFF\nsize = 4\n",
  };
  for (const char* text : bad) {
    RamTemplateConfig c;
    EXPECT_FALSE(parse_ram_template_config(text, &c, &error)) << text;
    EXPECT_NE(error.find("line "), std::string::npos) << error;
  }
}

TEST(RamTemplateConfig, RegionsMustLieInsideTheImage) {
  const std::vector<uint8_t> image = words({kArmNop, kArmBxLr, 0x20014770}, 4);
  RamTemplateConfig config;
  config.code.push_back({0x08000000, 8, CpuMode::ARM});
  config.code.push_back({0x08000008, 4, CpuMode::Thumb});
  std::vector<RamCodeRegion> regions;
  std::string error;
  ASSERT_TRUE(ram_regions_from_config(config, image, 0x08000000, &regions, &error)) << error;
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[1].bytes, std::vector<uint8_t>({0x70, 0x47, 0x01, 0x20}));

  const RamCodeConfigEntry bad[] = {
      {0x08000008, 8, CpuMode::ARM},  // runs past the end
      {0x07FFFFFC, 4, CpuMode::ARM},  // before the image
      {0x08000002, 4, CpuMode::ARM},  // unaligned
      {0x08000000, 6, CpuMode::ARM},  // not whole words
  };
  for (const RamCodeConfigEntry& e : bad) {
    RamTemplateConfig c;
    c.code.push_back(e);
    std::vector<RamCodeRegion> r;
    EXPECT_FALSE(ram_regions_from_config(c, image, 0x08000000, &r, &error))
        << std::hex << e.address;
  }
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(RamTemplateElf, RamSectionsOfTheRamCodeCartridgeBecomeItsRoutines) {
  const std::filesystem::path elf =
      std::filesystem::path(VASK_BINARY_DIR) / "guest" / "carts" / "ram_code.elf";
  const std::filesystem::path gba = std::filesystem::path(elf).replace_extension(".gba");
  if (!std::filesystem::exists(elf) || !std::filesystem::exists(gba)) {
    GTEST_SKIP() << "ram_code.elf is not built (guest toolchain missing)";
  }
  const std::vector<uint8_t> bytes = read_file(elf);
  std::vector<RamCodeRegion> regions;
  std::string error;
  ASSERT_TRUE(ram_regions_from_elf(bytes, &regions, &error)) << error;
  // The ARM routine, the Thumb routine and the ARM interrupt handler, each
  // ending in bx lr, with the bytes the ROM holds at their load address.
  const CpuMode modes[] = {CpuMode::ARM, CpuMode::Thumb, CpuMode::ARM};
  ASSERT_EQ(regions.size(), 3u);
  const std::vector<uint8_t> rom = read_file(gba);
  for (size_t i = 0; i < regions.size(); ++i) {
    const RamCodeRegion& r = regions[i];
    const bool thumb = modes[i] == CpuMode::Thumb;
    SCOPED_TRACE(i);
    EXPECT_EQ(r.address >> 24, 0x03u);
    EXPECT_EQ(r.mode, modes[i]);
    ASSERT_GE(r.bytes.size(), 4u);
    const std::vector<uint8_t> bx_lr = thumb ? words({0x4770}, 2) : words({kArmBxLr}, 4);
    EXPECT_TRUE(std::equal(bx_lr.begin(), bx_lr.end(), r.bytes.end() - bx_lr.size()));
    EXPECT_NE(std::search(rom.begin(), rom.end(), r.bytes.begin(), r.bytes.end()), rom.end());
    if (i > 0) {
      EXPECT_LT(regions[i - 1].address, r.address);
    }
  }
  // The handler's literal pool ($d) is no code.
  EXPECT_EQ(cut_ram_pieces(regions).size(), 3u);

  // Truncated or foreign files are refused with a message.
  const std::vector<std::vector<uint8_t>> broken = {
      std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40),
      std::vector<uint8_t>(bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)),
      std::vector<uint8_t>(64, 0)};
  for (const std::vector<uint8_t>& b : broken) {
    std::vector<RamCodeRegion> out;
    EXPECT_FALSE(ram_regions_from_elf(b, &out, &error)) << b.size();
    EXPECT_FALSE(error.empty());
  }
}

TEST(RamTemplateSource, NamesFunctionsAndRegistersTablesWithHooks) {
  const std::vector<RamTemplatePiece> pieces =
      cut_ram_pieces({region(0x03000000, CpuMode::ARM, {0xE3A01005, kArmBxLr}),
                      region(0x03000100, CpuMode::Thumb, {0x2001, 0x4770})});
  const std::string text = ram_templates_source(pieces, {0x03000148});
  for (const char* needle :
       {"void ram_aot_0(void)", "void ram_aot_1(void)", "ram_templates[2]",
        "ram_template_count = 2u", "ram_entries[4]", "ram_entry_count = 4u",
        "runtime_native_ram_instruction_holds_masked(_ram_proof, _ram_base + 0u, 0xE3A01005u, "
        "4u, 0xFFFFF000u)",
        "case 0x03000148u:", "gba_mod_function_entry(_native_entry, 0u, &g_cpu)",
        "case 0x03000004u: goto L_03000004;"}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  }
  // Hookable entries are ARM: the Thumb template has no such test.
  const size_t thumb_fn = text.find("void ram_aot_1(void)");
  EXPECT_EQ(text.find("gba_mod_function_entry", thumb_fn), std::string::npos);
  // No pieces: tables of one empty row and counts of zero.
  const std::string empty = ram_templates_source({}, {});
  EXPECT_NE(empty.find("ram_templates[1]"), std::string::npos);
  EXPECT_NE(empty.find("ram_template_count = 0u"), std::string::npos);
}

}  // namespace
