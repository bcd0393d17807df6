/*
 * Checks the symbol and BIOS parts of the guest tool. A builder assembles small ELF files in
 * memory, so the reader can be given both a known symbol table and precisely damaged copies of it.
 * The symbols read are compared as structures, then as formatted text, which is parsed back for a
 * round trip. The last test covers padding a BIOS image and balancing its word sum.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "romtool.h"

namespace {

using namespace velantric::guestkit;

// Builds a small ARM ELF file with a symbol table: .text (code), .data,
// a non-allocated .comment, .symtab and .strtab.
class ElfBuilder {
 public:
  // These numbers are positions in the sections array in build(), so the two must change together.
  static constexpr uint16_t kText = 1, kData = 2, kComment = 3;

  // The type is stored as the whole info byte, so callers can combine it with a binding such as
  // kGlobal.
  void symbol(const std::string& name, uint32_t value, uint32_t size, uint8_t type,
              uint16_t shndx) {
    syms_.push_back({add_string(name), value, size, type, shndx});
  }

  // Lays out the header, symbols, strings and section headers in that order. The section table
  // comes last, so cutting the file's end damages it first. Machine 40 is ARM.
  std::vector<uint8_t> build(uint16_t machine = 40) const {
    std::vector<uint8_t> f(52, 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(f.data(), ident, sizeof ident);
    put16(f, 16, 2);
    put16(f, 18, machine);
    put32(f, 20, 1);
    const uint32_t symoff = static_cast<uint32_t>(f.size());
    std::vector<uint8_t> entry(16, 0);
    // ELF reserves symbol 0 as an empty entry, so the first added symbol starts at 52 + 16.
    f.insert(f.end(), entry.begin(), entry.end());  // symbol 0
    for (const Sym& s : syms_) {
      std::fill(entry.begin(), entry.end(), 0);
      put32(entry, 0, s.name);
      put32(entry, 4, s.value);
      put32(entry, 8, s.size);
      entry[12] = s.type;
      put16(entry, 14, s.shndx);
      f.insert(f.end(), entry.begin(), entry.end());
    }
    const uint32_t symsize = static_cast<uint32_t>(f.size()) - symoff;
    const uint32_t stroff = static_cast<uint32_t>(f.size());
    f.insert(f.end(), strings_.begin(), strings_.end());
    while (f.size() % 4) f.push_back(0);
    const uint32_t shoff = static_cast<uint32_t>(f.size());
    struct Sh {
      uint32_t type, flags, offset, size, link, entsize;
    };
    // No section has a name, so a reader has to go by type and flags. The symbol table's link, 5,
    // is the index of the string table. The first three sections have sizes but no contents of
    // their own, as only symbols are tested.
    const Sh sections[] = {
        {0, 0, 0, 0, 0, 0},
        {1, 6, 0, 0x40, 0, 0},  // .text: alloc + exec
        {1, 3, 0, 0x10, 0, 0},  // .data: alloc + write
        {1, 0, 0, 0x10, 0, 0},  // .comment: not allocated
        {2, 0, symoff, symsize, 5, 16},
        {3, 0, stroff, static_cast<uint32_t>(strings_.size()), 0, 0},
    };
    for (const Sh& s : sections) {
      std::vector<uint8_t> h(40, 0);
      put32(h, 4, s.type);
      put32(h, 8, s.flags);
      put32(h, 16, s.offset);
      put32(h, 20, s.size);
      put32(h, 24, s.link);
      put32(h, 36, s.entsize);
      f.insert(f.end(), h.begin(), h.end());
    }
    // The header fields are patched now because the section table's offset is known only after the
    // symbols and strings. They are its offset, the header size, the size of one section header
    // and their number, 6.
    put32(f, 32, shoff);
    put16(f, 40, 52);
    put16(f, 46, 40);
    put16(f, 48, 6);
    return f;
  }

  static void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
  }
  static void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
  }

 private:
  struct Sym {
    uint32_t name, value, size;
    uint8_t type;
    uint16_t shndx;
  };
  // Returns the offset of the name in the string table. The table starts with a zero byte, so
  // offset 0 is the empty name that symbol 0 uses.
  uint32_t add_string(const std::string& s) {
    const uint32_t at = static_cast<uint32_t>(strings_.size());
    strings_.insert(strings_.end(), s.begin(), s.end());
    strings_.push_back(0);
    return at;
  }
  std::vector<uint8_t> strings_{0};
  std::vector<Sym> syms_;
};

constexpr uint8_t kNoType = 0, kObject = 1, kFunc = 2, kSection = 3, kFile = 4;
// The binding sits in the upper four bits of the info byte: kFunc | kGlobal is 0x12.
constexpr uint8_t kGlobal = 0x10;

// The symbols are added out of address order to show that the reader sorts them. The mapping
// symbols split .text into ARM from 0x00, Thumb from 0x10, data from 0x20 and ARM again from 0x30.
ElfBuilder sample() {
  ElfBuilder b;
  b.symbol("prog.c", 0, 0, kFile, 0xFFF1);
  b.symbol("", 0x08000000, 0, kSection, ElfBuilder::kText);
  b.symbol("$a", 0x08000000, 0, kNoType, ElfBuilder::kText);
  b.symbol("$t", 0x08000010, 0, kNoType, ElfBuilder::kText);
  b.symbol("$d", 0x08000020, 0, kNoType, ElfBuilder::kText);
  b.symbol("$a", 0x08000030, 0, kNoType, ElfBuilder::kText);
  b.symbol("label_after", 0x08000030, 0, kNoType, ElfBuilder::kText);
  b.symbol("table", 0x08000024, 0, kNoType, ElfBuilder::kText);
  b.symbol("label_t", 0x08000014, 0, kNoType, ElfBuilder::kText);
  // The odd address marks a Thumb function. Bit 0 is not part of the address, so the list shows
  // 0x08000010.
  b.symbol("func_thumb", 0x08000011, 8, kFunc | kGlobal, ElfBuilder::kText);
  b.symbol("label_a", 0x08000004, 0, kNoType, ElfBuilder::kText);
  b.symbol("func_arm", 0x08000000, 16, kFunc | kGlobal, ElfBuilder::kText);
  b.symbol("obj", 0x03000000, 4, kObject | kGlobal, ElfBuilder::kData);
  b.symbol("__iwram_start", 0x03000000, 0, kNoType, ElfBuilder::kData);
  // This and the next three must all be left out: a local label, an undefined symbol, one in a
  // section that is not loaded, and an absolute value.
  b.symbol(".Llocal", 0x08000008, 0, kNoType, ElfBuilder::kText);
  b.symbol("undefined_fn", 0, 0, kFunc | kGlobal, 0);
  b.symbol("in_comment", 0, 0, kObject, ElfBuilder::kComment);
  b.symbol("absolute", 0x1234, 0, kNoType, 0xFFF1);
  return b;
}

TEST(SymbolList, ModesComeFromFunctionBitsAndMappingSymbols) {
  std::vector<GuestSymbol> syms;
  std::string error;
  ASSERT_TRUE(read_elf_symbols(sample().build(), &syms, &error)) << error;
  // Seven of the 18 symbols remain, in address order. Untyped labels take their mode from the
  // nearest mapping symbol at or below them: label_t at 0x14 follows $t at 0x10.
  const std::vector<GuestSymbol> want = {
      {0x03000000, 4, SymbolMode::kData, "obj"},
      {0x08000000, 16, SymbolMode::kArm, "func_arm"},
      {0x08000004, 0, SymbolMode::kArm, "label_a"},
      {0x08000010, 8, SymbolMode::kThumb, "func_thumb"},
      {0x08000014, 0, SymbolMode::kThumb, "label_t"},
      {0x08000024, 0, SymbolMode::kData, "table"},
      {0x08000030, 0, SymbolMode::kArm, "label_after"},
  };
  EXPECT_EQ(syms, want) << format_symbol_list(syms);
  // 27 and 31 are the lengths of the two expected lines with their newlines, so the comparison
  // ends on a line boundary.
  EXPECT_EQ(format_symbol_list(syms).substr(0, 27 + 31),
            "03000000 00000004 data obj\n08000000 00000010 arm func_arm\n");
  EXPECT_EQ(format_label_map(syms).substr(0, 39), "0x08000000 func_arm\n0x08000004 label_a\n");
  // The label map holds code only, so data symbols are missing even when they lie in .text, like
  // table.
  EXPECT_EQ(format_label_map(syms).find("obj"), std::string::npos);
  EXPECT_EQ(format_label_map(syms).find("table"), std::string::npos);
}

TEST(SymbolList, RejectsDamagedElfFiles) {
  const std::vector<uint8_t> good = sample().build();
  std::vector<GuestSymbol> syms;
  std::string error;
  const struct {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"not an ELF", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"not an ELF",
       [&] {
         auto f = good;
         f[3] = 'G';
         return f;
       }()},
      {"32-bit little-endian",
       [&] {
         auto f = good;
         f[4] = 2;
         return f;
       }()},
      {"not for ARM", sample().build(3)},
      {"section table out of range",
       [&] {
         auto f = good;
         // Takes 10 bytes off the last section header, so the table starts inside the file but
         // does not end there.
         f.resize(f.size() - 10);
         return f;
       }()},
      {"section table out of range",
       [&] {
         auto f = good;
         // Added in 32 bits, 0xFFFFFFF0 + 6 * 40 wraps to 0xE0, which lies inside the file. The
         // range check must not be fooled by that.
         ElfBuilder::put32(f, 32, 0xFFFFFFF0u);
         return f;
       }()},
  };
  for (const auto& c : cases) {
    // One entry is put in first, so the empty list below proves that a failure clears old results.
    syms.assign(1, GuestSymbol{});
    EXPECT_FALSE(read_elf_symbols(c.file, &syms, &error)) << c.what;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
    EXPECT_TRUE(syms.empty());
  }
  // Symbol table pointing past the end of the file.
  std::vector<uint8_t> f = good;
  const uint32_t shoff =
      f[32] | (f[33] << 8) | (f[34] << 16) | (static_cast<uint32_t>(f[35]) << 24);
  // Section 4 is the symbol table, and its size field is 20 bytes into its 40-byte header.
  ElfBuilder::put32(f, shoff + 4 * 40 + 20, 0x100000);
  EXPECT_FALSE(read_elf_symbols(f, &syms, &error));
  EXPECT_NE(error.find("symbol table out of range"), std::string::npos) << error;
  // A name offset beyond the string table.
  f = good;
  // This is the name field of the first added symbol, prog.c. A bad name is refused even on a
  // symbol that would not be listed.
  ElfBuilder::put32(f, 52 + 16, 0x7FFF);
  EXPECT_FALSE(read_elf_symbols(f, &syms, &error));
  EXPECT_NE(error.find("name out of range"), std::string::npos) << error;
}

TEST(SymbolList, TextRoundTripsAndBadLinesAreRejected) {
  std::vector<GuestSymbol> syms;
  std::string error;
  ASSERT_TRUE(read_elf_symbols(sample().build(), &syms, &error)) << error;
  std::vector<GuestSymbol> back;
  ASSERT_TRUE(parse_symbol_list(format_symbol_list(syms), &back, &error)) << error;
  EXPECT_EQ(back, syms);

  const char* bad[] = {
      "0800000 00000000 arm x\n",         // seven digits
      "0800000A 00000000 arm x\n",        // upper-case hex
      "08000000 00000000 mips x\n",       // unknown mode
      "08000000 00000000 arm\n",          // no name
      "08000000 00000000 arm x extra\n",  // trailing field
  };
  for (const char* line : bad) {
    // A good line goes first, so the error must count lines from 1 and blame the second.
    EXPECT_FALSE(parse_symbol_list(std::string("08000000 00000004 arm ok\n") + line, &back, &error))
        << line;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
}

TEST(BiosImage, FinishPadsAndBalancesTheChecksum) {
  // 0x3FFC is the largest size accepted: it leaves just the four bytes needed to bring the word
  // sum to its target.
  for (size_t size : {size_t{0}, size_t{100}, size_t{0x3FFC}}) {
    std::vector<uint8_t> image(size, 0xAB);
    std::string error;
    ASSERT_TRUE(finish_bios(image, &error)) << error;
    ASSERT_EQ(image.size(), 16384u);
    if (size) {
      EXPECT_EQ(image[size - 1], 0xAB);
    }
    // At 0x3FFC the byte after the input belongs to the balancing word and need not be zero, so it
    // is not checked.
    if (size < 0x3FFC) {
      EXPECT_EQ(image[size], 0);
    }
    EXPECT_EQ(bios_word_sum(image), 0xBAAE187Fu) << size;
  }
  std::string error;
  // 0x3FFD leaves only three bytes, too few for a balancing word. An image that already has the
  // full 16384 bytes is refused for the same reason.
  for (size_t size : {size_t{0x3FFD}, size_t{16384}, size_t{16385}}) {
    std::vector<uint8_t> big(size, 0);
    EXPECT_FALSE(finish_bios(big, &error)) << size;
    EXPECT_NE(error.find(std::to_string(size)), std::string::npos) << error;
  }
}

}  // namespace
