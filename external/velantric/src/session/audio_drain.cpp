/*
 * Moves finished sound from the sound unit to the host in a bounded loop, choosing stereo or mono
 * once per call so that the drain and the push agree on the layout.
 */
#include "session/audio_drain.h"

#include <cstdint>

#include "gba/gba_audio.h"
#include "host/host_audio.h"

namespace velantric {
namespace {

constexpr int kMaxBlocks = 16;
constexpr size_t kStereoFrames = 1024;
constexpr size_t kMonoSamples = 2048;

}  // namespace

void drain_audio(gba::GbaAudio& unit, HostAudio* out, bool fast_forward) {
  const bool deliver = out != nullptr && !fast_forward;
  const bool stereo = out != nullptr && out->audio_stereo();
  int16_t block[kMonoSamples];  // as many samples as 1,024 stereo frames
  for (int i = 0; i < kMaxBlocks; ++i) {
    uint32_t rate = 0;
    // The count is in frames for stereo and in samples for mono; 1,024 frames of two samples fill
    // the 2,048-entry buffer exactly.
    size_t n = stereo ? unit.drain_sample_block_stereo(block, kStereoFrames, rate)
                      : unit.drain_sample_block(block, kMonoSamples, rate);
    if (n == 0) return;
    if (!deliver) continue;
    if (stereo) {
      out->push_audio_block_stereo(block, n, rate);
    } else {
      out->push_audio_block(block, n, rate);
    }
  }
}

}  // namespace velantric
