// The keyboard key file: its exact written layout, the lenient reader and
// where the file goes.
#include <gtest/gtest.h>

#include <string>

#include "core/launcher_keybinds.h"
#include "launcher_golden.h"
#include "launcher_test_util.h"

namespace {

// Exercises the keyboard table and its file: init takes the program's path, puts keybinds.ini in
// the same folder and loads it, or writes the defaults when there is none. Save writes the table
// back out. The table belongs to the process and not to the fixture, so SetUp resets both players
// to keep tests apart. A button is addressed by player and row, and its value is an SDL scancode,
// with 0 for no key.
class launcher_keybinds : public LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    tarselui_keybinds_reset_player(1);
    tarselui_keybinds_reset_player(2);
  }
  // Loads `text` as work/keybinds.ini.
  void load(const std::string& text) {
    write("work/keybinds.ini", text);
    tarselui_keybinds_init(path("work/vask.exe").c_str());
  }
};

TEST_F(launcher_keybinds, WritesTheDefaultLayoutWhenThereIsNoFile) {
  tarselui_keybinds_init(path("work/vask.exe").c_str());
  const std::string written = read("work/keybinds.ini");
  EXPECT_EQ(written, launcher_golden("keybinds_default.ini"));
  EXPECT_EQ(written.find("[player1]"), 638u) << "the header is 638 bytes";
  // Reading the written file back changes nothing.
  tarselui_keybinds_init(path("work/vask.exe").c_str());
  // Saving writes out the table just read, so a row that was parsed wrongly would change the file.
  tarselui_keybinds_save();
  EXPECT_EQ(read("work/keybinds.ini"), written);
}

TEST_F(launcher_keybinds, ReadsLeniently) {
  struct Case {
    const char* text;
    int player;
    int row;
    int expected;
  };
  // Row 0 defaults to 27, so an expected 27 means the line was ignored. An empty value, None and
  // an unknown key name are different: they do take effect and leave the row with no key, 0.
  const Case cases[] = {
      {"[player1]\nstart = enter\n", 1, 6, 40},
      {"[player1]\nselect = lshift\n", 1, 7, 225},
      {"[player1]\nstart = Return\n", 1, 6, 40},
      {"[player2]\nA = Space\n", 2, 0, 44},
      {"[player2]\n  a=space  \r\n", 2, 0, 44},
      {"[Player1]\na = Space\n", 1, 0, 27},          // only lower-case section names
      {"a = Space\n[player1]\n", 1, 0, 27},          // before any section
      {"[player1]\nstart =\n", 1, 6, 0},
      {"[player1]\nstart = None\n", 1, 6, 0},
      {"[player1]\nstart = NoSuchKey\n", 1, 6, 0},
      {"[player1]\n# a = Space\n; a = Tab\n", 1, 0, 27},
      {"[player1]\na = Space\na = Tab\n", 1, 0, 43},  // the last one wins
      {"[player1]\nzz = Space\nnoequals\n", 1, 0, 27},
      {"[other]\na = Space\n", 1, 0, 27},
      {"[player1]\nrshift_typo = Space\nb = rctrl\n", 1, 1, 228},
  };
  for (const Case& c : cases) {
    // A row set by one case must not pass for the result of the next.
    tarselui_keybinds_reset_player(1);
    tarselui_keybinds_reset_player(2);
    load(c.text);
    EXPECT_EQ(tarselui_keybinds_get_button(c.player, c.row), c.expected) << c.text;
  }
}

TEST_F(launcher_keybinds, WritesExtraNamesBackAsKeyNamesAndDropsComments) {
  load("# my own note\n[player1]\nstart = enter\nselect = lshift\n");
  tarselui_keybinds_save();
  const std::string written = read("work/keybinds.ini");
  // Row names are padded so that the equals signs line up: start is followed by three spaces,
  // select by two.
  EXPECT_NE(written.find("start   = Return\n"), std::string::npos);
  EXPECT_NE(written.find("select  = Left Shift\n"), std::string::npos);
  EXPECT_EQ(written.find("my own note"), std::string::npos);
}

