// Discovery over whole programs from their entry point alone: the
// assembled fixture checked in beside this file, and the guest kit's
// cartridges when the build has made them. Every function the symbol list
// names must be the entry of a discovered function in its instruction set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "selfheal/function_finder.h"

namespace {

struct FixtureSymbol {
  uint32_t address;
  bool thumb;
  const char* name;
};

#include "fixture_program.inc"

using velantric::CpuMode;
using velantric::Function;
using velantric::FunctionFinder;
using velantric::FunctionSeed;

struct Symbol {
  uint32_t address;
  bool thumb;
  std::string name;
};

struct Miss {
  Symbol symbol;
  std::string where;  // what became of the address instead
};

// The symbols that are not the entry of a discovered function in their
// instruction set, each with where its address ended up instead.
std::vector<Miss> missing_functions(const FunctionFinder& f, const std::vector<Symbol>& symbols) {
  std::vector<Miss> misses;
  for (const Symbol& s : symbols) {
    const CpuMode mode = s.thumb ? CpuMode::Thumb : CpuMode::ARM;
    bool found = false;
    std::string inside;
    for (const Function& fn : f.functions) {
      if (fn.entry == s.address && fn.mode == mode) found = true;
      bool covered = fn.entry <= s.address && s.address < fn.end;
      for (const auto& b : fn.blocks)
        covered = covered || (b.start <= s.address && s.address < b.end);
      if (covered && !found) {
        std::ostringstream w;
        w << "inside " << (fn.mode == CpuMode::Thumb ? "Thumb" : "ARM") << " function 0x"
          << std::hex << fn.entry;
        inside = w.str();
      }
    }
    if (found) continue;
    std::string where = inside.empty() ? "never reached" : inside;
    if (f.addr_in_data_range(s.address)) where += ", inside a data range";
    misses.push_back(Miss{s, where});
  }
  return misses;
}

std::string describe(const Miss& m) {
  std::ostringstream out;
  out << m.symbol.name << " 0x" << std::hex << m.symbol.address
      << (m.symbol.thumb ? " Thumb" : " ARM") << ": " << m.where;
  return out.str();
}

TEST(FinderProgram, FindsEveryFunctionOfTheAssembledFixture) {
  FunctionFinder f(kProgramImage, sizeof(kProgramImage), kProgramBase);
  f.add_seed(FunctionSeed{kProgramBase, CpuMode::ARM, false});
  f.run(256);
  std::vector<Symbol> symbols;
  for (const FixtureSymbol& s : kProgramFunctions) symbols.push_back({s.address, s.thumb, s.name});
  for (const Miss& m : missing_functions(f, symbols)) ADD_FAILURE() << describe(m);

  // The switch's cases are blocks of dispatch_switch; both tables are data.
  const Function* sw = nullptr;
  for (const Function& fn : f.functions) {
    if (fn.entry == 0x08000138 && fn.mode == CpuMode::Thumb) sw = &fn;
  }
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->blocks.size(), 4u);
  EXPECT_EQ(f.data_ranges.size(), 2u);
  for (const Function& fn : f.functions) {
    EXPECT_FALSE(f.addr_in_data_range(fn.entry)) << std::hex << fn.entry;
  }
}

// The finished list's shape, which the code generator relies on.
void expect_finished_shape(const FunctionFinder& f, const std::string& what) {
  for (size_t i = 0; i < f.functions.size(); ++i) {
    const Function& fn = f.functions[i];
    if (i > 0) {
      const Function& prev = f.functions[i - 1];
      ASSERT_TRUE(prev.entry < fn.entry || (prev.entry == fn.entry && prev.mode < fn.mode))
          << what << ": not sorted at 0x" << std::hex << fn.entry;
    }
    ASSERT_GE(fn.end, fn.entry) << what;
    ASSERT_TRUE(f.can_read_at(fn.entry, 1)) << what;
    for (size_t k = 0; k < fn.labels.size(); ++k) {
      const uint32_t l = fn.labels[k];
      if (k > 0) {
        ASSERT_LT(fn.labels[k - 1], l) << what;
      }
      bool inside = fn.entry <= l && l < fn.end;
      for (const auto& b : fn.blocks) inside = inside || (b.start <= l && l < b.end);
      ASSERT_TRUE(inside) << what << ": stray label 0x" << std::hex << l;
    }
  }
  EXPECT_TRUE(f.branch_seeds.empty() && f.literal_seeds.empty() && f.callback_seeds.empty())
      << what;
}

// A code line of a kit symbol list: "%08x %08x arm|thumb name"; data
// lines and anything else are skipped.
bool parse_symbol_line(const std::string& line, Symbol* out) {
  std::istringstream in(line);
  std::string address, size, kind, name;
  if (!(in >> address >> size >> kind >> name)) return false;
  if (kind != "arm" && kind != "thumb") return false;
  try {
    out->address = static_cast<uint32_t>(std::stoul(address, nullptr, 16)) & ~1u;
  } catch (const std::exception&) {
    return false;
  }
  out->thumb = kind == "thumb";
  out->name = name;
  return true;
}

