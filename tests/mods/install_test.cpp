// Package archives installed from ZIP files the tests write themselves. Every
// install, accepted or refused, must leave no staging folder and nothing
// outside the mods root's "packages" folder.
#include "mods/install.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
using mods_fixture::feature;
using mods_fixture::manifest;
using zip_writer::Entry;

// The default id has to match the folder name fixed in package_dir(), or the tests would look in
// the wrong place.
std::string package_manifest(const std::string& version = "1.0", const std::string& id = "test.pkg") {
  return manifest(id, version, feature("main", true, {}));
}

Entry manifest_entry(const std::string& version = "1.0") {
  return Entry{"manifest.toml", package_manifest(version)};
}

// Collects what install_archive returns and writes through its reference arguments, so a test can
// check one value.
struct Outcome {
  bool ok = false;
  std::string id;
  std::string version;
  std::string error;
};

class ModInstall : public mods_fixture::CatalogTest {
 protected:
  // Installed packages lie under packages, then id, then version. This only builds the path; it
  // does not create anything.
  fs::path package_dir(const std::string& version = "1.0") const {
    return root() / "packages" / "test.pkg" / version;
  }

  Outcome install_bytes(const std::string& bytes, const std::string& name = "pkg.gbamod") {
    const fs::path archive = file(name, bytes);
    // The name has to be recorded before the stray check below, which would otherwise report the
    // test's own archive.
    archives_.insert(name);
    // Each install gets a new Runtime with just the root set, so a repeated install has to learn
    // of earlier ones from the disk.
    velantric::mods::Runtime runtime;
    runtime.root = root();
    Outcome outcome;
    outcome.ok = velantric::mods::install_archive(runtime, archive, outcome.id, outcome.version,
                                                  outcome.error);
    expect_nothing_stray();
    return outcome;
  }

  Outcome install(const std::vector<Entry>& entries, const zip_writer::Options& options = {}) {
    return install_bytes(zip_writer::build(entries, options));
  }

  // Only the archives, the mods root and what lies in its "packages" folder.
  void expect_nothing_stray() const {
    // Walks the whole test directory, not only the mods root, so files written next to the root
    // are found as well.
    for (const auto& item : fs::recursive_directory_iterator(dir_.path())) {
      const fs::path relative = item.path().lexically_relative(dir_.path());
      const std::string first = relative.begin()->string();
      if (relative == "mods" || archives_.count(relative.string()) != 0) continue;
      auto part = relative.begin();
      // The iterator advances only when the path starts with "mods", and the end check covers a
      // path with one part. "mods/packages/test.pkg" passes, while "mods/tmp" is reported.
      const bool in_packages = first == "mods" && ++part != relative.end() && *part == "packages";
      EXPECT_TRUE(in_packages) << "stray " << relative;
    }
  }

  // Archive names used so far in this test. It only grows, since earlier archives stay on disk
  // while later ones are installed.
  std::set<std::string> archives_;
};

TEST_F(ModInstall, InstallsAPackageAndReportsItsIdAndVersion) {
  // The name ending in a slash stands for a folder. "nested/" has no entry of its own, so the
  // installer must create missing parent folders. Entries with a 0 as third value are stored, the
  // others deflated.
  const Outcome outcome = install({manifest_entry(), Entry{"data/", ""},
                                   Entry{"data/a.bin", std::string(5000, 'a')},
                                   Entry{"nested/b.bin", "bee", 0}, Entry{"empty.bin", "", 0}});
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.id, "test.pkg");
  EXPECT_EQ(outcome.version, "1.0");
  EXPECT_EQ(mods_fixture::read_text(package_dir() / "manifest.toml"), package_manifest());
  EXPECT_TRUE(fs::is_directory(package_dir() / "data"));
  EXPECT_EQ(mods_fixture::read_text(package_dir() / "data" / "a.bin"), std::string(5000, 'a'));
  EXPECT_EQ(mods_fixture::read_text(package_dir() / "nested" / "b.bin"), "bee");
  EXPECT_TRUE(fs::is_regular_file(package_dir() / "empty.bin"));
  EXPECT_EQ(fs::file_size(package_dir() / "empty.bin"), 0u);
}

