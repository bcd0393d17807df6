/*
 * Runs split-screen co-op through one table of callbacks, `kLocalLink`, that the session calls.
 * `wanted` saves the machine's hook pointers, suspends the function hooks and moves the engine to
 * the co-op layout; `frame` first presses buttons until both consoles reach the link screen, then
 * passes on each player's keys and decides when to stop; `finished` undoes the set-up. The saved
 * values sit in file globals with room for one session, so each successful start must be followed
 * by its end before the next. The scripted test harness hangs on `frame` and stays idle without
 * its environment variables.
 */
#include "local_coop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "controls_menu.h"
#include "duel_display.h"
#include "hd_audio.h"
#include "smooth_motion.h"
#include "transparency.h"
#include "widescreen.h"
#include "extra_pieces.h"
#include "gba/dma.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/scanline_renderer.h"
#include "host_ram_layout.h"
#include "link/local_link_session.h"
#include "mods/gba_mod.h"
#include "mods/mod_runtime.h"
#include "pc_settings.h"
#include "profiler.h"
#include "rom_literals.h"
#include "runtime/memory_access.h"
#include "runtime/miss_registry.h"
#include "runtime/session_timing.h"

namespace vask {

namespace ctl = velantric::controls;

namespace {

// Game words of each console.
constexpr uint32_t kSceneWord = 0x030041B0;
constexpr uint32_t kSubStateWord = 0x030041B4;
constexpr uint32_t kCursorWord = 0x030041B8;
constexpr uint32_t kDepthWord = 0x030041C0;
constexpr uint32_t kCollisionCount = 0x03002428;
constexpr uint32_t kMusicState = 0x02001648;
constexpr uint32_t kLinkStateHalf = 0x03006D04;

constexpr const char* kCollisionHook = "vask.pc.coop-collision-order";
constexpr const char* kCollisionRomHook = "vask.pc.coop-collision-order-rom";
// `kLayoutHooks` and `g_soloEngineHooks` depend on this order: their loops take exactly three
// entries from index 3, so a new name goes in front only if that offset moves with it.
constexpr const char* kEngineHooks[] = {"vask.pc-push-oam",    "vask.pc-hide-oam",
                                        "vask.pc-end-frame",   "vask.pc-heap",
                                        "vask.pc-actor-pools", "vask.pc-render-sort"};
// The three whose enable flags the co-op layout sets (the last three above).
constexpr const char* const* kLayoutHooks = kEngineHooks + 3;

// Session frames allowed for reaching the link, about 50 seconds at 60 frames a second;
// `driveToLink` ends the session from this frame on.
constexpr uint64_t kGiveUpFrames = 3000;
// Counted from the link: the hint shows for 7 seconds, and the fade takes up the last of them.
constexpr uint64_t kCaptionFrames = 420;
constexpr uint64_t kFadeFrames = 60;
// Calls of `wanted` that the B press left by `finished` lasts.
constexpr int kCancelPolls = 6;

// Console buttons, in the key register's bit order.
constexpr uint16_t kButtonA = 0x01;
constexpr uint16_t kButtonStart = 0x08;
constexpr uint16_t kButtonUp = 0x40;
constexpr uint16_t kButtonDown = 0x80;

// A snapshot of where a console's menus stand. `readWords` fills it by position, so the fields
// must keep the order of its four reads.
struct GameWords {
  uint32_t scene = 0;
  uint32_t subState = 0;
  uint32_t cursor = 0;
  uint32_t depth = 0;
};

GameWords readWords(gba::GbaBus& bus) {
  return GameWords{bus.read32(kSceneWord), bus.read32(kSubStateWord), bus.read32(kCursorWord),
                   bus.read32(kDepthWord)};
}

// Within scene 5 the depth alone separates this test from `backOnMainMenu`: 3 and up is the link
// screen, 2 and below the main menu, so the two can't both hold.
bool atLinkScreen(const GameWords& w) {
  return w.scene == 5 && w.depth >= 3;
}
bool backOnMainMenu(const GameWords& w) {
  return w.scene == 5 && w.depth <= 2;
}
bool saving(const GameWords& w) {
  return w.scene == 9 && w.subState == 3;
}

// The machine's hook pointers the session saves and gives back.
struct SavedPointers {
  void (*presentScanline)(unsigned, uint8_t*, uint8_t*) = nullptr;
  const uint8_t* (*extraObjects)(uint32_t*) = nullptr;
  gba::RomRead32Override romRead32 = nullptr;
  DmaObserverFn dmaObserver = nullptr;
};

// Has to run before `pcFeaturesStartCoop`, which replaces the literal override; taken later, the
// co-op override would be saved as the solo one.
SavedPointers takePointers() {
  return SavedPointers{::g_present_scanline_hook, ::g_extra_obj_provider,
                       gba::g_rom_read32_override, ::g_dma_observer};
}

void restorePointers(const SavedPointers& saved) {
  ::g_present_scanline_hook = saved.presentScanline;
  ::g_extra_obj_provider = saved.extraObjects;
  // `pcFeaturesEndCoop` puts this override back too; `finished` calls it first, so the value set
  // here is the one that stays.
  gba::g_rom_read32_override = saved.romRead32;
  ::g_dma_observer = saved.dmaObserver;
}

// A line of the test script: the buttons from a frame on, or a state slot
// saved or loaded at that frame ("<frame> save <slot>", "<frame> load <slot>").
struct ScriptEntry {
  // Counted from the link, not from the start of the session.
  uint32_t frame;
  uint16_t p1;
  uint16_t p2;
  // 0 stands for no request; an entry with both slots 0 sets the buttons instead.
  int32_t saveSlot = 0;
  int32_t loadSlot = 0;
};

// The VASK_PC_COOP_TEST_ variables, read once.
struct TestVariables {
  std::vector<ScriptEntry> script;
  bool scriptNamed = false;  // VASK_PC_COOP_TEST_INPUTS set: no copies, no log
  bool fast = false;
  std::optional<uint64_t> showFrom, showEvery, dumpFrom, dumpUntil, profileFrom, profileUntil,
      exitAfter;
  std::FILE* dump = nullptr;
  std::FILE* dumpEwram = nullptr;
  std::FILE* trace = nullptr;
};

// Unset is kept apart from 0, since 0 is a real frame number while an unset bound leaves a window
// open or a test switched off.
std::optional<uint64_t> numberVariable(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  return pcNumber(text);
}

// A file that can't be opened gives an empty script, which also keeps the harness off. Entries
// stay in file order, and that order matters to `frame`, where a later line overrides an earlier
// one.
std::vector<ScriptEntry> readScript(const char* path) {
  std::vector<ScriptEntry> script;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return script;
  char line[128];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // A line is at most 127 characters: the rest of a longer one is
    // skipped, not read as a line of its own.
    if (std::strchr(line, '\n') == nullptr) {
      // A last line without a newline comes here too; the loop meets the end of file at once and
      // the line is still parsed.
      for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
      }
    }
    if (line[0] == '#') continue;
    unsigned frame = 0, p1 = 0, p2 = 0;
    int slot = 0;
    // "120 1 0" holds A for player one from frame 120. For "300 save 2" this pattern stops after
    // the first number and returns 1, so the line falls through to the next one.
    if (std::sscanf(line, "%u %u %u", &frame, &p1, &p2) == 3) {
      script.push_back({frame, static_cast<uint16_t>(p1), static_cast<uint16_t>(p2)});
    } else if (std::sscanf(line, "%u save %d", &frame, &slot) == 2) {
      script.push_back({frame, 0, 0, slot, 0});
    } else if (std::sscanf(line, "%u load %d", &frame, &slot) == 2) {
      script.push_back({frame, 0, 0, 0, slot});
    }
  }
  std::fclose(file);
  return script;
}

