// Guest symbol lookup: containment, gaps, BIOS fallback and data extents.
#include "runtime/guest_symbols.h"

#include <gtest/gtest.h>

namespace {

// Checks that guest addresses map to symbol names and offsets for cartridge code, BIOS code and
// data. Each test registers small tables sorted by address and runs the lookups through
// expect_lookups or directly. The registered tables are global state, so the fixture empties all
// three before and after each test.
class GuestSymbolsTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    gba_symbol_register_cart(nullptr, 0);
    gba_symbol_register_bios(nullptr, 0);
    gba_data_symbol_register_cart(nullptr, 0);
  }
};

// The offset is checked even when no name is expected: an unnamed row gives a null name but still
// a distance from its start.
struct Lookup {
  uint32_t addr;
  const char* name;  // null: no symbol
  uint32_t offset;
};

void expect_lookups(const char* (*lookup)(uint32_t, uint32_t*),
                    std::initializer_list<Lookup> cases) {
  for (const Lookup& c : cases) {
    // A junk start value shows that the lookup writes the offset on a miss too, where 0 is
    // expected.
    uint32_t offset = 0xDEADBEEF;
    const char* name = lookup(c.addr, &offset);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << std::hex << c.addr;
    } else {
      EXPECT_STREQ(name, c.name) << std::hex << c.addr;
    }
    EXPECT_EQ(offset, c.offset) << std::hex << c.addr;
    EXPECT_EQ(lookup(c.addr, nullptr), name) << "a null offset pointer is allowed";
  }
}

TEST_F(GuestSymbolsTest, CodeSymbolsCoverUpToTheNextSymbol) {
  // A row reaches up to the next one whatever its size says: 0x08300000 still belongs to the row
  // at 0x08000200, at offset 0x2FFE00. The unnamed row at 0x08400000 ends that range, and the last
  // row runs to the end of the address space.
  static const GbaSymbol cart[] = {
      {0x08000100, 0, "gf_afunc_08000100"},
      {0x08000200, 4, "gf_tfunc_08000200"},  // sizes are ignored for code
      {0x08400000, 0, nullptr},
      {0x08500000, 0, "gf_last"},
  };
  gba_symbol_register_cart(cart, 4);
  expect_lookups(gba_symbol_lookup, {
                                        {0x00000000, nullptr, 0},
                                        {0x080000FF, nullptr, 0},
                                        {0x08000100, "gf_afunc_08000100", 0},
                                        {0x080001FE, "gf_afunc_08000100", 0xFE},
                                        {0x08000200, "gf_tfunc_08000200", 0},
                                        {0x08300000, "gf_tfunc_08000200", 0x2FFE00},
                                        {0x08400010, nullptr, 0x10},
                                        {0xFFFFFFFF, "gf_last", 0xF7AFFFFF},
                                    });
}

TEST_F(GuestSymbolsTest, BiosAddressesPreferTheBiosTable) {
  static const GbaSymbol cart[] = {{0x00000000, 0, "cart_low"}, {0x08000000, 0, "cart"}};
  static const GbaSymbol bios[] = {{0x00000008, 0, "swi_vector"}, {0x00000100, 0, nullptr}};
  gba_symbol_register_cart(cart, 2);
  // Without a BIOS table, BIOS addresses are looked up in the cartridge table.
  expect_lookups(gba_symbol_lookup, {{0x00000010, "cart_low", 0x10}});
  // From here addresses below 0x4000 try the BIOS table first. When that gives no name the
  // cartridge row supplies both name and offset, so 0x00000104 is 0x104 into cart_low, not 4 into
  // the unnamed row.
  gba_symbol_register_bios(bios, 2);
  expect_lookups(gba_symbol_lookup, {
                                        {0x0000000C, "swi_vector", 4},
                                        {0x00000004, "cart_low", 4},  // below the first BIOS row
                                        {0x00000104, "cart_low", 0x104},  // unnamed BIOS row
                                        {0x00004000, "cart_low", 0x4000},
                                        {0x08000010, "cart", 0x10},
                                    });
}

TEST_F(GuestSymbolsTest, DataSymbolsHaveAnExtent) {
  // A size of 0 counts as 0x20 bytes, so 0x0300101F is inside and 0x03001020 is not. For gTop,
  // start plus size wraps to 0xF0 in 32 bits; the last address must still match because its offset
  // 0xF is below 0x100.
  static const GbaSymbol data[] = {
      {0x03001000, 0, "gUnsized"},
      {0x03002000, 0x100, "gTable"},
      {0xFFFFFFF0, 0x100, "gTop"},  // an extent past the end of the address space
  };
  gba_data_symbol_register_cart(data, 3);
  expect_lookups(gba_data_symbol_lookup, {
                                             {0x03000FFF, nullptr, 0},
                                             {0x03001000, "gUnsized", 0},
                                             {0x0300101F, "gUnsized", 0x1F},
                                             {0x03001020, nullptr, 0},
                                             {0x030020FF, "gTable", 0xFF},
                                             {0x03002100, nullptr, 0},
                                             {0xFFFFFFFF, "gTop", 0xF},
                                         });
  EXPECT_EQ(gba_symbol_lookup(0x03001000, nullptr), nullptr) << "data is not code";
}

TEST_F(GuestSymbolsTest, RegisteringAgainReplacesTheTable) {
  static const GbaSymbol first[] = {{0x08000000, 0, "first"}};
  static const GbaSymbol second[] = {{0x08000000, 0, "second"}};
  gba_symbol_register_cart(first, 1);
  gba_symbol_register_cart(second, 1);
  EXPECT_STREQ(gba_symbol_lookup(0x08000004, nullptr), "second");
  // A count of 0 empties the table even though the pointer is not null.
  gba_symbol_register_cart(second, 0);
  EXPECT_EQ(gba_symbol_lookup(0x08000004, nullptr), nullptr);
}

}  // namespace
