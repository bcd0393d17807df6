// Finding the player's images: configured path, remembered path, then the
// open-file dialog (played here by a scripted stand-in).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "gba/digest.h"
#include "host/image_resolver.h"
#include "host/dialogs.h"
#include "temp_dir.h"

namespace {

using velantric::AssetResult;
using velantric::AssetSpec;
using velantric::DialogBackend;
using velantric::FileFilter;
using velantric::MessageIcon;

// Stands in for the system dialogs and records what it is asked. The n-th open_file call returns
// picks[n], counted from zero, and later calls return nullopt, so a test that sets no picks acts
// as a player who cancels at once.
class ScriptedDialogs : public DialogBackend {
 public:
  struct Box {
    std::string text, caption;
    MessageIcon icon;
  };
  std::vector<std::optional<std::string>> picks;  // answers in turn; then "cancel"
  std::vector<std::string> titles;
  std::vector<std::vector<FileFilter>> filters;
  std::vector<Box> boxes;

  std::optional<std::string> open_file(const std::string& title,
                                       const std::vector<FileFilter>& f) override {
    titles.push_back(title);
    filters.push_back(f);
    const size_t i = titles.size() - 1;
    return i < picks.size() ? picks[i] : std::nullopt;
  }
  void message_box(const std::string& text, const std::string& caption, MessageIcon icon) override {
    boxes.push_back({text, caption, icon});
  }
};

// Installs a dialog backend for one test.
class UseDialogs {
 public:
  // The constructor keeps the backend that set_dialog_backend returns and the destructor puts it
  // back, also when a failed ASSERT leaves the test early. The backend is passed as a plain
  // pointer, so it has to outlive this object.
  explicit UseDialogs(DialogBackend* backend) : previous_(velantric::set_dialog_backend(backend)) {}
  ~UseDialogs() { velantric::set_dialog_backend(previous_); }

 private:
  DialogBackend* previous_;
};

// Descriptions and patterns alternate, each ended by a NUL. The literal's own terminator follows
// the last \0 and forms the empty string that closes the list. Building a std::string from this
// text without a length would stop at the first NUL.
const char kBiosFilter[] = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0All Files (*.*)\0*.*\0";

// Each test gets a folder with three images, a spec that accepts only good.bin, and an empty
// dialog script. Tests adjust spec, anchor or dialogs.picks first and then resolve.
class ResolveAsset : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    for (size_t i = 0; i < good_bytes.size(); ++i) good_bytes[i] = static_cast<uint8_t>(i * 3);
    good = dir.write("good.bin", good_bytes);
    wrong_size = dir.write("short.bin", std::vector<uint8_t>(15, 1));
    other = dir.write("other.bin", std::vector<uint8_t>(16, 0xEE));
    good_sha1 = gba::sha1(good_bytes.data(), good_bytes.size()).hex();
    anchor = dir.file("vask-base");
    cache = dir.file("bios.cfg");
    spec.display_name = "GBA BIOS";
    spec.filter = kBiosFilter;
    spec.title = "Select your GBA BIOS dump (gba_bios.bin)";
    spec.cache_name = "bios.cfg";
    spec.expected_size = 16;
    // This points into good_sha1, so that string must keep its value and storage while spec is in
    // use.
    spec.expected_sha1 = good_sha1.c_str();
    spec.strict = true;
    spec.remember = true;
  }

  AssetResult resolve(const std::string& configured) {
    return resolve_with_anchor(configured, anchor);
  }
  // The scripted backend is installed just for this call. The result is built before use goes out
  // of scope, so the whole search runs against the script, and the former backend is back when the
  // caller looks at the result.
  AssetResult resolve_with_anchor(const std::string& configured, const std::string& from) {
    UseDialogs use(&dialogs);
    return velantric::resolve_asset(configured, spec, from);
  }

  TempDir dir;
  // Parentheses give 16 zero bytes; with braces the vector would hold a single byte of value 16.
  std::vector<uint8_t> good_bytes = std::vector<uint8_t>(16);
  std::string good, wrong_size, other, good_sha1, anchor, cache;
  AssetSpec spec;
  ScriptedDialogs dialogs;
};

