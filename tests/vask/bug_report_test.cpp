// Bug reports in a temporary program folder and working folder: which
// replay, save, co-op, mod-state and settings files are copied, the
// README.txt listing them, the folder-creation message, and the "open" of
// the folder, which needs a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "../support/env_override.h"
#include "bug_report.h"

namespace {

namespace fs = std::filesystem;

// Each element is one argument list handed to the opener. It outlives a single test, so SetUp
// empties it.
std::vector<std::vector<std::string>> g_opened;

void recordOpen(const std::vector<std::string>& argv) {
  g_opened.push_back(argv);
}

// Parent folders come first because std::ofstream creates none and would fail silently.
void touch(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder name of the form "%Y%m%d-%H%M%S".
bool isStamp(const std::string& name) {
  // Eight digits, a dash and six digits make 15 characters. The size test runs first, so name[8]
  // is in range. Only the shape is checked: "99999999-999999" passes.
  if (name.size() != 15 || name[8] != '-') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

class VaskBugReport : public ::testing::Test {
 protected:
  void SetUp() override {
    g_opened.clear();
    // Installed before any report runs, so an open lands in g_opened; TearDown passes null again.
    vask::setFolderOpenerForTesting(&recordOpen);
    // With both display variables unset, results don't depend on the desktop of the machine
    // running the tests.
    env_.set("DISPLAY", nullptr);
    env_.set("WAYLAND_DISPLAY", nullptr);
    oldCwd_ = fs::current_path();
    fs::create_directories(work());
    // The folder must exist before it can become the current one, and the old one is saved first
    // for TearDown.
    fs::current_path(work());
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    vask::setFolderOpenerForTesting(nullptr);
  }
  // SetUp doesn't create this folder, which lets a test put a plain file at its path.
  fs::path program() const { return root_.path() / "program"; }
  fs::path work() const { return root_.path() / "work"; }
  fs::path saves() const { return root_.path() / "saves"; }

  // A session's files: replays of this process and another, saves, two
  // co-op sessions, the mod state and the working folder's settings.
  void sessionFiles() {
    const std::string pid = std::to_string(getpid());
    const fs::path replays = program() / "diagnostics" / "replays";
    touch(replays / ("vask-" + pid + "-000001.replay"), "r1");
    touch(replays / ("vask-" + pid + "-000001.state"), "s1");
    // With process id 42 these two are "vask-142-" and "vask-420-": a match on the id without the
    // dashes on both sides would wrongly take one of them.
    touch(replays / ("vask-1" + pid + "-000001.replay"), "other process");
    touch(replays / ("vask-" + pid + "0-000001.replay"), "other process");
    // A folder whose name contains the process id between dashes, to show that only files are
    // copied.
    fs::create_directories(replays / ("dir-" + pid + "-"));
    touch(saves() / "game.sav", "save");
    touch(saves() / "game.player2.sav", "save 2");
    // Each file holds its session's stamp as text, so a copy reveals which session it came from.
    // Only the later stamp is expected in a report.
    for (const char* stamp : {"20260101-101010", "20260102-090909"}) {
      const std::string base = std::string("game.sav.coop-") + stamp;
      touch(saves() / (base + ".inputs.txt"), stamp);
      touch(saves() / (base + "-1.sram"), stamp);
      touch(saves() / (base + "-2.sram"), stamp);
    }
    // Its stamp is later than both sessions above, so a search that ignored the save's name would
    // pick it.
    touch(saves() / "other.sav.coop-20270101-000000.inputs.txt", "another save's");
    touch(program() / "mods" / "state.toml", "state");
    touch(work() / "config.ini", "[Video]");
    touch(work() / "moderation.ini", "[Chat]");
    touch(work() / "notes.txt", "not a setting");
    // The right extension, but a folder, so it must not be listed.
    fs::create_directories(work() / "folder.ini");
  }

  // Returns what was written to stderr; the report's folder comes back through the pointer and is
  // empty on failure.
  std::string report(const char* save, fs::path* folder) {
    ::testing::internal::CaptureStderr();
    *folder = vask::bugReportFrom(save, program());
    return ::testing::internal::GetCapturedStderr();
  }

  test_support::EnvOverride env_;
  mods_fixture::TempDir root_;
  fs::path oldCwd_;
};

TEST_F(VaskBugReport, CopiesTheSessionFilesAndListsThem) {
  sessionFiles();
  const std::string save = (saves() / "game.sav").string();
  fs::path folder;
  const std::string log = report(save.c_str(), &folder);
  ASSERT_FALSE(folder.empty()) << log;
  EXPECT_EQ(folder.parent_path(), program() / "bug-reports");
  EXPECT_TRUE(isStamp(folder.filename().string())) << folder;

  const std::string pid = std::to_string(getpid());
  // The order matters, because README.txt is compared as a whole: replays, saves, the newest co-op
  // session, mod state, then settings.
  const std::vector<std::string> copied = {
      "vask-" + pid + "-000001.replay",
      "vask-" + pid + "-000001.state",
      "game.sav",
      "game.player2.sav",
      "game.sav.coop-20260102-090909.inputs.txt",
      "game.sav.coop-20260102-090909-1.sram",
      "game.sav.coop-20260102-090909-2.sram",
      "state.toml",
      "config.ini",
      "moderation.ini",
  };
  std::string readme = "VASK bug report, " + folder.filename().string() +
                       ".\n"
                       "Zip this folder and send it with a note of what went wrong and roughly "
                       "when.\n"
                       "It holds this session's replay, your saves and settings, never the "
                       "ROM.\n\nFiles:\n";
  for (const std::string& name : copied) readme += "  " + name + "\n";
  EXPECT_EQ(readText(folder / "README.txt"), readme);

  std::vector<std::string> present;
  for (const auto& entry : fs::directory_iterator(folder)) {
    present.push_back(entry.path().filename().string());
  }
  std::vector<std::string> expected = copied;
  // README.txt is in the folder but not in its own list, so 11 files are present while the log
  // counts 10.
  expected.push_back("README.txt");
  // Directory iteration has no specified order, so both lists are sorted before comparing.
  std::sort(present.begin(), present.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(present, expected);
  EXPECT_EQ(readText(folder / "game.sav.coop-20260102-090909-1.sram"), "20260102-090909");
  EXPECT_EQ(log, "[vask] bug report: 10 files in " + folder.string() + "\n");
}

TEST_F(VaskBugReport, WithoutASavePathNoSaveFiles) {
  sessionFiles();
  // The cast gives both elements one type, without which the braced list would not compile.
  for (const char* save : {static_cast<const char*>(nullptr), ""}) {
    fs::path folder;
    report(save, &folder);
    ASSERT_FALSE(folder.empty());
    const std::string readme = readText(folder / "README.txt");
    // "Files:\n" is 7 characters long, so this keeps only the list after it.
    const std::string files = readme.substr(readme.find("Files:\n") + 7);
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(files, "  vask-" + pid + "-000001.replay\n  vask-" + pid +
                         "-000001.state\n  state.toml\n  config.ini\n  moderation.ini\n");
    // Folder names change once a second, so the next pass could otherwise meet this pass's folder.
    fs::remove_all(folder);
  }
}

TEST_F(VaskBugReport, NothingToCopy) {
  // No replays, no save, no mods, no settings: a README with no files.
  fs::path folder;
  const std::string log = report("", &folder);
  ASSERT_FALSE(folder.empty());
  const std::string readme = readText(folder / "README.txt");
  // The text ends with the 8 characters of the heading, so no name follows it.
  EXPECT_EQ(readme.substr(readme.size() - 8), "\nFiles:\n");
  EXPECT_EQ(log, "[vask] bug report: 0 files in " + folder.string() + "\n");
}

TEST_F(VaskBugReport, FolderThatCannotBeCreated) {
  // No folder can be created beneath a regular file, whatever the user's permissions.
  touch(program(), "a file where the program folder would be");
  fs::path folder;
  const std::string log = report("", &folder);
  EXPECT_TRUE(folder.empty());
  const std::string start =
      "[vask] bug report: cannot create " + (program() / "bug-reports").string() + "/";
  // rfind from position 0 tests for a prefix. It must hold before the substr calls below, which
  // throw when the log is shorter than start.
  ASSERT_EQ(log.rfind(start, 0), 0u) << log;
  EXPECT_TRUE(isStamp(log.substr(start.size(), 15))) << log;
  // Nothing but the newline may follow the stamp, so the failure logs exactly one line.
  EXPECT_EQ(log.substr(start.size() + 15), "\n") << log;
  EXPECT_TRUE(g_opened.empty());
}

TEST_F(VaskBugReport, OpensTheFolderOnlyWithADisplay) {
  // An empty variable counts as unset, and either variable alone is enough.
  const struct {
    const char* display;
    const char* wayland;
    bool opened;
  } cases[] = {
      {nullptr, nullptr, false},
      {"", "", false},
      {":7", nullptr, true},
      {nullptr, "wayland-0", true},
  };
  for (const auto& c : cases) {
    g_opened.clear();
    env_.set("DISPLAY", c.display);
    env_.set("WAYLAND_DISPLAY", c.wayland);
    fs::path folder;
    report("", &folder);
    if (c.opened) {
      ASSERT_EQ(g_opened.size(), 1u);
      // The path is an argument of its own, not part of a command string.
      EXPECT_EQ(g_opened[0], (std::vector<std::string>{"xdg-open", folder.string()}));
    } else {
      EXPECT_TRUE(g_opened.empty()) << (c.display ? c.display : "unset");
    }
  }
}

}  // namespace