// Functions of the kit that discovery from the cartridge entry cannot reach,
// and why. Everything else the symbol lists name must be found.
struct KnownMiss {
  const char* cart;
  const char* name;
  const char* why;
};
constexpr KnownMiss kKnownMisses[] = {
    {"cpu_thumb", "arm_double_plus_one",
     "ARM code entered by BX R4 in a local veneer reached by BL, with R4 loaded by the caller; "
     "an even literal is taken as ARM code only behind STMDB SP!, {..., LR}"},
    // The heal cartridge hides these on purpose, for the self-heal loader.
    {"heal", "heal_arm_mix", "reached only through an address completed at run time"},
    {"heal", "heal_thumb_mix", "reached only through an address completed at run time"},
    {"heal", "heal_arm_fold", "reached only through an address completed at run time"},
    {"swi_irq", "irq_dispatch",
     "called only from the interrupt handler, which runs from IWRAM: the handler's literal "
     "lies in code the cartridge walk never reaches"},
};

const KnownMiss* known_miss(const std::string& cart, const std::string& name) {
  for (const KnownMiss& k : kKnownMisses) {
    if (cart == k.cart && name == k.name) return &k;
  }
  return nullptr;
}

std::filesystem::path kit_carts_dir() {
#ifdef VASK_GUEST_CARTS_DIR
  return std::filesystem::path(VASK_GUEST_CARTS_DIR);
#else
  return std::filesystem::path(VASK_BINARY_DIR) / "guest" / "carts";
#endif
}

TEST(FinderProgram, FindsEveryFunctionOfTheKitCartridges) {
  const std::filesystem::path carts = kit_carts_dir();
  std::vector<std::filesystem::path> roms;
  if (std::filesystem::is_directory(carts)) {
    for (const auto& e : std::filesystem::directory_iterator(carts)) {
      // The demo game (both editions) links library code it never calls; no
      // walk from its entry can reach that, so only the self-checking
      // cartridges count.
      const std::string stem = e.path().stem().string();
      if (e.path().extension() == ".gba" && stem != "demo" && stem != "demo_expanded" &&
          std::filesystem::exists(std::filesystem::path(e.path()).replace_extension(".sym"))) {
        roms.push_back(e.path());
      }
    }
  }
  if (roms.empty()) {
    GTEST_SKIP() << "no kit cartridges with symbol lists (<name>.gba and <name>.sym) in "
                 << carts.string() << "; build the guest kit to run this test";
  }
  std::sort(roms.begin(), roms.end());
  for (const auto& rom : roms) {
    const std::string cart = rom.stem().string();
    std::ifstream image_file(rom, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(image_file)),
                                     std::istreambuf_iterator<char>());
    ASSERT_FALSE(image.empty()) << rom;
    FunctionFinder f(image.data(), image.size(), 0x08000000);

    // Code that runs from RAM is not at its symbol's address in the image.
    std::vector<Symbol> symbols;
    std::vector<std::string> elsewhere;
    std::ifstream sym_file(std::filesystem::path(rom).replace_extension(".sym"));
    std::string line;
    while (std::getline(sym_file, line)) {
      Symbol s;
      if (!parse_symbol_line(line, &s)) continue;
      if (f.can_read_at(s.address, 2)) {
        symbols.push_back(s);
      } else {
        elsewhere.push_back(s.name);
      }
    }

    f.add_seed(FunctionSeed{0x08000000, CpuMode::ARM, false});
    f.run(256);
    expect_finished_shape(f, cart);
    std::cout << cart << ": " << symbols.size() << " code symbols in the image, "
              << f.functions.size() << " functions found\n";
    for (const std::string& name : elsewhere) {
      std::cout << "  " << name << ": runs outside the cartridge image, not checked\n";
    }
    for (const Miss& m : missing_functions(f, symbols)) {
      if (const KnownMiss* k = known_miss(cart, m.symbol.name)) {
        std::cout << "  " << describe(m) << " (known: " << k->why << ")\n";
      } else {
        ADD_FAILURE() << cart << ": " << describe(m);
      }
    }
  }
}

TEST(FinderProgram, PublicTestProgramsFinishInShape) {
  const std::filesystem::path dir(VASK_TESTROMS_DIR);
  if (!std::filesystem::is_directory(dir)) {
    GTEST_SKIP() << "public test ROMs not found at " << dir.string();
  }
  std::vector<std::filesystem::path> images;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() == ".gba" || e.path().extension() == ".bin")
      images.push_back(e.path());
  }
  std::sort(images.begin(), images.end());
  for (const auto& path : images) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (image.empty()) continue;
    const bool bios = path.extension() == ".bin";
    FunctionFinder f(image.data(), image.size(), bios ? 0x00000000 : 0x08000000);
    if (bios) {
      for (uint32_t vector : {0x00u, 0x08u, 0x18u})
        f.add_seed(FunctionSeed{vector, CpuMode::ARM, false});
    } else {
      f.add_seed(FunctionSeed{0x08000000, CpuMode::ARM, false});
    }
    f.run(256);
    EXPECT_GT(f.functions.size(), 1u) << path.filename().string();
    expect_finished_shape(f, path.filename().string());
  }
}

}  // namespace