TEST_F(ModInstall, EntryNamesLeavingTheFolderAreRefused) {
  // Each pair is the entry name and the form quoted in the error. "\x" comes back as "/x" because
  // backslashes become slashes before the check. The last name is one byte over the accepted
  // length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../x", "../x"},       {"a/../../x", "a/../../x"}, {"/x", "/x"},
      {"\\x", "/x"},          {"C:x", "C:x"},             {"z:/x", "z:/x"},
      {"./", "./"},           {"a//", "a//"},             {"a/..", "a/.."},
      {"a/./../..", "a/./../.."}, {"", ""},               {std::string(513, 'n'), std::string(513, 'n')},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    const Outcome outcome = install({manifest_entry(), Entry{name, "payload"}});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "unsafe ZIP path: " + shown);
    // The valid manifest comes first in the archive, yet one bad name must stop the whole package.
    EXPECT_FALSE(fs::exists(package_dir()));
  }
  // 512 bytes in folders short enough for the file system.
  const std::string part(127, 'n');
  // The length is 1 + 127 for the first part and three times 1 + 127 for the rest, so 512. No
  // single part exceeds 128 bytes.
  const std::string longest_name = "n" + part + "/" + part + "/" + part + "/" + part;
  ASSERT_EQ(longest_name.size(), 512u);
  const Outcome longest = install({manifest_entry(), Entry{longest_name, "payload"}});
  EXPECT_TRUE(longest.ok) << longest.error;
}

TEST_F(ModInstall, NamesAreNormalisedInsideTheFolder) {
  const Outcome outcome =
      install({manifest_entry(), Entry{"a/../x", "ex"}, Entry{"dir\\sub\\file", "deep"}});
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(mods_fixture::read_text(package_dir() / "x"), "ex");
  EXPECT_EQ(mods_fixture::read_text(package_dir() / "dir" / "sub" / "file"), "deep");
  // The name is reduced to "x" before anything is created, so the folder it passes through must
  // not appear.
  EXPECT_FALSE(fs::exists(package_dir() / "a"));
}

// One damaged archive and its exact message. An empty error means that some message is required
// but its text is not fixed.
struct Refusal {
  const char* what;
  std::vector<Entry> entries;
  int entry_count;  // the end record's total; -1: the true one
  std::string error;
};

