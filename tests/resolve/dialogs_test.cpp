// The desktop dialog layer: filter lists, the tools' argument vectors, and a
// stand-in dialog tool on PATH that records what it was started with.
#include "host/dialogs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "../support/env_override.h"
#include "temp_dir.h"

namespace {

using velantric::FileFilter;
using velantric::MessageIcon;

// A filter list is a run of description and pattern strings, each ended by NUL, with an empty
// string closing the list. Null, an empty list and a description without patterns all give a
// single "All Files" entry.
TEST(Dialogs, ParseFileFilter) {
  // The written \0 at the end plus the literal's own terminator form the empty string that closes
  // the list.
  const char two[] = "GBA ROM (*.gba;*.GBA)\0*.gba;*.GBA\0All Files (*.*)\0*.*\0";
  const char dangling[] = "Only a name\0";
  const struct {
    const char* what;
    const char* filter;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"two pairs", two, {{"GBA ROM (*.gba;*.GBA)", "*.gba;*.GBA"}, {"All Files (*.*)", "*.*"}}},
      {"null", nullptr, {{"All Files", "*.*"}}},
      {"empty list", "\0", {{"All Files", "*.*"}}},
      {"description without patterns", dangling, {{"All Files", "*.*"}}},
  };
  for (const auto& c : cases) {
    const std::vector<FileFilter> got = velantric::parse_file_filter(c.filter);
    // Must be fatal, because the loop below indexes want by the size of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].description, c.want[i].first) << c.what;
      EXPECT_EQ(got[i].patterns, c.want[i].second) << c.what;
    }
  }
}

TEST(Dialogs, TextsStaySingleArguments) {
  // Titles and messages that look like options or shell syntax are passed
  // as the values of "--name=" arguments, never as arguments of their own.
  const std::string title = "--help; $(rm -rf ~) \"quoted\" | bar";
  // The bar in the description has to become a slash, since both tools use a bar to separate
  // description from patterns. The semicolon between patterns becomes a space.
  const std::vector<FileFilter> filters = {{"GBA | ROM", "*.gba;*.GBA"}};
  const auto zenity = velantric::dialog_open_file_command("zenity", title, filters);
  const std::vector<std::string> zenity_want = {"zenity", "--file-selection", "--title=" + title,
                                                "--file-filter=GBA / ROM | *.gba *.GBA"};
  EXPECT_EQ(zenity, zenity_want);
  const auto kdialog = velantric::dialog_open_file_command("kdialog", title, filters);
  // kdialog takes a start folder before the filter and expects the patterns ahead of the
  // description, the reverse of zenity.
  const std::vector<std::string> kdialog_want = {"kdialog", "--title=" + title, "--getopenfilename",
                                                 ".", "*.gba *.GBA|GBA / ROM"};
  EXPECT_EQ(kdialog, kdialog_want);

  // Starts with a dash and contains tags, so it would be misread if passed as a separate argument
  // or if zenity rendered markup.
  const std::string text = "-x <b>not markup</b>\nsecond line";
  const std::vector<std::string> error_want = {"zenity", "--error", "--no-markup",
                                               "--title=" + title, "--text=" + text};
  EXPECT_EQ(velantric::dialog_message_command("zenity", text, title, MessageIcon::kError),
            error_want);
  const std::vector<std::string> warn_want = {"kdialog", "--title=" + title, "--sorry=" + text};
  EXPECT_EQ(velantric::dialog_message_command("kdialog", text, title, MessageIcon::kWarning),
            warn_want);
}

using test_support::EnvOverride;

// Each NUL ends one piece, so empty arguments are kept: "a\0\0b\0" gives "a", "" and "b". Text
// after the last NUL is dropped; the fake tool ends every argument with one.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Puts a shell script named zenity on PATH in place of the real tool. Tests steer it through
// FAKE_PICK and FAKE_EXIT and read the arguments it received from the file "args"; if that file is
// absent, the tool was not started.
class FakeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // Records its arguments NUL-separated, prints FAKE_PICK, exits FAKE_EXIT.
    const std::string script =
        "#!/bin/sh\n"
        "printf '%s\\000' \"$@\" > \"$FAKE_ARGS\"\n"
        "[ -n \"$FAKE_PICK\" ] && printf '%s\\n' \"$FAKE_PICK\"\n"
        "exit \"${FAKE_EXIT:-0}\"\n";
    const std::string tool = dir.write_text("zenity", script);
    // Without the execute bit the script could not be started as a program.
    chmod(tool.c_str(), 0755);
    // PATH holds nothing but the scratch folder, so a dialog tool installed on the machine cannot
    // be picked up. The script still runs because it names /bin/sh by its full path.
    env.set("PATH", dir.path().c_str());
    // A display must be named for a dialog to be attempted, but the script does not connect to it.
    env.set("DISPLAY", ":99");
    env.set("FAKE_ARGS", dir.file("args").c_str());
  }

  TempDir dir;
  EnvOverride env;
};

