// The translator's pieces: configuration reading, naming of translated
// functions (symbol names must never reach the generated source unless they
// are plain identifiers), the dispatch table invariants, and a whole
// translation of a small image written to disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "translator.h"

namespace {

using namespace velantric;
using namespace velantric::codegen;

TEST(TranslatorConfig, ReadsExtraFunctionsAndJumpTables) {
  const std::string text =
      "[game]\ntitle = \"x\"\n"
      "[[extra_func]]\naddr = 0x08000120\nmode = \"thumb\"\nnote = \"from # miss log\"\n\n"
      "[[extra_func]] addr=0x08000200 mode=\"arm\"\n"
      "[[jump_table]] addr=0x08001000 stride=4 count=3 format=\"abs32\" entries_mode=\"auto\"\n"
      "[other]\naddr = 0x1\n";
  TranslatorConfig c;
  std::string error;
  ASSERT_TRUE(parse_config(text, &c, &error)) << error;
  ASSERT_EQ(c.extra_funcs.size(), 2u);
  EXPECT_EQ(c.extra_funcs[0].address, 0x08000120u);
  EXPECT_EQ(c.extra_funcs[0].mode, CpuMode::Thumb);
  EXPECT_EQ(c.extra_funcs[1].address, 0x08000200u);
  EXPECT_EQ(c.extra_funcs[1].mode, CpuMode::ARM);
  ASSERT_EQ(c.jump_tables.size(), 1u);
  EXPECT_EQ(c.jump_tables[0].address, 0x08001000u);
  EXPECT_EQ(c.jump_tables[0].count, 3u);
  EXPECT_EQ(c.jump_tables[0].entries_mode, "auto");
}

TEST(TranslatorConfig, RejectsMalformedEntries) {
  const char* const bad[] = {
      "[[extra_func]]\nmode = \"arm\"\n",                 // no address
      "[[extra_func]]\naddr = 0x1zz\n",                   // not a number
      "[[extra_func]]\naddr = 0x08000000\nmode = \"x\"\n",  // unknown mode
      "[[jump_table]]\naddr = 0x08000000\nstride = 3\n",  // bad stride
      "[[jump_table]]\naddr = 0x08000000\nformat = \"rel16\"\n",
      "[[extra_func]]\naddr = 0x100000000\n",  // does not fit 32 bits
  };
  for (const char* text : bad) {
    TranslatorConfig c;
    std::string error;
    EXPECT_FALSE(parse_config(text, &c, &error)) << text;
    EXPECT_NE(error.find("line"), std::string::npos) << text;
  }
}

Function fn(uint32_t entry, CpuMode mode) {
  Function f;
  f.entry = entry;
  f.mode = mode;
  f.end = entry + 8;
  return f;
}

TEST(TranslatorNames, SymbolNamesOnlyWhenIdentifiers) {
  const std::vector<Function> fns = {
      fn(0x08000100, CpuMode::ARM),   fn(0x08000200, CpuMode::Thumb),
      fn(0x08000300, CpuMode::ARM),   fn(0x08000400, CpuMode::ARM),
      fn(0x09000000, CpuMode::ARM),   fn(0x08000500, CpuMode::ARM),
      fn(0x08000600, CpuMode::Thumb),
  };
  const std::vector<SymbolEntry> syms = parse_symbol_map(
      "0x08000100 main\n"
      "0x08000201 4 thumb_fn   # Thumb entry\n"
      "0x08000300 evil();system(\"x\")\n"
      "0x08000400 9lives\n"
      "0x09000000 far_code\n"
      "0x08000500 main\n");
  const std::vector<std::string> names = function_names(fns, syms);
  const std::vector<std::string> expected = {
      "gf_main",          "gf_thumb_fn",        "gf_afunc_08000300",
      "gf_afunc_08000400", "gf_far_code_09000000", "gf_main_08000500",
      "gf_tfunc_08000600",
  };
  EXPECT_EQ(names, expected);
  for (const char* s : {"a", "_x9", "A_b"}) EXPECT_TRUE(is_identifier(s)) << s;
  for (const char* s : {"", "9a", "a-b", "a b", "a\"", "a;b"}) EXPECT_FALSE(is_identifier(s)) << s;
}

TEST(TranslatorRows, SortedEntryBeforeInteriorArmBeforeThumb) {
  Function a = fn(0x08000100, CpuMode::ARM);
  a.labels = {0x08000104};
  Function t = fn(0x08000100, CpuMode::Thumb);
  t.labels = {0x08000102, 0x08000104};
  Function b = fn(0x08000104, CpuMode::ARM);  // starts at a's label
  b.labels = {0x08000108};
  const std::vector<DispatchRow> rows = dispatch_rows({a, t, b});
  std::vector<std::tuple<uint32_t, int, int>> got;
  for (const DispatchRow& r : rows) got.emplace_back(r.pc, r.thumb, r.interior);
  const std::vector<std::tuple<uint32_t, int, int>> expected = {
      {0x08000100, 0, 0}, {0x08000100, 1, 0}, {0x08000102, 1, 1}, {0x08000104, 0, 0},
      {0x08000104, 0, 1}, {0x08000104, 1, 1}, {0x08000108, 0, 1},
  };
  EXPECT_EQ(got, expected);
  std::string error;
  EXPECT_TRUE(check_dispatch_rows(rows, &error)) << error;
}

TEST(TranslatorRows, CheckerRejectsBrokenTables) {
  struct Case {
    std::vector<DispatchRow> rows;
    const char* what;
  };
  const Case cases[] = {
      {{{0x03000100, 0, 0, 0}}, "work RAM"},
      {{{0x02000000, 1, 0, 0}}, "work RAM"},
      {{{0x08000101, 1, 0, 0}}, "bit 0"},
      {{{0x08000200, 0, 0, 0}, {0x08000100, 0, 0, 0}}, "order"},
      {{{0x08000100, 0, 1, 0}, {0x08000100, 0, 1, 1}}, "duplicated"},
      {{{0x08000100, 1, 0, 0}, {0x08000100, 0, 0, 0}}, "order"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(check_dispatch_rows(c.rows, &error)) << c.what;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
  }
}

void put32(std::vector<uint8_t>& img, uint32_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) img[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A whole translation: entry branch, a call, a function only the
// configuration names, and a symbol map name.
TEST(TranslateImage, WritesFunctionsTablesAndSymbolMap) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VASK_BINARY_DIR) / "tests" / "translator" / "translate_image";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<uint8_t> img(0x400, 0);
  put32(img, 0x000, 0xEA00003E);  // B 0x08000100
  put32(img, 0x100, 0xEB00003E);  // BL 0x08000200
  put32(img, 0x104, 0xEAFFFFFE);  // B . (idle)
  put32(img, 0x200, 0xE3A00007);  // MOV r0, #7
  put32(img, 0x204, 0xE12FFF1E);  // BX lr
  put32(img, 0x300, 0xE3A01001);  // MOV r1, #1   (reached by nothing)
  put32(img, 0x304, 0xE12FFF1E);  // BX lr
  {
    std::ofstream(dir / "image.gba", std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    std::ofstream(dir / "game.toml") << "[[extra_func]]\naddr = 0x08000300\nmode = \"arm\"\n";
    std::ofstream(dir / "game.map") << "0x08000200 seven\n0x08000300 \"quoted\"\n";
  }
  TranslateRequest req;
  req.image_path = (dir / "image.gba").string();
  req.out_dir = dir.string();
  req.config_path = (dir / "game.toml").string();
  req.symbols_path = (dir / "game.map").string();
  req.parts = 2;
  TranslateSummary summary;
  std::string error;
  ASSERT_TRUE(translate_image(req, &summary, &error)) << error;
  EXPECT_GE(summary.functions, 3u);

  const auto text = [&](const char* name) {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string parts = text("translated_part_0.cpp") + text("translated_part_1.cpp");
  const std::string tables = text("translated_tables.cpp");
  EXPECT_NE(parts.find("void gf_seven(void) {"), std::string::npos);
  EXPECT_NE(parts.find("void gf_afunc_08000300(void) {"), std::string::npos);
  EXPECT_NE(parts.find("void gf_afunc_08000100(void) {"), std::string::npos);
  // The call to the named function is a direct host call.
  EXPECT_NE(parts.find("gf_seven();"), std::string::npos);
  EXPECT_EQ(parts.find("quoted"), std::string::npos);
  EXPECT_NE(tables.find("{0x08000200u, 0, 0, gf_seven}"), std::string::npos);
  EXPECT_NE(tables.find("{0x08000204u, 0, 1, gf_seven}"), std::string::npos);
  EXPECT_NE(tables.find("\"gf_seven\""), std::string::npos);
  EXPECT_NE(tables.find("gba_symbol_register_cart(kGbaSymbolMap, kGbaSymbolMapLen)"),
            std::string::npos);
}

// The parts are filled by emitted size, so one very large function does not
// share its part while others stay empty: here a 600-instruction function and
// twelve small ones over four parts leave the large one alone in its part and
// every part with code.
TEST(TranslateImage, PartsAreBalancedByEmittedSize) {
  const std::filesystem::path dir =
      std::filesystem::path(VASK_BINARY_DIR) / "tests" / "translator" / "translate_balance";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> img(0x4000, 0);
  put32(img, 0x000, 0xEA00003E);  // B 0x08000100
  constexpr uint32_t kSmall = 12;
  for (uint32_t k = 0; k < kSmall; ++k) {
    const uint32_t at = 0x100 + 4 * k;
    const uint32_t target = 0x400 + 0x20 * k;
    put32(img, at, 0xEB000000u | (((target - at - 8) >> 2) & 0x00FFFFFFu));  // BL small k
    put32(img, target, 0xE3A00000u | k);                                    // MOV r0, #k
    put32(img, target + 4, 0xE12FFF1E);                                     // BX lr
  }
  const uint32_t call_big = 0x100 + 4 * kSmall;
  put32(img, call_big, 0xEB000000u | (((0x1000 - call_big - 8) >> 2) & 0x00FFFFFFu));
  put32(img, call_big + 4, 0xEAFFFFFE);  // B . (idle)
  for (uint32_t i = 0; i < 600; ++i) put32(img, 0x1000 + 4 * i, 0xE2800001);  // ADD r0, r0, #1
  put32(img, 0x1000 + 4 * 600, 0xE12FFF1E);                                   // BX lr
  std::ofstream(dir / "image.gba", std::ios::binary)
      .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));

  TranslateRequest req;
  req.image_path = (dir / "image.gba").string();
  req.out_dir = dir.string();
  req.parts = 4;
  TranslateSummary summary;
  std::string error;
  ASSERT_TRUE(translate_image(req, &summary, &error)) << error;

  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  size_t functions = 0;
  bool big_alone = false;
  for (int p = 0; p < 4; ++p) {
    std::ifstream in(dir / ("translated_part_" + std::to_string(p) + ".cpp"));
    std::stringstream s;
    s << in.rdbuf();
    const size_t here = count(s.str(), "\nvoid ");
    EXPECT_GT(here, 0u) << "part " << p << " is empty";
    functions += here;
    if (s.str().find("void gf_afunc_08001000(void) {") != std::string::npos) {
      big_alone = here == 1;
    }
  }
  EXPECT_EQ(functions, summary.functions);
  EXPECT_TRUE(big_alone);
  std::filesystem::remove_all(dir);
}

// Code reached only through a table the program indexes at run time: the
// entry computes a slot of the table that follows its jump and jumps to the
// address there. The table's targets become functions (ARM and Thumb by bit
// 0, across an unused slot). Code addresses that follow no indirect jump (a
// pool of constants) are no table.
TEST(TranslatorDiscovery, FunctionsOfRunTimeIndexedCodeTables) {
  std::vector<uint8_t> img(0x400, 0);
  put32(img, 0x000, 0xE28F1004);  // ADD r1, pc, #4       (r1 = the table)
  put32(img, 0x004, 0xE7911100);  // LDR r1, [r1, r0, lsl #2]
  put32(img, 0x008, 0xE12FFF11);  // BX r1
  put32(img, 0x00C, 0x08000200);  // table: ARM target
  put32(img, 0x010, 0xFFFFFFFF);  //        unused slot
  put32(img, 0x014, 0x08000300);  //        ARM target
  put32(img, 0x018, 0x08000381);  //        Thumb target
  put32(img, 0x180, 0x08000340);  // two code addresses after no jump
  put32(img, 0x184, 0x08000344);
  put32(img, 0x200, 0xE3A00001);  // MOV r0, #1
  put32(img, 0x204, 0xE12FFF1E);  // BX lr
  put32(img, 0x300, 0xE3A00002);  // MOV r0, #2
  put32(img, 0x304, 0xE12FFF1E);  // BX lr
  put32(img, 0x340, 0xE3A00003);  // MOV r0, #3
  put32(img, 0x344, 0xE12FFF1E);  // BX lr
  put32(img, 0x380, 0x47702004);  // Thumb: MOV r0, #4; BX lr
  const std::vector<Function> found = discover_functions(img, 0x08000000u, {}, {});
  const auto has = [&](uint32_t entry, CpuMode mode) {
    return std::any_of(found.begin(), found.end(), [&](const Function& f) {
      return f.entry == entry && f.mode == mode;
    });
  };
  EXPECT_TRUE(has(0x08000200, CpuMode::ARM));
  EXPECT_TRUE(has(0x08000300, CpuMode::ARM));
  EXPECT_TRUE(has(0x08000380, CpuMode::Thumb));
  EXPECT_FALSE(has(0x08000340, CpuMode::ARM)) << "constants after no jump are no table";
  EXPECT_FALSE(has(0x08000344, CpuMode::ARM));
}

TEST(TranslateImage, MissingImageIsAnError) {
  TranslateRequest req;
  req.image_path = "/nonexistent/image.gba";
  req.out_dir = "/tmp";
  TranslateSummary summary;
  std::string error;
  EXPECT_FALSE(translate_image(req, &summary, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