// Null when the variable is unset or empty or the file can't be opened; the harness tests for null
// before each write.
std::FILE* openVariable(const char* name, const char* mode) {
  const char* path = std::getenv(name);
  return path != nullptr && *path != '\0' ? std::fopen(path, mode) : nullptr;
}

// Clearing the pointer makes a second call do nothing, so callers needn't know whether the file is
// open.
void closeFile(std::FILE*& file) {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
}

TestVariables readTestVariables() {
  TestVariables v;
  if (const char* inputs = std::getenv("VASK_PC_COOP_TEST_INPUTS")) {
    v.scriptNamed = true;
    v.script = readScript(inputs);
  }
  v.fast = std::getenv("VASK_PC_COOP_TEST_FAST") != nullptr;
  v.showFrom = numberVariable("VASK_PC_COOP_TEST_SHOW_FROM");
  v.showEvery = numberVariable("VASK_PC_COOP_TEST_SHOW_EVERY");
  v.dumpFrom = numberVariable("VASK_PC_COOP_TEST_DUMP_FROM");
  v.dumpUntil = numberVariable("VASK_PC_COOP_TEST_DUMP_UNTIL");
  v.profileFrom = numberVariable("VASK_PC_COOP_TEST_PROFILE_FROM");
  v.profileUntil = numberVariable("VASK_PC_COOP_TEST_PROFILE_UNTIL");
  v.exitAfter = numberVariable("VASK_PC_COOP_TEST_EXIT_AFTER");
  // Opening for writing empties the file, so this waits for a script with at least one entry;
  // without one the harness never writes.
  if (!v.script.empty()) {
    v.dump = openVariable("VASK_PC_COOP_TEST_DUMP", "wb");
    v.dumpEwram = openVariable("VASK_PC_COOP_TEST_DUMP_EWRAM_TOP", "wb");
    v.trace = openVariable("VASK_PC_COOP_TEST_TRACE", "w");
  }
  return v;
}