TEST_F(launcher_keybinds, PathRules) {
  // The separator at index 497 still names the folder; at 498 the working folder is used.
  for (const size_t sep : {size_t{497}, size_t{498}}) {
    // The folder name is sep characters long, so sep is also the separator's index. At 497 the
    // resulting path has 497 + 13 = 510 characters. The folder does not have to exist for the path
    // to be set.
    const std::string near = std::string(sep, 'd') + "/vask.exe";
    tarselui_keybinds_init(near.c_str());
    EXPECT_EQ(std::string(tarselui_keybinds_path()),
              sep < 498 ? std::string(sep, 'd') + "/keybinds.ini" : "keybinds.ini")
        << sep;
  }
  tarselui_keybinds_init(nullptr);
  EXPECT_STREQ(tarselui_keybinds_path(), "keybinds.ini");
  // The bare name resolves against the working folder, which is work in these tests.
  EXPECT_TRUE(exists("work/keybinds.ini"));
  // A backslash counts as a separator too, and the new path keeps it.
  tarselui_keybinds_init("C:\\games\\vask.exe");
  EXPECT_STREQ(tarselui_keybinds_path(), "C:\\games\\keybinds.ini");
}

TEST_F(launcher_keybinds, ALongLineIsReadInPieces) {
  // The second piece of an over-long line is a line of its own.
  load("[player1]\n" + std::string(255, '#') + "a = Space\n");
  // The 255 # characters fill the first piece exactly, so the second starts at "a = Space" and is
  // read as an assignment in [player1]. Were the line read whole, it would be a comment and the
  // row would stay 27.
  EXPECT_EQ(tarselui_keybinds_get_button(1, 0), 44);
}

TEST_F(launcher_keybinds, KeepsAnUnreadableFileAndReportsAFailedWrite) {
  std::filesystem::create_directories(path("work/keybinds.ini"));  // a folder: cannot be read
  testing::internal::CaptureStderr();
  tarselui_keybinds_init(path("work/vask.exe").c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not read " + path("work/keybinds.ini")), std::string::npos) << err;
  // Only a file that is not there is replaced by the defaults; one that cannot be read stays as it
  // is.
  EXPECT_TRUE(std::filesystem::is_directory(path("work/keybinds.ini")));

  std::filesystem::create_directories(path("locked"));
  // This runs while the folder can still be written, so the failure captured below comes from the
  // save.
  tarselui_keybinds_init(path("locked/vask.exe").c_str());
  UnwritableFolder locked(path("locked"));
  if (!locked.ok()) GTEST_SKIP() << "no way to make a folder unwritable here";
  testing::internal::CaptureStderr();
  tarselui_keybinds_set_button(1, 0, 44);
  tarselui_keybinds_save();
  const std::string failed = testing::internal::GetCapturedStderr();
  EXPECT_NE(failed.find("could not write " + path("locked/keybinds.ini")), std::string::npos) << failed;
}

TEST_F(launcher_keybinds, ButtonMaskAndRanges) {
  uint8_t state[512] = {};
  state[27] = 1;   // X: row a
  state[229] = 1;  // Right Shift: row select
  // A mask bit is not the row number: row 0 sets bit 3 and row 7 sets bit 9.
  EXPECT_EQ(tarselui_keybinds_read_player(state, 1), (1 << 3) | (1 << 9));
  EXPECT_EQ(tarselui_keybinds_read_player(nullptr, 1), 0);
  // Rows end at 15; row 16 reads as no key and its name as a question mark.
  EXPECT_EQ(tarselui_keybinds_get_button(1, 16), 0);
  EXPECT_STREQ(tarselui_keybinds_button_name(16), "?");
  tarselui_keybinds_set_button(2, 16, 44);  // ignored
  tarselui_keybinds_set_button(3, 0, 44);   // any other player is the first
  EXPECT_EQ(tarselui_keybinds_get_button(1, 0), 44);
  // Player 2 keeps its default 27, so neither the bad row nor the write for player 3 reached it.
  EXPECT_EQ(tarselui_keybinds_get_button(2, 0), 27);
}

}  // namespace