std::vector<Refusal> refusals() {
  Entry cut_stored{"data.bin", "12345", 0};
  // A stored entry must have equal sizes; here 4 is declared against 5 bytes of data.
  cut_stored.compressed_size = 4;
  Entry long_deflate{"data.bin", std::string(300, 'q')};
  // The text is 300 bytes long. Declaring 301 makes the stream end too early, and 299 in the copy
  // below makes it run past the declared size.
  long_deflate.uncompressed_size = 301;
  Entry short_deflate = long_deflate;
  short_deflate.uncompressed_size = 299;
  Entry wrong_crc{"data.bin", "right bytes"};
  // Only the checksum is wrong, so the data unpacks correctly and the error has to come from the
  // comparison afterwards.
  wrong_crc.crc = zip_writer::crc_of("other bytes");
  Entry encrypted{"data.bin", "secret"};
  // Bit 0 of the ZIP flags marks an encrypted entry.
  encrypted.flags = 1;
  Entry unknown_method{"data.bin", "x", 12};
  unknown_method.payload = "x";
  Entry beyond{"data.bin", "x", 0};
  // Both sizes are set to the same value so that the stored-size check is satisfied and the
  // refusal has to come from the payload's range.
  beyond.compressed_size = 1000;
  beyond.uncompressed_size = 1000;

  // One more than the 4096 entries that a later test expects to be accepted.
  const int too_many = 4097;
  const int none = 0;
  // The archive holds two entries, so a reader that trusts the count looks for a third header
  // where none exists.
  const int one_more = 3;

  // In the backslash version, four backslashes in the source become two in the TOML text, which
  // its parser reads as one. The versions with separators or ".." matter because the version names
  // a folder.
  return {
      {"manifest in a folder", {Entry{"pkg/manifest.toml", package_manifest()}}, -1,
       "archive has no root manifest.toml"},
      {"manifest in capitals", {Entry{"MANIFEST.TOML", package_manifest()}}, -1,
       "archive has no root manifest.toml"},
      {"manifest as a folder", {Entry{"manifest.toml/", ""}}, -1, "archive has no root manifest.toml"},
      {"no entries", {manifest_entry()}, none, "archive has no root manifest.toml"},
      {"4,097 entries", {manifest_entry()}, too_many, "ZIP central directory is invalid"},
      {"more entries than headers", {manifest_entry(), Entry{"b", "b"}}, one_more,
       "ZIP entry record is invalid"},
      {"stored size mismatch", {manifest_entry(), cut_stored}, -1,
       "stored ZIP entry has inconsistent size"},
      {"DEFLATE one byte short", {manifest_entry(), long_deflate}, -1,
       "cannot inflate ZIP entry: data.bin"},
      {"DEFLATE one byte long", {manifest_entry(), short_deflate}, -1,
       "cannot inflate ZIP entry: data.bin"},
      {"wrong central CRC", {manifest_entry(), wrong_crc}, -1, "ZIP entry checksum failed: data.bin"},
      {"encrypted", {manifest_entry(), encrypted}, -1, "encrypted ZIP entries are not supported"},
      {"method 12", {manifest_entry(), unknown_method}, -1, "ZIP compression method is not supported"},
      {"payload beyond the file", {manifest_entry(), beyond}, -1, "ZIP entry payload is invalid"},
      {"version ../x", {manifest_entry("../x")}, -1, "manifest is missing required package fields"},
      {"version a/b", {manifest_entry("a/b")}, -1, "manifest is missing required package fields"},
      {"version a\\b", {manifest_entry("a\\\\b")}, -1, "manifest is missing required package fields"},
      {"version a:b", {manifest_entry("a:b")}, -1, "manifest is missing required package fields"},
      {"version ..", {manifest_entry("..")}, -1, "manifest is missing required package fields"},
      {"bad manifest", {Entry{"manifest.toml", "id = 3\n"}}, -1, ""},
  };
}

TEST_F(ModInstall, RefusedArchivesLeaveNothingBehind) {
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.what);
    zip_writer::Options options;
    // A count of -1 leaves the option unset, while 0 is a real override, hence the comparison with
    // >= 0.
    if (refusal.entry_count >= 0) options.entry_count = static_cast<uint16_t>(refusal.entry_count);
    const Outcome outcome = install(refusal.entries, options);
    EXPECT_FALSE(outcome.ok);
    if (!refusal.error.empty()) {
      EXPECT_EQ(outcome.error, refusal.error);
    } else {
      EXPECT_FALSE(outcome.error.empty());
    }
    // Checks the folder of the id rather than that of the version, so an empty parent left by a
    // failed install is caught too.
    EXPECT_FALSE(fs::exists(root() / "packages" / "test.pkg"));
  }
}

TEST_F(ModInstall, FilesThatAreNotArchives) {
  const std::string archive = zip_writer::build({manifest_entry()});
  EXPECT_EQ(install_bytes(archive, "pkg.GBAMOD").error,
            "GBA mod archives must use the .gbamod extension");
  // To std::filesystem a name that is only ".gbamod" has no extension, so it is refused like the
  // capital and double forms around it.
  EXPECT_EQ(install_bytes(archive, ".gbamod").error,
            "GBA mod archives must use the .gbamod extension");
  EXPECT_EQ(install_bytes(archive, "pkg.gbamod.zip").error,
            "GBA mod archives must use the .gbamod extension");
  EXPECT_EQ(install_bytes("just some text").error, "not a ZIP archive");
  // An end record takes at least 22 bytes. With 21 the file cannot be an archive; with 22 the
  // search runs and finds no record.
  EXPECT_EQ(install_bytes(std::string(21, 'z')).error, "not a ZIP archive");
  EXPECT_EQ(install_bytes(std::string(22, 'z')).error, "ZIP end record is missing");
  EXPECT_EQ(install_bytes("plain text that is long enough to hold an end record").error,
            "ZIP end record is missing");
  // A ZIP comment has at most 65535 bytes, so the record can start no further than 22 + 65535
  // bytes from the end. One more trailing byte puts it out of reach.
  EXPECT_EQ(install_bytes(archive + std::string(65536, '\0')).error, "ZIP end record is missing");
  EXPECT_FALSE(fs::exists(package_dir()));
  // This has to stay last: it installs the package, and the check before it expects that none of
  // the refused files did.
  EXPECT_TRUE(install_bytes(archive + std::string(65535, '\0')).ok);
}

