// The mod system's sound mixing as it stands in a program without the mod
// system: the game's sound passes unchanged. Weak, so the mod system's own
// mixer replaces them when it is linked.
#include <cstdint>

extern "C" {

__attribute__((weak)) void gba_mod_audio_mix(int16_t*, uint64_t) {}
__attribute__((weak)) void gba_mod_audio_mix_stereo(int16_t*, uint64_t) {}

}  // extern "C"
