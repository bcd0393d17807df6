/*
 * Compares a player's health and level with those of the console's previous observed frame and
 * asks the runtime for a rumble on a loss or a level gain. Activation switches this on and reads
 * the options; a reset switches it off and forgets the records. The first field frame after a
 * reset or a time outside the field only fills the record.
 */
#include "rumble.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "field_memory.h"
#include "mods/gba_mod.h"
#include "mods/mod_runtime.h"
#include "pc_settings.h"
#include "session/runtime_rumble.h"

namespace vask {

namespace {

struct ConsoleRecord {
  bool valid = false;  // the last values are the previous frame's
  int32_t lastHp = 0;
  int32_t lastLevel = 0;
};

ConsoleRecord g_states[3];
bool g_enabled = false;
bool g_hits = true;
bool g_levelUp = true;
int g_strength = 2;

constexpr const char* kFeature = "rumble";

// Keeps a motor value in 16 bits: a level-up at strength 3 gives 0x12000 for the high motor, sent
// as 0xFFFF.
uint16_t limited(int64_t value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 0xFFFF));
}

}  // namespace

void rumble(int controller, uint16_t low, uint16_t high, uint32_t milliseconds, const char* reason) {
  static const bool log = std::getenv("VASK_PC_RUMBLE_LOG") != nullptr;
  if (log) {
    std::fprintf(stderr, "[vask] rumble controller %d %s: %04x/%04x %u ms\n", controller, reason,
                 low, high, milliseconds);
  }
  velantric::runtime_rumble(controller, low, high, milliseconds);
}

void rumbleActivated() {
  g_enabled = true;
  g_hits = pcSubSwitchOr("VASK_PC_RUMBLE_HITS", kFeature, "hits", true);
  g_levelUp = pcSubSwitchOr("VASK_PC_RUMBLE_LEVEL_UP", kFeature, "level-up", true);
  const char* strength = gba_mod_option_value(kPcPackage, kFeature, "strength");
  // Text that is not a number reads as 0 and so becomes 1; a missing option gives 2.
  g_strength = strength == nullptr ? 2 : std::clamp(std::atoi(strength), 1, 3);
}

void rumbleReset() {
  g_enabled = false;
  for (ConsoleRecord& record : g_states) record = ConsoleRecord{};
  // The environment switch outlasts a reset, since activation runs again at once.
  if (pcSwitchOn("VASK_PC_RUMBLE")) rumbleActivated();
}

void rumbleRegister() {
  gba_mod_register_activation_plugin("vask.pc.rumble", &rumbleActivated);
  gba_mod_register_reset_callback(&rumbleReset);
}

bool rumbleActive() {
  return g_enabled;
}

void rumbleObserve(const velantric::PresentFrame* frame) {
  if (!g_enabled || frame == nullptr || frame->bus == nullptr) return;
  const int slot = field::consoleSlot(frame->console);
  if (slot < 0) return;
  ConsoleRecord& record = g_states[slot];
  const int controller = std::max(frame->console, 0);
  gba::GbaBus& bus = *frame->bus;
  if (!field::inField(bus)) {
    // Without this, the return to the field would be compared with values from before leaving it.
    record.valid = false;
    return;
  }
  const uint32_t player = static_cast<uint32_t>(field::playerIndex(bus));
  const int32_t h =
      static_cast<int16_t>(bus.read16(field::kPlayerHealth + field::kPlayerStride * player));
  const int32_t v = bus.read8(field::kPlayerLevel + field::kPlayerStride * player);
  if (record.valid) {
    const int64_t s = g_strength;
    const int64_t d = int64_t{record.lastHp} - h;
    // A level-up takes precedence over a hit in the same frame, and a rise from level 0 does not
    // count.
    if (g_levelUp && record.lastLevel > 0 && record.lastLevel < v) {
      rumble(controller, limited(s * 0x3000), limited(s * 0x6000), 400, "level-up");
    } else if (g_hits && h >= 0 && d > 0) {
      // A loss of 10 lasts 150 ms, at strength 2 with 0x7C00 low and 0x2000 high; from 35 on the
      // length stays at 300 ms.
      const auto ms = static_cast<uint32_t>(std::min<int64_t>(6 * d, 210) + 90);
      rumble(controller, limited((d * 1536 + 0x4000) * s / 2), limited(s * 4096), ms, "hit");
    }
  }
  record.valid = true;
  record.lastHp = h;
  record.lastLevel = v;
}

}  // namespace vask
