// The package validation tool run as a modder runs it: on a mods folder with
// a broken package beside a good one, on a version folder, and on archives;
// and the example manifest of docs/modding.md, installed as it stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "catalog_fixture.h"
#include "mods/install.h"
#include "zip_writer.h"

namespace {

using namespace mods_fixture;

// Result of one tool run. The code stays -1 if the pipe can't be opened or the tool ends by a
// signal, so neither case passes for the 0, 1 or 2 the tests expect.
struct ToolRun {
  int code = -1;
  std::string output;
};

ToolRun check(const fs::path& path) {
  ToolRun run;
  // The quotes keep a path with spaces in one argument. popen reads only standard output, so 2>&1
  // brings the error messages into the same text.
  const std::string command = std::string(VASK_MOD_CHECK) + " '" + path.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  // pclose waits for the tool and returns a wait status, not the exit code itself, so it has to be
  // unpacked with WEXITSTATUS.
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ModCheckTool : public CatalogTest {};

TEST_F(ModCheckTool, NamesEveryBrokenFolderAndPassesGoodPackages) {
  install("good", "1.0", manifest("good", "1.0", feature("f", false, {})));
  // The version is a bare number on the third line of the text, which is the line and field the
  // expected message names.
  install("bad", "2", "format_version = 1\nid = \"bad\"\nversion = 2\n");
  const ToolRun all = check(root());
  // One broken package is enough to make the whole run end with 1, although "good" sits beside it.
  EXPECT_EQ(all.code, 1) << all.output;
  EXPECT_NE(all.output.find("broken: invalid or unsupported manifest field 'version' on line 3: " +
                            (root() / "packages" / "bad" / "2" / "manifest.toml").string() +
                            " (line 3, field 'version')"),
            std::string::npos)
      << all.output;

  // The broken package is still in the same mods folder, so a 0 here shows that only the given
  // version folder was judged.
  const ToolRun good = check(root() / "packages" / "good" / "1.0");
  EXPECT_EQ(good.code, 0) << good.output;
  EXPECT_NE(good.output.find("ok: good 1.0"), std::string::npos) << good.output;

  const fs::path fine = file("fine.gbamod", zip_writer::build({zip_writer::Entry{
                                                "manifest.toml", manifest("fine", "3", feature("f", false, {}))}}));
  const ToolRun archive = check(fine);
  EXPECT_EQ(archive.code, 0) << archive.output;
  EXPECT_NE(archive.output.find("ok: fine 3"), std::string::npos) << archive.output;

  // Only format_version is present, and the message names "id" as the missing field and the
  // manifest by its name inside the archive.
  const fs::path broken = file("broken.gbamod", zip_writer::build({zip_writer::Entry{
                                                    "manifest.toml", "format_version = 1\n"}}));
  const ToolRun refused = check(broken);
  EXPECT_EQ(refused.code, 1) << refused.output;
  EXPECT_NE(refused.output.find("manifest is missing required package fields: manifest.toml "
                                "(field 'id' is missing)"),
            std::string::npos)
      << refused.output;
  // A path that does not exist gives 2, which a caller can tell from the 1 of a package that was
  // read and refused.
  EXPECT_EQ(check(dir_.path() / "nothing-here.gbamod").code, 2);
}

// The first ```toml block of the modding guide.
std::string guide_example() {
  std::ifstream in(std::string(VASK_SOURCE_DIR) + "/docs/modding.md");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const size_t open = text.find("```toml\n");
  if (open == std::string::npos) return "";
  // The opening marker is 8 characters long: three backticks, "toml" and the line break. The text
  // therefore starts at the first line inside the block.
  const size_t begin = open + 8;
  const size_t end = text.find("```", begin);
  // A block that is never closed gives the same empty string as a missing one, and the test's
  // first assertion catches both.
  return end == std::string::npos ? "" : text.substr(begin, end - begin);
}

TEST_F(ModCheckTool, TheGuidesExampleManifestInstalls) {
  const std::string example = guide_example();
  ASSERT_FALSE(example.empty()) << "docs/modding.md has no toml example";
  const fs::path archive =
      file("example.gbamod", zip_writer::build({zip_writer::Entry{"manifest.toml", example}}));
  velantric::mods::Runtime record;
  record.root = root();
  std::string id, version, error;
  ASSERT_TRUE(velantric::mods::install_archive(record, archive, id, version, error)) << error;
  // These are the id and version written in the guide's example, so changing them there means
  // changing them here too.
  EXPECT_EQ(id + " " + version, "example.wide-view 1.0");
  const ToolRun checked = check(archive);
  EXPECT_EQ(checked.code, 0) << checked.output;
}

}  // namespace
