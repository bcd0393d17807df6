// The mod interface: the plain functions through which the game layer and the
// translated game code reach optional behaviour. Hooks on guest function
// entries, trusted activation plugins and reset callbacks, the view requests
// the session reads after activation, and mod audio mixed into the host's
// audio blocks.
//
// Every function has an unmangled name so that translated code, self-heal
// modules and the game layer call them alike. They return int 1 for success
// and 0 for a refusal, take NUL-terminated byte strings, print nothing and
// keep registrations for the life of the process. Everything runs on the
// thread that runs guest code (the main thread).
#pragma once

#include <cstdint>

#include "runtime/arm_cpu.h"

extern "C" {

// A host function that takes over or observes a guest function at its entry.
// Non-zero: the handler did the guest function's work and its return (r0 set,
// R15 = lr with bit 0 clear, cpsr T = bit 0 of lr).
typedef int (*GbaModFunctionEntryPlugin)(uint32_t pc, int thumb, ArmCpuState* cpu);

// A trusted plugin's activation callback, and a reset callback.
typedef void (*GbaModActivationPlugin)(void);
typedef void (*GbaModResetCallback)(void);

// Writes up to `frames` frames into `out` (mono: one sample per frame; stereo:
// left, right) and returns how many it wrote. `out` is zeroed and has room
// for 1,024 frames.
typedef uint64_t (*GbaModAudioStreamPull)(void* user, int16_t* out, uint64_t frames);

// --- Function-entry hooks (a table of 32 entries) ---------------------------

int gba_mod_register_function_entry_plugin(const char* name, uint32_t pc, uint32_t thumb,
                                           GbaModFunctionEntryPlugin handler);
int gba_mod_set_function_hook_enabled(const char* name, int enabled);
int gba_mod_function_hook_enabled(const char* name);
void gba_mod_disable_all_function_hooks(void);
void gba_mod_set_function_hooks_suspended(int suspended);
int gba_mod_set_function_hook_runs_suspended(const char* name, int runs);
uint64_t gba_mod_function_hook_hits(void);
// The dispatch translated code calls at every hookable entry; non-zero when a
// handler took over the call.
int gba_mod_function_entry(uint32_t pc, int thumb, ArmCpuState* cpu);

// --- Trusted plugins and reset callbacks -------------------------------------

int gba_mod_register_activation_plugin(const char* id, GbaModActivationPlugin callback);
int gba_mod_register_reset_callback(GbaModResetCallback callback);

// --- View settings the session reads once after the activation pass ---------

int gba_mod_set_adaptive_view_enabled(int enabled);
int gba_mod_adaptive_view_enabled(void);
int gba_mod_set_diagnostic_replay_enabled(uint32_t enabled);
int32_t gba_mod_diagnostic_replay_enabled(void);
int gba_mod_set_view_width(uint32_t width);
uint32_t gba_mod_view_width(void);
int gba_mod_set_internal_resolution(uint32_t scale);
uint32_t gba_mod_internal_resolution(void);

// --- Mod audio: 64 mono clips at 65,536 Hz on 8 voices, one pull stream ------

uint32_t gba_mod_audio_register_pcm_s16_mono(const int16_t* samples, uint32_t count,
                                             uint32_t sample_rate);
int gba_mod_audio_set_enabled(uint32_t clip_id, int enabled);
int gba_mod_audio_play(uint32_t clip_id, int volume_percent, int loop);
void gba_mod_audio_stop(uint32_t clip_id);
void gba_mod_audio_stop_all(void);

uint64_t gba_mod_audio_stream_register_s16_mono(GbaModAudioStreamPull pull, void* user);
uint64_t gba_mod_audio_stream_register_s16_stereo(GbaModAudioStreamPull pull, void* user);
int gba_mod_audio_stream_set_enabled(uint64_t handle, int enabled);
int gba_mod_audio_stream_play(uint64_t handle, int volume_percent);
int gba_mod_audio_stream_stop(uint64_t handle);
int gba_mod_audio_stream_set_native_gain_percent(uint64_t handle, uint32_t percent);

void gba_mod_audio_reset(void);
void gba_mod_audio_on_savestate_load(void);
// Mix the voices and the stream into a block of console samples, in place.
void gba_mod_audio_mix(int16_t* samples, uint64_t frames);
void gba_mod_audio_mix_stereo(int16_t* samples, uint64_t frames);

}  // extern "C"
