// The translator's BIOS mode: discovery from the vectors and the label map,
// the names it gives, the checks of the BIOS table and the files it writes.
#include "bios_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "guest_paths.h"

namespace {

namespace fs = std::filesystem;
using velantric::CpuMode;
using velantric::Function;
using namespace velantric::codegen;

// A small BIOS image assembled by hand.
class Image {
 public:
  Image() : bytes_(kBiosImageSize, 0) {}
  void word(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void half(uint32_t at, uint16_t v) {
    bytes_[at] = static_cast<uint8_t>(v);
    bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  // ARM B from `at` to `target`.
  void branch(uint32_t at, uint32_t target) {
    word(at, 0xEA000000u | (((target - at - 8) >> 2) & 0x00FFFFFFu));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Vectors in the usual layout: the unused ones spin on themselves. Reset
// jumps to the cartridge; the IRQ handler calls the game's handler with
// ADD LR, PC, #0 / LDR PC, [R0, #-4]; the SWI handler calls a Thumb service
// through MOV LR, PC / BX R12 and returns with MOVS PC, LR.
Image sample_bios() {
  Image m;
  m.branch(0x00, 0x20);
  for (const uint32_t v : {0x04u, 0x0Cu, 0x10u, 0x14u, 0x1Cu}) m.branch(v, v);
  m.branch(0x08, 0x140);
  m.branch(0x18, 0x128);
  m.word(0x20, 0xE3A00302);   // mov r0, #0x08000000
  m.word(0x24, 0xE12FFF10);   // bx r0
  m.word(0x128, 0xE92D500F);  // stmfd sp!, {r0-r3, r12, lr}
  m.word(0x12C, 0xE3A00301);  // mov r0, #0x04000000
  m.word(0x130, 0xE28FE000);  // add lr, pc, #0
  m.word(0x134, 0xE510F004);  // ldr pc, [r0, #-4]
  m.word(0x138, 0xE8BD500F);  // ldmfd sp!, {r0-r3, r12, lr}
  m.word(0x13C, 0xE25EF004);  // subs pc, lr, #4
  m.word(0x140, 0xE92D5800);  // stmfd sp!, {r11, r12, lr}
  m.word(0x144, 0xE59FC008);  // ldr r12, [pc, #8]  (0x154)
  m.word(0x148, 0xE1A0E00F);  // mov lr, pc
  m.word(0x14C, 0xE12FFF1C);  // bx r12
  m.word(0x150, 0xE8BD5800);  // ldmfd sp!, {r11, r12, lr}
  m.word(0x154, 0x00000201);  // the service, Thumb
  m.word(0x158, 0xE1B0F00E);  // movs pc, lr
  m.half(0x200, 0xB500);      // push {lr}
  m.half(0x202, 0xBC01);      // pop {r0}
  m.half(0x204, 0x4700);      // bx r0
  m.half(0x300, 0xB510);      // push {r4, lr}   (reached by no code)
  m.half(0x302, 0x2001);      // mov r0, #1
  m.half(0x304, 0xBD10);      // pop {r4, pc}
  return m;
}

const Function* find(const std::vector<Function>& fns, uint32_t entry, CpuMode mode) {
  for (const Function& f : fns) {
    if (f.entry == entry && f.mode == mode) return &f;
  }
  return nullptr;
}

std::map<uint32_t, std::string> names_by_entry(const std::vector<Function>& fns,
                                               const std::vector<std::string>& names) {
  std::map<uint32_t, std::string> out;
  for (size_t i = 0; i < fns.size(); ++i) out[fns[i].entry] = names[i];
  return out;
}

TEST(BiosDiscovery, VectorsBecomeSingleInstructionEntriesOfTheirHandlers) {
  const Image m = sample_bios();
  const std::vector<Function> fns = discover_bios_functions(m.bytes(), {}, {});
  for (const auto& [vector, handler] :
       std::vector<std::pair<uint32_t, uint32_t>>{{0x00, 0x20}, {0x08, 0x140}, {0x18, 0x128}}) {
    const Function* v = find(fns, vector, CpuMode::ARM);
    ASSERT_NE(v, nullptr) << std::hex << vector;
    EXPECT_EQ(v->end, vector + 4) << std::hex << vector;
    EXPECT_TRUE(v->labels.empty()) << std::hex << vector;
    EXPECT_TRUE(v->blocks.empty()) << std::hex << vector;
    EXPECT_NE(find(fns, handler, CpuMode::ARM), nullptr) << std::hex << handler;
  }
  // The return points of the register calls are entries of their own: the
  // game's handler and the service come back there through dispatch.
  EXPECT_NE(find(fns, 0x138, CpuMode::ARM), nullptr);
  EXPECT_NE(find(fns, 0x150, CpuMode::ARM), nullptr);

  const std::vector<DispatchRow> rows = dispatch_rows(fns);
  std::string error;
  EXPECT_TRUE(check_bios_dispatch_rows(rows, &error)) << error;
  for (const DispatchRow& r : rows) {
    EXPECT_FALSE(r.pc == 0x04 || r.pc == 0x0C || r.pc == 0x10 || r.pc == 0x14 || r.pc == 0x1C)
        << "row at 0x" << std::hex << r.pc;
    EXPECT_LT(r.pc, kBiosImageSize);
  }
}

TEST(BiosDiscovery, LabelMapNamesEntriesAndPlacesLabelsOfUnknownState) {
  const Image m = sample_bios();
  // Bit 0 clear everywhere, as the open BIOS's map writes it: the state of
  // 0x130 comes from the ARM code around it, that of 0x300 (reached by no
  // code) from its Thumb prologue.
  const std::vector<SymbolEntry> labels = {{0x128, 0, "irq_entry"},
                                           {0x130, 0, "irq_call"},
                                           {0x150, 0, "swi_done"},
                                           {0x300, 0, "lonely_service"},
                                           {0x400, 0, "data_only"}};
  const std::vector<Function> fns = discover_bios_functions(m.bytes(), {}, labels);
  EXPECT_NE(find(fns, 0x130, CpuMode::ARM), nullptr);
  EXPECT_NE(find(fns, 0x300, CpuMode::Thumb), nullptr);
  EXPECT_EQ(find(fns, 0x400, CpuMode::ARM), nullptr);
  EXPECT_EQ(find(fns, 0x400, CpuMode::Thumb), nullptr);

  const std::map<uint32_t, std::string> names =
      names_by_entry(fns, bios_function_names(fns, m.bytes(), labels));
  const std::map<uint32_t, std::string> expected = {
      {0x00, "bios_reset_vector"}, {0x08, "bios_swi_vector"}, {0x18, "bios_irq_vector"},
      {0x20, "reset_vector"},      {0x128, "irq_entry"},      {0x130, "irq_call"},
      {0x138, "afunc_00000138"},   {0x140, "swi_vector"},     {0x150, "swi_done"},
      {0x300, "lonely_service"}};
  for (const auto& [entry, name] : expected) {
    ASSERT_TRUE(names.count(entry)) << std::hex << entry;
    EXPECT_EQ(names.at(entry), name) << std::hex << entry;
  }
}

TEST(BiosDiscovery, ConfigurationAddsEntriesTheVectorsDoNotReach) {
  Image m = sample_bios();
  m.word(0x400, 0x00000301);  // a one-entry table of Thumb code addresses
  TranslatorConfig config;
  std::string error;
  ASSERT_TRUE(
      parse_config("[[extra_func]]\naddr = 0x302\nmode = \"thumb\"\n"
                   "[[jump_table]]\naddr = 0x400\ncount = 1\nformat = \"abs32\"\n",
                   &config, &error))
      << error;
  const std::vector<Function> fns = discover_bios_functions(m.bytes(), config, {});
  EXPECT_NE(find(fns, 0x302, CpuMode::Thumb), nullptr);
  EXPECT_NE(find(fns, 0x300, CpuMode::Thumb), nullptr);
  // The table itself is data.
  for (const Function& f : fns) EXPECT_NE(f.entry, 0x400u);
}

TEST(BiosDiscovery, DuplicateLabelNamesStayDistinctIdentifiers) {
  const Image m = sample_bios();
  const std::vector<SymbolEntry> labels = {{0x138, 0, "same"}, {0x150, 0, "same"}};
  const std::vector<Function> fns = discover_bios_functions(m.bytes(), {}, labels);
  const std::vector<std::string> names = bios_function_names(fns, m.bytes(), labels);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (const std::string& n : names) EXPECT_TRUE(is_identifier(n)) << n;
}

TEST(BiosTableCheck, RejectsRowsTheRuntimeCouldNeverUse) {
  const auto entry = [](uint32_t pc, uint8_t thumb = 0) { return DispatchRow{pc, thumb, 0, 0}; };
  const std::vector<DispatchRow> vectors = {entry(0x00), entry(0x08), entry(0x18)};
  struct Case {
    const char* what;
    std::vector<DispatchRow> extra;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"the three vectors and a handler", {entry(0x128)}, true},
      {"a row at the undefined-instruction vector", {entry(0x04)}, false},
      {"a row at the data-abort vector", {entry(0x10)}, false},
      {"a Thumb row at 0x14 is code, not a vector", {entry(0x14, 1)}, true},
      {"a row past the BIOS", {entry(0x4000)}, false},
      {"a cartridge row", {entry(0x08000000)}, false},
  };
  for (const Case& c : cases) {
    std::vector<DispatchRow> rows = vectors;
    rows.insert(rows.end(), c.extra.begin(), c.extra.end());
    std::sort(rows.begin(), rows.end(), [](const DispatchRow& a, const DispatchRow& b) {
      return a.pc != b.pc ? a.pc < b.pc : a.thumb < b.thumb;
    });
    std::string error;
    EXPECT_EQ(check_bios_dispatch_rows(rows, &error), c.ok) << c.what << ": " << error;
  }
  // Each entered vector must be an entry row.
  for (const uint32_t missing : {0x00u, 0x08u, 0x18u}) {
    std::vector<DispatchRow> rows;
    for (const DispatchRow& r : vectors) {
      if (r.pc != missing) rows.push_back(r);
    }
    std::string error;
    EXPECT_FALSE(check_bios_dispatch_rows(rows, &error)) << std::hex << missing;
    EXPECT_NE(error.find("vector"), std::string::npos) << error;
  }
  std::vector<DispatchRow> interior = vectors;
  interior[1].interior = 1;
  std::string error;
  EXPECT_FALSE(check_bios_dispatch_rows(interior, &error));
}

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(VASK_BINARY_DIR) / "tests" / "translated_bios" / "scratch" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BiosTranslate, RefusesAnImageThatIsNotSixteenKiB) {
  const fs::path dir = scratch("short");
  {
    std::ofstream out(dir / "short.bin", std::ios::binary);
    out << std::string(0x3FFC, '\0');
  }
  TranslateRequest req;
  req.image_path = (dir / "short.bin").string();
  req.out_dir = dir.string();
  TranslateSummary summary;
  std::string error;
  EXPECT_FALSE(translate_bios(req, &summary, &error));
  EXPECT_NE(error.find("16384"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "bios_tables.cpp"));
}

TEST(BiosTranslate, WritesTheBiosTableAndTheImageCheck) {
  const fs::path dir = scratch("sample");
  {
    const Image m = sample_bios();
    std::ofstream out(dir / "bios.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(m.bytes().data()),
              static_cast<std::streamsize>(m.bytes().size()));
  }
  TranslateRequest req;
  req.image_path = (dir / "bios.bin").string();
  req.out_dir = dir.string();
  req.parts = 2;
  TranslateSummary summary;
  std::string error;
  ASSERT_TRUE(translate_bios(req, &summary, &error)) << error;
  const std::string tables = read_text(dir / "bios_tables.cpp");
  EXPECT_NE(tables.find("kBiosDispatchTable["), std::string::npos);
  EXPECT_EQ(tables.find("kDispatchTable"), std::string::npos);
  EXPECT_NE(tables.find("{0x00000008u, 0, 0, gb_bios_swi_vector}"), std::string::npos);
  EXPECT_NE(tables.find("g_runtime_bios_image_check"), std::string::npos);
  EXPECT_NE(tables.find("gba_symbol_register_bios"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "bios_part_0.cpp"));
  EXPECT_TRUE(fs::exists(dir / "bios_part_1.cpp"));
  EXPECT_NE(read_text(dir / "bios_decls.h").find("void gb_swi_vector(void);"), std::string::npos);
  EXPECT_EQ(summary.dispatch_rows,
            dispatch_rows(discover_bios_functions(sample_bios().bytes(), {}, {})).size());
}

// The repository's open BIOS with its label map: every service the SWI
// handler reaches is translated, and the points the runtime comes back to
// through dispatch are entries.
TEST(BiosTranslate, OpenBiosWithItsLabelMap) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const fs::path bios = velantric::guestkit::guest_bios_path();
  const fs::path labels = bios.parent_path() / "gba_bios.labels";
  std::ifstream in(bios, std::ios::binary);
  const std::vector<uint8_t> image(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(image.size(), kBiosImageSize);
  const std::vector<SymbolEntry> map = parse_symbol_map(read_text(labels));
  const std::vector<Function> fns = discover_bios_functions(image, {}, map);
  const std::map<uint32_t, std::string> names =
      names_by_entry(fns, bios_function_names(fns, image, map));
  std::map<std::string, uint32_t> by_name;
  for (const auto& [entry, name] : names) by_name[name] = entry;
  for (const char* n : {"bios_reset_vector", "bios_swi_vector", "bios_irq_vector", "reset_vector",
                        "irq_vector", "after_interrupt", "swi_vector", "swi_complete",
                        "bios_service", "halt", "intr_wait", "divide", "cpu_set"}) {
    EXPECT_TRUE(by_name.count(n)) << n;
  }
  for (const SymbolEntry& s : map) {
    if (s.name == "bios_service" || s.name == "halt" || s.name == "divide") {
      EXPECT_NE(find(fns, s.address, CpuMode::Thumb), nullptr) << s.name;
    }
  }
  std::string error;
  EXPECT_TRUE(check_bios_dispatch_rows(dispatch_rows(fns), &error)) << error;
}

}  // namespace