// The remember file starts with a different path, so the test shows two things: the configured
// path is tried first, and once accepted it replaces the old entry.
TEST_F(ResolveAsset, ConfiguredPathIsAcceptedAndRemembered) {
  dir.write_text("bios.cfg", other + "\n");
  const AssetResult r = resolve(good);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.path, good);
  EXPECT_EQ(r.bytes, good_bytes);
  EXPECT_EQ(r.sha1, good_sha1);
  EXPECT_EQ(r.crc32, gba::crc32(good_bytes.data(), good_bytes.size()));
  EXPECT_TRUE(dialogs.titles.empty());
  EXPECT_EQ(dir.read_text("bios.cfg"), good + "\n");
  // The remember file is replaced in one step: no temporary is left behind.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 4u);  // good, short, other, bios.cfg
}

// The remember file goes through the safe replacement: a link to it stays a
// link, a second hard link keeps seeing it, its mode is kept, and a folder
// in its place is left alone.
TEST_F(ResolveAsset, TheRememberFileKeepsLinksAndMode) {
  // bios.cfg becomes a symbolic link to this file and second.cfg a second name for the same data.
  // Putting a new file in place of bios.cfg or real.cfg would break the tie, and one of the reads
  // below would still return the old path.
  const std::string real = dir.write_text("real.cfg", other + "\n");
  ::chmod(real.c_str(), 0600);
  std::filesystem::create_symlink(real, cache);
  const std::string second = dir.file("second.cfg");
  std::filesystem::create_hard_link(real, second);
  ASSERT_TRUE(resolve(good).ok);
  EXPECT_TRUE(std::filesystem::is_symlink(cache));
  EXPECT_EQ(dir.read_text("real.cfg"), good + "\n");
  EXPECT_EQ(dir.read_text("second.cfg"), good + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::filesystem::remove(cache);
  // The inner folder makes bios.cfg a directory with content, and its survival shows that nothing
  // was removed. Resolving still succeeds, because failing to remember a path is not an error.
  std::filesystem::create_directories(cache + "/keep");
  ASSERT_TRUE(resolve(good).ok);
  EXPECT_TRUE(std::filesystem::is_directory(cache + "/keep"));
}

// A FIFO planted as the remember file is passed over at once (the old plain
// open waited for a writer forever): the dialog is asked as with no file.
TEST_F(ResolveAsset, ARememberFileThatIsAFifoIsPassedOverAtOnce) {
  ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
  dialogs.picks = {good};
  const AssetResult r = resolve("");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.path, good);
  EXPECT_EQ(dialogs.titles.size(), 1u);
}

TEST_F(ResolveAsset, ANamedFileThatCannotBeUsedIsNeverReplacedByTheRememberedOne) {
  // The CRLF ending doubles as a marker: a stored path is written with a bare newline, so a
  // rewrite would change the text compared at the end.
  dir.write_text("bios.cfg", good + "\r\n");
  std::filesystem::create_directories(dir.file("folder.bin"));
  const std::string empty = dir.write("empty.bin", {});
  const struct {
    std::string named;
    std::string error;
  } cases[] = {
      {wrong_size, "GBA BIOS size mismatch: got 15 bytes, expected 16 bytes."},
      {dir.file("missing.bin"), "GBA BIOS: no such file: " + dir.file("missing.bin")},
      {empty, "read failed: " + empty},
      {dir.file("folder.bin"), "open failed: " + dir.file("folder.bin")},
  };
  // With this flag a rejected configured path ends the search. The result carries its error, and
  // neither the valid remembered path, the dialog nor a log line on stderr comes into play.
  spec.configured_is_final = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    testing::internal::CaptureStderr();
    const AssetResult r = resolve(c.named);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.bytes.empty());
  }
  EXPECT_TRUE(dialogs.titles.empty());
  EXPECT_EQ(dir.read_text("bios.cfg"), good + "\r\n");
}

