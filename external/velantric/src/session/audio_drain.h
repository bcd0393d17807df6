// The per-frame audio drain shared by the present-in-place frame hook and the
// main loop: empties the sound unit's output into the window's sound output.
#pragma once

namespace gba {
class GbaAudio;
}

namespace velantric {

class HostAudio;

// Up to 16 blocks: stereo blocks of up to 1,024 frames when the output is
// stereo, else mono blocks of up to 2,048 samples, stopping at the first
// empty one. Each goes to `out` with the rate the sound unit reported;
// while fast forward is active (or without an output) they are drained and
// dropped.
void drain_audio(gba::GbaAudio& unit, HostAudio* out, bool fast_forward);

}  // namespace velantric
