// Discovery over whole programs from their entry point alone: the
// assembled fixture checked in beside this file, and the guest kit's
// cartridges when the build has made them. Every function the symbol list
// names must be the entry of a discovered function in its instruction set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

// Discovers from the cartridge entry (ARM at the image's first byte) and
// returns one line per symbol that is not a function entry, saying where
// the address ended up instead.
std::string missing_functions(const FunctionFinder& f, const std::vector<Symbol>& symbols) {
  std::ostringstream out;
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
        w << " inside " << (fn.mode == CpuMode::Thumb ? "Thumb" : "ARM") << " function 0x"
          << std::hex << fn.entry;
        inside = w.str();
      }
    }
    if (found) continue;
    bool in_data = f.addr_in_data_range(s.address);
    out << "  " << s.name << " 0x" << std::hex << s.address << (s.thumb ? " Thumb" : " ARM")
        << ": not found" << (inside.empty() ? " (never reached)" : inside)
        << (in_data ? " (inside a data range)" : "") << "\n";
  }
  return out.str();
}

TEST(FinderProgram, FindsEveryFunctionOfTheAssembledFixture) {
  FunctionFinder f(kProgramImage, sizeof(kProgramImage), kProgramBase);
  f.add_seed(FunctionSeed{kProgramBase, CpuMode::ARM, false});
  f.run(256);
  std::vector<Symbol> symbols;
  for (const FixtureSymbol& s : kProgramFunctions) symbols.push_back({s.address, s.thumb, s.name});
  EXPECT_EQ(missing_functions(f, symbols), "");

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

// A .sym line: address, size, ARM/Thumb flag, name.
bool parse_symbol_line(const std::string& line, Symbol* out) {
  std::istringstream in(line);
  std::string address, size, flag, name;
  if (!(in >> address >> size >> flag >> name)) return false;
  try {
    out->address = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  } catch (const std::exception&) {
    return false;
  }
  const char c = flag.empty() ? '?' : flag[0];
  if (c == 'T' || c == 't' || c == '1') {
    out->thumb = true;
  } else if (c == 'A' || c == 'a' || c == '0') {
    out->thumb = false;
  } else {
    return false;
  }
  out->address &= ~1u;
  out->name = name;
  return true;
}

TEST(FinderProgram, FindsEveryFunctionOfTheKitCartridges) {
  const std::filesystem::path carts = std::filesystem::path(VASK_BINARY_DIR) / "guest" / "carts";
  std::vector<std::filesystem::path> roms;
  if (std::filesystem::is_directory(carts)) {
    for (const auto& e : std::filesystem::directory_iterator(carts)) {
      if (e.path().extension() == ".gba" &&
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
    std::ifstream image_file(rom, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(image_file)),
                                     std::istreambuf_iterator<char>());
    std::vector<Symbol> symbols;
    std::ifstream sym_file(std::filesystem::path(rom).replace_extension(".sym"));
    std::string line;
    while (std::getline(sym_file, line)) {
      Symbol s;
      if (parse_symbol_line(line, &s)) symbols.push_back(s);
    }
    ASSERT_FALSE(image.empty()) << rom;
    FunctionFinder f(image.data(), image.size(), 0x08000000);
    f.add_seed(FunctionSeed{0x08000000, CpuMode::ARM, false});
    f.run(256);
    const std::string missing = missing_functions(f, symbols);
    EXPECT_EQ(missing, "") << rom.filename().string() << ": " << f.functions.size()
                           << " functions found; symbols not found:\n"
                           << missing;
  }
}

}  // namespace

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