// A path the program stored itself (not named by the player) may fall back.
TEST_F(ResolveAsset, RejectedConfiguredPathFallsBackToRememberedOne) {
  dir.write_text("bios.cfg", good + "\r\n");
  testing::internal::CaptureStderr();
  const AssetResult r = resolve(wrong_size);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.path, good);
  EXPECT_TRUE(dialogs.titles.empty());
  EXPECT_EQ(dir.read_text("bios.cfg"), good + "\r\n");  // a remembered hit is not rewritten
  // One line names the passed-over file and the reason.
  EXPECT_NE(log.find(wrong_size), std::string::npos) << log;
  EXPECT_NE(log.find("size mismatch: got 15 bytes, expected 16 bytes."), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(ResolveAsset, RejectedRememberedPathFallsBackToDialog) {
  dir.write_text("bios.cfg", other + "\n");  // right size, wrong digest (strict)
  dialogs.picks = {good};
  testing::internal::CaptureStderr();
  const AssetResult r = resolve("");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.path, good);
  ASSERT_EQ(dialogs.titles.size(), 1u);
  EXPECT_EQ(dialogs.titles[0], "Select your GBA BIOS dump (gba_bios.bin)");
  ASSERT_EQ(dialogs.filters[0].size(), 2u);
  EXPECT_EQ(dialogs.filters[0][0].description, "GBA BIOS (*.bin;*.BIN)");
  EXPECT_EQ(dialogs.filters[0][1].patterns, "*.*");
  EXPECT_NE(log.find("remembered"), std::string::npos) << log;
  EXPECT_NE(log.find(other), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(dir.read_text("bios.cfg"), good + "\n");
}

TEST_F(ResolveAsset, DialogAsksAgainUntilAnAcceptableFile) {
  const std::string empty = dir.write("empty.bin", {});
  // Three unusable answers and then a good one: the size is wrong, the file is empty, the path is
  // a folder. Each rejection shows one error box and opens the dialog again, which gives four
  // dialogs but three boxes.
  dialogs.picks = {wrong_size, empty, dir.path(), good};
  const AssetResult r = resolve("");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.path, good);
  EXPECT_EQ(dialogs.titles.size(), 4u);
  ASSERT_EQ(dialogs.boxes.size(), 3u);
  const std::string again = "\n\nPlease pick a different file.";
  EXPECT_EQ(dialogs.boxes[0].text,
            "GBA BIOS size mismatch: got 15 bytes, expected 16 bytes." + again);
  EXPECT_EQ(dialogs.boxes[1].text, "read failed: " + empty + again);
  EXPECT_EQ(dialogs.boxes[2].text, "open failed: " + dir.path() + again);
  for (const auto& b : dialogs.boxes) {
    EXPECT_EQ(b.caption, "GBA BIOS");
    EXPECT_EQ(b.icon, MessageIcon::kError);
  }
  EXPECT_EQ(dir.read_text("bios.cfg"), good + "\n");
}

