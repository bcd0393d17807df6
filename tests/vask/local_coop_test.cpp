// Local co-op, the game's side: the session start and end around the
// single-console game (machine hook pointers, hook switches, the co-op
// engine layout and its failure, the B press after a session), the frame
// callback on two consoles with scripted game words (driving to the link,
// giving up, the caption and its fade, button routing, the input log and
// save copies, the music mute, the test script and exit), and the stable
// collision order.
#include "local_coop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "extra_pieces.h"
#include "fake_controls.h"
#include "gba/dma.h"
#include "gba/gba_ppu.h"
#include "gba/scanline_renderer.h"
#include "host_ram_layout.h"
#include "link/local_link_session.h"
#include "mods/gba_mod.h"
#include "mods/plugins.h"
#include "mods/runtime.h"
#include "rom_literals.h"
#include "runtime/memory_access.h"
#include "vask_entry.h"
#include "vask_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ctl = velantric::controls;
using vask_test::g_fake;

// Words in the console's internal RAM that the frame callback reads to tell which screen a game is
// on. The tests write them by hand with setWords, so a scripted state holds until the test changes
// it.
constexpr uint32_t kScene = 0x030041B0;
constexpr uint32_t kSubState = 0x030041B4;
constexpr uint32_t kCursor = 0x030041B8;
constexpr uint32_t kDepth = 0x030041C0;

// SetUp overrides each of these with null, so that a variable set in the surrounding shell cannot
// turn an ordinary test into a scripted run. A new test variable belongs in this list too.
constexpr const char* kTestVariables[] = {
    "VASK_PC_COOP_TEST_INPUTS",       "VASK_PC_COOP_TEST_FAST",
    "VASK_PC_COOP_TEST_SHOW_FROM",    "VASK_PC_COOP_TEST_SHOW_EVERY",
    "VASK_PC_COOP_TEST_DUMP",         "VASK_PC_COOP_TEST_DUMP_EWRAM_TOP",
    "VASK_PC_COOP_TEST_DUMP_FROM",    "VASK_PC_COOP_TEST_DUMP_UNTIL",
    "VASK_PC_COOP_TEST_PROFILE_FROM", "VASK_PC_COOP_TEST_PROFILE_UNTIL",
    "VASK_PC_COOP_TEST_TRACE",        "VASK_PC_COOP_TEST_EXIT_AFTER"};

// The field order is that of the braces in the tests, not of the addresses: {5, 2, 1, 0} is scene
// 5, depth 2, cursor 1, sub-state 0.
struct Words {
  uint32_t scene;
  uint32_t depth;
  uint32_t cursor;
  uint32_t subState;
};

void setWords(gba::GbaBus& bus, const Words& w) {
  bus.write32(kScene, w.scene);
  bus.write32(kDepth, w.depth);
  bus.write32(kCursor, w.cursor);
  bus.write32(kSubState, w.subState);
}

std::unique_ptr<velantric::GbaInstance> makeConsole(uint32_t id) {
  return std::make_unique<velantric::GbaInstance>(velantric::GbaMachineDescriptor{
      id, "coop-test", std::string(40, 'c'), velantric::GbaBootSource::cartridge});
}