// State of the feature, for the life of the process.
bool g_enabled = false;
bool g_startFailed = false;  // until the next activation pass
// Calls of `wanted` left with B held; no session starts until it is back to 0.
int32_t g_cancelFrames = 0;
bool g_linked = false;
// Session frame on which both consoles were linked; the frame count `u` starts here.
uint64_t g_linkedAt = 0;
SavedPointers g_saved;
// Kept here because the frame is given only its `c_str()` pointer, which a local string would
// leave dangling.
std::string g_hintCaption;
std::FILE* g_recording = nullptr;
// Last pair written to the log. The start value can't match ten-button key words, so the first
// pair is always written.
uint32_t g_recorded = 0xFFFFFFFF;
std::optional<TestVariables> g_test;
// What the test harness last saw of each console: scene word and link half.
uint32_t g_lastScene[2] = {0xFFFFFFFF, 0xFFFFFFFF};
uint32_t g_lastLink[2] = {0xFFFFFFFF, 0xFFFFFFFF};
uint64_t g_lastInterpreted = 0;

// Engine state of the co-op layout.
bool g_coopEngineLayout = false;
// This and the next two are filled when `g_coopEngineLayout` turns true and mean something only
// while it is.
HostRamLayout g_soloLayout;
gba::RomRead32Override g_soloQueueOverride = nullptr;
bool g_soloEngineHooks[3] = {};

// Reads the environment, and opens the output files, on the first call and keeps the result until
// the reset for tests.
TestVariables& testVariables() {
  if (!g_test) g_test = readTestVariables();
  return *g_test;
}

// ---- Session start and end ---------------------------------------------------

void setCollisionHooks(bool on) {
  // `wanted` suspends function hooks for the session, so enabling these two isn't enough: each
  // also needs the flag that lets it run while suspended.
  for (const char* name : {kCollisionHook, kCollisionRomHook}) {
    gba_mod_set_function_hook_enabled(name, on ? 1 : 0);
    gba_mod_set_function_hook_runs_suspended(name, on ? 1 : 0);
  }
}

// What `wanted` sets up, undone: by `finished`, and when the start fails.
void undoSessionSetUp() {
  velantric::runtime_clear_session_idle_loops();
  setCollisionHooks(false);
  gba_mod_set_function_hooks_suspended(0);
  // Needs `g_saved` to have been filled by `wanted`; otherwise the default null pointers would
  // replace the machine's own.
  restorePointers(g_saved);
}

// Tells whether a session starts now, and on true has already set everything up, so `finished`
// must follow. On false the hooks and pointers are as they were before the call.
bool wanted() {
  gba::GbaBus* bus = velantric::active_bus();
  if (bus == nullptr) return false;
  // Ends the B press `finished` began. From a count of 6, five calls leave B down and the sixth
  // writes 0x3FF, all keys up because the register is active low; the link screen is looked at
  // again from the seventh.
  if (g_cancelFrames > 0) {
    if (--g_cancelFrames == 0) bus->io.set_synthesized_keyinput(0x3FF);
    return false;
  }
  if (!g_enabled || g_startFailed || !atLinkScreen(readWords(*bus))) return false;
  // First of all, so that the failure path below has pointers to give back.
  g_saved = takePointers();
  gba_mod_set_function_hooks_suspended(1);
  setCollisionHooks(true);
  velantric::runtime_add_session_idle_loop(0x0802A3A8, &waitVBlankSpins);
  velantric::runtime_add_session_idle_loop(0x08046838, &waitMessageSpins);
  if (!pcFeaturesStartCoop()) {
    undoSessionSetUp();
    // Without this, each further call at the link screen would repeat the set-up and print the
    // message again.
    g_startFailed = true;
    std::fprintf(stderr, "[vask] Split-screen co-op needs more host RAM for its engine buffers\n");
    return false;
  }
  // Sends `frame` back to driving the menus; the value left by an earlier session would skip that
  // phase.
  g_linked = false;
  return true;
}

