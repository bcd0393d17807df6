// High-definition audio: the host mixer that replaces the game's software
// mixer.
//
// Once per audio batch the game calls its mixer (ARM code at 0x03000C48,
// r0/r1 the left and right 8-bit output buffers, r2 the number of samples
// at 16,384 Hz) over the 32 voice records at 0x020008B4. The function-entry
// hook "vask.pc-hd-audio" (`hdMixFrame`) computes the same voice advance
// (voice_resampler.h) but mixes in floating point at 65,536 frames per
// second, and hands the mix to the host through the mod audio stream
// (`pullStream`, fed from a ring) while the game's own buffers play silence.
// A verification mode ("VASK_PC_HD_AUDIO=verify") lets the game's mixer run
// and checks that it advanced the voices as predicted; in local co-op the
// float mix is written back into each console's own 8-bit buffers. Two
// diagnostic WAV recorders (the mix; the game's own output) and an exit
// report make the feature measurable without a sound card.
//
// Everything runs on the thread that runs guest code: the stream is pulled
// by the host window's audio push on that thread, so the ring has no lock.
#pragma once

#include <cstdint>

#include "hd_audio_state.h"
#include "runtime/arm_cpu.h"

namespace vask {

inline constexpr uint32_t kHdMixerEntry = 0x03000C48;
inline constexpr uint32_t kHdOutputRate = 65536;
inline constexpr uint32_t kGameOutputRate = 16384;
inline constexpr uint32_t kRingFrames = 16384;
// Frames the ring gathers before it starts playing out.
inline constexpr uint32_t kRingPrebuffer = 2208;

// Registers the mixer hook, the feature's activation and the exit report.
void hdAudioRegister();
// Configuration step run by the engine settings before every game start.
void hdAudioApply();
// Activation of "vask.pc.hd-audio": the stereo pull stream.
void hdAudioActivated();
// The mixer hook; 1 after doing the guest return itself.
int hdMixFrame(uint32_t pc, int thumb, ArmCpuState* cpu);
// The stream's pull callback: always `frames` stereo frames.
uint64_t pullStream(void* user, int16_t* out, uint64_t frames);
// The local two-console session starts and ends.
void hdAudioStartCoop();
void hdAudioEndCoop();

struct HdAudioStats {
  uint64_t calls = 0;
  uint64_t oddCounts = 0;
  uint64_t voicesCompared = 0;
  uint64_t mismatches = 0;
  uint64_t driverStops = 0;
  uint64_t underflows = 0;
  uint64_t droppedFrames = 0;
};
const HdAudioStats& hdAudioStats();
// Frames waiting in the ring.
uint32_t hdAudioRingFill();
// Appends frames of the mix to the ring, dropping the oldest when it is full.
void ringPush(const float* left, const float* right, uint32_t frames);
// The exit report: finalises the recordings and prints the counters.
void hdAudioReport();
// Closes the recordings without finalising them and zeroes the counters,
// the stream handle, the ring and the last verified call. For tests.
void hdAudioResetForTesting();

}  // namespace vask
