// The overlay loader: the run-time half of self-healing.
//
// When the runtime's dispatcher meets a guest address no translated function
// covers, it asks here for a healed one (overlay_try_dispatch) and, on a
// miss, for one to be made (overlay_request_compile). The loader keeps the
// table of healed functions, hands new addresses to one compile worker and
// installs the worker's results on the guest thread at the next guest step
// (overlay_drain_ready). At session start it decides whether self-healing
// runs at all, which compiler family builds modules, where the module cache
// lies, and loads the cached modules that still match.
//
// The session driver starts the loader once per session, drains it at the
// start of every guest step and stops it on every way out. Diagnostic
// replays choose when results become active through the adoption control
// (bottom of this header).
//
// Threads: everything here runs on the guest thread, except the read-only
// queries of runtime/neighbour_services.h, which may run elsewhere while the
// guest is paused. The worker and the guest thread share only the work
// queue and the ready queue, each under its own mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "selfheal/heal_compiler.h"

namespace gba {
class GbaBios;
}

namespace velantric {

// Key of a guest function in every table of the loader.
inline constexpr uint64_t overlay_key(uint32_t pc, bool thumb) {
  return uint64_t{pc & ~1u} * 2 + (thumb ? 1 : 0);
}

// Starts self-healing for a session: `cache_base` (a relative one lies in the
// program's folder) joined with `game_folder` (the cartridge's SHA-1 text)
// and the BIOS image's folder ("bios-" and 16 digits of its SHA-1, or
// "bios-none") holds the cache; `bios` may be null or unloaded. Prints the start line,
// the strict-static line or the disabled line on standard output. Must not
// be called again before overlay_loader_shutdown.
void overlay_loader_init(const std::string& cache_base, const std::string& game_folder,
                         const gba::GbaBios* bios);
// Lets the worker finish what is queued, installs it and makes the loader
// inactive. Installed entries and loaded modules stay.
void overlay_loader_shutdown();
// Installs (or parks) the results the worker finished since the last call.
void overlay_drain_ready();

bool overlay_enabled();
// Time spent compiling on the guest thread: compiles run on the worker.
uint64_t overlay_game_thread_compile_ns();

// Stops the loader when it goes out of scope, so every way out of a session
// after overlay_loader_init stops the worker before the machine goes away.
class OverlayLoaderScope {
 public:
  OverlayLoaderScope() = default;
  ~OverlayLoaderScope() { stop(); }
  OverlayLoaderScope(const OverlayLoaderScope&) = delete;
  OverlayLoaderScope& operator=(const OverlayLoaderScope&) = delete;
  void start(const std::string& cache_base, const std::string& game_folder,
             const gba::GbaBios* bios) {
    overlay_loader_init(cache_base, game_folder, bios);
    started_ = true;
  }
  void stop() {
    if (started_) overlay_loader_shutdown();
    started_ = false;
  }

 private:
  bool started_ = false;
};

// Backend choice ---------------------------------------------------------------

// Whether a gcc-family driver (g++, gcc, cc, clang) is an executable file in
// one of the ':'-separated folders of `path_value` (null or empty: none).
bool path_has_gcc_family(const char* path_value);
// The backend for a VELANTRIC_HEAL_BACKEND value (null or empty: automatic):
// "gcc" is gcc; "tcc" and "auto-no-gcc" are tcc; otherwise TinyCC beside the
// program first, then a gcc-family driver on the search path, then tcc.
HealBackend choose_heal_backend(const char* setting, bool bundled_tcc, bool gcc_on_path);

// Adoption control -----------------------------------------------------------

enum class OverlayAdoptionMode : uint8_t {
  Immediate = 0,     // drained results are installed at once
  Parked = 1,        // drained results wait until adopted (replay recording)
  NoBackground = 2,  // no new background compiles (replay playback)
};

// Leaving Parked adopts every parked result first.
void overlay_set_adoption_mode(OverlayAdoptionMode mode);
// Installs every parked result; their keys, ascending.
std::vector<uint64_t> overlay_adopt_parked();
// The keys of the healed functions dispatch may run, ascending.
std::vector<uint64_t> overlay_active_keys();
// Makes exactly `keys` the active set: others are set aside (and come back
// without a compile), missing ones are compiled now. False, with the keys it
// could not make native in `error`, unless every key is now active.
bool overlay_replay_set_active(const std::vector<uint64_t>& keys, std::string* error);

// For tests ----------------------------------------------------------------

// The compile step the loader runs (overlay_compile_one unless replaced);
// null restores it. Set only while the loader is inactive.
using OverlayCompileStep = bool (*)(const OverlayWorkItem& item, const std::string& cache_dir,
                                    const GbaOverlayCallbacks* callbacks, bool compile,
                                    HealBackend backend, OverlayCompiled* out, std::string* error);
void overlay_set_compile_step(OverlayCompileStep step);
// Forgets every table, counter and the adoption mode, as at process start
// (modules stay loaded). Only while the loader is inactive.
void overlay_loader_forget_all();

}  // namespace velantric
