// The state the high-definition audio mixer (hd_audio.cpp) shares with its
// voice resampler (voice_resampler.cpp): the mode, the interpolation kind,
// the float mix of the current batch and the call counter. Plain variables:
// both run on the thread that runs guest code.
#pragma once

#include <cstdint>

namespace vask {

// Output frames per game sample, and the largest batch in game samples.
inline constexpr uint32_t kFramesPerSample = 4;
inline constexpr uint32_t kMaxBatch = 2048;
inline constexpr uint32_t kMixFrames = kFramesPerSample * kMaxBatch;

enum HdAudioMode : int32_t { kHdOff = 0, kHdActive = 1, kHdVerifying = 2 };
enum HdInterp : int32_t { kInterpGuest = 0, kInterpLinear = 1, kInterpCubic = 2 };

extern int32_t g_mode;
// True while the local two-console session uses the mixer hook.
extern bool g_coop;
extern int32_t g_interp;
// The float mix of the current batch, 1.0 = 128 in the game's 8-bit scale.
extern float g_mixL[kMixFrames];
extern float g_mixR[kMixFrames];
// Mixer calls so far (the diagnostics' clock).
uint64_t hdAudioCalls();

}  // namespace vask
