// Sprite pieces beyond the console's 128 OAM entries.
//
// The game composes sprites into one of two shadow copies of OAM in
// internal memory, one entry per call of its push routine, and copies a
// shadow to OAM by DMA. Once a shadow holds `hardwareLimit` entries the
// push hook answers the game's pushes itself and keeps the surplus in host
// buffers; the picture unit asks for them through `g_extra_obj_provider`
// and draws them after the hardware entries. The hooks also tell the
// widescreen, smooth-motion and transparency features each piece's index
// (0..127 hardware entries, 128 + k extra piece k) and which shadow is shown.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/arm_cpu.h"

namespace vask {

inline constexpr uint32_t kMaxExtraPieces = 3800;
inline constexpr uint32_t kPieceBytes = 8;

// Game memory of the sprite composer.
inline constexpr uint32_t kShadowFillPointer = 0x03004B40;  // shadow being filled
inline constexpr uint32_t kShadow0 = 0x03004340;
inline constexpr uint32_t kShadow1 = 0x03004B80;
inline constexpr uint32_t kShadowHalfBytes = 0x400;
inline constexpr uint32_t kShadowFilled = 0x03004220;  // u8: entries filled
inline constexpr uint32_t kOamAddress = 0x07000000;

// The extra pieces of one emulated console.
struct ExtraPieces {
  uint32_t capacity = 0;         // per shadow; 0 = feature off
  uint32_t hardwareLimit = 128;  // shadow entries before pieces become extra
  // Per shadow: pieces as pushed, and the same with hiding applied.
  std::vector<uint8_t> pieces[2];
  std::vector<uint8_t> shown[2];
  uint32_t count[2] = {0, 0};
  int32_t displayed = -1;  // shadow last copied to OAM, -1 none
  uint32_t displayedHalf = 0;
  bool lastPushExtra = false;
};

// The single console's record; the co-op session's two records; the one in
// use.
extern ExtraPieces g_extra;
extern ExtraPieces g_coopExtra[2];
extern ExtraPieces* g_currentExtra;

// Resets `record` to the feature off (buffers freed), then, for a non-zero
// capacity, allocates its four zeroed buffers.
void resetExtraPieces(ExtraPieces& record, uint32_t capacity, uint32_t hardwareLimit);

// Function-entry hooks of the game's push (0x08036540), hide (0x08036590)
// and end-of-frame (0x080366A4) routines.
int pcPushOam(uint32_t pc, int thumb, ArmCpuState* cpu);
int pcHideOamEntry(uint32_t pc, int thumb, ArmCpuState* cpu);
int pcEndFrame(uint32_t pc, int thumb, ArmCpuState* cpu);

// The machine's DMA observer and extra-object provider.
void pcObserveDma(int channel, unsigned source, unsigned destination, unsigned bytes);
const uint8_t* pcExtraObjects(uint32_t* count);

}  // namespace vask