TEST_F(ResolveAsset, CancelledDialog) {
  // A backend can report a cancel as nullopt or as an empty path, and both must end the search
  // with the same error rather than ask again.
  for (std::optional<std::string> pick :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    // Each pass needs a new script, since open_file picks its answer by the number of earlier
    // calls. It is declared before use, so it is destroyed only after the previous backend has
    // been restored.
    ScriptedDialogs fresh;
    fresh.picks = {pick};
    UseDialogs use(&fresh);
    const AssetResult r = velantric::resolve_asset("", spec, anchor);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
    EXPECT_EQ(fresh.titles.size(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(ResolveAsset, EmptyRememberedLineGoesStraightToDialog) {
  // Only the first line counts. It is empty, so the valid path on the second line is not used, and
  // with no picks set the dialog is cancelled.
  dir.write_text("bios.cfg", "\n" + good + "\n");
  const AssetResult r = resolve("");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(dialogs.titles.size(), 1u);
}

TEST_F(ResolveAsset, WithoutRememberTheCacheIsIgnored) {
  spec.remember = false;
  dir.write_text("bios.cfg", good + "\n");
  dialogs.picks = {other};
  // With the digest left in place the strict check would turn other.bin down. Its 16 bytes still
  // meet the size check.
  spec.expected_sha1 = nullptr;
  const AssetResult r = resolve("");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.path, other);                           // the remembered path was not used
  EXPECT_EQ(dir.read_text("bios.cfg"), good + "\n");  // nor replaced
}

TEST_F(ResolveAsset, NonStrictMismatchWarnsAndIsAccepted) {
  spec.strict = false;
  // Forty characters, the length of a SHA-1 in hex, so a full comparison takes place and fails.
  // The string must outlive the calls below that use it through the pointer in spec.
  const std::string expected = std::string(40, 'a');
  spec.expected_sha1 = expected.c_str();
  const std::vector<uint8_t> other_bytes(16, 0xEE);
  const std::string sha = gba::sha1(other_bytes.data(), 16).hex();
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", gba::crc32(other_bytes.data(), 16));
  const std::string tail =
      "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.";

  dialogs.picks = {other};
  const AssetResult r = resolve("");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.error, "");
  const std::string sha_lines = "GBA BIOS hash mismatch:\n  SHA-1 got " + sha +
                                "\n        expected " + expected + "\n  CRC32 got " + crc;
  EXPECT_EQ(r.warning, sha_lines + tail);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, r.warning);
  EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::kWarning);

  // A CRC check adds its expected line; a matching SHA-1 with a wrong CRC
  // still warns.
  spec.expected_sha1 = nullptr;
  // With no expected SHA-1 the text still lists the computed one, but without an expected line
  // under it. The CRC is padded to eight digits, so this value appears as 0000ABCD.
  spec.expected_crc32 = 0x0000ABCD;
  const AssetResult c = velantric::validate_asset_path(other, spec);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.warning, "GBA BIOS hash mismatch:\n  SHA-1 got " + sha + "\n  CRC32 got " + crc +
                           "\n        expected 0000ABCD" + tail);
}

// Runs one good file against different digest settings. A SHA-1 matches without regard to case but
// only at full length, either of two SHA-1 values will do, and the CRC must hold as well when it
// is set. A null or empty expected_sha1 and a zero CRC switch their checks off.
TEST_F(ResolveAsset, DigestComparison) {
  std::string upper = good_sha1;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string longer = good_sha1 + "0";
  const std::string empty;
  const uint32_t crc = gba::crc32(good_bytes.data(), good_bytes.size());
  const std::string other_sha1(40, 'a');
  const struct {
    const char* what;
    const char* sha1;
    uint32_t crc;
    bool ok;
    const char* also = nullptr;
  } cases[] = {
      {"upper case", upper.c_str(), 0, true},
      {"longer text never matches", longer.c_str(), 0, false},
      {"empty means no check", empty.c_str(), 0, true},
      {"crc matches", nullptr, crc, true},
      {"crc differs", good_sha1.c_str(), crc ^ 1, false},
      {"the second digest matches", other_sha1.c_str(), 0, true, upper.c_str()},
      {"neither digest matches", other_sha1.c_str(), 0, false, longer.c_str()},
      {"an empty second digest accepts nothing", other_sha1.c_str(), 0, false, empty.c_str()},
      {"the second digest leaves the crc check", other_sha1.c_str(), crc ^ 1, false,
       good_sha1.c_str()},
  };
  for (const auto& c : cases) {
    spec.expected_sha1 = c.sha1;
    spec.expected_crc32 = c.crc;
    spec.also_accepted_sha1 = c.also;
    const AssetResult r = velantric::validate_asset_path(good, spec);
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.error;
    if (!c.ok) {
      EXPECT_EQ(r.error.rfind("GBA BIOS hash mismatch:\n", 0), 0u) << c.what;
    }
  }
  // A digest one character short never matches either.
  const std::string prefix = good_sha1.substr(0, 39);
  spec.expected_sha1 = prefix.c_str();
  spec.expected_crc32 = 0;
  spec.also_accepted_sha1 = nullptr;
  EXPECT_FALSE(velantric::validate_asset_path(good, spec).ok);
}

