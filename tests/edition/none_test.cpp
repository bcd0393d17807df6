// vask-expanded's build of the edition hooks: the run options stay as they
// are and the session always goes on in the program itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "expanded_edition.h"

namespace {

// Both hooks run in a folder that holds a base ROM, an expanded ROM and a config naming the
// expanded one, so an edition switch would have something to act on.
TEST(EditionOff, RegistrationAndDispatchLeaveEverythingAlone) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(testing::TempDir()) / "edition_off";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "title.gba", std::ios::binary) << std::string(1024, 'x');
  std::ofstream(folder / "title-expanded.gba", std::ios::binary) << "y";
  const std::string cfg = (folder / "title-expanded.gba").string() + "\n";
  std::ofstream(folder / "rom.cfg") << cfg;

  velantric::RunOptions options;
  // A label set beforehand shows that registration does not overwrite a field; the null checks
  // below show that it fills none in either.
  options.edition_label = "kept";
  vask::expandedEditionRegisterIn(folder, options);
  EXPECT_STREQ(options.edition_label, "kept");
  EXPECT_EQ(options.edition_description, nullptr);
  EXPECT_EQ(options.edition_chosen, nullptr);
  EXPECT_EQ(options.edition_rom_sha1, nullptr);
  std::ifstream file(folder / "rom.cfg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), cfg);

  const std::string rom = (folder / "title.gba").string();
  // The result is -1 both with the folder passed in and through the plain entry point, even though
  // a matching expanded ROM exists.
  EXPECT_EQ(vask::expandedEditionDispatchIn(folder, "", {"vask-expanded", "--rom", rom}), -1);
  EXPECT_EQ(vask::expandedEditionDispatch({"vask-expanded", "--rom", rom}), -1);
  fs::remove_all(folder);
}

}  // namespace