// Undoes `wanted` from the inside out: the engine layout goes back first, then hooks and pointers.
void finished() {
  profilerSample(false);  // the test window may still be open
  pcFeaturesEndCoop();
  undoSessionSetUp();
  closeFile(g_recording);
  if (gba::GbaBus* bus = velantric::active_bus()) {
    // 0x3FF with bit 1 cleared; a 0 bit means pressed. `wanted` lets it go again.
    bus->io.set_synthesized_keyinput(0x3FD);  // B held, then released
    g_cancelFrames = kCancelPolls;
  }
}

// Only the exact value "copy" answers false; a missing option counts as keeping the save.
bool partnerKeepsSave() {
  const char* choice = gba_mod_option_value(kPcPackage, "local-coop", "player2-save");
  return choice == nullptr || std::strcmp(choice, "copy") != 0;
}

bool shareView() {
  return widescreenEnabled();
}

void bindConsole(int console) {
  pcFeaturesSelectConsole(console);
}

// ---- Session files -----------------------------------------------------------

void writeCopy(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Both consoles' saves as the session found them, and the input log.
void openSessionFiles(const char* savePath, gba::GbaBus& first, gba::GbaBus& second) {
  // The stamp is 21 characters: 6 of prefix, 8 of date, a hyphen and 6 of time.
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, ".coop-%Y%m%d-%H%M%S", &local);
  const std::string base = std::string(savePath) + stamp;
  writeCopy(base + "-1.sram", first.save.contents());
  // Taken before `mutePlayerTwoMusic` runs, so this copy still has the player's own music setting.
  writeCopy(base + "-2.sram", second.save.contents());
  g_recording = std::fopen((base + ".inputs.txt").c_str(), "w");
  if (g_recording == nullptr) return;
  std::fputs("# split-screen co-op session: frame p1 p2 (pressed GBA buttons), from the link\n",
             g_recording);
  std::fflush(g_recording);
}

// Writes a line only when a button of either player changes: A held by player one over frames 100
// to 129 gives "100 1 0" and "130 0 0". The format and frame base are those `readScript` takes, so
// a log can be replayed as a test script.
void logButtons(uint64_t sinceLink, uint16_t p1, uint16_t p2) {
  const uint32_t pair = (uint32_t{p1} << 16) | p2;
  if (g_recording == nullptr || pair == g_recorded) return;
  g_recorded = pair;
  std::fprintf(g_recording, "%llu %u %u\n", static_cast<unsigned long long>(sinceLink), p1, p2);
  // Flushed at once so that the log reaches up to the last change even if the process dies.
  std::fflush(g_recording);
}

// EEPROM data is kept with every 8-byte block in reverse byte order.
void reverseBlocks(std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + 8));
  }
}

// Little-endian; the caller makes sure that `at + 1` is inside the data.
uint16_t word16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Player two plays without the game's music: the music bit of console 1's
// save header is cleared, with its checksum kept.
void mutePlayerTwoMusic(gba::GbaSave& save) {
  std::vector<uint8_t> bytes = save.contents();
  if (bytes.size() < 64) return;
  const bool eeprom = save.eeprom_enabled && !save.flash_enabled;
  if (eeprom) reverseBlocks(bytes);
  uint32_t sum = 0;
  for (size_t at = 0; at < 64; at += 2) sum += word16(bytes, at);
  // The header's 32 halfwords must add up to 0 modulo 65536. An erased save of 0xFF bytes adds up
  // to 0xFFE0 and is left alone.
  if ((bytes[0x30] & 0x02) == 0 || (sum & 0xFFFF) != 0) return;
  bytes[0x30] = static_cast<uint8_t>(bytes[0x30] & ~0x02);
  // Clearing bit 1 lowers the halfword at 0x30 by 2, so the one at 0x3E goes up by 2 and the sum
  // stays 0. Wrapping is fine: 0xFFFF becomes 0x0001.
  const uint16_t check = static_cast<uint16_t>(word16(bytes, 0x3E) + 2);
  bytes[0x3E] = static_cast<uint8_t>(check);
  bytes[0x3F] = static_cast<uint8_t>(check >> 8);
  if (eeprom) reverseBlocks(bytes);
  save.load_contents(bytes.data(), bytes.size());
}

// ---- The caption -------------------------------------------------------------

std::string keyName(const ctl::Names& names, int32_t code) {
  const char* name = code > 0 && names.key_to_name != nullptr ? names.key_to_name(code) : nullptr;
  return name != nullptr && *name != '\0' ? name : "-";
}

