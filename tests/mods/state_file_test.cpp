// The selection state file: the written form, the reader's rules, the write
// failures, and a damaged file never failing the catalogue.
#include <gtest/gtest.h>

#include <random>

#include "catalog_fixture.h"
#include "mods/mod_runtime.h"

namespace {

using namespace mods_fixture;
using velantric::mods::format_state;
using velantric::mods::PackageSelection;
using velantric::mods::parse_state;
using Selections = std::map<std::string, PackageSelection>;

// Every kind of block: packages with and without version, a feature with a
// choice and values, one with a choice only, one with values only, one with
// neither (not written), an asset with a path and one without (not written).
Selections every_block_kind() {
  Selections s;
  s["alpha"].version = "1.0";
  s["alpha"].features["on"] = {true, true, {{"width", "400"}, {"mode", "wide"}}};
  s["alpha"].features["off"] = {false, true, {}};
  s["alpha"].features["untouched"] = {};
  s["alpha"].assets["bios"] = "/data/bios.bin";
  s["alpha"].assets["empty"] = "";
  s["beta"].features["tuned"].values["level"] = "3";
  return s;
}

const char kGolden[] =
    "format_version = 1\n"
    "\n[[package]]\nid = \"alpha\"\nversion = \"1.0\"\n"
    "\n[[package]]\nid = \"beta\"\nversion = \"\"\n"
    "\n[[feature]]\npackage_id = \"alpha\"\nid = \"off\"\nenabled = false\n"
    "\n[[feature]]\npackage_id = \"alpha\"\nid = \"on\"\nenabled = true\n"
    "\n[feature.values]\nmode = \"wide\"\nwidth = \"400\"\n"
    "\n[[feature]]\npackage_id = \"beta\"\nid = \"tuned\"\n"
    "\n[feature.values]\nlevel = \"3\"\n"
    "\n[[asset]]\npackage_id = \"alpha\"\nid = \"bios\"\npath = \"/data/bios.bin\"\n";

class ModStateFile : public CatalogTest {};

TEST_F(ModStateFile, WritesEveryBlockKindInOrderAndReadsItBack) {
  EXPECT_EQ(format_state({}), "format_version = 1\n");
  EXPECT_EQ(format_state(every_block_kind()), kGolden);
  Selections back;
  parse_state(kGolden, back);
  EXPECT_EQ(format_state(back), kGolden);
  EXPECT_EQ(back.at("alpha").features.count("untouched"), 0u);
  EXPECT_EQ(back.at("alpha").assets.count("empty"), 0u);

  velantric::mods::Runtime& r = velantric::mods::runtime();
  r.root = root();
  r.selections = every_block_kind();
  std::string error;
  ASSERT_TRUE(velantric::mods::save_state(r, &error)) << error;
  EXPECT_EQ(read_text(root() / "state.toml"), kGolden);
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1)
      << "a temporary file was left behind";
}

TEST_F(ModStateFile, AwkwardBytesSurviveTheRoundTrip) {
  for (const std::string& text : {std::string("C:\\mods\\a b"), std::string("say \"hi\""),
                                  std::string("tab\there"), std::string("#not a comment"),
                                  std::string("ctl\x01"
                                              "byte"),
                                  std::string("cr\rlf\n"), std::string("\xc3\xa9t\xc3\xa9")}) {
    SCOPED_TRACE(text);
    Selections s;
    s["p"].version = text;
    s["p"].features["f"].values["v"] = text;
    s["p"].assets["a"] = text;
    Selections back;
    parse_state(format_state(s), back);
    EXPECT_EQ(back["p"].version, text);
    EXPECT_EQ(back["p"].features["f"].values["v"], text);
    EXPECT_EQ(back["p"].assets["a"], text);
  }
  EXPECT_EQ(velantric::mods::quote_toml("a\x01\x7f\x80"), "\"a\x01\x7f\x80\"");
}

