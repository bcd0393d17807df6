/*
 * Checks how control settings travel between memory and three INI files: config.ini, keybinds.ini
 * and input.ini. Most tests write files into a scratch folder, load them into a Settings value,
 * perhaps change it, save it and compare the resulting text or a second load. fake_names supplies
 * the key and pad names, so the expected codes belong to that table. Others make writing or
 * reading fail, or feed in randomly damaged text, to show that files survive and that loaded
 * values stay in range.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <random>

#include "fake_names.h"
#include "host/controls.h"
#include "host/ini_file.h"
#include "host_test_util.h"

namespace {

namespace c = velantric::controls;
namespace fs = std::filesystem;
using host_test::fake_names;
using host_test::folder_contents;
using host_test::read_text;
using host_test::scratch_dir;
using host_test::write_text;

// The exact text a save writes for factory keys. Its line order is also the index order of the
// keys and binds arrays: a is 0, b 1, select 2, start 3, and so on up to l at 9.
const char kFactoryKeybinds[] =
    "[player1]\na = X\nb = Z\nselect = Right Shift\nstart = Return\nright = Right\nleft = Left\n"
    "up = Up\ndown = Down\nr = V\nl = C\n\n"
    "[player2]\na = J\nb = K\nselect = G\nstart = Space\nright = D\nleft = A\nup = W\ndown = S\n"
    "r = I\nl = U\n";
// Uses the same button order as the key list. A later test cuts into this text by length, so its
// first two lines must stay as they are or change there too.
const char kFactoryInput[] =
    "[mapping]\na = a\nb = b\nselect = back\nstart = start\nright = dpright\nleft = dpleft\n"
    "up = dpup\ndown = dpdown\nr = rightshoulder\nl = leftshoulder\n";

TEST(ControlsFiles, NoFilesGiveFactorySettingsAndThreeNewFiles) {
  const fs::path dir = scratch_dir();
  const c::Names names = fake_names();
  c::Settings s = c::load(dir.string(), names);
  // With no config.ini the version is 0. upgrade() then brings it to 1, which is what the saved
  // file must show.
  EXPECT_EQ(s.version, 0);
  // Index 3 is start, and 40 is the code that fake_names gives for Return.
  EXPECT_EQ(s.players[0].keys[3], 40);
  ASSERT_TRUE(c::upgrade(s, names));
  ASSERT_TRUE(c::save(dir.string(), s, names));
  const auto files = folder_contents(dir);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.at("config.ini"), "[Controller]\nGuidP1 = \nGuidP2 = \nControlsVersion = 1\n");
  EXPECT_EQ(files.at("keybinds.ini"), kFactoryKeybinds);
  EXPECT_EQ(files.at("input.ini"), kFactoryInput);

  // Saving what was loaded changes nothing.
  ASSERT_TRUE(c::save(dir.string(), c::load(dir.string(), names), names));
  EXPECT_EQ(folder_contents(dir), files);
}

// Each row is a config.ini before and after a save. Expected versions are 0 because upgrade() is
// not called. New keys go after the last non-blank line of [Controller], not at the end of the
// file, and CRLF line ends become LF. An existing header keeps its spelling, while a rewritten key
// gets the standard one.
TEST(ControlsFiles, SavingKeepsEverythingTheModelDoesNotOwn) {
  const struct {
    const char* what;
    const char* before;
    const char* after;
  } cases[] = {
      {"other section and comments, no final blank line",
       "# launcher settings\n[Launcher]\nscale = 3 ; big\n\n; end\n[Video]\nvsync=1",
       "# launcher settings\n[Launcher]\nscale = 3 ; big\n\n; end\n[Video]\nvsync=1\n\n"
       "[Controller]\nGuidP1 = \nGuidP2 = \nControlsVersion = 0\n"},
      {"header in capitals, key in lower case",
       "[CONTROLLER]\r\nsourcep1=1\r\n# kept\r\nExtra = yes\r\n\r\n[Other]\r\nGuidP1 = "
       "elsewhere\r\n",
       "[CONTROLLER]\nSourceP1 = 1\n# kept\nExtra = yes\nGuidP1 = \nGuidP2 = \nControlsVersion = "
       "0\n\n"
       "[Other]\nGuidP1 = elsewhere\n"},
      {"auto deletes the source line, a repeated key stays",
       "[Controller]\nSourceP2 = 3\nGuidP2 = old\nguidp2 = older\n",
       "[Controller]\nGuidP2 = \nguidp2 = older\nGuidP1 = \nControlsVersion = 0\n"},
  };
  const c::Names names = fake_names();
  for (const auto& test : cases) {
    const fs::path dir = scratch_dir();
    write_text(dir / "config.ini", test.before);
    c::Settings s = c::load(dir.string(), names);
    // Matters for the last row, where player 2 has a source and a guid in the file. The other rows
    // load no settings for player 2, so this changes nothing there.
    s.players[1].guid.clear();
    s.players[1].source = c::kSourceAuto;
    ASSERT_TRUE(c::save(dir.string(), s, names)) << test.what;
    EXPECT_EQ(read_text(dir / "config.ini"), test.after) << test.what;
  }
}

// Covers the tolerant side of loading in one pass: section, key and value names match in any
// letter case, unknown or out-of-range values get a fixed result, and lines outside a known
// section have no effect.
TEST(ControlsFiles, ReadsDevicesKeysAndLayouts) {
  const fs::path dir = scratch_dir();
  write_text(dir / "config.ini",
             "SourceP1 = 0\n[controller]\nSourceP1 = 2\nGuidP1 = ABCdef\nSourceP2 = 7\n"
             "ControlsVersion = 2\n");
  write_text(dir / "keybinds.ini",
             "[Player2]\nA = none\nb=\nStart = return\nselect = NoSuchKey\nturbo = X\n[player1]\nl "
             "= W\nl = S\n");
  write_text(dir / "input.ini",
             "[mapping]\nA = X\ndeadzone = 30\n[mapping.]\na = y\n[Mapping.DEAD01]\nb = leftx+\n"
             "deadzone = 250\n[mapping.beef]\ndeadzone = -5\n[gamepads]\nDEAD01 = Pad One\n");
  const c::Settings s = c::load(dir.string(), fake_names());
  // The SourceP1 = 0 line stands before any section header, so the 2 inside [controller] is the
  // value that counts.
  EXPECT_EQ(s.players[0].source, c::kSourceController);
  EXPECT_EQ(s.players[0].guid, "abcdef");
  EXPECT_EQ(s.players[1].source, c::kSourceAuto);  // 7 is no source
  EXPECT_EQ(s.version, 2);
  EXPECT_EQ(s.players[1].keys[0], 0);
  EXPECT_EQ(s.players[1].keys[1], 0);
  EXPECT_EQ(s.players[1].keys[3], 40);
  // An unknown key name leaves the button unbound, just as none and an empty value do; it does not
  // fall back to the factory key.
  EXPECT_EQ(s.players[1].keys[2], 0);
  EXPECT_EQ(s.players[0].keys[9], 22);  // the later line wins
  EXPECT_EQ(s.default_pad.binds[0].code, 2u);
  EXPECT_EQ(s.default_pad.deadzone, 30);
  ASSERT_EQ(s.pads.size(), 2u);  // "mapping." alone is ignored
  const c::PadProfile& dead = s.pads.at("dead01");
  EXPECT_TRUE(dead.bound[1]);
  // A pad section records just the buttons it names. Button a is missing from [Mapping.DEAD01], so
  // its flag stays false and does not hide the default pad's binding.
  EXPECT_FALSE(dead.bound[0]);
  EXPECT_EQ(dead.binds[1].kind, c::PadBind::kAxisPositive);
  // Out-of-range dead zones are clamped to the nearest limit and not discarded: 250 becomes 100,
  // and -5 below becomes 0.
  EXPECT_EQ(dead.deadzone, 100);
  EXPECT_EQ(s.pads.at("beef").deadzone, 0);
  EXPECT_EQ(s.known_pads.at("dead01"), "Pad One");
}

TEST(ControlsFiles, WarnsAboutNamesThatNameNothing) {
  const fs::path dir = scratch_dir();
  write_text(dir / "keybinds.ini", "[player1]\na = None\nb =\nstart = Bogus Key\n");
  write_text(dir / "input.ini", "[mapping]\na = none\nb = flux+\n");
  testing::internal::CaptureStderr();
  c::load(dir.string(), fake_names());
  const std::string err = testing::internal::GetCapturedStderr();
  // The number after the path is the line within the file, counted from 1 with the header
  // included.
  EXPECT_NE(err.find("host_window: " + (dir / "keybinds.ini").string() + ":4: \"Bogus Key\""),
            std::string::npos)
      << err;
  EXPECT_NE(err.find((dir / "input.ini").string() + ":3: \"flux+\""), std::string::npos) << err;
  EXPECT_EQ(err.find("None"), std::string::npos) << err;
  // Exactly two lines of output: None and an empty value are proper ways to unbind, so they must
  // not produce warnings.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(ControlsFiles, WritesUnboundAndUnnamedValues) {
  const fs::path dir = scratch_dir();
  const c::Names names = fake_names();
  c::Settings s = c::defaults(names);
  s.default_pad.binds[0] = c::PadBind{};
  s.players[0].keys[1] = 500;  // a key without a name
  s.players[0].keys[2] = 0;
  // Index 3 is start, and axis 4 in the negative direction is written as lefttrigger-.
  c::set_pad_bind(s, "cafe", 3, c::PadBind{c::PadBind::kAxisNegative, 4});
  s.pads["cafe"].deadzone = 20;
  s.pads["cafe"].deadzone_set = true;
  s.pads["empty"];  // an override with nothing set writes nothing
  // Listed out of order on purpose of the check below: the file must name beef before cafe, as the
  // entries are written sorted by id.
  s.known_pads = {{"cafe", "Cafe Pad"}, {"beef", "Beef Pad"}};
  ASSERT_TRUE(c::save(dir.string(), s, names));
  const std::string keys = read_text(dir / "keybinds.ini");
  EXPECT_NE(keys.find("[player1]\na = X\nb = None\nselect = None\n"), std::string::npos) << keys;
  const std::string input = read_text(dir / "input.ini");
  // Expected text is the factory mapping with its first binding emptied. sizeof includes the
  // terminating zero, so subtracting 1 lands on the line after a = a.
  EXPECT_EQ(input, std::string("[mapping]\na = \n") +
                       (kFactoryInput + sizeof("[mapping]\na = a\n") - 1) +
                       "\n[mapping.cafe]\ndeadzone = 20\nstart = lefttrigger-\n"
                       "\n[gamepads]\nbeef = Beef Pad\ncafe = Cafe Pad\n");
}

// The override's lines are already in the file, so a reset must also remove them there. If save
// kept keys it had nothing to write for, the next load would bring back a = x and the dead zone of
// 70. The unrelated launcher_key line has to survive.
TEST(ControlsFiles, AResetOverrideStaysResetAfterReload) {
  const fs::path dir = scratch_dir();
  const c::Names names = fake_names();
  write_text(dir / "input.ini", "[mapping.cafe]\nlauncher_key = 1\na = x\ndeadzone = 70\n");
  c::Settings s = c::load(dir.string(), names);
  EXPECT_EQ(c::profile_for(s, "cafe").deadzone, 70);
  c::reset_pad(s, "cafe", names);
  ASSERT_TRUE(c::save(dir.string(), s, names));
  EXPECT_NE(read_text(dir / "input.ini").find("[mapping.cafe]\nlauncher_key = 1\n"),
            std::string::npos);
  const c::Settings again = c::load(dir.string(), names);
  const c::PadProfile effective = c::profile_for(again, "cafe");
  // The file has no [mapping] section, so the override falls back to the factory pad: dead zone 50
  // and code 0 for a.
  EXPECT_EQ(effective.deadzone, 50);
  EXPECT_EQ(effective.binds[0].code, 0u);

  // A binding made after the reset is kept; the rest stays reset.
  c::reset_pad(s, "cafe", names);
  c::set_pad_bind(s, "cafe", 1, c::PadBind{c::PadBind::kButton, 3});
  ASSERT_TRUE(c::save(dir.string(), s, names));
  const c::PadProfile rebound = c::profile_for(c::load(dir.string(), names), "cafe");
  EXPECT_EQ(rebound.binds[1].code, 3u);
  EXPECT_EQ(rebound.binds[0].code, 0u);
  EXPECT_EQ(rebound.deadzone, 50);
}

// Makes every write into `dir` fail, by folder permissions or, where those
// do not bind (the super-user), by a file size limit of zero bytes.
class WriteFault {
 public:
  WriteFault(const fs::path& dir, bool by_size) : dir_(dir), by_size_(by_size) {
    if (by_size_) {
      // A write beyond the size limit raises SIGXFSZ, which ends the process by default. With the
      // signal ignored, the write returns an error that save can report.
      old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &old_limit_);
      rlimit zero = old_limit_;
      // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
      // one again without special rights. The limit covers the whole process, which is why the
      // object should live just around the call under test.
      zero.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &zero);
    } else {
      // Read and search rights remain; creating, renaming and deleting entries in the folder are
      // refused.
      chmod(dir_.c_str(), 0555);
    }
  }
  ~WriteFault() {
    if (by_size_) {
      // The limit goes back before the handler, so there is no moment at which a write could hit
      // the zero limit with the default signal action in force.
      setrlimit(RLIMIT_FSIZE, &old_limit_);
      std::signal(SIGXFSZ, old_handler_);
    } else {
      chmod(dir_.c_str(), 0755);
    }
  }
  // Whether the folder really refuses new files.
  bool effective() const {
    if (by_size_) return true;
    const fs::path probe = dir_ / "probe";
    // The super-user can create this file in spite of the 0555 mode, and the result then tells the
    // caller to skip the folder case.
    std::ofstream out(probe);
    const bool refused = !out;
    out.close();
    fs::remove(probe);
    return refused;
  }

 private:
  fs::path dir_;
  bool by_size_;
  rlimit old_limit_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(ControlsFiles, AFailedWriteLeavesEveryFileAsItWas) {
  const c::Names names = fake_names();
  for (const bool by_size : {false, true}) {
    const fs::path dir = scratch_dir();
    write_text(dir / "config.ini", "[Launcher]\nscale=2\n[Controller]\nSourceP1 = 1\n");
    write_text(dir / "keybinds.ini", "[player1]\na = Z\n");
    write_text(dir / "input.ini", "; mine\n[mapping]\na = b\n");
    const auto before = folder_contents(dir);
    // These settings differ from all three files on disk, so a save that got through to any one of
    // them would show in the comparison.
    c::Settings s = c::defaults(names);
    s.players[0].source = c::kSourceController;
    s.known_pads["x"] = "X";
    {
      WriteFault fault(dir, by_size);
      // Leaves the inner block as well, so the destructor still restores the folder before the
      // next round.
      if (!fault.effective()) continue;
      EXPECT_FALSE(c::save(dir.string(), s, names)) << (by_size ? "size" : "folder");
    }
    // Compared after the fault has ended. The whole folder is compared, so a leftover temporary
    // file would fail the test as well as a changed one.
    EXPECT_EQ(folder_contents(dir), before) << (by_size ? "size" : "folder");
  }
}

TEST(ControlsFiles, AFileThatCannotBeReadIsNotOverwritten) {
  const fs::path dir = scratch_dir();
  fs::create_directory(dir / "config.ini");  // exists, but reads as nothing
  testing::internal::CaptureStderr();
  const c::Settings s = c::load(dir.string(), fake_names());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("host_window: " + (dir / "config.ini").string() + " cannot be read"),
            std::string::npos)
      << err;
  // Treating unreadable content as empty would replace the user's file with one lone section, so
  // the write must be refused.
  EXPECT_FALSE(
      velantric::ini::write_section((dir / "config.ini").string(), "Controller", {{"a", "b"}}, {}));
  EXPECT_TRUE(fs::is_directory(dir / "config.ini"));
}

// Random edits of valid files: loading never fails and only ever yields
// values inside the model's stored ranges.
TEST(ControlsFiles, MutatedFilesLoadIntoTheStoredRanges) {
  const char* const seeds[3][2] = {
      {"config.ini",
       "[Controller]\nSourceP1 = 2\nGuidP1 = abc\nSourceP2 = 1\nControlsVersion = 1\n"},
      {"keybinds.ini", kFactoryKeybinds},
      {"input.ini",
       "[mapping]\na = a\nb = leftx-\nstart = righttrigger+\ndeadzone = 40\n[mapping.abc]\nr = x\n"
       "deadzone = 10\n[gamepads]\nabc = Pad\n"},
  };
  const char alphabet[] = "[]=#;+-\r\n \tabcdefxyz0123456789.";
  // A fixed seed lets a failing round be repeated with the same test binary.
  std::mt19937 rng(20261219);
  const fs::path dir = scratch_dir();
  const c::Names names = fake_names();
  for (int round = 0; round < 400; ++round) {
    for (const auto& seed : seeds) {
      std::string text = seed[1];
      const int edits = 1 + static_cast<int>(rng() % 8);
      // Erasing can empty the text, and the modulo by its size below would then divide by zero, so
      // the loop stops there.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = rng() % text.size();
        switch (rng() % 4) {
          // The - 1 leaves out the array's terminating zero, so the edits insert no NUL
          // characters.
          case 0: text[at] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
          case 1: text.erase(at, 1 + rng() % 6); break;
          case 2: text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
          // Copies up to 39 characters from a random place, which produces repeated keys, doubled
          // headers and lines joined in the middle.
          default: text.insert(at, text.substr(rng() % text.size(), rng() % 40)); break;
        }
      }
      write_text(dir / seed[0], text);
    }
    // Damaged files can cause a great many warnings. They are captured and dropped, since this
    // test looks just at the loaded values.
    testing::internal::CaptureStderr();
    const c::Settings s = c::load(dir.string(), names);
    testing::internal::GetCapturedStderr();
    for (const c::PlayerSetting& player : s.players) {
      ASSERT_GE(player.source, 0);
      ASSERT_LE(player.source, 3);
      for (int key : player.keys) ASSERT_GE(key, 0);
      for (char ch : player.guid) ASSERT_FALSE(ch >= 'A' && ch <= 'Z');
    }
    std::vector<const c::PadProfile*> profiles = {&s.default_pad};
    for (const auto& entry : s.pads) profiles.push_back(&entry.second);
    for (const c::PadProfile* pad : profiles) {
      ASSERT_GE(pad->deadzone, 0);
      ASSERT_LE(pad->deadzone, 100);
      for (const c::PadBind& bind : pad->binds) {
        ASSERT_LE(bind.kind, 3);
        // The allowed code depends on the kind: 0 when unbound, up to 31 for a button and up to 7
        // for either axis direction.
        const uint32_t limit = bind.kind == c::PadBind::kUnbound  ? 0u
                               : bind.kind == c::PadBind::kButton ? 31u
                                                                  : 7u;
        ASSERT_LE(bind.code, limit);
      }
    }
  }
}

}  // namespace