std::string keyList(const ctl::PlayerSetting& player, const ctl::Names& names) {
  // Indexes follow the bits of the key register: 0 A, 1 B, 2 Select, 3 Start, 4 right, 5 left, 6
  // up, 7 down, 8 R, 9 L. The movement keys are thus listed as up, left, down, right.
  auto key = [&](int button) { return keyName(names, player.keys[button]); };
  return key(6) + " " + key(5) + " " + key(7) + " " + key(4) + " to move   " + key(0) + " = A   " +
         key(1) + " = B   " + key(3) + " = Start   " + key(2) + " = Select   " + key(9) + " / " +
         key(8) + " = L / R\n";
}

std::string buildHintCaption() {
  const ControlsAccess& access = controlsAccess();
  const int32_t c = access.playerController(1);
  const std::vector<ctl::ConnectedController> list = access.connected();
  const ctl::Settings settings = access.settings();
  const ctl::PlayerSetting& two = settings.players[1];
  const int32_t k = two.source;
  // An index past the end of the list counts as no controller, which keeps `list[c]` below in
  // range.
  const bool connected = c >= 0 && static_cast<size_t>(c) < list.size();
  std::string text;
  bool keys = true;
  if (!connected) {
    if (k == ctl::kSourceNone) {
      text = "Player 2 has no device: choose one in Menu > Controls\n";
      keys = false;
    } else {
      text = "Player 2: keyboard\n";
    }
  } else {
    text =
        "Player 2: " + list[c].name + (k == ctl::kSourceAuto ? ", or the keys below" : "") + "\n";
    keys = k != ctl::kSourceNone;
  }
  // Keys are listed when they can be used: with no controller, or with one on automatic, where
  // both work. A controller chosen by name gets its name alone.
  if (keys && (c < 0 || k == ctl::kSourceAuto)) text += keyList(two, *access.names());
  return text + "Co-op ends when player 1 is back on the main menu";
}

// ---- The frame ---------------------------------------------------------------

// Drives a console towards the two-player link screen: Start until its
// menu is open, then along the cursor to the link entry.
uint16_t linkPresses(const GameWords& w) {
  if (w.scene != 5 || w.depth == 0) return kButtonStart;
  if (w.depth != 2) return 0;
  if (w.cursor < 2) return kButtonDown;
  return w.cursor == 2 ? kButtonA : kButtonUp;
}

bool driveToLink(velantric::LocalLinkFrame* f, const GameWords words[2]) {
  f->hidden = true;
  f->caption = "Starting split-screen co-op...";
  // Presses in frames 0 to 3, 12 to 15 and so on; the gap lets a menu react before the next press.
  if (f->frame % 12 < 4) {
    for (int i = 0; i < 2; ++i) f->seat_keys[i] = linkPresses(words[i]);
  }
  g_linked = atLinkScreen(words[0]) && atLinkScreen(words[1]);
  if (g_linked) {
    // Caption and frame base are fixed on this one frame; the play phase of `frame` begins with
    // the next call.
    g_linkedAt = f->frame;
    g_hintCaption = buildHintCaption();
    std::fprintf(stderr, "[vask] split-screen co-op: consoles linked after %llu frames\n",
                 static_cast<unsigned long long>(f->frame));
  }
  return f->frame < kGiveUpFrames;
}

// Both ends are included and a missing one is open: from 100 with no end covers frame 100 and all
// after it.
bool inWindow(uint64_t u, const std::optional<uint64_t>& from,
              const std::optional<uint64_t>& until) {
  return (!from || u >= *from) && (!until || u <= *until);
}

// One record is two 32-bit words in host byte order, frame and console (0 or 1), then the raw
// bytes. The size isn't stored, so a reader has to know it.
void dumpMemory(std::FILE* file, uint64_t u, uint32_t console, const uint8_t* bytes, size_t size) {
  const uint32_t header[2] = {static_cast<uint32_t>(u), console};
  std::fwrite(header, sizeof header, 1, file);
  std::fwrite(bytes, 1, size, file);
}

