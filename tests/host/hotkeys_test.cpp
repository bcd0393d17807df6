/*
 * Checks how key names and a config.ini become the hotkey table and the assist settings.
 * parse_hotkey is tried alone, then hotkey_matches on its result. The tests that read key maps
 * fill a table with default_hotkeys first and let read_keymap override entries, since a section
 * names only what it changes; read_launcher_assist then reads the same file on its own. Warnings
 * go to stderr, which the tests capture either to check them or to keep them out of the output.
 */
#include "host/hotkeys.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "host_test_util.h"

namespace {

using host_test::scratch_dir;
using host_test::write_text;
using velantric::HotkeyBinding;
using velantric::kModAlt;
using velantric::kModCtrl;
using velantric::kModShift;
using velantric::parse_hotkey;

TEST(Hotkeys, ParsesModifiersAndKeyNames) {
  const struct {
    const char* text;
    int32_t key;
    uint16_t mods;
  } cases[] = {
      {"Alt+Return", SDLK_RETURN, kModAlt},
      {"Shift+P", SDLK_p, kModShift},
      {"Shift+Ctrl+Alt+F12", SDLK_F12, kModShift | kModCtrl | kModAlt},
      {"Tab", SDLK_TAB, 0},
      {"F", SDLK_f, 0},
      {"None", 0, 0},
      {"", 0, 0},
      {"Ctrl+", 0, 0},
      {"Ctrl+NoSuchKey", 0, 0},  // the modifiers go with the unknown name
      {"ctrl+F", 0, 0},          // prefixes are case-sensitive
  };
  for (const auto& test : cases) {
    const HotkeyBinding binding = parse_hotkey(test.text);
    EXPECT_EQ(binding.key, test.key) << test.text;
    EXPECT_EQ(binding.mods, test.mods) << test.text;
  }
  // A null name gives the unbound key 0, just as an empty one does.
  EXPECT_EQ(parse_hotkey(nullptr).key, 0);
}

// SDL has separate bits for the left and right modifier, and either side satisfies its group. The
// groups must agree both ways: with Alt+Return, holding Left Alt and Left Ctrl fails because Ctrl
// was not named.
TEST(Hotkeys, MatchNeedsExactlyTheNamedModifierGroups) {
  const HotkeyBinding alt_return = parse_hotkey("Alt+Return");
  const struct {
    int32_t key;
    uint16_t mods;
    bool matches;
  } cases[] = {
      {SDLK_RETURN, KMOD_LALT, true},
      {SDLK_RETURN, KMOD_RALT, true},
      {SDLK_RETURN, KMOD_LALT | KMOD_CAPS | KMOD_GUI, true},  // other modifiers are not looked at
      {SDLK_RETURN, KMOD_LALT | KMOD_LCTRL, false},
      {SDLK_RETURN, KMOD_LALT | KMOD_RSHIFT, false},
      {SDLK_RETURN, 0, false},
      {SDLK_SPACE, KMOD_LALT, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(velantric::hotkey_matches(alt_return, test.key, test.mods), test.matches)
        << test.key << " mods " << test.mods;
  }
  // An empty binding must not match even an event with key 0 and no modifiers.
  EXPECT_FALSE(velantric::hotkey_matches(HotkeyBinding{}, 0, 0));
}

TEST(Hotkeys, KeyMapAndLauncherSectionsOverrideTheDefaults) {
  const auto dir = scratch_dir();
  const std::string long_line(600, 'x');
  // The name "fullscreen" shows that entries are matched without regard to case, and the text
  // after # is not part of the value. The [Launcher] lines end in \r\n, so the \r must not spoil
  // their numbers.
  write_text(dir / "config.ini",
             "[KeyMap]\n"
             "  fullscreen = F11   # the launcher's comment\n"
             "Pause = None\n"
             "BugReport=\n"
             "Turbo = NoSuchKey\n"
             "DisplayPerf = Ctrl+D\n"
             "Screenshot = F8\n" +
                 long_line + "=Shift+X\n" +
                 "SolarLive = L\n"
                 "[Launcher]\r\n"
                 "assist_tools = 0\r\n"
                 "assist_fast_forward_multiplier = 25\r\n"
                 "assist_rewind_key = 4\r\n"
                 "assist_rewind_pad=7\r\n"
                 "[keymap2]\nVolumeUp = U\n");
  velantric::HotkeyBinding table[velantric::kHotkeyCount];
  velantric::default_hotkeys(table);
  EXPECT_EQ(table[velantric::kHotkeyTurbo].key, SDLK_TAB);
  testing::internal::CaptureStderr();
  velantric::read_keymap((dir / "config.ini").string(), table);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(table[velantric::kHotkeyFullscreen].key, SDLK_F11);
  // F11 replaces the whole default binding; the Alt of Alt+Return must not linger.
  EXPECT_EQ(table[velantric::kHotkeyFullscreen].mods, 0);
  EXPECT_EQ(table[velantric::kHotkeyPause].key, 0);
  EXPECT_EQ(table[velantric::kHotkeyBugReport].key, 0);
  // An unknown name unbinds Turbo; it does not fall back to the default Tab checked above.
  EXPECT_EQ(table[velantric::kHotkeyTurbo].key, 0);
  EXPECT_EQ(table[velantric::kHotkeyDisplayPerf].key, SDLK_d);
  EXPECT_EQ(table[velantric::kHotkeyDisplayPerf].mods, kModCtrl);
  // The long line's tail is skipped, not read as a line of its own.
  EXPECT_EQ(table[velantric::kHotkeySolarLive].key, SDLK_l);
  // Section names must match in full, so [keymap2] does not count as [KeyMap].
  EXPECT_EQ(table[velantric::kHotkeyVolumeUp].key, 0);
  EXPECT_NE(err.find("host_window: " + (dir / "config.ini").string() + ":5: \"NoSuchKey\""),
            std::string::npos)
      << err;
  // One newline means one warning: None, the empty value and the overlong line are accepted
  // silently.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  velantric::AssistSettings assist;
  velantric::read_launcher_assist((dir / "config.ini").string(), assist);
  EXPECT_FALSE(assist.enabled);
  // The file asks for 25, which is cut to the upper limit of 10.
  EXPECT_EQ(assist.multiplier, 10);
  EXPECT_EQ(assist.rewind_key, 4);
  // The file names neither the fast-forward key nor its pad button, so both keep their defaults.
  EXPECT_EQ(assist.fast_key, 31);
  EXPECT_EQ(assist.rewind_pad, 7);
  EXPECT_EQ(assist.fast_pad, 111);
}

// A plain open of a FIFO without a writer would wait forever, and /dev/zero never ends, so a
// missing check shows up here as a hang rather than a failed expectation.
TEST(Hotkeys, AConfigurationThatIsNotARegularFileIsRefusedWithoutBlocking) {
  const auto dir = scratch_dir();
  const std::string fifo = (dir / "config.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& odd : {fifo, std::string("/dev/zero"), dir.string()}) {
    SCOPED_TRACE(odd);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(velantric::read_config_section(
        odd, "KeyMap",
        [](const std::string&, const std::string&, int) { ADD_FAILURE() << "a key was read"; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("host_window: " + odd + " cannot be read"), std::string::npos) << err;
  }
}

// Values outside the range move to the nearer end: -7 becomes 2 and 25 becomes 10.
TEST(Hotkeys, MultiplierIsKeptBetweenTwoAndTen) {
  const struct {
    int32_t in, out;
  } cases[] = {{1, 2}, {2, 2}, {3, 3}, {-7, 2}, {10, 10}, {25, 10}, {4, 4}};
  for (const auto& test : cases)
    EXPECT_EQ(velantric::clamp_multiplier(test.in), test.out) << test.in;
}

// Damages a valid configuration at random for 500 rounds. The exact result of a round is not
// predicted; only the rules that hold for any input are checked.
TEST(Hotkeys, MutatedKeyMapsOnlyYieldKnownKeysAndModifiers) {
  const std::string seed =
      "[KeyMap]\nFullscreen = Alt+Return\nPause = Shift+P\nTurbo = Tab\nDisplayPerf = F\n"
      "BugReport = Ctrl+Shift+F12\n[Launcher]\nassist_fast_forward_multiplier = 4\n";
  const char alphabet[] = "[]=#;+ \t\r\nAaltCtrlShift+F12ReturnKeyMap";
  // The fixed seed makes a failing round come up again when the same build is rerun.
  std::mt19937 rng(36);
  const auto dir = scratch_dir();
  for (int round = 0; round < 500; ++round) {
    std::string text = seed;
    // The limit is drawn anew at each check, so a round makes at least one edit and at most six.
    for (int e = 0; e < 1 + static_cast<int>(rng() % 6); ++e) {
      const size_t at = rng() % text.size();
      if (rng() % 3 == 0) {
        text.erase(at, 1 + rng() % 5);
      } else {
        // Every seventh round inserts runs of up to 700 characters to produce overlong lines; the
        // others insert one to three. The - 1 keeps the terminating null out of the choice.
        text.insert(at, 1 + rng() % (round % 7 == 0 ? 700 : 3),
                    alphabet[rng() % (sizeof(alphabet) - 1)]);
      }
      // The next edit takes rng() modulo the size, which must not be zero.
      if (text.empty()) text.push_back('[');
    }
    write_text(dir / "config.ini", text);
    velantric::HotkeyBinding table[velantric::kHotkeyCount];
    velantric::default_hotkeys(table);
    velantric::AssistSettings assist;
    testing::internal::CaptureStderr();
    velantric::read_keymap((dir / "config.ini").string(), table);
    velantric::read_launcher_assist((dir / "config.ini").string(), assist);
    testing::internal::GetCapturedStderr();
    // An entry carries no modifier bits beyond the three groups, an unbound one carries none at
    // all, and a bound key is one that SDL can name.
    for (const HotkeyBinding& binding : table) {
      ASSERT_EQ(binding.mods & ~(kModCtrl | kModAlt | kModShift), 0);
      if (binding.key == 0) {
        ASSERT_EQ(binding.mods, 0);
      } else {
        ASSERT_STRNE(SDL_GetKeyName(binding.key), "") << binding.key;
      }
    }
    ASSERT_GE(assist.multiplier, 2);
    ASSERT_LE(assist.multiplier, 10);
  }
}

}  // namespace
