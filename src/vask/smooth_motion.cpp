#include "smooth_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extra_pieces.h"
#include "game_memory.h"
#include "gba/gba_ppu.h"
#include "mods/gba_mod.h"
#include "mods/mod_runtime.h"
#include "pc_settings.h"
#include "transparency.h"

namespace vask {

namespace {

constexpr const char* kComposeHook = "vask.pc-smooth-compose";
constexpr const char* kParticleHook = "vask.pc-smooth-particle";

// Actor records (r0 of the actor drawing routine).
constexpr uint32_t kActorX = 0xCC;  // 16.16
constexpr uint32_t kActorY = 0xD0;
constexpr uint32_t kActorFlags = 0xE8;
constexpr uint32_t kActorScreenSpace = 0xFF;
// Particle records (r0 of the particle drawing routine).
constexpr uint32_t kParticleX = 0x1A;  // int16
constexpr uint32_t kParticleY = 0x1E;
constexpr uint32_t kParticleFlags = 0x3E;  // uint16; bit 9 screen-space

// Largest movement between two pictures that is still drawn halfway.
constexpr int32_t kNear = 32;

SmoothState g_states[3];
SmoothState* g = &g_states[0];

// Tells which shadow buffer the game is filling; -1 when the pointer holds neither address, and
// nothing is recorded then.
int bufferOfPointer() {
  const uint32_t shadow = bus_read_u32(kShadowFillPointer);
  if (shadow == kShadow0) return 0;
  if (shadow == kShadow1) return 1;
  return -1;
}

// Both ends are included: with a limit of 32, a move of 32 passes and 33 does not.
bool within(int32_t v, int32_t limit) {
  return v >= -limit && v <= limit;
}

int32_t clampTo(int32_t v, int32_t low, int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

uint16_t half(const uint8_t* bytes, uint32_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void setHalf(uint8_t* bytes, uint32_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A sub-option: the variable when set (on unless "0"), else the package
// option (on unless exactly "false"; absent is on).
bool subOption(const char* variable, const char* key) {
  if (std::getenv(variable) != nullptr) return pcSwitchOn(variable);
  const char* value = gba_mod_option_value(kPcPackage, "smooth-motion", key);
  return value == nullptr || std::strcmp(value, "false") != 0;
}

void enable() {
  g->enabled = 1;
  // Sized once, before the hooks are enabled, because noting a piece indexes these tables after
  // checking only against kSmoothPieceSlots.
  for (std::vector<SmoothTag>& tags : g->tags) tags.assign(kSmoothPieceSlots, SmoothTag{});
  for (const char* hook : {kComposeHook, kParticleHook, "vask.pc-push-oam", "vask.pc-hide-oam",
                           "vask.pc-end-frame"}) {
    gba_mod_set_function_hook_enabled(hook, 1);
  }
  // Must follow the setting of `enabled`, which decides whether the hook is installed.
  smoothRefreshPresentHook();
  std::fputs("[vask] smooth motion on\n", stderr);
  g->particles = subOption("VASK_PC_SMOOTH_PARTICLES", "particles") ? 1 : 0;
  g->parallax = subOption("VASK_PC_SMOOTH_PARALLAX", "parallax") ? 1 : 0;
}

// The current source; it also goes into the buffer's position map.
void record(uint32_t source, int32_t x, int32_t y, bool pinned) {
  const int buffer = bufferOfPointer();
  if (buffer < 0) return;
  // The first source recorded after a buffer was finished starts a new composition and drops the
  // old positions. Until then they stay available for comparison.
  if (g->composing[buffer] == 0) {
    g->positions[buffer].clear();
    g->composing[buffer] = 1;
  }
  g->currentSource = source;
  g->currentX = x;
  g->currentY = y;
  g->currentPinned = pinned ? 1 : 0;
  // A source recorded twice in one composition keeps its last position.
  g->positions[buffer][source] = SmoothPosition{x, y, g->currentPinned};
}

// Moves one OAM-format entry by (dx, dy); disabled entries stay.
void moveEntry(uint8_t* entry, int dx, int dy) {
  const uint16_t attr0 = half(entry, 0);
  // In OAM attribute 0, bits 8 and 9 with the value 2 mean a hidden sprite.
  if (((attr0 >> 8) & 3) == 2) return;
  // Y is the low byte of attribute 0 and wraps at 256, so writing just this byte preserves the
  // mode and shape bits.
  entry[0] = static_cast<uint8_t>(entry[0] + dy);
  const uint16_t attr1 = half(entry, 2);
  // X is nine bits wide and wraps: 2 moved by -5 becomes 509, three pixels left of the screen. The
  // upper bits hold shape, flip or size data and are kept.
  setHalf(entry, 2,
          static_cast<uint16_t>((attr1 & ~0x1FFu) | (static_cast<unsigned>(attr1 + dx) & 0x1FFu)));
}

// BG1's parallax ratio from a fresh buffer's first showing.
void sampleParallax(const uint8_t* io) {
  const int32_t b1x = half(io, 0x14), b1y = half(io, 0x16);
  const int d = g->displayedBuffer;
  const int32_t cx = g->bufferCameraX[d], cy = g->bufferCameraY[d];
  // The first sample only sets the baseline; a ratio needs two.
  if (g->parallaxValid != 0) {
    auto ratio = [](int32_t scroll, int32_t last, int32_t camera, int32_t lastCamera, float& out) {
      const int32_t moved = camera - lastCamera;
      // Without camera movement there is nothing to divide by, and a jump beyond 32 pixels says
      // nothing about scrolling. The previous ratio stays in both cases.
      if (moved == 0 || !within(moved, kNear)) return;
      // Scroll values wrap at 512, so the difference is brought into -256..255: from 510 to 4
      // gives 6, and from 4 to 510 gives -6.
      int32_t s = (scroll - last) & 0x1FF;
      if (s >= 256) s -= 512;
      const float r = static_cast<float>(s) / static_cast<float>(moved);
      if (std::fabs(r) <= 2.0f) out = r;
    };
    ratio(b1x, g->lastBg1X, cx, g->lastCameraX, g->parallaxRatioX);
    ratio(b1y, g->lastBg1Y, cy, g->lastCameraY, g->parallaxRatioY);
  }
  g->lastBg1X = b1x;
  g->lastBg1Y = b1y;
  g->lastCameraX = cx;
  g->lastCameraY = cy;
  g->parallaxValid = 1;
}

// The world layers' shift: half the camera step, kept inside the tile the
// layer shows. Returns whether the cameras are near.
bool setBackgroundShifts(const uint8_t* io, int d, int n, int32_t& sx, int32_t& sy) {
  // Layers not set below must stay at zero instead of keeping the shift of an earlier frame.
  std::memset(g->bgShift, 0, sizeof g->bgShift);
  const int32_t dcx = g->bufferCameraX[n] - g->bufferCameraX[d];
  const int32_t dcy = g->bufferCameraY[n] - g->bufferCameraY[d];
  const bool near = within(dcx, kNear) && within(dcy, kNear);
  sx = sy = 0;
  // Outside mode 1 the layers stay put, but the returned nearness still lets world sprites move.
  if (bus_read_u32(kGameMode) != 1 || !near) return near;
  const int32_t fx = half(io, 0x1C) & 7, fy = half(io, 0x1E) & 7;
  // With fx = 6 and a camera step of 10, half is 5 but the range is -6..2, so the shift is 2. The
  // result always lies in -7..8.
  sx = clampTo(dcx / 2, -fx, 8 - fx);
  sy = clampTo(dcy / 2, -fy, 8 - fy);
  for (int layer : {2, 3}) {
    g->bgShift[layer][0] = sx;
    g->bgShift[layer][1] = sy;
  }
  // Bit 9 of the display control register is the BG1 enable bit. BG1 follows its measured ratio: a
  // step of 8 at ratio 0.5 shifts it by 2.
  if (g->parallax != 0 && (half(io, 0) & 0x0200) != 0) {
    g->bgShift[1][0] = static_cast<int32_t>(std::lround(dcx * g->parallaxRatioX * 0.5f));
    g->bgShift[1][1] = static_cast<int32_t>(std::lround(dcy * g->parallaxRatioY * 0.5f));
  }
  return near;
}

// Each piece of the displayed buffer moves halfway towards where its source
// stands in the next picture.
bool setPieceDeltas(int d, int n, bool near, int32_t sx, int32_t sy) {
  const uint32_t count = g->pieceCount[d];
  // Starts at zero, so every piece skipped below is drawn where the game put it.
  g->pieceDelta.assign(size_t{count} * 2, 0);
  bool moved = false;
  for (uint32_t i = 0; i < count && i < g->tags[d].size(); ++i) {
    const SmoothTag& tag = g->tags[d][i];
    if (tag.source == 0) continue;
    const auto next = g->positions[n].find(tag.source);
    // A source that is missing from the next picture, or that switched between world and screen
    // space, has no comparable position to move towards.
    if (next == g->positions[n].end() || next->second.pinned != tag.pinned) continue;
    const int32_t dx = next->second.x - tag.x, dy = next->second.y - tag.y;
    if (!within(dx, kNear) || !within(dy, kNear)) continue;
    int32_t px = dx / 2, py = dy / 2;
    // World positions turn into screen movement by taking off the background's shift: an actor
    // standing still while the layers shift by 2 moves by -2 and stays fixed to the scenery.
    // Screen-space sources skip this.
    if (tag.pinned == 0) {
      if (!near) continue;
      px -= sx;
      py -= sy;
    }
    // Half of at most 32, less a shift of -7..8, lies in -24..23 and so fits int8_t.
    g->pieceDelta[2 * i] = static_cast<int8_t>(px);
    g->pieceDelta[2 * i + 1] = static_cast<int8_t>(py);
    moved = moved || px != 0 || py != 0;
  }
  return moved;
}

// Line 0 of a buffer's second showing.
void setUpInterpolation(const uint8_t* io) {
  const int d = g->displayedBuffer, n = 1 - d;
  // The other buffer is a valid target only when it is finished and was completed after the
  // displayed one; otherwise the sprites would move towards an older or half-built picture.
  if (g->composing[n] != 0 || g->stamp[n] <= g->stamp[d]) return;
  int32_t sx = 0, sy = 0;
  const bool near = setBackgroundShifts(io, d, n, sx, sy);
  const bool moved = setPieceDeltas(d, n, near, sx, sy);
  g->interpolating = 1;
  ++g->interpolatedFrames;
  if (sx != 0 || sy != 0) ++g->movedBgFrames;
  if (moved) ++g->movedSpriteFrames;
}

void applyShifts(uint8_t* io, uint8_t* oam) {
  // The eight scroll registers alternate X and Y from 0x10: k = 5 is layer 2's Y at 0x1A. The sum
  // wraps at 512 like the hardware value.
  for (int k = 0; k < 8; ++k) {
    const int32_t shift = g->bgShift[k / 2][k % 2];
    if (shift == 0) continue;
    const uint32_t at = 0x10 + 2 * static_cast<uint32_t>(k);
    setHalf(io, at, static_cast<uint16_t>((half(io, at) + shift) & 0x1FF));
  }
  // OAM holds 128 entries of 8 bytes; pieces from index 128 on are moved by smoothAdjustExtra.
  const uint32_t pieces = std::min<uint32_t>(g->pieceCount[g->displayedBuffer], 128);
  for (uint32_t i = 0; i < pieces && 2 * i + 1 < g->pieceDelta.size(); ++i) {
    const int dx = g->pieceDelta[2 * i], dy = g->pieceDelta[2 * i + 1];
    if (dx != 0 || dy != 0) moveEntry(oam + 8 * i, dx, dy);
  }
}

}  // namespace

SmoothState& smoothState() {
  return *g;
}

SmoothState& smoothRecord(int i) {
  return g_states[i];
}

void smoothMotionRegister() {
  gba_mod_register_function_entry_plugin(kComposeHook, 0x08002484, 1, &composeOamEntry);
  gba_mod_register_function_entry_plugin(kParticleHook, 0x08039324, 1, &drawParticleEntry);
  gba_mod_register_activation_plugin("vask.pc.smooth-motion", &smoothActivated);
  std::atexit(&smoothReport);
}

// Resets first and enables last, so a pass with the feature off leaves neither recording hook
// active. The present hook may stay installed for transparency.
void smoothMotionApply() {
  g = &g_states[0];
  g_states[0] = SmoothState{};
  smoothRefreshPresentHook();
  gba_mod_set_function_hook_enabled(kComposeHook, 0);
  gba_mod_set_function_hook_enabled(kParticleHook, 0);
  if (pcSwitchOn("VASK_PC_SMOOTH")) enable();
}

// Even a variable that switches the feature off counts as set here, since smoothMotionApply has
// already acted on it.
void smoothActivated() {
  if (std::getenv("VASK_PC_SMOOTH") != nullptr) return;  // the variable decides
  enable();
}

bool smoothMotionActive() {
  return g->enabled != 0;
}

void smoothRefreshPresentHook() {
  g_present_scanline_hook = g->enabled != 0 || transparencyActive() ? &presentScanline : nullptr;
}

void smoothNotePiece(int buffer, uint32_t index) {
  if (index >= kSmoothPieceSlots || buffer < 0 || buffer > 1 || g->enabled == 0) return;
  SmoothTag& tag = g->tags[buffer][index];
  // Without a current source the slot is emptied, so that a tag from the buffer's previous
  // composition cannot move an unrelated piece.
  tag = g->currentSource != 0
            ? SmoothTag{g->currentSource, g->currentX, g->currentY, g->currentPinned}
            : SmoothTag{};
  // Index 0 starts a new count; otherwise it only grows. Notes 0, 1, 2 give 3, and the next 0
  // brings it back to 1.
  if (index == 0 || index >= g->pieceCount[buffer]) g->pieceCount[buffer] = index + 1;
}

// Closes the buffer so it can serve as a target. The source is dropped before the checks, so
// pieces noted later are not credited to the last actor drawn.
void smoothEndFrame(int buffer) {
  g->currentSource = 0;
  if (buffer < 0 || buffer > 1 || g->enabled == 0) return;
  g->composing[buffer] = 0;
  const uint32_t camera = ownCameraSlot();
  g->bufferCameraX[buffer] = static_cast<int32_t>(bus_read_u32(camera));
  g->bufferCameraY[buffer] = static_cast<int32_t>(bus_read_u32(camera + 4));
  g->stamp[buffer] = ++g->stampCounter;
}

void smoothSetDisplayedBuffer(int buffer) {
  if (buffer != 0 && buffer != 1) buffer = -1;
  // Showings of buffers 0, 0, 1 give the counts 0, 1, 0 when another buffer was displayed before.
  // Values other than 0 and 1 are stored as -1, which the present hook ignores.
  g->repeatCount = buffer == g->displayedBuffer ? g->repeatCount + 1 : 0;
  g->displayedBuffer = buffer;
}

int smoothBgShift(int layer, int axis) {
  // The shifts keep their values after an interpolated frame, so the flag decides whether they
  // count.
  if (g->enabled == 0 || g->interpolating == 0) return 0;
  if (layer < 0 || layer > 3 || axis < 0 || axis > 1) return 0;
  return g->bgShift[layer][axis];
}

// The caller's pieces stay untouched: the moved ones are in a buffer owned by the record, which
// the next interpolated call overwrites. Extra piece j has piece index 128 + j.
const uint8_t* smoothAdjustExtra(const uint8_t* pieces, uint32_t count) {
  if (g->interpolating == 0 || count == 0 || pieces == nullptr) return pieces;
  g->extraCopy.assign(pieces, pieces + size_t{count} * kPieceBytes);
  const size_t deltas = g->pieceDelta.size() / 2;
  for (uint32_t j = 0; j < count && 128 + size_t{j} < deltas; ++j) {
    const int dx = g->pieceDelta[2 * (128 + j)], dy = g->pieceDelta[2 * (128 + j) + 1];
    if (dx != 0 || dy != 0) moveEntry(g->extraCopy.data() + size_t{j} * kPieceBytes, dx, dy);
  }
  return g->extraCopy.data();
}

void presentScanline(unsigned line, uint8_t* io, uint8_t* oam) {
  // Runs before the shifts, so transparency is handed the registers and OAM as they came in.
  transparencyScanline(line, io, oam);
  if (line == 0) {
    ++g->frames;
    g->interpolating = 0;
    if (g->displayedBuffer >= 0 && g->enabled != 0) {
      // A first showing measures parallax and a second one sets up the in-between picture. Further
      // showings do neither and are drawn unshifted.
      if (g->repeatCount == 0) {
        sampleParallax(io);
      } else if (g->repeatCount == 1) {
        setUpInterpolation(io);
      }
    }
  }
  if (g->interpolating != 0) applyShifts(io, oam);
}

int composeOamEntry(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  const uint32_t actor = cpu->R[0];
  const bool pinned = (bus_read_u32(actor + kActorFlags) & (1u << 21)) != 0 ||
                      bus_read_u8(actor + kActorScreenSpace) == 1;
  // The shift drops the 16 fraction bits and rounds down: 0x00258000 (37.5) becomes 37.
  record(actor, static_cast<int32_t>(bus_read_u32(actor + kActorX)) >> 16,
         static_cast<int32_t>(bus_read_u32(actor + kActorY)) >> 16, pinned);
  return 0;
}

int drawParticleEntry(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  // Cleared even when particles are off; otherwise a particle's pieces would carry the tag of the
  // actor drawn before it.
  g->currentSource = 0;
  if (g->particles == 0) return 0;
  const uint32_t particle = cpu->R[0];
  const bool pinned = (bus_read_u16(particle + kParticleFlags) & (1u << 9)) != 0;
  record(particle, static_cast<int16_t>(bus_read_u16(particle + kParticleX)),
         static_cast<int16_t>(bus_read_u16(particle + kParticleY)), pinned);
  return 0;
}

// Both console records start empty but take their switches from record 0. They do not go through
// enable(), so their tag tables are sized here.
void smoothStartCoop() {
  for (int i : {1, 2}) {
    SmoothState& s = g_states[i];
    s = SmoothState{};
    s.enabled = g_states[0].enabled;
    s.particles = g_states[0].particles;
    s.parallax = g_states[0].parallax;
    if (s.enabled != 0) {
      for (std::vector<SmoothTag>& tags : s.tags) tags.assign(kSmoothPieceSlots, SmoothTag{});
    }
  }
  gba_mod_set_function_hook_runs_suspended(kComposeHook, 1);
  gba_mod_set_function_hook_runs_suspended(kParticleHook, 1);
}

void smoothEndCoop() {
  gba_mod_set_function_hook_runs_suspended(kComposeHook, 0);
  gba_mod_set_function_hook_runs_suspended(kParticleHook, 0);
  g = &g_states[0];
}

// Console 0 uses record 1 and console 1 uses record 2; any other value selects ordinary play.
void smoothSelectConsole(int console) {
  g = console == 0 || console == 1 ? &g_states[console + 1] : &g_states[0];
}

void smoothReport() {
  static const char* const kSuffix[] = {"", " (co-op console 1)", " (co-op console 2)"};
  for (int i = 0; i < 3; ++i) {
    const SmoothState& s = g_states[i];
    // Records that presented no frame are left out. The counts begin at a record's last reset, not
    // at program start.
    if (s.frames == 0) continue;
    std::fprintf(stderr,
                 "[vask] smooth motion%s: %llu frames, %llu interpolated (%llu moved BG, %llu "
                 "moved sprites)\n",
                 kSuffix[i], static_cast<unsigned long long>(s.frames),
                 static_cast<unsigned long long>(s.interpolatedFrames),
                 static_cast<unsigned long long>(s.movedBgFrames),
                 static_cast<unsigned long long>(s.movedSpriteFrames));
  }
}

}  // namespace vask