void traceLine(std::FILE* file, uint64_t u, gba::GbaBus* const buses[2]) {
  std::fprintf(file, "%llu", static_cast<unsigned long long>(u));
  for (int i = 0; i < 2; ++i) {
    gba::GbaBus& b = *buses[i];
    // The difference `waitMessageSpins` tests. It is taken unsigned and printed signed, so a
    // counter that is behind shows as a small negative number.
    const uint32_t messages = b.read32(b.read32(0x030040B0) + 0x1C) - b.read32(0x03006C0C);
    std::fprintf(file, " %u %d %08x ie=%04x sio=%04x rng=%08x/%d", b.read32(kSceneWord),
                 static_cast<int32_t>(messages), b.read32(0x03006C08), b.io.ie(),
                 b.read16(0x04000128), b.read32(0x030020CC),
                 static_cast<int32_t>(b.read32(0x030020D0)));
    std::fprintf(file, " cam=%d,%d/%d,%d", static_cast<int32_t>(b.read32(0x030020F8)),
                 static_cast<int32_t>(b.read32(0x030020FC)),
                 static_cast<int32_t>(b.read32(0x03002100)),
                 static_cast<int32_t>(b.read32(0x03002104)));
    const uint32_t records[2] = {b.read32(0x03003C00), b.read32(0x03003DAC)};
    for (uint32_t p = 0; p < 2; ++p) {
      // A zero pointer means no record; without the test the offsets would be read from the bottom
      // of the address space.
      if (records[p] == 0) continue;
      std::fprintf(file, " p%u=%08x,%08x", p, b.read32(records[p] + 172),
                   b.read32(records[p] + 176));
    }
  }
  const uint64_t interpreted = velantric::self_heal_interpreted_insns();
  // The counter only runs up, so the line shows the growth since the previous one.
  std::fprintf(file, " interp=%llu\n",
               static_cast<unsigned long long>(interpreted - g_lastInterpreted));
  g_lastInterpreted = interpreted;
  std::fflush(file);
}

// Prints a console when its scene or link half changes. The start values lie outside a 16-bit link
// half, so both consoles are printed on the first call.
void logSceneChanges(uint64_t frame, gba::GbaBus* const buses[2]) {
  for (int i = 0; i < 2; ++i) {
    const uint32_t scene = buses[i]->read32(kSceneWord);
    const uint32_t link = buses[i]->read16(kLinkStateHalf);
    if (scene == g_lastScene[i] && link == g_lastLink[i]) continue;
    g_lastScene[i] = scene;
    g_lastLink[i] = link;
    std::fprintf(stderr, "[vask] co-op test: frame %llu console %d scene %u link %04x\n",
                 static_cast<unsigned long long>(frame), i + 1, scene, link);
  }
}

// The harness of a scripted test run, for a linked frame u frames after the
// link.
void testHarness(velantric::LocalLinkFrame* f, uint64_t u, gba::GbaBus* const buses[2]) {
  TestVariables& t = testVariables();
  if (t.fast) {
    // With a start of 600 and a step of 100, frames 100, 200 and so on are shown, and from 600 on
    // all of them. A step of 0 is ruled out before the modulo; with neither set, everything stays
    // hidden.
    const bool shown = (t.showFrom && u >= *t.showFrom) ||
                       (t.showEvery && *t.showEvery != 0 && u % *t.showEvery == 0);
    f->hidden = !shown;
  }
  // Dumps need both bounds, unlike the profile window below, where one is enough.
  if (t.dumpFrom && t.dumpUntil && u >= *t.dumpFrom && u <= *t.dumpUntil) {
    for (uint32_t i = 0; i < 2; ++i) {
      if (t.dump != nullptr) dumpMemory(t.dump, u, i, buses[i]->iwram, sizeof buses[i]->iwram);
      if (t.dumpEwram != nullptr) {
        dumpMemory(t.dumpEwram, u, i, buses[i]->ewram + sizeof buses[i]->ewram - 0x1000, 0x1000);
      }
    }
  }
  if (t.profileFrom || t.profileUntil) profilerSample(inWindow(u, t.profileFrom, t.profileUntil));
  if (t.trace != nullptr) traceLine(t.trace, u, buses);
}