// A 64-byte save header: byte 0x30 with or without the music bit, and the
// checksum word at 0x3E that makes the 32 words sum to 0 (or not).
std::vector<uint8_t> saveHeader(bool music, bool goodChecksum, size_t size = 0x8000) {
  std::vector<uint8_t> bytes(size, 0xFF);
  // A ramp of differing bytes, so that swapped or reversed bytes show up in a comparison. The rest
  // of the save stays 0xFF.
  for (size_t i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  // Bit 0x02 is the music bit. Bit 0x01 is set either way, so a mute that cleared the whole byte
  // would be noticed.
  bytes[0x30] = music ? 0x03 : 0x01;
  uint32_t sum = 0;
  // Sums the 31 little-endian halfwords in front of the checksum; the checksum itself is the 32nd.
  for (size_t at = 0; at < 0x3E; at += 2) sum += bytes[at] | (bytes[at + 1] << 8);
  // The two's complement of the low 16 bits: a sum of 0x1234 gives 0xEDCC, and both add up to
  // 0x10000, which is 0 in 16 bits. The bad variant is one higher, so the total comes to 1.
  const uint16_t check = static_cast<uint16_t>(-(sum & 0xFFFF) + (goodChecksum ? 0 : 1));
  bytes[0x3E] = static_cast<uint8_t>(check);
  bytes[0x3F] = static_cast<uint8_t>(check >> 8);
  return bytes;
}

// EEPROM data as the machine keeps it: every 8-byte block reversed.
std::vector<uint8_t> blocksReversed(std::vector<uint8_t> bytes) {
  // Reversing twice gives the input back, so the same helper converts to the machine's order and
  // from it. A tail shorter than 8 bytes would stay as it is.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8)
    std::reverse(bytes.begin() + i, bytes.begin() + i + 8);
  return bytes;
}

std::vector<uint8_t> readBytes(const fs::path& path) {
  // A file that cannot be opened reads as an empty vector, which then fails the size or content
  // check of the caller.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// This and the next three functions are markers for the machine's hook pointers. Their addresses
// are what counts: prepareSession installs them and expectPointersAsBefore looks for the same ones
// after a session.
void recordDma(int, unsigned, unsigned, unsigned) {}
const uint8_t* noExtraObjects(uint32_t* count) {
  *count = 0;
  return nullptr;
}
void noScanlineHook(unsigned, uint8_t*, uint8_t*) {}
int noRomOverride(uint32_t, uint32_t, uint32_t*) {
  return 0;
}

// Fixture for two kinds of test. Some call the frame hook on the two consoles in consoles_, with
// frame_ carrying input and output; others call wanted() and finished() around the single-console
// game in game_. Both go through the hook table that registerGameLayer puts into options_.
class VaskCoop : public ::testing::Test {
 protected:
  void SetUp() override {
    vask::registerGameLayer(vask::Edition::kBase, options_);
    hooks_ = options_.local_link;
    ASSERT_NE(hooks_, nullptr);
    vask_test::clearEngineVariables(env_);
    vask_test::clearOptions();
    for (const char* name : kTestVariables) env_.set(name, nullptr);
    g_fake = vask_test::Fake{};
    g_fake.settings = ctl::defaults(vask_test::kNames);
    vask::setControlsAccess(&vask_test::kFakeAccess);
    // Co-op state lives outside the fixture, so it is reset here and in TearDown. Tests that set
    // variables for a scripted run reset it once more afterwards.
    vask::localCoopResetForTesting();
    for (uint32_t i = 0; i < 2; ++i) consoles_[i] = makeConsole(i + 1);
    // Plain pointers; consoles_ keeps the ownership. Whoever replaces a console must update its
    // entry here as well.
    frame_.machines = {consoles_[0].get(), consoles_[1].get()};
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/vask-coop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // These four pointers are globals and outlive the fixture. Left set, they would carry one
    // test's functions into the next.
    g_present_scanline_hook = nullptr;
    g_extra_obj_provider = nullptr;
    gba::g_rom_read32_override = nullptr;
    g_dma_observer = nullptr;
    // Comes before the directory is removed, since the reset also closes the dump and trace files
    // that a scripted run has open in it.
    vask::localCoopResetForTesting();
    vask::setControlsAccess(nullptr);
    vask_test::clearOptions();
    activationPass();  // the feature off
    gba_mod_set_function_hooks_suspended(0);
    fs::remove_all(dir_);
  }

  // The activation pass with nothing committed: hooks off, reset callbacks.
  static void activationPass() {
    gba_mod_disable_all_function_hooks();
    velantric::mods::run_reset_callbacks();
  }
  // The feature as committed: its activation.
  static void enable() { velantric::mods::find_activation_plugin("vask.pc.local-coop")(); }

  gba::GbaBus& console(int i) { return consoles_[i]->bus; }

  // One session frame as the driver runs it.
  bool runFrame(uint16_t p1 = 0, uint16_t p2 = 0) {
    // The output fields get known values before each call, so a test sees what this frame's
    // callback wrote and nothing left from the frame before. The state field is not reset and
    // carries over.
    frame_.host_keys = {p1, p2};
    frame_.seat_keys = {0, 0};
    frame_.hidden = false;
    frame_.caption = nullptr;
    frame_.caption_alpha = 255;
    const bool going = hooks_->frame(&frame_);
    // Advances even when the callback returns false. After a call, frame_.frame is therefore the
    // index of the next frame, not of the one just run.
    ++frame_.frame;
    return going;
  }
  // Frames until both consoles sit at the link screen; returns the frame
  // index of the link.
  uint64_t link() {
    setWords(console(0), {5, 3, 0, 0});
    setWords(console(1), {5, 3, 0, 0});
    // Taken before runFrame advances the counter. Tests count session frames from it: frame at + 1
    // is the first one after the link.
    const uint64_t at = frame_.frame;
    EXPECT_TRUE(runFrame());
    return at;
  }
  std::vector<fs::path> sessionFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      // The directory also holds scripts and dumps of some tests; the name filter leaves those
      // out.
      if (entry.path().filename().string().find(".coop-") != std::string::npos) {
        files.push_back(entry.path());
      }
    }
    // Directory order is unspecified. Sorted, '-' comes before '.', so the result is \"-1.sram\",
    // \"-2.sram\", \".inputs.txt\".
    std::sort(files.begin(), files.end());
    return files;
  }

  // The single-console game around a session: the running console is at
  // the link screen, with the machine's hook pointers set.
  void prepareSession() {
    activationPass();
    setWords(game_.bus(), {5, 3, 0, 0});
    // The pointers are set to something other than null on purpose: if finished() merely cleared
    // them, a test that began with null pointers would not notice.
    g_present_scanline_hook = &noScanlineHook;
    g_extra_obj_provider = &noExtraObjects;
    gba::g_rom_read32_override = &noRomOverride;
    g_dma_observer = &recordDma;
  }
  static void expectPointersAsBefore() {
    EXPECT_EQ(g_present_scanline_hook, &noScanlineHook);
    EXPECT_EQ(g_extra_obj_provider, &noExtraObjects);
    EXPECT_EQ(gba::g_rom_read32_override, &noRomOverride);
    EXPECT_EQ(g_dma_observer, &recordDma);
  }
  static bool hookOn(const char* name) { return gba_mod_function_hook_enabled(name) != 0; }

  // The collision list: its address is the routine's literal at pc + 0x374
  // (in the cartridge for the ROM routine), its length at 0x03002428;
  // actors' flags at +0xE8.
  static constexpr uint32_t kList = 0x02010000;
  // Room for 64 actors of 0x100 bytes, ending at 0x02004100 and so well below the list at kList.
  static constexpr uint32_t kActors = 0x02000100;
  static std::vector<uint8_t> romWithLiteral() {
    std::vector<uint8_t> rom(0x10000, 0);
    // The ROM routine's literal as an offset into the cartridge: 0xCD5C + 0x374 = 0xD0D0, inside
    // the 0x10000 bytes allocated above. It is stored low byte first.
    const uint32_t at = 0x0800CD5C + 0x374 - 0x08000000;
    for (int b = 0; b < 4; ++b) rom[at + b] = static_cast<uint8_t>(kList >> (8 * b));
    return rom;
  }
  void fillCollisionList(uint32_t pc, uint32_t n, const std::vector<bool>& flagged) {
    gba::GbaBus& bus = game_.bus();
    bus.write32(0x03002428, n);
    // A routine in RAM gets its literal through the bus. The one for the cartridge routine is
    // already in the image from romWithLiteral.
    if (pc < 0x08000000) bus.write32(pc + 0x374, kList);
    for (uint32_t i = 0; i < n; ++i) {
      // Actors repeat after 64 entries so that a long list needs no more memory than a short one.
      const uint32_t actor = kActors + 0x100 * (i % 64);
      // The added i / 64 keeps repeated actors apart: entry 1 is kActors + 0x100 and entry 65 is
      // kActors + 0x101. The flags below go to the plain actor address, so flagged should stay
      // within 64 entries.
      bus.write32(kList + 4 * i, actor + (i / 64));  // distinct entries
      // Both values are non-zero, so the order has to come from bit 0x20000 itself and not from a
      // test for any flag at all.
      if (i < flagged.size()) bus.write32(actor + 0xE8, flagged[i] ? 0x20000 : 0x10000);
    }
  }
  std::vector<uint32_t> collisionList(uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(game_.bus().read32(kList + 4 * i));
    return out;
  }

  test_support::EnvOverride env_;
  vask_test::ActiveBus game_{romWithLiteral()};
  velantric::RunOptions options_;
  const velantric::LocalLinkHooks* hooks_ = nullptr;
  std::unique_ptr<velantric::GbaInstance> consoles_[2];
  velantric::LocalLinkFrame frame_;
  fs::path dir_;
};

