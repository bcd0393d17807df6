// The module cache on disk: its folders, what makes a folder or a module
// trusted, and the warm load that adopts the cached modules of a folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "selfheal/heal_compiler.h"

namespace velantric {

namespace {

constexpr const char* kUnsafeWhy = " (not owned by this user, or writable by group or others)";

bool owned_and_private(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A module file's name: "%08X_%08X_%c" and the suffix, 't' or 'a' at 18.
bool module_file_name(const std::string& name, uint32_t* pc, bool* thumb) {
  const std::string suffix = kModuleSuffix;
  if (name.size() != 19 + suffix.size() || name.compare(19, suffix.size(), suffix) != 0) {
    return false;
  }
  if (name[8] != '_' || name[17] != '_' || (name[18] != 't' && name[18] != 'a')) return false;
  uint32_t value = 0;
  std::from_chars(name.data(), name.data() + 8, value, 16);
  *pc = value;
  *thumb = name[18] == 't';
  return true;
}

// The image a cached module's code is looked for in; false for code outside
// the BIOS and the cartridge (RAM modules are never warm-loaded).
bool image_for(uint32_t pc, const HealCodeImages& images, OverlayWorkItem* item) {
  if (pc <= 0x3FFFu) {
    if (images.bios == nullptr || images.bios_size == 0) return false;
    item->image = images.bios;
    item->size = images.bios_size;
    item->base = 0;
    return true;
  }
  if (images.rom == nullptr || images.rom_size == 0 || pc < 0x08000000u ||
      pc - 0x08000000u >= images.rom_size) {
    return false;
  }
  item->image = images.rom;
  item->size = images.rom_size;
  item->base = 0x08000000u;
  return true;
}

}  // namespace

std::string cache_dir_for(const std::string& cache_base, HealBackend backend) {
  return cache_base + "/" + heal_backend_name(backend) + "/linux-x64/abi" +
         std::to_string(kOverlayAbiVersion) + "-ram3";
}

bool heal_cache_folder_safe(const std::string& folder, std::string* error) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && owned_and_private(st)) return true;
  if (error != nullptr) *error = "unsafe cache folder " + folder + kUnsafeWhy;
  return false;
}

bool heal_cached_module_safe(const std::string& path, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && owned_and_private(st)) return true;
  if (error != nullptr) *error = "unsafe cached module " + path + kUnsafeWhy;
  return false;
}

void heal_create_folders(const std::string& folder) {
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? folder : folder.substr(0, at);
    if (!part.empty()) mkdir(part.c_str(), 0700);  // an existing one stays as it is
    if (at == std::string::npos) break;
  }
}

int warm_load_cache_dir(const std::string& folder, HealBackend backend,
                        const HealCodeImages& images, const GbaOverlayCallbacks* callbacks,
                        std::unordered_set<uint64_t>& seen,
                        const std::function<void(const OverlayCompiled&)>& loaded) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return 0;
  std::string error;
  if (!heal_cache_folder_safe(folder, &error)) {
    std::fprintf(stderr, "self_heal: %s\n", error.c_str());
    return 0;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  for (const dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
    const std::string name = e->d_name;
    uint32_t pc = 0;
    bool thumb = false;
    if (!module_file_name(name, &pc, &thumb)) continue;
    // Only regular files: a folder or a link with a module's name is skipped.
    struct stat entry;
    if (lstat((folder + "/" + name).c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) continue;
    const uint64_t key = uint64_t{pc & ~1u} * 2 + (thumb ? 1 : 0);
    if (!seen.insert(key).second) continue;
    OverlayWorkItem item;
    item.pc = pc & ~1u;
    item.thumb = thumb;
    if (!image_for(item.pc, images, &item)) continue;
    // Rediscovers the function and loads the module of its current name, so
    // a module of changed code (another CRC) is neither loaded nor deleted.
    OverlayCompiled result;
    if (!overlay_compile_one(item, folder, callbacks, false, backend, &result, nullptr)) continue;
    if (loaded) loaded(result);
    ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace velantric