// validate_asset_path checks one path without a dialog or the remember file. The result repeats
// the given path even when it is refused, so a caller can still name it.
TEST_F(ResolveAsset, ValidateAssetPath) {
  const struct {
    std::string path;
    bool ok;
    std::string error;
  } cases[] = {
      {"", false, "GBA BIOS: no file selected."},
      {dir.path(), false, "GBA BIOS: file is missing or is not a regular file."},
      {dir.file("missing.bin"), false, "GBA BIOS: file is missing or is not a regular file."},
      {good, true, ""},
  };
  for (const auto& c : cases) {
    const AssetResult r = velantric::validate_asset_path(c.path, spec);
    EXPECT_EQ(r.ok, c.ok) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(r.path, c.path);
  }
  EXPECT_FALSE(std::filesystem::exists(cache));  // no remembering here
}

TEST_F(ResolveAsset, UnwritableCacheIsIgnored) {
  // This folder does not exist, so bios.cfg cannot be written there. The image itself is good, and
  // the failed write must not spoil the result.
  anchor = dir.file("no-such-folder/vask-base");
  const AssetResult r = resolve(good);
  EXPECT_TRUE(r.ok);
}

// Started as "./vask-base --bios good.bin" in its own folder: the remember
// file lies there and names the image by its absolute path, so a start from
// another folder finds it again. Started through the search path, the
// program's folder is the running executable's, never the current folder.
TEST_F(ResolveAsset, RelativePathsAreRememberedAbsolutelyBesideTheProgram) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const AssetResult r = resolve_with_anchor("./good.bin", "./vask-base");
  const std::string bare = velantric::program_folder("vask-base");
  // Put back before the first ASSERT, since a failed one returns at once and would leave later
  // tests in the temporary folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(dir.read_text("bios.cfg"), good + "\n");
  EXPECT_EQ(bare, std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_EQ(velantric::program_folder(dir.file("vask-base")), dir.path());
}

// A run without a display must not wait for a dialog nobody can see.
TEST(ResolveHeadless, NothingConfiguredReturnsAtOnce) {
  TempDir dir;
  const char* saved_display = getenv("DISPLAY");
  const char* saved_wayland = getenv("WAYLAND_DISPLAY");
  // The values are copied because a pointer from getenv may go stale once the environment changes.
  // After this the raw pointers serve only as flags for whether a variable was set at all.
  const std::string display = saved_display ? saved_display : "";
  const std::string wayland = saved_wayland ? saved_wayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");

  AssetSpec spec;
  spec.display_name = "game ROM";
  spec.title = "Select the game ROM (.gba)";
  spec.cache_name = "rom.cfg";
  spec.remember = true;
  UseDialogs use(nullptr);  // the system dialogs
  const auto start = std::chrono::steady_clock::now();
  const AssetResult r = velantric::resolve_asset("", spec, dir.file("vask-base"));
  const auto elapsed = std::chrono::steady_clock::now() - start;

  // Restored before the checks so that later tests see the same environment; a variable that was
  // not set stays unset.
  if (saved_display) setenv("DISPLAY", display.c_str(), 1);
  if (saved_wayland) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "game ROM: no file given and no file dialog available to choose one.");
  EXPECT_LT(elapsed, std::chrono::seconds(1));

  // A remembered cartridge that was deleted since is named in the message.
  const std::string gone = dir.file("deleted.gba");
  dir.write_text("rom.cfg", gone + "\n");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // The remembered path leads nowhere and no dialog can open, so the message has to name both the
  // deleted image and the file that still points to it.
  const AssetResult again = velantric::resolve_asset("", spec, dir.file("vask-base"));
  if (saved_display) setenv("DISPLAY", display.c_str(), 1);
  if (saved_wayland) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.error.find("no longer exists: " + gone), std::string::npos) << again.error;
  EXPECT_NE(again.error.find(dir.file("rom.cfg")), std::string::npos) << again.error;
}

}  // namespace
