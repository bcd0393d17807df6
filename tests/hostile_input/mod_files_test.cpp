// The mod catalogue's outside files in hostile forms: FIFOs and endless
// devices where it reads (archives, manifests, state.toml), links and modes
// where it writes state.toml, control characters in manifest strings, ZIP
// entry names with a NUL or named twice, and versions too long for the
// launcher's records. Nothing may block, and a refused install leaves
// nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "mods/install.h"
#include "mods/catalog.h"
#include "mods/mod_runtime.h"
#include "mods/required_assets.h"
#include "mods/state_file.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace mods_fixture;
using zip_writer::Entry;

// Feeds the mod code files it must turn down, then checks the exact message and what is left on
// disk. The archive tests go through install_entries(), which builds a ZIP and installs it, and
// then ask files_under_root() whether anything stayed behind. The other tests call the file,
// manifest, start-up and state functions directly on paths they prepare. Cases share one mods
// root, so loops and repeated installs clear it first; otherwise leftovers of one case would count
// against the next.
class HostileModFiles : public CatalogTest {
 protected:
  struct Installed {
    bool ok = false;
    std::string error;
  };
  // Each call uses a Runtime of its own, so nothing held in memory carries over from one install
  // to the next; what persists is the mods root on disk. The id and version outputs are dropped,
  // since the tests judge by the error and the files.
  Installed install_entries(const std::vector<Entry>& entries) {
    const fs::path archive = file("pkg.gbamod", zip_writer::build(entries));
    velantric::mods::Runtime runtime;
    runtime.root = root();
    fs::create_directories(root());
    std::string id, version;
    Installed result;
    result.ok = velantric::mods::install_archive(runtime, archive, id, version, result.error);
    return result;
  }
  // Whatever is under the mods root besides empty folders.
  std::vector<std::string> files_under_root() const {
    std::vector<std::string> found;
    // A refused install may leave no root at all, and the directory iterator would throw on a
    // missing folder, so that counts as empty.
    if (!fs::exists(root())) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (!entry.is_directory()) found.push_back(entry.path().lexically_relative(root()).string());
    }
    return found;
  }
};

TEST_F(HostileModFiles, ReadsRefuseFifosDevicesAndFoldersAtOnce) {
  const fs::path fifo = dir_.path() / "pipe.gbamod";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path zero = dir_.path() / "zero.gbamod";
  // /dev/zero never reports an end of file, so reading it to the end would not finish. The link
  // also shows that the check looks at the target, not at the link.
  fs::create_symlink("/dev/zero", zero);
  const fs::path folder = dir_.path() / "folder.gbamod";
  fs::create_directories(folder);
  // The 7 is a marker: after three refused reads it must still be there, which proves that a
  // failed read_file() leaves the caller's buffer alone.
  std::vector<uint8_t> bytes = {7};
  std::string error;
  EXPECT_FALSE(velantric::mods::read_file(fifo, bytes, &error));
  EXPECT_EQ(error, "cannot open " + fifo.string() + ": not a regular file");
  EXPECT_FALSE(velantric::mods::read_file(zero, bytes, &error));
  EXPECT_EQ(error, "cannot open " + zero.string() + ": not a regular file");
  EXPECT_FALSE(velantric::mods::read_file(folder, bytes, &error));
  EXPECT_EQ(error, "cannot open " + folder.string() + ": is a folder");
  EXPECT_EQ(bytes, std::vector<uint8_t>{7});

  // A FIFO as a package's manifest does not hang the catalogue scan.
  const fs::path manifest_fifo = root() / "packages" / "a.pkg" / "1" / "manifest.toml";
  fs::create_directories(manifest_fifo.parent_path());
  ASSERT_EQ(::mkfifo(manifest_fifo.c_str(), 0644), 0);
  velantric::mods::Package package;
  EXPECT_FALSE(velantric::mods::read_manifest(manifest_fifo, package, &error));
  EXPECT_EQ(error, "cannot open manifest: " + manifest_fifo.string() + " (not a regular file)");
  fs::remove_all(root());

  // state.toml as a FIFO (which hung every start) or an endless device.
  const std::string state = (root() / "state.toml").string();
  for (const bool device : {false, true}) {
    SCOPED_TRACE(device ? "device" : "FIFO");
    // Both rounds use the same path, and mkfifo or create_symlink would fail if the previous
    // round's entry were still there.
    fs::remove_all(root());
    fs::create_directories(root());
    if (device) {
      fs::create_symlink("/dev/zero", state);
    } else {
      ASSERT_EQ(::mkfifo(state.c_str(), 0644), 0);
    }
    EXPECT_FALSE(velantric::mod_runtime_initialize(root(), kGame, kRomSha1, &error));
    EXPECT_EQ(error, "cannot read mod state " + state + ": not a regular file");
  }
}

TEST_F(HostileModFiles, StateFileWritesKeepLinksAndModes) {
  fs::create_directories(root());
  const fs::path real = dir_.path() / "real.toml";
  write_text(real, "old");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, root() / "state.toml");
  const fs::path second = dir_.path() / "second.toml";
  // A second name for the same file tells the two ways of saving apart. Writing in place changes
  // what both names show, while renaming a new file over real.toml would leave second.toml reading
  // "old".
  fs::create_hard_link(real, second);
  velantric::mods::Runtime& r = velantric::mods::runtime();
  r.root = root();
  r.selections["a.pkg"].version = "1";
  std::string error;
  ASSERT_TRUE(velantric::mods::save_state(r, &error)) << error;
  // Renaming a temporary onto state.toml itself would have replaced the link with a plain file.
  EXPECT_TRUE(fs::is_symlink(root() / "state.toml"));
  EXPECT_NE(read_text(real).find("version = \"1\""), std::string::npos);
  EXPECT_EQ(read_text(second), read_text(real));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
}