// Returning false ends the session. The first call prepares the files and player two's save, the
// calls up to the link only drive the menus, and the later ones pass on keys, captions and test
// input.
bool frame(velantric::LocalLinkFrame* f) {
  gba::GbaBus* buses[2] = {&f->machines[0]->bus, &f->machines[1]->bus};
  TestVariables& t = testVariables();
  if (f->frame == 0) {
    closeFile(g_recording);
    g_recorded = 0xFFFFFFFF;
    // Must come before the muting, which changes the save the second copy is made from.
    if (f->save_path != nullptr && !t.scriptNamed) {
      openSessionFiles(f->save_path, *buses[0], *buses[1]);
    }
    mutePlayerTwoMusic(buses[1]->save);
    f->mix_partner_audio = true;
  }
  if (!t.script.empty()) logSceneChanges(f->frame, buses);
  const GameWords words[2] = {readWords(*buses[0]), readWords(*buses[1])};
  if (!g_linked) return driveToLink(f, words);

  f->state = 2;
  const uint64_t u = f->frame - g_linkedAt;
  if (u < kCaptionFrames) {
    f->caption = g_hintCaption.c_str();
    if (u > kCaptionFrames - kFadeFrames) {
      // Fades in whole steps: frame 361 gives 59 * 255 / 60 = 250 and frame 419 gives 4.
      f->caption_alpha = static_cast<uint8_t>((kCaptionFrames - u) * 255 / kFadeFrames);
    }
  }
  f->seat_keys = f->host_keys;
  // Logs the players' own keys, before a script can replace them.
  logButtons(u, f->host_keys[0], f->host_keys[1]);
  if (!t.script.empty()) {
    testHarness(f, u, buses);
    // The whole list is walked and the last entry already due wins, so button lines belong in
    // rising frame order. "10 1 0" followed by "20 0 0" holds A over frames 10 to 19.
    for (const ScriptEntry& entry : t.script) {
      if (entry.frame > u) continue;
      if (entry.saveSlot != 0 || entry.loadSlot != 0) {
        // A slot request fires on its own frame only, and the `continue` after it keeps its zero
        // buttons from releasing what an earlier line holds.
        if (entry.frame != u) continue;
        if (entry.saveSlot != 0) f->save_slot = entry.saveSlot;
        if (entry.loadSlot != 0) f->load_slot = entry.loadSlot;
        continue;
      }
      f->seat_keys = {entry.p1, entry.p2};
    }
  }
  if (t.exitAfter && u >= *t.exitAfter) {
    std::fprintf(stderr, "[vask] split-screen co-op test exit: music state %u / %u\n",
                 buses[0]->read32(kMusicState), buses[1]->read32(kMusicState));
    return false;
  }
  // Tested before the main menu check: player one being back there must not end the session while
  // console 2 is in the middle of its save.
  if (saving(words[1])) {
    if (words[0].scene == 5) f->caption = "Waiting for player 2 to save";
    return true;
  }
  return !backOnMainMenu(words[0]);
}

// Filled by position, so the order must follow the members of `LocalLinkHooks`.
// `options.local_link` points here, hence the static lifetime.
constexpr velantric::LocalLinkHooks kLocalLink = {&wanted,           &frame,     &finished,
                                                  &partnerKeepsSave, &shareView, &bindConsole};

// Only marks the feature as chosen; the session itself starts later, when `wanted` finds the link
// screen.
void localCoopActivated() {
  g_enabled = true;
  controlsApplyOldPlayerTwo();
}

void localCoopReset() {
  g_enabled = false;
  g_startFailed = false;
}

}  // namespace

// ---- Engine and features -----------------------------------------------------

bool pcFeaturesStartCoop() {
  // When the layout is already in place this block is skipped, otherwise the co-op values would be
  // saved over the solo ones.
  if (!g_coopEngineLayout) {
    const HostRamLayout coop = makeLayout(true);
    // `makeLayout` falls back to the stock layout when host RAM is too small, which shows in these
    // flags. Nothing has been changed yet at this point.
    if (!coop.heapInHostRam || !coop.poolsEnlarged) return false;
    g_soloLayout = g_layout;
    g_layout = coop;
    g_soloQueueOverride = gba::g_rom_read32_override;
    for (int i = 0; i < 3; ++i) {
      // Read before the next line turns the hook on, so the end can give back the player's own
      // choice.
      g_soloEngineHooks[i] = gba_mod_function_hook_enabled(kLayoutHooks[i]) != 0;
      gba_mod_set_function_hook_enabled(kLayoutHooks[i], 1);
    }
    g_coopEngineLayout = true;
  }
  gba::g_rom_read32_override = &pcRomLiterals;
  for (ExtraPieces& record : g_coopExtra) {
    // Each console starts from the solo record's capacity and limit but counts in a record of its
    // own.
    resetExtraPieces(record, g_extra.capacity, g_extra.hardwareLimit);
  }
  // Runs on every start, as `wanted` has suspended the function hooks and these must go on
  // working.
  for (const char* name : kEngineHooks) gba_mod_set_function_hook_runs_suspended(name, 1);
  widescreenStartCoop();
  smoothStartCoop();
  transparencyStartCoop();
  hdAudioStartCoop();
  duelHudSetCoop(true);
  return true;
}

void pcFeaturesEndCoop() {
  duelHudSetCoop(false);
  for (const char* name : kEngineHooks) gba_mod_set_function_hook_runs_suspended(name, 0);
  widescreenEndCoop();
  smoothEndCoop();
  hdAudioEndCoop();
  g_currentExtra = &g_extra;
  widescreenSelectConsole(-1);
  smoothSelectConsole(-1);
  transparencySelectConsole(-1);
  // Without a co-op layout the saved values are defaults or left over from earlier, and copying
  // them would overwrite the live layout.
  if (!g_coopEngineLayout) return;
  g_layout = g_soloLayout;
  gba::g_rom_read32_override = g_soloQueueOverride;
  for (int i = 0; i < 3; ++i) {
    gba_mod_set_function_hook_enabled(kLayoutHooks[i], g_soloEngineHooks[i] ? 1 : 0);
  }
  g_coopEngineLayout = false;
}