TEST_F(ModStateFile, TheReaderKeepsOnlyWhatItUnderstands) {
  const std::string package = "\n[[package]]\nid = \"p\"\nversion = \"\"\n";
  struct Case {
    const char* name;
    std::string text;
    std::string read_as;  // the selection the text gives, in the written form
  };
  const Case cases[] = {
      {"enabled in capitals", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = TRUE\n",
       "format_version = 1\n" + package},
      {"enabled as a digit", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = 1\n",
       "format_version = 1\n" + package},
      {"asset id before package_id", "[[asset]]\nid = \"a\"\npackage_id = \"p\"\npath = \"/x\"\n",
       "format_version = 1\n" + package},
      {"feature id before package_id",
       "[[feature]]\nid = \"f\"\npackage_id = \"p\"\nenabled = true\n",
       "format_version = 1\n" + package +
           "\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"},
      {"spaced header", "[[ package ]]\nid = \"p\"\n", "format_version = 1\n"},
      {"unknown header keeps the section", "[[package]]\nid = \"p\"\n[other]\nversion = \"2\"\n",
       "format_version = 1\n\n[[package]]\nid = \"p\"\nversion = \"2\"\n"},
      {"format version 2 alone", "format_version = 2\n", "format_version = 1\n"},
      {"keys before any header", "id = \"p\"\npackage_id = \"p\"\n", "format_version = 1\n"},
      {"bad escape", "[[package]]\nid = \"p\\q\"\nversion = \"1\"\n", "format_version = 1\n"},
      {"values without a package", "[[feature]]\nid = \"f\"\n\n[feature.values]\nv = \"1\"\n",
       "format_version = 1\n"},
      {"carriage returns and comments", "[[package]]\r\nid = \"p\" # mine\r\nversion = \"1#2\"\r\n",
       "format_version = 1\n\n[[package]]\nid = \"p\"\nversion = \"1#2\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selections read;
    read["stale"].version = "old";
    parse_state(c.text, read);
    EXPECT_EQ(format_state(read), c.read_as);
  }
}

bool failing_write(const std::string&, const std::string&, std::string*) {
  return false;
}

TEST_F(ModStateFile, AFailedWriteLeavesTheOldFileAndSaysWhy) {
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& root);
    std::string message_start;
  };
  const Case cases[] = {
      {"root is a file", [](const fs::path& r) { write_text(r, "x"); }, "cannot write mod state"},
      {"target is a non-empty folder",
       [](const fs::path& r) { write_text(r / "state.toml" / "keep", "x"); },
       "cannot write mod state: cannot replace "},
      {"a write fails",
       [](const fs::path& r) {
         write_text(r / "state.toml", "old");
         velantric::mods::set_state_write_for_testing(failing_write);
       },
       "cannot finish writing mod state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    c.arrange(root());
    velantric::mods::Runtime& r = velantric::mods::runtime();
    r.root = root();
    r.selections = every_block_kind();
    EXPECT_FALSE(velantric::mods::save_state(r, &r.error));
    EXPECT_EQ(r.error.rfind(c.message_start, 0), 0u) << r.error;
    if (fs::is_regular_file(root() / "state.toml")) {
      EXPECT_EQ(read_text(root() / "state.toml"), "old");
    }
    EXPECT_EQ(r.selections.size(), 2u);
    velantric::mods::set_state_write_for_testing(nullptr);
    fs::remove_all(root());
  }
}

TEST_F(ModStateFile, ADamagedFileNeverFailsTheCatalogue) {
  std::mt19937 random(20261219);
  const std::string golden = kGolden;
  const std::string alphabet = "[]\"\\=#\n\r\t .afinpv01";
  for (int round = 0; round < 300; ++round) {
    std::string text = golden;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      const char byte = random() % 4 == 0 ? static_cast<char>(random() % 256)
                                          : alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text[at] = byte; break;
        case 1: text.insert(text.begin() + static_cast<long>(at), byte); break;
        default: text.erase(at, 1); break;
      }
    }
    write_text(root() / "state.toml", text);
    std::string error;
    ASSERT_TRUE(velantric::mod_runtime_initialize(root(), kGame, kRomSha1, &error))
        << "round " << round << ": " << error;
    // Whatever was kept is written back in a form that reads the same.
    const std::string written = format_state(velantric::mods::runtime().selections);
    Selections again;
    parse_state(written, again);
    ASSERT_EQ(format_state(again), written) << "round " << round;
  }
}

}  // namespace
