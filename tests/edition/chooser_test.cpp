// vask-base's edition chooser: the registration's fields and its rewrite of
// "rom.cfg", the expanded program's argument list, and the whole dispatch in
// a temporary program folder with a 1 KiB image, a patch made by vask_bps
// and a fake vask-expanded script that records its arguments and mods root.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../support/env_override.h"
#include "expanded_edition.h"
#include "gba/digest.h"
#include "vask_entry.h"

// Handed to posix_spawn so that the patch tool inherits the test's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next step can read it. Existing content is replaced.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
void writeBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}
// A missing file reads as an empty string, without an error. Binary mode keeps carriage returns
// and newlines as they are, which the rom.cfg comparisons depend on.
std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
std::string sha1Of(const fs::path& path) {
  const std::string text = readText(path);
  return gba::sha1(reinterpret_cast<const uint8_t*>(text.data()), text.size()).hex();
}

// Runs a program with its argument vector; its exit code, or -1.
int runProgram(const Args& args) {
  std::vector<char*> argv;
  // The vector borrows the strings' buffers, so args must outlive the spawn. The cast is needed
  // because posix_spawn takes non-const pointers.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // argv[0] doubles as the path of the program; posix_spawn does not search PATH.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit code and also gives -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Beyond filling the options, registration may rewrite rom.cfg in the folder. Some tests call this
// for that effect alone, others to get at the edition_chosen callback.
velantric::RunOptions registerIn(const fs::path& folder) {
  velantric::RunOptions options;
  vask::expandedEditionRegisterIn(folder, options);
  return options;
}

// Each test works in its own tree: "game" is the program folder, "player" holds the image, and the
// reference expanded image lies outside both so that it can't be mistaken for a copy the dispatch
// made.
class EditionChooser : public testing::Test {
 protected:
  void SetUp() override {
    // No display: refusal boxes fail at once.
    env_.set("DISPLAY", nullptr);
    env_.set("WAYLAND_DISPLAY", nullptr);
    // The fake program records this variable, so a value from the caller's environment must not
    // pass for the one the dispatch sets.
    env_.set("VELANTRIC_MODS_ROOT", nullptr);
    root_ =
        fs::path(testing::TempDir()) /
        ("edition_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run of the same test may have left.
    fs::remove_all(root_);
    program_ = root_ / "game";
    player_ = root_ / "player";
    fs::create_directories(program_);
    fs::create_directories(player_);
  }
  void TearDown() override {
    std::error_code ignored;
    // One test makes the player folder read-only, and its entries could not be deleted without the
    // write permission. The error code keeps a folder that is already gone from throwing.
    fs::permissions(player_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  // The player's image, its expanded edition, the patch between them and a
  // fake expanded program exiting with `code`.
  void makeGame(const std::string& childBody = "exit 7") {
    // The fixed seed gives the same image on every call, so a test may call this repeatedly and
    // get identical files and digests.
    std::mt19937 random(71);
    Bytes image(1024);
    for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
    Bytes expanded = image;
    // The patch has to cover changed bytes and growth: 64 bytes from 0x100 to 0x13F are flipped,
    // then the image grows from 1024 to 1280 bytes.
    for (size_t i = 0x100; i < 0x140; ++i) expanded[i] ^= 0x5A;
    expanded.resize(1280, 0xEE);
    image_ = player_ / "title.gba";
    writeBytes(image_, image);
    expandedCopy_ = root_ / "reference-expanded.gba";
    writeBytes(expandedCopy_, expanded);
    expandedSha1_ = sha1Of(expandedCopy_);
    ASSERT_EQ(runProgram({VASK_BPS_TOOL, "make", image_.string(), expandedCopy_.string(),
                          (program_ / "expanded.bps").string()}),
              0);
    // The script finds its own folder through $0 and writes one argument per line to child.txt.
    // The first redirection truncates, so the file describes the latest run; the mods root is
    // appended last. The body then decides how the program ends.
    writeFile(program_ / "vask-expanded",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/child.txt\"\n"
              "echo \"mods=$VELANTRIC_MODS_ROOT\" >> \"$(dirname \"$0\")/child.txt\"\n" +
                  childBody + "\n");
    // The file was written as plain text and needs the execute permission before it can be
    // started.
    fs::permissions(program_ / "vask-expanded", fs::perms::owner_all);
  }

  // One dispatch with the switch as given; the result and the log.
  int dispatch(bool on, const fs::path& rom, std::string& log) {
    // The choice is made through a temporary options object and still holds in the dispatch below,
    // so it is kept outside the options. Registering before the capture starts keeps its messages
    // out of the log.
    registerIn(program_).edition_chosen(on ? 1 : 0);
    testing::internal::CaptureStderr();
    const int result = vask::expandedEditionDispatchIn(
        program_, expandedSha1_, {"vask-base", "--rom", rom.string(), "--save-path", "s.sav"});
    log = testing::internal::GetCapturedStderr();
    return result;
  }
  // Entry 0 is "--no-launcher", 1 is "--rom", 2 the image path, and the last is the mods root. The
  // result is empty if the program never ran.
  Args childArgs() const {
    Args lines;
    std::ifstream file(program_ / "child.txt");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  test_support::EnvOverride env_;
  fs::path root_, program_, player_, image_, expandedCopy_;
  std::string expandedSha1_;
};

TEST_F(EditionChooser, RegistrationFillsTheEditionFields) {
  const velantric::RunOptions options = registerIn(program_);
  EXPECT_STREQ(options.edition_label, "Expanded");
  EXPECT_STREQ(options.edition_description,
               "Play the VASK Expanded mod: new skills, heroes, co-op map pages and more. Your "
               "ROM is patched into a copy beside it the first time, and Expanded keeps its own "
               "save.");
  EXPECT_NE(options.edition_chosen, nullptr);
  if (*vask::kExpandedRomSha1 != '\0') {
    EXPECT_STREQ(options.edition_rom_sha1, vask::kExpandedRomSha1);
  }
  // The program entry of vask-base ends with the same fields.
  velantric::RunOptions entry;
  vask::registerGameLayer(vask::Edition::kBase, entry);
  EXPECT_STREQ(entry.edition_label, "Expanded");
  EXPECT_NE(entry.edition_chosen, nullptr);
}

// The original's name is the configured one with "-expanded" taken off its stem:
// "title-expanded.gba" becomes "title.gba". The line is rewritten if that file exists beside it.
TEST_F(EditionChooser, RegistrationTurnsRomCfgBackToTheOriginal) {
  // The rows that must stay untouched mark the limits: no original on disk, a stem with nothing
  // before the suffix even though ".gba" exists, a name without the suffix, and a suffix in
  // different case.
  const struct {
    const char* name;
    std::string line;      // written to rom.cfg
    const char* original;  // created beside it when not null
    bool rewritten;
  } kCases[] = {
      {"expanded copy", "title-expanded.gba\n", "title.gba", true},
      {"trailing blanks", "title-expanded.gba \r\r \n", "title.gba", true},
      {"no extension", "title-expanded\n", "title", true},
      {"original absent", "title-expanded.gba\n", nullptr, false},
      {"stem only the suffix", "-expanded.gba\n", ".gba", false},
      {"plain image", "title.gba\n", "title.gba", false},
      {"suffix of another case", "title-Expanded.gba\n", "title.gba", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, or the "title.gba" of an earlier one would still be there when the
    // original is meant to be absent.
    fs::remove_all(player_);
    fs::create_directories(player_);
    if (c.original != nullptr) writeFile(player_ / c.original, "image");
    // Joining the folder and the raw text keeps its trailing blanks and newline, so this is the
    // exact content of rom.cfg.
    const std::string cfg = (player_ / c.line).string();
    writeFile(program_ / "rom.cfg", cfg);
    testing::internal::CaptureStderr();
    registerIn(program_);
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.rewritten) {
      const std::string original = (player_ / c.original).string();
      // The rewrite ends in a single newline; blanks and carriage returns after the old name are
      // gone.
      EXPECT_EQ(readText(program_ / "rom.cfg"), original + "\n");
      EXPECT_EQ(log,
                "[vask] Expanded: the launcher's ROM is the original again (" + original + ")\n");
    } else {
      EXPECT_EQ(readText(program_ / "rom.cfg"), cfg);
      EXPECT_EQ(log, "");
    }
  }
  fs::remove(program_ / "rom.cfg");
  registerIn(program_);  // no rom.cfg: nothing to do
  EXPECT_FALSE(fs::exists(program_ / "rom.cfg"));
}

TEST(EditionChildArguments, DropsTheSessionsOwnOptionsAndMovesTheSave) {
  // A dropped option takes its value with it, but "--launcher" and "--no-launcher" have none, so
  // "--fullscreen" after one must survive. The save gets its suffix before the extension, as in
  // "slot.sav" to "slot-expanded.sav". An option at the very end has no value to take: "--rom"
  // just disappears and "--save-path" is passed on alone.
  const struct {
    const char* name;
    Args args;
    Args tail;  // after program, "--no-launcher", "--rom", expanded
  } kCases[] = {
      {"nothing more", {"vask-base"}, {}},
      {"dropped with their values",
       {"vask-base", "--rom", "a.gba", "--rom-sha1", "x", "--rom-crc32", "1", "--state-dir", "st",
        "--config", "c.toml", "--scale", "3"},
       {"--scale", "3"}},
      {"launcher switches",
       {"vask-base", "--launcher", "--fullscreen", "--no-launcher"},
       {"--fullscreen"}},
      {"save with extension",
       {"vask-base", "--save-path", "saves/slot.sav"},
       {"--save-path", "saves/slot-expanded.sav"}},
      {"save without extension",
       {"vask-base", "--save-path", "slot", "--mute"},
       {"--save-path", "slot-expanded", "--mute"}},
      {"save path last", {"vask-base", "--mute", "--save-path"}, {"--mute", "--save-path"}},
      {"dropped option last", {"vask-base", "--mute", "--rom"}, {"--mute"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Args expected{"/game/vask-expanded", "--no-launcher", "--rom", "/p/t-expanded.gba"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(vask::expandedChildArguments("/game/vask-expanded", "/p/t-expanded.gba", c.args),
              expected);
  }
}

TEST_F(EditionChooser, GoesOnWithTheBaseGameOrRefusesTheExpandedImage) {
  makeGame();
  std::string log;
  // The switch stays on for the next three calls. They give no ROM, a missing file and a folder,
  // and each returns -1, the result for going on with the base game.
  registerIn(program_).edition_chosen(1);
  EXPECT_EQ(vask::expandedEditionDispatchIn(program_, expandedSha1_, {"vask-base"}), -1);
  EXPECT_EQ(vask::expandedEditionDispatchIn(
                program_, expandedSha1_, {"vask-base", "--rom", (player_ / "none.gba").string()}),
            -1);
  EXPECT_EQ(vask::expandedEditionDispatchIn(program_, expandedSha1_,
                                            {"vask-base", "--rom", player_.string()}),
            -1);

  EXPECT_EQ(dispatch(false, image_, log), -1);
  EXPECT_EQ(log, "");
  EXPECT_FALSE(fs::exists(program_ / "child.txt"));

  // With the switch off, the expanded image is refused with 1 instead of being handed to the base
  // game with -1.
  EXPECT_EQ(dispatch(false, expandedCopy_, log), 1);
  EXPECT_EQ(log,
            "[vask] Expanded: This ROM is already the Expanded mod. Turn Expanded on to play it, "
            "or pick your unmodified ROM for the original game.\n");
  EXPECT_FALSE(fs::exists(program_ / "child.txt"));
}

TEST_F(EditionChooser, MakesTheExpandedImageOnceAndRunsTheExpandedProgram) {
  makeGame();
  const fs::path placeA = player_ / "title-expanded.gba";
  std::string log;
  // 7 is the fake program's own exit code, so getting it back shows both that the program ran and
  // that its code is passed through.
  ASSERT_EQ(dispatch(true, image_, log), 7);
  EXPECT_EQ(log, "[vask] Expanded: made " + placeA.string() + "\n");
  EXPECT_EQ(sha1Of(placeA), expandedSha1_);
  // The image is written under a temporary name and then renamed, so none of that may remain.
  EXPECT_FALSE(fs::exists(placeA.string() + ".tmp"));
  EXPECT_EQ(childArgs(), (Args{"--no-launcher", "--rom", placeA.string(), "--save-path",
                               "s-expanded.sav", "mods=" + (program_ / "mods").string()}));

  // A second run reuses the image without writing it.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Dated a day back, so that any rewrite of the file would change the time compared below.
  fs::last_write_time(placeA, stamp);
  ASSERT_EQ(dispatch(true, image_, log), 7);
  EXPECT_EQ(log, "");
  EXPECT_EQ(fs::last_write_time(placeA), stamp);

  // A stale copy is replaced by a fresh one.
  writeFile(placeA, "stale");
  // The content put there no longer has the expected digest, so having a file of the right name is
  // not enough for reuse.
  ASSERT_EQ(dispatch(true, image_, log), 7);
  EXPECT_EQ(log, "[vask] Expanded: made " + placeA.string() + "\n");
  EXPECT_EQ(sha1Of(placeA), expandedSha1_);

  // The expanded image itself is passed on as it is.
  fs::remove(placeA);
  ASSERT_EQ(dispatch(true, expandedCopy_, log), 7);
  EXPECT_EQ(log, "");
  EXPECT_FALSE(fs::exists(placeA));
  EXPECT_EQ(childArgs().at(2), expandedCopy_.string());
}

TEST_F(EditionChooser, FallsBackToTheGameFolderWhenTheImageFolderCannotTakeIt) {
  makeGame();
  // Nothing in the setup creates "mods/editions", so the dispatch has to make these folders
  // itself.
  const fs::path placeB = program_ / "mods" / "editions" / "title-expanded.gba";
  // A folder in the way of place A fails its rename whoever runs the test;
  // without root, the image folder is read-only as well.
  fs::create_directories(player_ / "title-expanded.gba" / "in-the-way");
  // Read and execute still let the dispatch open the image, but it can't create files beside it.
  fs::permissions(player_, fs::perms::owner_read | fs::perms::owner_exec);
  std::string log;
  ASSERT_EQ(dispatch(true, image_, log), 7);
  EXPECT_EQ(log, "[vask] Expanded: made " + placeB.string() + "\n");
  EXPECT_EQ(sha1Of(placeB), expandedSha1_);
  EXPECT_FALSE(fs::exists(player_ / "title-expanded.gba.tmp"));
  EXPECT_EQ(childArgs().at(2), placeB.string());
  // Later runs take it from there.
  ASSERT_EQ(dispatch(true, image_, log), 7);
  EXPECT_EQ(log, "");
}

// $$ is the script's own process id, so it kills itself with signal 9. The result follows the
// shell convention of 128 plus the signal number, here 137.
TEST_F(EditionChooser, ChildEndedBySignal) {
  makeGame("kill -9 $$");
  std::string log;
  EXPECT_EQ(dispatch(true, image_, log), 128 + 9);
}

TEST_F(EditionChooser, RefusalsAndTheirLines) {
  const std::string program = (program_ / "vask-expanded").string();
  // The spoilers capture nothing, so they convert to plain function pointers. What they may ruin
  // is passed in; the digest comes by reference so that a case can replace the fixture's expected
  // value.
  const struct {
    const char* name;
    void (*spoil)(const fs::path& program, const fs::path& player, std::string& sha1);
    std::string line;
  } kCases[] = {
      {"patch missing",
       [](const fs::path& p, const fs::path&, std::string&) { fs::remove(p / "expanded.bps"); },
       "The Expanded patch (expanded.bps) is missing from the game folder."},
      {"patch empty",
       [](const fs::path& p, const fs::path&, std::string&) { writeFile(p / "expanded.bps", ""); },
       "The Expanded patch (expanded.bps) is missing from the game folder."},
      {"patch for another image",
       [](const fs::path&, const fs::path& player, std::string&) {
         // The replacement has the same 1024 bytes as the real image, so the refusal has to come
         // from its content, not its length.
         writeFile(player / "title.gba", std::string(1024, 'z'));
       },
       "Could not make the Expanded ROM: the ROM is not the one this patch is for. Pick your "
       "unmodified ROM of the game (an older Expanded ROM can't be updated)."},
      {"wrong result digest",
       [](const fs::path&, const fs::path&, std::string& sha1) { sha1 = std::string(40, '0'); },
       "This Expanded patch does not match this version of the game."},
      {"program missing",
       [](const fs::path& p, const fs::path&, std::string&) { fs::remove(p / "vask-expanded"); },
       "The Expanded game (" + program + ") is missing from the game folder."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh folder drops any expanded image made by an earlier case, which would otherwise be
    // reused without needing the patch. makeGame then restores the patch, program and digest;
    // spoiling comes after it, or it would be undone.
    fs::remove_all(player_);
    fs::create_directories(player_);
    makeGame();
    c.spoil(program_, player_, expandedSha1_);
    fs::remove(program_ / "child.txt");
    std::string log;
    EXPECT_EQ(dispatch(true, image_, log), 1);
    // The refusal is the last line (a missing program is found after the
    // image was made).
    const std::string last = "[vask] Expanded: " + c.line + "\n";
    // Takes the tail of the log as long as the expected line. A shorter log is compared whole,
    // because the unsigned subtraction would wrap and make substr throw.
    EXPECT_EQ(log.substr(log.size() > last.size() ? log.size() - last.size() : 0), last) << log;
    EXPECT_FALSE(fs::exists(program_ / "child.txt"));
  }
}

}  // namespace