void pcFeaturesSelectConsole(int console) {
  // Any number other than 0 and 1 selects the solo record, which also keeps the index in range.
  g_currentExtra = console == 0 || console == 1 ? &g_coopExtra[console] : &g_extra;
  widescreenSelectConsole(console);
  smoothSelectConsole(console);
  transparencySelectConsole(console);
}

int stableCollisionOrder(uint32_t pc, int /*thumb*/, ArmCpuState* /*cpu*/) {
  // The list's address is a literal 0x374 bytes past the routine's entry, so one hook serves both
  // copies: 0x030030A4 for the one at 0x03002D30, 0x0800D0D0 for the one at 0x0800CD5C.
  const uint32_t list = bus_read_u32(pc + 0x374);
  const uint32_t n = bus_read_u32(kCollisionCount);
  // Fewer than two actors have no order to change, and the upper bound keeps an implausible count
  // from sizing the vector.
  if (n < 2 || n > 4096) return 0;
  std::vector<uint32_t> actors(n);
  for (uint32_t i = 0; i < n; ++i) actors[i] = bus_read_u32(list + 4 * i);
  // With bit 17 set on the first and third of A, B, C, D the list becomes B, D, A, C. A plain
  // partition could shuffle each group.
  std::stable_partition(actors.begin(), actors.end(), [](uint32_t actor) {
    return (bus_read_u32(actor + 0xE8) & (1u << 17)) == 0;
  });
  for (uint32_t i = 0; i < n; ++i) bus_write_u32(list + 4 * i, actors[i]);
  return 0;
}

bool waitVBlankSpins() {
  const ArmCpuState& cpu = g_cpu;
  // Thumb state and the two registers show that the loop has loaded its values; the clear bit 0
  // shows that the wait isn't over. Once the bit is set the answer is false and the console has to
  // run on.
  return (cpu.cpsr & 0x20) != 0 && cpu.R[2] == 0x03001F10 && cpu.R[3] == 1 &&
         (bus_read_u16(0x03001F10) & 1) == 0;
}

bool waitMessageSpins() {
  const ArmCpuState& cpu = g_cpu;
  // The three registers must hold the addresses the loop works with, and the status word must have
  // bit 5 set and bit 4 clear.
  if ((cpu.cpsr & 0x20) == 0 || cpu.R[3] != 0x03006C08 || cpu.R[7] != 0x03006C08 ||
      cpu.R[12] != 0x03006C0C || (bus_read_u32(0x03006C08) & 0x30) != 0x20) {
    return false;
  }
  const uint32_t waited = bus_read_u32(bus_read_u32(0x030040B0) + 0x1C) - bus_read_u32(0x03006C0C);
  // From 301 on the wait no longer counts as idle, so the loop runs on by itself; a negative
  // difference still counts as idle.
  return static_cast<int32_t>(waited) < 301;
}

void localCoopRegister(velantric::RunOptions& options) {
  // Hooks and callbacks are registered once per process, however often this is called.
  static bool registered = false;
  if (!registered) {
    registered = true;
    gba_mod_register_function_entry_plugin(kCollisionHook, 0x03002D30, 0, &stableCollisionOrder);
    gba_mod_register_function_entry_plugin(kCollisionRomHook, 0x0800CD5C, 0, &stableCollisionOrder);
    gba_mod_register_activation_plugin("vask.pc.local-coop", &localCoopActivated);
    gba_mod_register_reset_callback(&localCoopReset);
    profilerStart(std::getenv("VASK_PC_COOP_TEST_PROFILE"));
  }
  // Outside the guard, because each set of options needs the pointer.
  options.local_link = &kLocalLink;
}

void localCoopResetForTesting() {
  // Closed by hand, since dropping `g_test` would lose the handles without closing the files.
  if (g_test) {
    closeFile(g_test->dump);
    closeFile(g_test->dumpEwram);
    closeFile(g_test->trace);
  }
  g_test.reset();
  g_startFailed = false;
  g_linked = false;
  g_cancelFrames = 0;
  closeFile(g_recording);
  for (int i = 0; i < 2; ++i) g_lastScene[i] = g_lastLink[i] = 0xFFFFFFFF;
}

}  // namespace vask
