// The voice resampler of high-definition audio: what the game's own
// software mixer does with its 32 voice records, reproduced voice by voice
// (where each sample pointer goes, when a voice loops, turns or stops),
// and each playing voice mixed into g_mixL/g_mixR at four output frames per
// game sample with the game's own, linear or cubic interpolation, or from a
// sample pack's replacement.
//
// The advance must equal the game's: the mixer writes the advanced records
// back into guest memory in place of the game's own result, and its
// verification mode compares the two.
#pragma once

#include <cstdint>

#include "sample_packs.h"

namespace vask {

// One voice record of the game, 44 bytes, as it lies in guest memory.
struct Voice {
  uint8_t volume;       // 0: advanced, not mixed
  int8_t pan;           // diagnostics only
  uint8_t state;        // 1 playing; set to 0 when the voice ends
  uint8_t loopMode;     // 0 one-shot, 2 ping-pong, other forward loop
  uint32_t start;       // first sample byte
  uint32_t position;    // current sample byte
  uint32_t end;         // one past the last sample byte
  uint32_t loopLength;  // 0: no loop
  int32_t step;         // 16.16 per game sample; negative running backwards
  uint32_t identity;    // the note; verification only
  uint16_t fraction;    // 1/65536 of a sample
  uint8_t leftVolume;
  uint8_t rightVolume;
  uint8_t interpolate;  // the game's own kind interpolates linearly
  uint8_t selector;     // routing and kind: 1 left, 3 right, 4 left gain both, 7 ramp
  uint8_t unused22[2];
  uint8_t ramp;  // ramp voices: game samples left
  uint8_t unused25[3];
  uint32_t loopStart;  // ping-pong turn; ramp voices: level (low half), slope (high half)

  int16_t rampLevel() const { return static_cast<int16_t>(loopStart & 0xFFFF); }
  int16_t rampSlope() const { return static_cast<int16_t>(loopStart >> 16); }
  void setRampLevel(int16_t level) {
    loopStart = (loopStart & 0xFFFF0000u) | static_cast<uint16_t>(level);
  }
};
static_assert(sizeof(Voice) == 44, "a voice record is 44 bytes");

inline constexpr uint32_t kVoiceCount = 32;
inline constexpr uint32_t kVoiceTable = 0x020008B4;
inline constexpr uint32_t kVoiceTableBytes = kVoiceCount * sizeof(Voice);
inline constexpr uint32_t kMixControlWord = 0x03000CC8;
// The control word's value that mutes every voice (voices only advance).
inline constexpr uint32_t kMixMuted = 0xEA000091;

// Mixes and advances the 32 voices for a batch of `count` game samples
// (1..2048) into the first 4 x count frames of the mix, which the caller
// cleared.
void mixAll(Voice* voices, uint32_t count);
// Mixes `count` game samples of one voice into frames 4 x first onwards,
// then advances it by `advance` game samples.
void routine(Voice& voice, uint32_t first, uint32_t advance, uint32_t count);
// One byte of guest memory: cartridge bytes straight from the image, the
// rest through the bus.
uint8_t readByte(uint32_t address);
// The advance of a voice that is not mixed (muted, or volume 0).
void silentAdvance(Voice& voice, uint32_t count);

}  // namespace vask
