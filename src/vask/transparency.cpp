#include "transparency.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extra_pieces.h"
#include "mods/gba_mod.h"
#include "pc_settings.h"
#include "runtime/memory_access.h"
#include "smooth_motion.h"

namespace vask {

namespace {

TransparencyState g_states[3];
TransparencyState* g = &g_states[0];

uint16_t half(const uint8_t* bytes, uint32_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Visible in normal mode in the first half, disabled in the second.
bool seeThrough(const uint8_t* first, const uint8_t* second) {
  // Bits 8-9 of attribute 0 equal to 2 disable a piece, and bits 10-11 hold its OBJ mode, 0 being
  // normal. For example 0x0050 in the first half and 0x0250 in the second makes a see-through
  // piece; 0x0450 in the first does not, as it is already semi-transparent.
  const uint16_t a = half(first, 0);
  return ((a >> 8) & 3) != 2 && ((a >> 10) & 3) == 0 && ((half(second, 0) >> 8) & 3) == 2;
}

// Bytes 0-5 of the first-half entry, in semi-transparent mode.
void drawSeeThrough(uint8_t* entry, const uint8_t* first) {
  // Bytes 6-7 stay as they are, since OAM keeps affine matrix parameters there, not part of this
  // piece.
  std::memcpy(entry, first, 6);
  entry[1] = static_cast<uint8_t>((entry[1] & ~0x0Cu) | 0x04u);
}

void resetRecord(TransparencyState& s) {
  s.enabled = 0;
  s.strength = 6;
  // With -1 no pieces are collected until transparencySetDisplayed names a buffer.
  s.displayedBuffer = -1;
  s.displayedHalf = 0;
  s.pieces.clear();
  std::memset(s.savedEntries, 0, sizeof s.savedEntries);
  s.extraCopy.clear();
  s.extraHasSeeThrough = 0;
  s.frames = 0;
  s.seeThroughFrames = 0;
}

int32_t strengthSetting() {
  const char* text =
      pcSettingText("VASK_PC_TRANSPARENCY_STRENGTH", "transparency", "strength");
  // Only a missing setting gives 6; text without a leading number reads as 0 and ends up as weight
  // 1.
  return text != nullptr ? transparencyWeight(std::atoi(text)) : 6;
}

void switchOn() {
  g->enabled = 1;
  smoothRefreshPresentHook();
  std::fputs("[vask] real transparency on\n", stderr);
  g->strength = strengthSetting();
}

// Line 0: the see-through pieces of the displayed buffer, read straight
// from work RAM.
void collectPieces() {
  ++g->frames;
  g->pieces.clear();
  const gba::GbaBus* bus = velantric::active_bus();
  if (g->displayedBuffer >= 0 && bus != nullptr) {
    const uint32_t shadow = g->displayedBuffer == 0 ? kShadow0 : kShadow1;
    // The buffer addresses are guest addresses in internal work RAM, which starts at 0x03000000,
    // so the difference is an offset into the host array.
    const uint8_t* first = bus->iwram + (shadow - 0x03000000u);
    const uint8_t* second = first + kShadowHalfBytes;
    for (uint32_t i = 0; i < 128; ++i) {
      if (!seeThrough(first + 8 * i, second + 8 * i)) continue;
      // The lines of the frame draw from this copy, so a shadow buffer rewritten during the frame
      // does not change a piece halfway down.
      std::memcpy(g->savedEntries[i], first + 8 * i, 8);
      g->pieces.push_back(i);
    }
  }
  if (!g->pieces.empty()) ++g->seeThroughFrames;
}

void debugListing() {
  static const bool wanted = std::getenv("VASK_PC_TRANSPARENCY_DEBUG") != nullptr;
  if (!wanted || g->frames % 600 != 0 || g->pieces.empty()) return;
  const gba::GbaBus* bus = velantric::active_bus();
  for (const uint32_t i : g->pieces) {
    const uint8_t* e = g->savedEntries[i];
    uint16_t secondAttr0 = 0;
    if (bus != nullptr) {
      const uint32_t shadow = g->displayedBuffer == 0 ? kShadow0 : kShadow1;
      // Only first-half entries are saved, so the second half's attribute is read from work RAM
      // again.
      secondAttr0 = half(bus->iwram + (shadow - 0x03000000u) + kShadowHalfBytes + 8 * i, 0);
    }
    std::fprintf(stderr, "[vask] transparency frame %llu buffer %d page %d piece %u: %04x %04x %04x / %04x\n",
                 static_cast<unsigned long long>(g->frames), g->displayedBuffer, g->displayedHalf,
                 i, half(e, 0), half(e, 2), half(e, 4), secondAttr0);
  }
}

}  // namespace

TransparencyState& transparencyState() {
  return *g;
}

TransparencyState& transparencyRecord(int i) {
  return g_states[i];
}

// Rounds to the nearest sixteenth and keeps both blend weights at 1 or more: 40 gives 690 / 100 =
// 6, 50 gives 8, and 100 gives 16, cut to 15. The 64-bit product cannot overflow for any int.
int32_t transparencyWeight(int percent) {
  const int64_t weight = (int64_t{percent} * 16 + 50) / 100;
  if (weight < 2) return 1;
  if (weight > 15) return 15;
  return static_cast<int32_t>(weight);
}

void transparencyRegister() {
  gba_mod_register_activation_plugin("vask.pc.transparency", &transparencyActivated);
  std::atexit(&transparencyReport);
}

void transparencyApply() {
  // Must come before switchOn, which writes through g; a co-op record could still be selected
  // here.
  g = &g_states[0];
  resetRecord(g_states[0]);
  if (pcSwitchOn("VASK_PC_TRANSPARENCY")) switchOn();
  smoothRefreshPresentHook();
}

void transparencyActivated() {
  // The variable's mere presence counts, so a value that means off also keeps the plugin from
  // switching the feature on.
  if (std::getenv("VASK_PC_TRANSPARENCY") != nullptr) return;  // the variable decides
  switchOn();
}

bool transparencyActive() {
  return g->enabled != 0;
}

void transparencySetDisplayed(int buffer, uint32_t displayedHalf) {
  g->displayedBuffer = buffer == 0 || buffer == 1 ? buffer : -1;
  g->displayedHalf = static_cast<int32_t>(displayedHalf);
}

void transparencyScanline(unsigned line, uint8_t* io, uint8_t* oam) {
  if (g->enabled == 0) return;
  if (line == 0) {
    collectPieces();
    debugListing();
  }
  for (const uint32_t i : g->pieces) drawSeeThrough(oam + 8 * i, g->savedEntries[i]);
  // Without pieces of either kind the registers keep the game's values.
  if (g->pieces.empty() && g->extraHasSeeThrough == 0) return;
  const uint16_t control = half(io, 0x50);
  // The pieces drawn above stay semi-transparent and blend with the game's own weights.
  if (((control >> 6) & 3) == 1) return;  // the game blends itself
  // Semi-transparent pieces are first targets whatever the control register says, but they blend
  // only over a second target, so all six second-target bits are set. The game's effect mode and
  // first-target bits are kept.
  const auto blended = static_cast<uint16_t>(control | 0x3F00u);
  io[0x50] = static_cast<uint8_t>(blended);
  io[0x51] = static_cast<uint8_t>(blended >> 8);
  io[0x52] = static_cast<uint8_t>(g->strength);
  // The two weights add up to 16, so strength 6 mixes 6/16 of the piece with 10/16 of what lies
  // behind it.
  io[0x53] = static_cast<uint8_t>(16 - g->strength);
}

const uint8_t* transparencyAdjustExtra(const uint8_t* chosen, const uint8_t* pieces,
                                       const uint8_t* shown, uint32_t count) {
  // Cleared before any early return, so that an earlier call's flag cannot keep the blend
  // registers overridden.
  g->extraHasSeeThrough = 0;
  if (count == 0 || chosen == nullptr || pieces == nullptr || shown == nullptr ||
      g->enabled == 0) {
    return chosen;
  }
  bool any = false;
  for (uint32_t j = 0; j < count && !any; ++j) {
    any = seeThrough(pieces + size_t{j} * kPieceBytes, shown + size_t{j} * kPieceBytes);
  }
  if (!any) return chosen;
  g->extraHasSeeThrough = 1;
  g->extraCopy.assign(chosen, chosen + size_t{count} * kPieceBytes);
  for (uint32_t j = 0; j < count; ++j) {
    const uint8_t* first = pieces + size_t{j} * kPieceBytes;
    if (seeThrough(first, shown + size_t{j} * kPieceBytes)) {
      drawSeeThrough(g->extraCopy.data() + size_t{j} * kPieceBytes, first);
    }
  }
  // The pointer belongs to the current record and holds until the next call that refills extraCopy
  // or a reset of that record.
  return g->extraCopy.data();
}

void transparencyStartCoop() {
  // Counters and pieces start empty, while the switch and strength come from record 0, so that
  // record must be set up first. The current record does not change here.
  for (int i : {1, 2}) {
    resetRecord(g_states[i]);
    g_states[i].enabled = g_states[0].enabled;
    g_states[i].strength = g_states[0].strength;
  }
}

void transparencySelectConsole(int console) {
  g = console == 0 || console == 1 ? &g_states[console + 1] : &g_states[0];
}

void transparencyReport() {
  if (g->frames == 0) return;
  std::fprintf(stderr, "[vask] transparency: %llu frames, %llu with see-through pieces\n",
               static_cast<unsigned long long>(g->frames),
               static_cast<unsigned long long>(g->seeThroughFrames));
}

}  // namespace vask