TEST_F(ModInstall, ALongestCommentIsRead) {
  zip_writer::Options options;
  // The largest value of the 16-bit comment length, which places the end record as far from the
  // file's end as it can be.
  options.comment = std::string(65535, 'c');
  const Outcome outcome = install({manifest_entry()}, options);
  EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST_F(ModInstall, FourThousandNinetySixEntriesAreAccepted) {
  std::vector<Entry> entries = {manifest_entry()};
  // Counting starts at 1 because the manifest is the first entry, so the total is 4096. Empty
  // stored entries keep the archive small.
  for (int i = 1; i < 4096; ++i) entries.push_back(Entry{"f/" + std::to_string(i), "", 0});
  const Outcome outcome = install(entries);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(fs::exists(package_dir() / "f" / "4095"));
}

TEST_F(ModInstall, DeclaredSizesAreCappedBeforeExtraction) {
  const uint32_t manifest_size = static_cast<uint32_t>(package_manifest().size());
  for (uint32_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    // The second entry declares the rest of 256 MiB but stores one byte.
    Entry big{"big.bin", "x", 0};
    // With extra 0 the declared total is exactly the limit, so the install gets as far as the
    // stored-size check and fails there. With extra 1 the total is one byte over. The two messages
    // show which check refused.
    big.uncompressed_size = 268435456u - manifest_size + extra;
    const Outcome outcome = install({manifest_entry(), big});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, extra == 0 ? "stored ZIP entry has inconsistent size"
                                        : "expanded archive exceeds the size limit");
  }
}

TEST_F(ModInstall, AnInstalledVersionIsNeverReplacedButAnotherJoinsIt) {
  ASSERT_TRUE(install({manifest_entry(), Entry{"a.bin", "first"}}).ok);
  const Outcome again = install({manifest_entry(), Entry{"a.bin", "second"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "test.pkg 1.0 is already installed");
  // The error alone would not prove that the old files survived, so their content is read back.
  EXPECT_EQ(mods_fixture::read_text(package_dir() / "a.bin"), "first");

  const Outcome other = install({manifest_entry("1.1"), Entry{"a.bin", "second"}});
  ASSERT_TRUE(other.ok) << other.error;
  EXPECT_EQ(other.version, "1.1");
  EXPECT_EQ(mods_fixture::read_text(package_dir("1.0") / "a.bin"), "first");
  EXPECT_EQ(mods_fixture::read_text(package_dir("1.1") / "a.bin"), "second");

  // A plain file at the target also counts as installed.
  mods_fixture::write_text(package_dir("2.0"), "not a folder");
  EXPECT_EQ(install({manifest_entry("2.0")}).error, "test.pkg 2.0 is already installed");
}

TEST_F(ModInstall, SeededMutationsNeverCrash) {
  const std::string archive = zip_writer::build(
      {manifest_entry(), Entry{"data/a.bin", std::string(2000, 'm')}, Entry{"s.bin", "stored", 0}});
  std::mt19937 random(117);
  for (int round = 0; round < 200; ++round) {
    std::string bytes = archive;
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < flips; ++i) {
      // The new byte may equal the old one, so a round can leave the archive valid.
      bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
    }
    if (random() % 5 == 0) bytes.resize(random() % bytes.size());
    const Outcome outcome = install_bytes(bytes);
    if (outcome.ok) {
      // Without this, a surviving archive would stay installed and later rounds could be refused
      // as already installed instead of reaching extraction.
      fs::remove_all(root() / "packages");
    } else {
      // Whatever the damage, a refusal has to give a reason.
      EXPECT_FALSE(outcome.error.empty());
    }
  }
}

}  // namespace
