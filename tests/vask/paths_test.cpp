// What the game layer reads of the command line: option values at the
// allowed positions, the session's cartridge path from "--rom" or the
// configuration file's "[rom]" section, and the program's own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "session_paths.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

class VaskPaths : public ::testing::Test {
 protected:
  std::string config(const std::string& text) {
    const fs::path path = folder_.path() / "game.toml";
    std::ofstream(path) << text;
    return path.string();
  }
  mods_fixture::TempDir folder_;
};

TEST_F(VaskPaths, ArgValuePositions) {
  const struct {
    Args args;
    const char* option;
    const char* value;
  } cases[] = {
      {{"prog", "--rom", "a.gba"}, "--rom", "a.gba"},
      {{"prog", "--rom", "a.gba", "--rom", "b.gba"}, "--rom", "a.gba"},  // the first one
      {{"prog", "--bios", "--rom", "x"}, "--rom", "x"},
      {{"--rom", "prog", "x"}, "--rom", ""},      // never the program path
      {{"prog", "x", "--rom"}, "--rom", ""},      // never the last argument
      {{"prog", "--rom"}, "--rom", ""},           // fewer than three arguments
      {{"prog", "--ROM", "a.gba"}, "--rom", ""},  // case-sensitive
      {{"prog", "--rom=", "a.gba"}, "--rom", ""},
      {{}, "--rom", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vask::argValue(c.args, c.option), c.value) << c.args.size() << " " << c.option;
  }
}

TEST_F(VaskPaths, RomFromTheConfigurationFile) {
  const struct {
    const char* name;
    const char* text;
    const char* rom;
  } cases[] = {
      {"quoted path", "[rom]\npath = \"x.gba\"\n", "x.gba"},
      {"path followed by letters", "[rom]\npathfoo = \"y.gba\"\n", "y.gba"},
      {"no closing quote", "[rom]\npath = \"open.gba\n", "open.gba"},
      {"first match wins", "[rom]\npath = \"one\"\npath = \"two\"\n", "one"},
      {"section with a comment", "[rom] # cartridge\npath = \"x.gba\"\n", ""},
      {"other section", "[bios]\npath = \"bios.bin\"\n", ""},
      {"section left", "[rom]\n[bios]\npath = \"bios.bin\"\n", ""},
      {"no quote", "[rom]\npath = x.gba\n", ""},
      {"indented", "[rom]\n  path = \"x.gba\"\n", ""},
      {"not unescaped", "[rom]\npath = \"a\\\\b.gba\"\n", "a\\\\b.gba"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vask::sessionRomPath({"prog", "--config", config(c.text)}), c.rom) << c.name;
  }
}

TEST_F(VaskPaths, RomOptionFirstThenConfiguration) {
  const std::string file = config("[rom]\npath = \"from-config.gba\"\n");
  EXPECT_EQ(vask::sessionRomPath({"prog", "--config", file, "--rom", "given.gba"}), "given.gba");
  // "--rom" as the last argument has no value: the configuration is read.
  EXPECT_EQ(vask::sessionRomPath({"prog", "--config", file, "--rom"}), "from-config.gba");
  EXPECT_EQ(vask::sessionRomPath({"prog"}), "");
  // An unreadable configuration (here a folder) gives nothing.
  EXPECT_EQ(vask::sessionRomPath({"prog", "--config", folder_.path().string()}), "");
  EXPECT_EQ(vask::sessionRomPath({"prog", "--config", (folder_.path() / "missing").string()}), "");
}

TEST_F(VaskPaths, ExecutableFolderIsTheTestProgramsFolder) {
  const fs::path folder = vask::executableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::exists(folder / "test_vask"));
}

}  // namespace
