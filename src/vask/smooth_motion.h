// Smooth motion: in-between pictures on the frames where the game shows the
// same shadow buffer of OAM a second time.
//
// The game composes its sprites into one of two shadow buffers while the
// other is on screen, and often shows a buffer on two frames in a row. Two
// recording hooks on the game's actor and particle drawing routines note
// which source (by guest address) drew each sprite piece and where it
// stood; once the other buffer is finished, the second showing of the
// displayed one is drawn halfway towards it: the present hook adjusts the
// line's scroll registers and the OAM copy the picture unit draws from.
// Guest memory is only read.
//
// One record per console (ordinary play, co-op console 0 and 1); every
// entry point runs on the emulation thread.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "runtime/arm_cpu.h"

namespace vask {

inline constexpr uint32_t kSmoothPieceSlots = 128 + 3800;

// The source of one sprite piece of a buffer.
struct SmoothTag {
  uint32_t source = 0;  // guest address of the actor or particle, 0 = none
  int32_t x = 0;
  int32_t y = 0;
  uint8_t pinned = 0;  // screen-space source
};

struct SmoothPosition {
  int32_t x = 0;
  int32_t y = 0;
  uint8_t pinned = 0;
};

struct SmoothState {
  uint8_t enabled = 0;
  uint8_t particles = 1;
  uint8_t parallax = 1;
  std::vector<SmoothTag> tags[2];  // per buffer, by piece index
  uint32_t pieceCount[2] = {0, 0};
  std::unordered_map<uint32_t, SmoothPosition> positions[2];  // every source of a buffer
  uint8_t composing[2] = {0, 0};
  uint64_t stamp[2] = {0, 0};  // completion order
  int32_t bufferCameraX[2] = {0, 0};
  int32_t bufferCameraY[2] = {0, 0};
  uint64_t stampCounter = 0;
  uint32_t currentSource = 0;
  int32_t currentX = 0;
  int32_t currentY = 0;
  uint8_t currentPinned = 0;
  int32_t displayedBuffer = -1;
  int32_t repeatCount = 0;  // showings of the displayed buffer beyond the first
  uint8_t interpolating = 0;
  int32_t bgShift[4][2] = {};  // per layer: X and Y added to the scroll registers
  std::vector<int8_t> pieceDelta;  // dx, dy per piece of the displayed buffer
  std::vector<uint8_t> extraCopy;
  uint8_t parallaxValid = 0;
  int32_t lastBg1X = 0;
  int32_t lastBg1Y = 0;
  int32_t lastCameraX = 0;
  int32_t lastCameraY = 0;
  float parallaxRatioX = 0.0f;  // BG1 scroll change per pixel of camera movement
  float parallaxRatioY = 0.0f;
  uint64_t frames = 0;
  uint64_t interpolatedFrames = 0;
  uint64_t movedBgFrames = 0;
  uint64_t movedSpriteFrames = 0;
};

// Registers the two recording hooks, the plugin and the exit report.
void smoothMotionRegister();
// Configuration step of every activation pass: record 0 starts afresh and
// VASK_PC_SMOOTH may switch it on.
void smoothMotionApply();
void smoothActivated();
// Whether the feature needs the sprite-piece hooks.
bool smoothMotionActive();
// Installs the shared present hook while smooth motion or transparency is
// on, removes it otherwise.
void smoothRefreshPresentHook();

// From the game layer's sprite hooks and DMA observer.
void smoothNotePiece(int buffer, uint32_t index);
void smoothEndFrame(int buffer);
void smoothSetDisplayedBuffer(int buffer);

// The shift applied to layer 0..3 on axis 0 (X) or 1 (Y) this frame.
int smoothBgShift(int layer, int axis);
// The extra pieces to draw; `pieces` unless this frame is interpolated.
const uint8_t* smoothAdjustExtra(const uint8_t* pieces, uint32_t count);

// The picture unit's per-scanline present hook, shared with transparency.
void presentScanline(unsigned line, uint8_t* io, uint8_t* oam);

// Recording hooks: actor drawing at 0x08002484, particle drawing at
// 0x08039324.
int composeOamEntry(uint32_t pc, int thumb, ArmCpuState* cpu);
int drawParticleEntry(uint32_t pc, int thumb, ArmCpuState* cpu);

void smoothStartCoop();
void smoothEndCoop();
void smoothSelectConsole(int console);

// The exit report's lines.
void smoothReport();

// The current record; record `i` (0 ordinary, 1 and 2 co-op).
SmoothState& smoothState();
SmoothState& smoothRecord(int i);

}  // namespace vask
