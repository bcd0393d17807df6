// The parts of mod audio that the activation pass and tests reach beyond the
// plain interface: the bracket around each plugin's activation callback, and
// the random source that stream handles are drawn from.
#pragma once

#include <cstdint>

namespace velantric::mod_audio_engine_private {

// Around each plugin's activation callback: a stream can only be registered
// inside, and belongs to the activation that registered it first.
void begin_stream_activation();
void end_stream_activation();

// Fills *out with 32 random bits; false when the source failed.
using RandomSource = bool (*)(uint32_t* out);
// Replaces the operating system's random source; null puts it back.
void set_random_source(RandomSource source);

// For tests only: frees every clip slot and clears the whole engine, as at
// process start.
void discard_all_for_testing();

}  // namespace velantric::mod_audio_engine_private
