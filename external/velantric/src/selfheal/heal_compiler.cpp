// One compile request to one loaded module: the source, the cache entry, the
// compiler run and the binding to the callback table.
#include "selfheal/heal_compiler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gba/digest.h"
#include "selfheal/body_emitter.h"
#include "selfheal/module_source.h"

namespace velantric {

namespace {

bool path_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// Writes the whole text to `path` through a per-process temporary beside it,
// so a reader (or another process compiling the same module) never sees a
// part of it.
bool write_whole_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// Moves the finished module into place unless another writer's is there
// already (then that one stays); errno of the failure otherwise.
int move_module_into_place(const std::string& tmp, const std::string& module) {
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, module.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err == EINVAL && !path_exists(module)) {
    // A file system without the no-replace form.
    return std::rename(tmp.c_str(), module.c_str()) == 0 ? 0 : errno;
  }
  return err;
}

std::vector<std::string> compiler_command(HealBackend backend, const std::string& tmp,
                                          const std::string& source) {
  std::vector<std::string> argv;
  const std::vector<std::string> includes = overlay_include_flags();
  if (backend == HealBackend::Tcc) {
    argv = {tcc_path(), "-shared"};
    argv.insert(argv.end(), includes.begin(), includes.end());
    argv.insert(argv.end(), {"-o", tmp, source});
  } else {
    argv = {gxx_path(),  "-O2",   "-std=gnu++17", "-fno-exceptions",
            "-fno-rtti", "-fPIC", "-shared",      "-fvisibility=hidden"};
    argv.insert(argv.end(), includes.begin(), includes.end());
    argv.insert(argv.end(), {"-o", tmp, "-x", "c++", source});
  }
  return argv;
}

// Writes the source, runs the compiler and moves its output into place as
// `module`; the .c and .log files stay whatever happens.
bool build_module(HealBackend backend, const std::string& cache_dir, const std::string& name,
                  const std::string& source, const std::string& module, std::string* error) {
  const std::string src = cache_dir + "/" + name + ".c";
  const std::string log = cache_dir + "/" + name + ".log";
  const std::string tmp = module + ".tmp." + std::to_string(getpid());
  if (!write_whole_file(src, source)) return set_error(error, "cannot write " + src);
  std::string spawn_error;
  const int code = run_process(compiler_command(backend, tmp, src), log, &spawn_error);
  if (code != 0) {
    std::remove(tmp.c_str());
    std::string text = std::string(heal_backend_name(backend)) + " exit " + std::to_string(code) +
                       " compiling " + src + " \u2014 see " + log;
    if (!spawn_error.empty()) text += "; " + spawn_error;
    return set_error(error, text);
  }
  // Whatever the umask gave the compiler's output, only this user may
  // change a module the program will run.
  struct stat st;
  if (lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    chmod(tmp.c_str(), st.st_mode & ~mode_t{S_IWGRP | S_IWOTH});
  }
  if (const int err = move_module_into_place(tmp, module); err != 0) {
    std::remove(tmp.c_str());
    if (!path_exists(module)) {
      return set_error(error, "rename " + tmp + " -> " + module + " failed: " + std::strerror(err));
    }
    // Another writer finished the same module first: its file stays.
  }
  return true;
}

// Loads the module, checks its interface version, binds it to the table and
// finds the function.
bool load_and_resolve(const std::string& path, uint32_t pc, const GbaOverlayCallbacks* callbacks,
                      void** module, OverlayFn* fn, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return set_error(error, "dlopen(" + path + ") failed: " + (why ? why : "unknown error"));
  }
  using AbiFn = uint32_t (*)(void);
  using InitFn = void (*)(const GbaOverlayCallbacks*);
  const auto abi = reinterpret_cast<AbiFn>(dlsym(handle, "overlay_abi"));
  const uint32_t version = abi != nullptr ? abi() : 0u;
  if (version != kOverlayAbiVersion) {
    dlclose(handle);
    std::remove(path.c_str());
    return set_error(error, "ABI mismatch in " + path + " (dll=" + std::to_string(version) +
                                " runtime=" + std::to_string(kOverlayAbiVersion) +
                                ") \u2014 rejecting + deleting stale cache entry");
  }
  const auto init = reinterpret_cast<InitFn>(dlsym(handle, "overlay_init"));
  if (init == nullptr) {
    dlclose(handle);
    return set_error(error, "no overlay_init in " + path);
  }
  init(callbacks);
  char name[16];
  std::snprintf(name, sizeof name, "func_%08X", pc);
  const auto entry = reinterpret_cast<OverlayFn>(dlsym(handle, name));
  if (entry == nullptr) {
    dlclose(handle);
    return set_error(error, std::string("no ") + name + " export in " + path);
  }
  *module = handle;
  *fn = entry;
  return true;
}

}  // namespace

const char* heal_backend_name(HealBackend backend) {
  return backend == HealBackend::Tcc ? "tcc" : "gcc";
}

std::string overlay_module_name(uint32_t pc, uint32_t crc, bool thumb) {
  std::string name;
  appendf(name, "%08X_%08X_%c", pc, crc, thumb ? 't' : 'a');
  return name;
}

bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir,
                         const GbaOverlayCallbacks* callbacks, bool compile, HealBackend backend,
                         OverlayCompiled* out, std::string* error) {
  // 1. The code image: the RAM snapshot when there is one.
  const bool snap = !item.snapshot.empty();
  const uint8_t* image = snap ? item.snapshot.data() : item.image;
  const uint64_t size = snap ? item.snapshot.size() : item.size;
  if (image == nullptr || size == 0) {
    return set_error(error, "no code image for the overlay function");
  }
  const uint32_t pc = item.thumb ? item.pc & ~1u : item.pc;
  if (pc < item.base || pc - item.base >= size) {
    return set_error(error, "overlay PC is outside the supplied code image");
  }

  // 2. The source, and the name of the code it translates.
  uint32_t end = 0;
  const std::string source = emit_overlay_c(pc, item.thumb, image, size, item.base, &end);
  if (source.empty() || end <= pc) {
    return set_error(error, "function finder found no entry at the miss PC");
  }
  if (uint64_t{end} - item.base > size) {
    return set_error(error, "overlay function extends past the supplied code image");
  }
  const uint32_t crc = gba::crc32(image + (pc - item.base), end - pc);
  const std::string name = overlay_module_name(pc, crc, item.thumb);
  const std::string module = cache_dir + "/" + name + kModuleSuffix;

  // 3. The cache entry, built when missing.
  if (compile) heal_create_folders(cache_dir);
  if (path_exists(cache_dir) && !heal_cache_folder_safe(cache_dir, error)) return false;
  if (!path_exists(module)) {
    if (!compile) return set_error(error, "no cached DLL (load-only)");
    if (!build_module(backend, cache_dir, name, source, module, error)) return false;
  }

  // 4. Load and bind.
  if (!heal_cached_module_safe(module, error)) return false;
  OverlayCompiled result;
  if (!load_and_resolve(module, pc, callbacks, &result.module, &result.fn, error)) return false;
  result.pc = pc;
  result.thumb = item.thumb;
  result.crc = crc;
  result.end = end;
  if (out != nullptr) *out = result;
  return true;
}

}  // namespace velantric