TEST_F(HostileModFiles, ControlCharactersInManifestStringsAreRefused) {
  const std::string nul(1, '\0');
  // The version becomes a folder name under packages/<id>/, so the second case matters most: code
  // that stops at the NUL would take the four bytes "..", NUL, "x" for "..", the parent folder.
  const struct {
    const char* name;
    std::string manifest;
    std::string key;
  } cases[] = {
      {"NUL version", manifest("nulmod", nul, feature("main", true, {})), "version"},
      {"..NUL version", manifest("nulmod", ".." + nul + "x", feature("main", true, {})), "version"},
      {"NUL inside a feature id", manifest("nulmod", "1", feature("ma" + nul + "in", true, {})), "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    const Installed result = install_entries({Entry{"manifest.toml", c.manifest}});
    EXPECT_FALSE(result.ok);
    const std::string archive = (dir_.path() / "pkg.gbamod").string();
    // rfind() with position 0 tests for a prefix. The prefix ends just before the line number,
    // which differs between the fields.
    EXPECT_EQ(result.error.rfind(archive + ": manifest.toml: manifest field '" + c.key + "' on line ", 0), 0u)
        << result.error;
    EXPECT_NE(result.error.find("holds a control character"), std::string::npos) << result.error;
    EXPECT_TRUE(files_under_root().empty());
  }
  // Every control byte but tab, in a top-level text read from a file.
  const fs::path path = root() / "packages" / "p" / "1" / "manifest.toml";
  for (int byte = 0; byte < 0x20; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text = "name with " + std::string(1, static_cast<char>(byte)) + " in it";
    std::string body = manifest("p", "1", feature("main", true, {}));
    // The 10 is the length of name = "p" with its quotes, so the whole assignment is swapped for
    // one holding the control byte.
    body.replace(body.find("name = \"p\""), 10, "name = \"" + text + "\"");
    write_text(path, body);
    velantric::mods::Package package;
    std::string error;
    const bool read = velantric::mods::read_manifest(path, package, &error);
    // Tab must survive unchanged in the parsed name. Line feed gets no check in either direction,
    // because it splits the assignment and the parser meets a different error.
    if (byte == '\t') {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(package.name, text);
    } else if (byte != '\n') {  // a line feed only ends the line early
      EXPECT_FALSE(read);
      EXPECT_EQ(error, path.string() + ": manifest field 'name' on line 4 holds a control character");
    }
  }
}

TEST_F(HostileModFiles, ArchiveEntryNamesWithANulOrTwiceAreRefused) {
  const std::string good = manifest("test.pkg", "1.0", feature("main", true, {}));
  const std::string other = manifest("other.pkg", "6.6", feature("main", true, {}));
  // The length 18 counts 13 bytes of manifest.toml, the NUL and 4 bytes of .txt; without it the
  // string would end at the NUL and become a plain duplicate. The later cases differ in spelling
  // but land on one path: data//a.bin on data/a.bin, and the folder data/ on the file data. The
  // message quotes the second entry as it was spelled.
  const struct {
    const char* name;
    std::vector<Entry> entries;
    std::string error;
  } cases[] = {
      {"NUL in a name overwriting the manifest",
       {Entry{"manifest.toml", good}, Entry{std::string("manifest.toml\0.txt", 18), other}},
       "unsafe ZIP path: manifest.toml\\x00.txt"},
      {"the manifest twice", {Entry{"manifest.toml", good}, Entry{"manifest.toml", other}},
       "duplicate ZIP entry: manifest.toml"},
      {"one file under two spellings",
       {Entry{"manifest.toml", good}, Entry{"data/a.bin", "1"}, Entry{"data//a.bin", "2"}},
       "duplicate ZIP entry: data//a.bin"},
      {"a file and a folder of one name",
       {Entry{"manifest.toml", good}, Entry{"data", "1"}, Entry{"data/", ""}},
       "duplicate ZIP entry: data/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    const Installed result = install_entries(c.entries);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_TRUE(files_under_root().empty());
  }
}

TEST_F(HostileModFiles, VersionsLongerThanTheLaunchersRecordsAreRefusedAtInstall) {
  // Tests both sides of the limit: 31 bytes install under a folder of that full name, and one more
  // digit makes 32, which is refused.
  const std::string longest(31, '7');
  Installed result = install_entries(
      {Entry{"manifest.toml", manifest("test.pkg", longest, feature("main", true, {}))}});
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(fs::exists(root() / "packages" / "test.pkg" / longest / "manifest.toml"));
  // Removes the package that was just accepted, so that the final check sees what the refused
  // install left.
  fs::remove_all(root());
  result = install_entries(
      {Entry{"manifest.toml", manifest("test.pkg", longest + "8", feature("main", true, {}))}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "manifest version is longer than 31 bytes");
  EXPECT_TRUE(files_under_root().empty());
}

}  // namespace
