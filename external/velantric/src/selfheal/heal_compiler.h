// The heal compiler and its module cache.
//
// One compile request (a guest function the translation lacks) becomes a
// loaded self-heal module: its source is written (module_source.h), named
// after the code it translates, kept in an on-disk cache per cartridge,
// compiler family and interface version, built by an external compiler run
// as a child process, then loaded and bound to the runtime through the
// callback table. The same steps in load-only form serve the warm load at
// session start, which adopts every cached module whose code still matches.
//
// The compilers are outside the program: TinyCC (the toolchain's tcc, the
// one named by VELANTRIC_HEAL_TCC, or `tcc` on the search path) and a
// gcc-compatible driver (VELANTRIC_HEAL_CXX, else the configured one).
// Cache folders and module files are trusted only when they belong to this
// user and nobody else may write them: a module is code the program runs.
//
// Nothing here prints but the warm load's refusal of an unsafe folder; the
// loader prints the other failures. Runs on the compile worker or the guest
// thread and keeps no state of its own; two processes may share a cache.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "selfheal/overlay_callbacks.h"

namespace velantric {

// Compiler family of a cache: 0 a gcc-compatible driver, 1 TinyCC.
enum class HealBackend : uint8_t { Gcc = 0, Tcc = 1 };

// "tcc" for TinyCC, "gcc" otherwise.
const char* heal_backend_name(HealBackend backend);

// One compile request.
struct OverlayWorkItem {
  uint32_t pc = 0;  // the even guest address
  bool thumb = false;
  const uint8_t* image = nullptr;  // code image to discover in (not owned)
  uint64_t size = 0;
  uint32_t base = 0;  // guest address of the image's first byte
  // A private copy of a RAM region; when not empty it stands for
  // image/size (base then is the region's start).
  std::vector<uint8_t> snapshot;
};

using OverlayFn = void (*)(void);

// One compile or load result.
struct OverlayCompiled {
  uint32_t pc = 0;
  bool thumb = false;
  uint32_t crc = 0;  // CRC-32 of the function's bytes
  uint32_t end = 0;  // exclusive end address
  void* module = nullptr;
  OverlayFn fn = nullptr;
};

// Makes the module for `item` available in `cache_dir` and loads it (with
// `compile` false only a module already there). False with one error text
// when it cannot; `out` is filled on success.
bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir,
                         const GbaOverlayCallbacks* callbacks, bool compile, HealBackend backend,
                         OverlayCompiled* out, std::string* error);

// "%08X_%08X_%c": even entry, CRC-32 of the function's bytes, 't' or 'a'.
std::string overlay_module_name(uint32_t pc, uint32_t crc, bool thumb);
// The module file of a name: name + ".so".
inline constexpr const char* kModuleSuffix = ".so";

// The cache folder of a backend below the cache base (cache base joined
// with the game folder): <base>/<gcc|tcc>/linux-x64/abi7-ram3.
std::string cache_dir_for(const std::string& cache_base, HealBackend backend);

// The code images a warm load may discover in: the cartridge (at
// 0x08000000) and the loader's copy of the BIOS (at 0); either may be absent.
struct HealCodeImages {
  const uint8_t* rom = nullptr;
  uint64_t rom_size = 0;
  const uint8_t* bios = nullptr;
  uint64_t bios_size = 0;
};

// Loads every module of `folder` whose code still matches the images, in
// directory order, skipping keys already in `seen` (and adding the others),
// and hands each to `loaded`; the number loaded. An unsafe folder loads
// nothing and is reported once on standard error.
int warm_load_cache_dir(const std::string& folder, HealBackend backend,
                        const HealCodeImages& images, const GbaOverlayCallbacks* callbacks,
                        std::unordered_set<uint64_t>& seen,
                        const std::function<void(const OverlayCompiled&)>& loaded);

// Toolchain ------------------------------------------------------------------

// The folder of the running program; empty when it cannot be told.
std::string exe_dir();
// The build's settings: the default gcc-compatible driver and the runtime's
// source tree.
std::string heal_default_cxx();
std::string heal_source_root();
// Whether the toolchain beside the program holds TinyCC.
bool overlay_bundled_tcc_available();
std::string tcc_path();
std::string gxx_path();

// Include options, one argument each: the folder VELANTRIC_HEAL_INCLUDE
// names (`named_folder`) when its module header is closed to others (owned
// by this user or the system, a regular file nobody else may write, in such
// a folder); else the toolchain's include folder beside the program when it
// holds the header, or when the backend setting is "auto-no-gcc"; else the
// build's source tree (src/runtime and src/armv4t) when its header passes
// the same check; else the toolchain's folder, else the tree anyway.
std::vector<std::string> overlay_include_flags();
std::vector<std::string> overlay_include_flags_for(const std::string& program_dir,
                                                   const std::string& source_root,
                                                   const char* backend_setting,
                                                   const char* named_folder = nullptr);

// Runs a program from an argument vector (never through a shell), standard
// input from /dev/null, standard output and error into `log_path` (created
// afresh), and waits for it without a limit. Its exit code; 128 + N with a
// text in `error` when signal N ended it; -1 with a text when it could not
// start.
int run_process(const std::vector<std::string>& argv, const std::string& log_path,
                std::string* error);

// Cache trust -----------------------------------------------------------------

// Whether the folder belongs to this user and is not writable by group or
// others; else false with "unsafe cache folder <path> (...)".
bool heal_cache_folder_safe(const std::string& folder, std::string* error);
// The same of a module file, which must also be a regular file itself (not
// a link); else "unsafe cached module <path> (...)".
bool heal_cached_module_safe(const std::string& path, std::string* error);
// Creates a folder and its missing parents with mode 0700; errors ignored.
void heal_create_folders(const std::string& folder);

}  // namespace velantric