TEST_F(FakeTool, OpenFileRunsTheToolWithoutAShell) {
  // The space, semicolon and $(x) must come back unchanged in the result.
  const std::string picked = dir.file("my rom; $(x).gba");
  env.set("FAKE_PICK", picked.c_str());
  // If a shell evaluated this title, either substitution would create the file "pwned", whose
  // absence is checked at the end.
  const std::string title =
      "Pick `touch " + dir.file("pwned") + "` $(touch " + dir.file("pwned") + ")";
  const auto got = velantric::system_dialogs().open_file(title, {{"GBA ROM", "*.gba"}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, picked);  // the trailing line feed is dropped
  const std::vector<std::string> args = split_nul(dir.read_text("args"));
  // The tool's own name is missing from the list because the script records "$@", which leaves out
  // $0.
  const std::vector<std::string> want = {"--file-selection", "--title=" + title,
                                         "--file-filter=GBA ROM | *.gba"};
  EXPECT_EQ(args, want);
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

// Either sign alone means cancel: first a path is printed but the exit code is 1, then the exit
// code is 0 but nothing is printed.
TEST_F(FakeTool, NonZeroExitOrNoOutputIsCancel) {
  env.set("FAKE_PICK", "/some/file.gba");
  env.set("FAKE_EXIT", "1");
  EXPECT_FALSE(velantric::system_dialogs().open_file("t", {}).has_value());
  env.set("FAKE_PICK", "");
  env.set("FAKE_EXIT", "0");
  EXPECT_FALSE(velantric::system_dialogs().open_file("t", {}).has_value());
}

TEST_F(FakeTool, MessageBoxUsesTheTool) {
  testing::internal::CaptureStderr();
  velantric::system_dialogs().message_box("line one\nline two", "GBA BIOS", MessageIcon::kWarning);
  // Text on standard error would mean the fallback ran although the tool succeeded.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<std::string> args = split_nul(dir.read_text("args"));
  const std::vector<std::string> want = {"--warning", "--no-markup", "--title=GBA BIOS",
                                         "--text=line one\nline two"};
  EXPECT_EQ(args, want);
}

// The tool is found and started here but reports failure, so the message must still reach the user
// as text.
TEST_F(FakeTool, FailedMessageBoxFallsBackToStandardError) {
  env.set("FAKE_EXIT", "1");
  testing::internal::CaptureStderr();
  velantric::system_dialogs().message_box("the text", "GBA BIOS", MessageIcon::kError);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the text"), std::string::npos) << log;
}

TEST_F(FakeTool, WithoutDisplayNothingIsStarted) {
  // Both variables are overridden, so a desktop session running on the test machine does not
  // count.
  env.set("DISPLAY", nullptr);
  env.set("WAYLAND_DISPLAY", nullptr);
  env.set("FAKE_PICK", "/some/file.gba");
  EXPECT_FALSE(velantric::system_dialogs().open_file("t", {}).has_value());
  testing::internal::CaptureStderr();
  velantric::system_dialogs().message_box("the text", "GBA BIOS", MessageIcon::kError);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("GBA BIOS"), std::string::npos);
  EXPECT_NE(log.find("the text"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("args")));
}

TEST_F(FakeTool, DisplayWithoutAToolIsHeadless) {
  // This folder is not created, so no tool is found although DISPLAY is still set from SetUp.
  env.set("PATH", dir.file("empty").c_str());
  env.set("FAKE_PICK", "/some/file.gba");
  EXPECT_FALSE(velantric::system_dialogs().open_file("t", {}).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.file("args")));
}

}  // namespace

// Folder and save dialogs reuse the argument rules of the open dialog; for zenity, saving also
// asks before overwriting.
TEST(Dialogs, FolderAndSaveCommands) {
  const std::vector<FileFilter> filters = {{"Saves", "*.sav"}};
  const struct {
    std::vector<std::string> got, want;
  } cases[] = {
      {velantric::dialog_folder_command("zenity", "Pick"),
       {"zenity", "--file-selection", "--directory", "--title=Pick"}},
      {velantric::dialog_folder_command("kdialog", "Pick"),
       {"kdialog", "--title=Pick", "--getexistingdirectory", "."}},
      {velantric::dialog_save_file_command("zenity", "Save", filters),
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save",
        "--file-filter=Saves | *.sav"}},
      {velantric::dialog_save_file_command("kdialog", "Save", filters),
       {"kdialog", "--title=Save", "--getsavefilename", ".", "*.sav|Saves"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// pick_folder, pick_save_file and pick_file return an outcome, so callers can tell a user who
// cancelled from a dialog that could not be shown; open_file returns an empty result for both.
TEST_F(FakeTool, FolderAndSaveDialogsTellCancelFromNoDialog) {
  using velantric::DialogOutcome;
  std::string path;
  env.set("FAKE_PICK", "/games/saves");
  EXPECT_EQ(velantric::system_dialogs().pick_folder("Folder", &path), DialogOutcome::kPicked);
  EXPECT_EQ(path, "/games/saves");
  // Index 0 is "--file-selection", so the folder switch comes second.
  EXPECT_EQ(split_nul(dir.read_text("args"))[1], "--directory");
  // FAKE_PICK is still set, so the tool prints a path again; the exit code must win. path still
  // holds "/games/saves", which shows that cancelling clears it.
  env.set("FAKE_EXIT", "1");
  EXPECT_EQ(velantric::system_dialogs().pick_save_file("Save", {}, &path),
            DialogOutcome::kCancelled);
  EXPECT_EQ(path, "");
  // Without a desktop session no dialog is shown at all.
  env.set("DISPLAY", "");
  // Empty values count as no session too, like the null overrides in the earlier test.
  env.set("WAYLAND_DISPLAY", "");
  EXPECT_EQ(velantric::system_dialogs().pick_file("Open", {}, &path), DialogOutcome::kCouldNotRun);
  EXPECT_EQ(velantric::system_dialogs().pick_folder("Folder", &path), DialogOutcome::kCouldNotRun);
}