TEST_F(VaskCoop, DrivesEachConsoleToTheLinkInFourOfTwelveFrames) {
  struct Case {
    Words words;
    uint16_t pressed;
  };
  // The buttons are GBA key bits: 0x08 Start, 0x80 Down, 0x40 Up, 0x01 A. At depth 2 the cursor is
  // steered to entry 2 from either side, Down from 0 and 1 and Up from 3, and A is pressed there.
  const Case cases[] = {
      {{1, 0, 0, 0}, 0x08}, {{5, 0, 0, 0}, 0x08}, {{5, 1, 0, 0}, 0},    {{5, 2, 0, 0}, 0x80},
      {{5, 2, 1, 0}, 0x80}, {{5, 2, 2, 0}, 0x01}, {{5, 2, 3, 0}, 0x40}, {{5, 4, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    setWords(console(0), c.words);
    setWords(console(1), {0, 0, 0, 0});
    // One whole period of 12 frames: 24 % 12 is 0, so buttons are down in frames 24 to 27 and up
    // in 28 to 35. The gaps let the game see separate presses.
    for (uint64_t f = 24; f < 36; ++f) {
      frame_.frame = f;
      if (c.words.depth >= 3) break;  // the one console alone does not link
      ASSERT_TRUE(runFrame());
      const bool pressing = f % 12 < 4;
      EXPECT_EQ(frame_.seat_keys[0], pressing ? c.pressed : 0)
          << c.words.scene << "/" << c.words.depth;
      // Console 2 stays at scene 0 and gets Start throughout, which shows that each console is
      // driven by its own words.
      EXPECT_EQ(frame_.seat_keys[1], pressing ? 0x08 : 0);
      EXPECT_TRUE(frame_.hidden);
      EXPECT_STREQ(frame_.caption, "Starting split-screen co-op...");
    }
  }
}

TEST_F(VaskCoop, LinksOnceBothConsolesReachTheLinkScreen) {
  setWords(console(0), {5, 3, 0, 0});
  // One console is at the link screen and the other a step short of it, so this frame must not
  // link.
  setWords(console(1), {5, 2, 2, 0});
  EXPECT_TRUE(runFrame());
  EXPECT_EQ(frame_.state, 1u);
  // link() runs its frame with this index, which is the number that the message reports.
  frame_.frame = 41;
  testing::internal::CaptureStderr();
  link();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vask] split-screen co-op: consoles linked after 41 frames\n");
  EXPECT_TRUE(runFrame());
  EXPECT_EQ(frame_.state, 2u);
  EXPECT_FALSE(frame_.hidden);
}

TEST_F(VaskCoop, GivesUpWithoutALinkAfterThreeThousandFrames) {
  // No words are written, so neither console reaches the link. Frame 2999 still goes on and frame
  // 3000 gives up.
  frame_.frame = 2999;
  EXPECT_TRUE(runFrame());
  EXPECT_FALSE(runFrame());
}

TEST_F(VaskCoop, CaptionExplainsPlayerTwosControls) {
  const std::string keys =
      "W A S D to move   J = A   K = B   Space = Start   G = Select   U / I = L / R\n";
  const std::string closing = "Co-op ends when player 1 is back on the main menu";
  // A controller of -1 means that player 2 has no pad; 0 is the pad put into g_fake.connected
  // below. The caption depends on the pair of both values, hence the table.
  struct Case {
    int32_t controller;
    int32_t source;
    std::string caption;
  };
  const Case cases[] = {
      {-1, ctl::kSourceNone, "Player 2 has no device: choose one in Menu > Controls\n" + closing},
      {-1, ctl::kSourceKeyboard, "Player 2: keyboard\n" + keys + closing},
      {-1, ctl::kSourceAuto, "Player 2: keyboard\n" + keys + closing},
      {0, ctl::kSourceController, "Player 2: Pad Two\n" + closing},
      {0, ctl::kSourceAuto, "Player 2: Pad Two, or the keys below\n" + keys + closing},
      {0, ctl::kSourceNone, "Player 2: Pad Two\n" + closing},
  };
  g_fake.connected.push_back({"pad-two", "Pad Two", 0, 1});
  for (const Case& c : cases) {
    vask::localCoopResetForTesting();
    g_fake.controller[1] = c.controller;
    g_fake.settings.players[1].source = c.source;
    frame_.frame = 100;
    link();
    // The caption is read on the frame after the link, not on the linking frame itself.
    runFrame();
    EXPECT_EQ(frame_.caption, c.caption) << c.controller << "/" << c.source;
  }

  // A key without a name shows as "-".
  vask::localCoopResetForTesting();
  g_fake.controller[1] = -1;
  g_fake.settings.players[1].source = ctl::kSourceKeyboard;
  // Slot 6 is the key shown first, the W of \"W A S D\".
  g_fake.settings.players[1].keys[6] = 0;
  link();
  runFrame();
  // 27 characters are the 19 of the first line with its line break and the 8 of \"- A S D \".
  EXPECT_EQ(std::string(frame_.caption).substr(0, 27), "Player 2: keyboard\n- A S D ");
}

TEST_F(VaskCoop, CaptionFadesOverItsLastSixtyFrames) {
  const uint64_t at = link();
  struct Case {
    uint64_t u;
    bool shown;
    uint8_t alpha;
  };
  // The values follow (420 - u) * 255 / 60 rounded down: 59 gives 250, 30 gives 127 and 1 gives 4.
  // At u = 420 the caption is gone and the alpha is the 255 that runFrame put there.
  for (const Case& c : {Case{1, true, 255}, Case{360, true, 255}, Case{361, true, 250},
                        Case{390, true, 127}, Case{419, true, 4}, Case{420, false, 255}}) {
    // The index is set directly, so the fade has to follow the frame number and not the number of
    // calls.
    frame_.frame = at + c.u;
    runFrame();
    EXPECT_EQ(frame_.caption != nullptr, c.shown) << c.u;
    EXPECT_EQ(frame_.caption_alpha, c.alpha) << c.u;
  }
}

TEST_F(VaskCoop, EachPlayersButtonsReachTheirConsoleUntilPlayerOneLeaves) {
  link();
  EXPECT_TRUE(runFrame(0x0011, 0x0220));
  EXPECT_EQ(frame_.seat_keys[0], 0x0011);
  EXPECT_EQ(frame_.seat_keys[1], 0x0220);

  // Player 2 saving: the session waits, with a caption on the main menu.
  setWords(console(1), {9, 0, 0, 3});
  // Scene 5 at depth 1 is player 1 back on the main menu. This would end the session if console 2
  // were not in sub-state 3.
  setWords(console(0), {5, 1, 0, 0});
  EXPECT_TRUE(runFrame());
  EXPECT_STREQ(frame_.caption, "Waiting for player 2 to save");
  setWords(console(1), {9, 0, 0, 2});
  // Player 1's words are unchanged; the session ends because console 2 has left sub-state 3.
  EXPECT_FALSE(runFrame());
  setWords(console(0), {5, 3, 0, 0});
  // The end is not remembered by the callback: with player 1 away from the main menu, the next
  // frame goes on again.
  EXPECT_TRUE(runFrame());
}

TEST_F(VaskCoop, SessionFilesBesideTheSaveLogChangesOnly) {
  const std::string save = (dir_ / "game.sav").string();
  frame_.save_path = save.c_str();
  console(0).save.configure_sram(0x8000);
  console(1).save.configure_sram(0x8000);
  // Player 1's save has the music bit off and player 2's has it on, so the mute has something to
  // change in the second save.
  const std::vector<uint8_t> one = saveHeader(false, true);
  const std::vector<uint8_t> two = saveHeader(true, true);
  console(0).save.load_contents(one.data(), one.size());
  console(1).save.load_contents(two.data(), two.size());
  runFrame();
  EXPECT_TRUE(frame_.mix_partner_audio);
  const uint64_t at = link();
  frame_.frame = at + 1;
  // These are frames 1 to 6 after the link. Frames 2 and 4 repeat the buttons of the frame before
  // and leave no line, so the log holds 1, 3, 5 and 6.
  for (const auto& [p1, p2] :
       std::vector<std::pair<uint16_t, uint16_t>>{{0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 2}, {0, 0}}) {
    runFrame(p1, p2);
  }

  const std::vector<fs::path> files = sessionFiles();
  ASSERT_EQ(files.size(), 3u);
  // Cuts the 7 characters of \"-1.sram\" to get the stem that the three names share.
  const std::string base = files[0].string().substr(0, files[0].string().size() - 7);
  EXPECT_EQ(files[0].string(), base + "-1.sram");
  EXPECT_EQ(files[1].string(), base + "-2.sram");
  EXPECT_EQ(files[2].string(), base + ".inputs.txt");
  EXPECT_EQ(base.substr(0, save.size() + 6), save + ".coop-");
  EXPECT_EQ(base.size(), save.size() + 6 + 15);  // %Y%m%d-%H%M%S
  EXPECT_EQ(readBytes(files[0]), one);
  EXPECT_EQ(readBytes(files[1]), two);  // before the mute
  // The running save has been muted while its copy on disk still has the original bytes.
  EXPECT_NE(console(1).save.contents(), two);
  EXPECT_EQ(readText(files[2]),
            "# split-screen co-op session: frame p1 p2 (pressed GBA buttons), from the link\n"
            "1 0 0\n3 1 0\n5 1 2\n6 0 0\n");
}

TEST_F(VaskCoop, MutesPlayerTwosMusicInAValidSaveHeader) {
  struct Case {
    const char* name;
    bool eeprom;
    std::vector<uint8_t> save;
    bool changed;
  };
  const Case cases[] = {
      {"sram", false, saveHeader(true, true), true},
      {"eeprom", true, saveHeader(true, true, 512), true},
      {"music already off", false, saveHeader(false, true), false},
      {"bad checksum", false, saveHeader(true, false), false},
      {"eeprom bad checksum", true, saveHeader(true, false, 512), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vask::localCoopResetForTesting();
    // A new console for each case, so that no save type or contents carry over; the pointer in
    // frame_ must follow it.
    consoles_[1] = makeConsole(2);
    frame_.machines[1] = consoles_[1].get();
    frame_.frame = 0;
    gba::GbaSave& save = console(1).save;
    // The cases are written in logical byte order. EEPROM contents are turned into the machine's
    // order for loading and turned back before the comparison.
    std::vector<uint8_t> held = c.eeprom ? blocksReversed(c.save) : c.save;
    if (c.eeprom) {
      save.configure_eeprom(held.size());
    } else {
      save.configure_sram(held.size());
    }
    ASSERT_TRUE(save.load_contents(held.data(), held.size()));
    // A single frame without a link is enough: the mute does not wait for the consoles to link.
    runFrame();
    std::vector<uint8_t> after = save.contents();
    if (c.eeprom) after = blocksReversed(after);
    std::vector<uint8_t> expected = c.save;
    if (c.changed) {
      expected[0x30] &= static_cast<uint8_t>(~0x02);
      // Clearing 0x02 in the low byte of a halfword lowers the sum by 2, so the checksum must rise
      // by 2 for the total to stay 0.
      const uint16_t check = static_cast<uint16_t>((expected[0x3E] | (expected[0x3F] << 8)) + 2);
      expected[0x3E] = static_cast<uint8_t>(check);
      expected[0x3F] = static_cast<uint8_t>(check >> 8);
    }
    EXPECT_EQ(after, expected);
  }
}

TEST_F(VaskCoop, ScriptedTestRunReplacesButtonsAndExits) {
  const fs::path script = dir_ / "inputs.txt";
  // The over-long comment's tail must not become an entry.
  std::ofstream(script) << "# frame p1 p2\n0 1 2\n#" << std::string(126, 'x')
                        << " 1 64 64\n5 8 0\n";
  env_.set("VASK_PC_COOP_TEST_INPUTS", script.c_str());
  env_.set("VASK_PC_COOP_TEST_EXIT_AFTER", "10");
  // Needed after the variables are set, because SetUp reset the co-op state while they were still
  // cleared.
  vask::localCoopResetForTesting();
  const std::string save = (dir_ / "game.sav").string();
  frame_.save_path = save.c_str();
  // The word that the exit message prints for each console; 7 and 3 differ so that swapped
  // consoles would show.
  console(0).write32(0x02001648, 7);
  console(1).write32(0x02001648, 3);
  testing::internal::CaptureStderr();
  runFrame();
  const uint64_t at = link();
  // A script entry holds until the next one: 1 and 2 from frame 0, then 8 and 0 from frame 5. If
  // the comment's tail were taken as an entry, frames 1 to 4 would show 64 instead.
  for (uint64_t u = 1; u < 10; ++u) {
    // The players' own buttons differ from the script's values, so any that got through would fail
    // the checks below.
    ASSERT_TRUE(runFrame(0x200, 0x100));
    const uint16_t expected[2] = {static_cast<uint16_t>(u < 5 ? 1 : 8),
                                  static_cast<uint16_t>(u < 5 ? 2 : 0)};
    EXPECT_EQ(frame_.seat_keys[0], expected[0]) << u;
    EXPECT_EQ(frame_.seat_keys[1], expected[1]) << u;
  }
  EXPECT_EQ(frame_.frame, at + 10);
  // This call is frame 10 after the link, the value of the exit variable; the nine before it went
  // on.
  EXPECT_FALSE(runFrame());
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[vask] split-screen co-op test exit: music state 7 / 3\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("[vask] co-op test: frame 0 console 1 scene 0 link 0000\n"),
            std::string::npos)
      << printed;
  // A save path is set, so it is the script that keeps the files from being written.
  EXPECT_TRUE(sessionFiles().empty());  // a scripted run writes no copies
}

TEST_F(VaskCoop, ScriptedTestRunDumpsAndTracesItsWindow) {
  const fs::path script = dir_ / "inputs.txt";
  std::ofstream(script) << "0 0 0\n";
  env_.set("VASK_PC_COOP_TEST_INPUTS", script.c_str());
  env_.set("VASK_PC_COOP_TEST_DUMP", (dir_ / "iwram.bin").c_str());
  env_.set("VASK_PC_COOP_TEST_DUMP_EWRAM_TOP", (dir_ / "ewram.bin").c_str());
  // Both ends are included: frames 2 and 3 on two consoles make four records in each dump.
  env_.set("VASK_PC_COOP_TEST_DUMP_FROM", "2");
  env_.set("VASK_PC_COOP_TEST_DUMP_UNTIL", "3");
  env_.set("VASK_PC_COOP_TEST_TRACE", (dir_ / "trace.txt").c_str());
  env_.set("VASK_PC_COOP_TEST_FAST", "");
  env_.set("VASK_PC_COOP_TEST_SHOW_EVERY", "2");
  env_.set("VASK_PC_COOP_TEST_SHOW_FROM", "4");
  vask::localCoopResetForTesting();
  console(1).write32(kScene, 5);
  // A marker in console 2's memory alone, to tell its record from that of console 1.
  console(1).iwram[0x100] = 0xAB;
  testing::internal::CaptureStderr();
  link();
  std::vector<bool> hidden;
  for (int u = 1; u <= 5; ++u) {
    runFrame();
    hidden.push_back(frame_.hidden);
  }
  testing::internal::GetCapturedStderr();
  // Every second frame is shown up to frame 4, and from there on each one: 1 and 3 are hidden, 2,
  // 4 and 5 are not.
  EXPECT_EQ(hidden, (std::vector<bool>{true, false, true, false, false}));
  vask::localCoopResetForTesting();  // closes the files

  // Frames 2 and 3, both consoles: an 8-byte header (frame, console) and
  // the memory.
  const std::vector<uint8_t> iwram = readBytes(dir_ / "iwram.bin");
  ASSERT_EQ(iwram.size(), 4 * (8 + 0x8000u));
  const size_t second = 8 + 0x8000;  // frame 2, console 1
  // Checks the low byte of the frame number at offset 0 and of the console index at offset 4. The
  // memory starts at offset 8.
  EXPECT_EQ(iwram[second], 2);
  EXPECT_EQ(iwram[second + 4], 1);
  EXPECT_EQ(iwram[second + 8 + 0x100], 0xAB);
  EXPECT_EQ(readBytes(dir_ / "ewram.bin").size(), 4 * (8 + 0x1000u));

  std::istringstream trace(readText(dir_ / "trace.txt"));
  int lines = 0;
  for (std::string line; std::getline(trace, line); ++lines) {
    // rfind with position 0 tests for a prefix. The line index starts at 0 and the frames at 1, so
    // the first line begins with \"1 5 \": the frame, then scene 5.
    EXPECT_EQ(line.rfind(std::to_string(lines + 1) + " 5 ", 0), 0u) << line;
    EXPECT_EQ(count(line, " ie="), 2u) << line;
    EXPECT_NE(line.find(" interp="), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 5);
}

TEST_F(VaskCoop, PlayerTwoKeepsOwnSaveUnlessACopyIsChosen) {
  // With the option unset, player 2 keeps the save, the same as with \"own\".
  EXPECT_TRUE(hooks_->partnerKeepsSave());
  vask_test::setOption("local-coop", "player2-save", "own");
  EXPECT_TRUE(hooks_->partnerKeepsSave());
  vask_test::setOption("local-coop", "player2-save", "copy");
  EXPECT_FALSE(hooks_->partnerKeepsSave());
}

TEST_F(VaskCoop, StartsOnlyWhenSelectedAndAtTheLinkScreen) {
  prepareSession();
  // The words are already right here, so it is the missing activation that keeps the session from
  // starting.
  EXPECT_FALSE(hooks_->wanted());
  enable();
  setWords(game_.bus(), {5, 2, 0, 0});
  EXPECT_FALSE(hooks_->wanted());
  setWords(game_.bus(), {5, 3, 0, 0});
  EXPECT_TRUE(hooks_->wanted());
  // wanted() is more than a question: when it returns true it has already switched pointers, hooks
  // and layout. Each true result needs a finished() to undo that.
  hooks_->finished();
}

TEST_F(VaskCoop, FinishedGivesBackWhatTheStartTook) {
  prepareSession();
  // A copy, since the start rewrites g_layout in place.
  const vask::HostRamLayout solo = vask::g_layout;
  const bool soloHeap = hookOn("vask.pc-heap");
  enable();
  ASSERT_TRUE(hooks_->wanted());
  EXPECT_EQ(gba::g_rom_read32_override, &vask::pcRomLiterals);
  EXPECT_TRUE(hookOn("vask.pc.coop-collision-order"));
  EXPECT_TRUE(hookOn("vask.pc.coop-collision-order-rom"));
  EXPECT_TRUE(hookOn("vask.pc-heap"));
  EXPECT_TRUE(vask::g_layout.heapInHostRam);
  EXPECT_TRUE(vask::g_layout.poolsEnlarged);
  // Selects the extra data of the console about to run; -1 goes back to that of the single-console
  // game.
  hooks_->bindConsole(1);
  EXPECT_EQ(vask::g_currentExtra, &vask::g_coopExtra[1]);
  hooks_->bindConsole(-1);
  EXPECT_EQ(vask::g_currentExtra, &vask::g_extra);

  hooks_->finished();
  expectPointersAsBefore();
  EXPECT_FALSE(hookOn("vask.pc.coop-collision-order"));
  EXPECT_FALSE(hookOn("vask.pc.coop-collision-order-rom"));
  EXPECT_EQ(hookOn("vask.pc-heap"), soloHeap);
  EXPECT_EQ(vask::g_layout.heapInHostRam, solo.heapInHostRam);
  EXPECT_EQ(vask::g_layout.mainActors, solo.mainActors);

  // B is held for six polls, during which no session starts, then released.
  for (int poll = 1; poll <= 6; ++poll) {
    // Key bits are 0 while pressed: 0x3FF is no button and 0x3FD has bit 1, B, down. finished()
    // starts the press, each wanted() counts as one poll, and the sixth releases the button.
    EXPECT_EQ(game_.bus().io.key_synthesized, 0x3FD) << poll;
    EXPECT_FALSE(hooks_->wanted()) << poll;
  }
  EXPECT_EQ(game_.bus().io.key_synthesized, 0x3FF);
  EXPECT_TRUE(hooks_->wanted());
  hooks_->finished();
}

TEST_F(VaskCoop, EverySessionComputesTheCoopLayoutAgain) {
  prepareSession();
  enable();
  ASSERT_TRUE(hooks_->wanted());
  const uint32_t first = vask::g_layout.mainActors;
  hooks_->finished();
  // Uses up the six polls of the B press; before that wanted() would refuse the second session.
  for (int poll = 0; poll < 6; ++poll) hooks_->wanted();
  // Changed between two sessions without a new activation, so a layout kept from the first session
  // would still say 1024.
  env_.set("VASK_PC_ACTORS", "2048");
  ASSERT_TRUE(hooks_->wanted());
  EXPECT_EQ(first, 1024u);
  EXPECT_EQ(vask::g_layout.mainActors, 2048u);
  hooks_->finished();
  EXPECT_EQ(vask::g_layout.mainActors, vask::kStockMainActors);
}

TEST_F(VaskCoop, TooLittleHostRamLeavesTheGameAsItWas) {
  prepareSession();
  env_.set("VELANTRIC_HOST_RAM_MB", "1");
  enable();
  const vask::HostRamLayout solo = vask::g_layout;
  const bool soloHeap = hookOn("vask.pc-heap");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(hooks_->wanted());
  // The second poll fails without a second message: the failure is remembered until the next
  // activation pass.
  EXPECT_FALSE(hooks_->wanted());
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      count(printed, "[vask] Split-screen co-op needs more host RAM for its engine buffers\n"), 1u)
      << printed;
  expectPointersAsBefore();
  EXPECT_FALSE(hookOn("vask.pc.coop-collision-order"));
  EXPECT_FALSE(hookOn("vask.pc.coop-collision-order-rom"));
  EXPECT_EQ(hookOn("vask.pc-heap"), soloHeap);
  EXPECT_EQ(vask::g_layout.mainActors, solo.mainActors);
  // No session ran, so there is no B press to send either.
  EXPECT_EQ(game_.bus().io.key_synthesized, 0x3FF);

  // The next activation pass tries again.
  env_.set("VELANTRIC_HOST_RAM_MB", nullptr);
  // The reset callbacks of this pass clear the remembered failure; raising the memory limit is not
  // enough by itself.
  activationPass();
  enable();
  EXPECT_TRUE(hooks_->wanted());
  hooks_->finished();
}

TEST_F(VaskCoop, UnflaggedActorsFirstEachGroupInOrder) {
  const std::vector<bool> flagged = {true, false, true, false, false};
  // The routine's address in RAM and the one in the cartridge; the list is found through a literal
  // relative to each.
  for (const uint32_t pc : {0x03002D30u, 0x0800CD5Cu}) {
    fillCollisionList(pc, 5, flagged);
    const std::vector<uint32_t> before = collisionList(5);
    EXPECT_EQ(vask::stableCollisionOrder(pc, 0, &g_cpu), 0);
    // Entries 0 and 2 are flagged, so 1, 3, 4 come first and 0, 2 follow, each group keeping its
    // order.
    EXPECT_EQ(collisionList(5),
              (std::vector<uint32_t>{before[1], before[3], before[4], before[0], before[2]}))
        << std::hex << pc;
  }
}

TEST_F(VaskCoop, ListsOfOneOrMoreThan4096AreLeftAlone) {
  // The lengths just outside the sorted range. In the long list a flagged entry stands before an
  // unflagged one, so sorting it would change the order and be seen.
  for (const uint32_t n : {1u, 4097u}) {
    fillCollisionList(0x03002D30, n, {true, false});
    const std::vector<uint32_t> before = collisionList(n);
    EXPECT_EQ(vask::stableCollisionOrder(0x03002D30, 0, &g_cpu), 0);
    EXPECT_EQ(collisionList(n), before) << n;
  }
}

}  // namespace
