/*
 * Builds a patched copy of the player's ROM in a cache directory and records where it lies. The
 * set, clear and toggle calls edit the patch choice in the settings, and a changed choice drops
 * the path and digest prepared before. Preparing needs a verified source ROM: it reads both files
 * into memory, applies the patch, compares the result's SHA-1 with the expected one if there is
 * one, and writes the image through a temporary file. The model's prepared fields are filled last,
 * once the copy is in place.
 */
#include "core/model/launcher_rom_patch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/launcher_digests.h"
#include "core/launcher_patches.h"
#include "core/model/launcher_game_file.h"
#include "debug/file_replace.h"
#include "gba/regular_file.h"

namespace {

void set_status(LauncherModel* m, const char* text) {
  launcher_copy_text(m->rom_patch_status, sizeof m->rom_patch_status, text);
}

// Forgets the prepared copy, so that an image made for an earlier choice cannot pass for the
// present one. The cached file stays on disk.
void clear_prepared(LauncherModel* m) {
  m->rom_patch_prepared_path[0] = '\0';
  m->rom_patch_prepared_sha1[0] = '\0';
}

// These buffers come from malloc, so they must go back through free, not delete.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// 20 digest bytes give 40 hex digits, and the NUL makes 41.
std::string sha1_hex(const uint8_t* bytes, size_t length) {
  uint8_t digest[20];
  char hex[41];
  tarselui_sha1_compute(bytes, length, digest);
  tarselui_sha1_hex(digest, hex);
  return hex;
}

}  // namespace

// Only the part after the last slash or backslash is searched, so "v1.2/game" gives ".rom", not
// ".2/game". The length limit counts the dot.
std::string lm_path_extension(const char* path) {
  if (path == nullptr) return ".rom";
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || std::strlen(dot) >= 13) return ".rom";
  return dot;
}

// On success the caller owns the buffer and must free it; on failure neither output is written.
extern "C" bool lm_read_whole_file(const char* path, uint8_t** out, size_t* out_length) {
  if (path == nullptr || out == nullptr || out_length == nullptr) return false;
  FILE* f = gba::open_regular_file(path, nullptr);
  if (f == nullptr) return false;
  struct stat st {};
  // The sign test comes before the cast, which would turn a negative size into a huge one.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kRomPatchOutputLimit) {
    std::fclose(f);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // malloc(0) may return null, so an empty file gets one byte and null always means failure.
  auto* buffer = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  const bool ok = buffer != nullptr && std::fread(buffer, 1, size, f) == size;
  std::fclose(f);
  if (!ok) {
    std::free(buffer);
    return false;
  }
  *out = buffer;
  *out_length = size;
  return true;
}

extern "C" void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (m == nullptr || !m->rom_patch_offered) return;
  launcher_copy_text(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] != '\0';
  clear_prepared(m);
  m->rom_patch_status[0] = '\0';
}

extern "C" void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (m == nullptr) return;
  TarselLauncherCSettings& s = m->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = s.rom_patch_source_path[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
  clear_prepared(m);
  m->rom_patch_status[0] = '\0';
}

// Without a patch path the switch is forced off, so enabled never stands without a file.
extern "C" void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (m == nullptr || !m->rom_patch_offered) return;
  if (m->settings.rom_patch_path[0] != '\0') {
    m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
    clear_prepared(m);
  } else {
    m->settings.rom_patch_enabled = 0;
    set_status(m, "Select a patch file first.");
  }
}

extern "C" int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (m == nullptr) return 0;
  TarselLauncherCSettings& s = m->settings;
  // With no patch in use the plain ROM is the source, and digests of an earlier result are wiped.
  if (!m->rom_patch_offered || !s.rom_patch_enabled) {
    clear_prepared(m);
    launcher_copy_text(s.rom_patch_source_path, sizeof s.rom_patch_source_path, m->rom_path);
    s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
    return 1;
  }
  // The ROM's digest becomes part of the cache name, so an empty one is refused too.
  if (!launcher_model_rom_verified(m) || m->rom_sha1[0] == '\0') {
    set_status(m, "The source ROM must verify before applying a patch.");
    return 0;
  }
  const char* cache = m->rom_patch_cache_dir;
  if (s.rom_patch_path[0] == '\0' || cache == nullptr || cache[0] == '\0') {
    set_status(m, "Patch file or cache directory is unavailable.");
    return 0;
  }
  uint8_t* raw_rom = nullptr;
  uint8_t* raw_patch = nullptr;
  size_t rom_length = 0, patch_length = 0;
  const bool read_rom = lm_read_whole_file(m->rom_path, &raw_rom, &rom_length);
  const bool read_patch = lm_read_whole_file(s.rom_patch_path, &raw_patch, &patch_length);
  // Both buffers are owned before the check, so if only one read succeeded its memory is still
  // freed.
  Buffer rom(raw_rom), patch(raw_patch);
  if (!read_rom || !read_patch) {
    set_status(m, "Could not read the source ROM or patch file.");
    return 0;
  }
  uint8_t* raw_out = nullptr;
  size_t out_length = 0;
  if (!rom_patch_apply(rom.get(), rom_length, patch.get(), patch_length, &raw_out, &out_length)) {
    set_status(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    return 0;
  }
  Buffer result(raw_out);
  const std::string patch_sha1 = sha1_hex(patch.get(), patch_length);
  const std::string result_sha1 = sha1_hex(result.get(), out_length);
  // This compares text, so the expected digest must use the letter case that tarselui_sha1_hex
  // writes.
  const char* expected = m->rom_patch_expected_sha1;
  if (expected != nullptr && expected[0] != '\0' && result_sha1 != expected) {
    set_status(m, "This executable was built for a different patch release.");
    return 0;
  }
  std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x",
                tarselui_crc32_compute(result.get(), out_length));
  // The cache path was found non-empty above, so n - 1 is a valid index.
  const size_t n = std::strlen(cache);
  const char* sep = (cache[n - 1] == '/' || cache[n - 1] == '\\') ? "" : "/";
  const std::string cache_path = std::string(cache) + sep + m->rom_sha1 + "-" + patch_sha1 +
                                 lm_path_extension(m->rom_path);
  // The longest accepted path is 511 characters, which leaves room for the NUL in 512 bytes.
  if (cache_path.size() >= 512) {
    set_status(m, "The patched-ROM cache path is too long.");
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(result.get()), out_length);
  // The image takes the cache name only in the replacing step, so a failed write leaves no partial
  // file under it.
  const std::string temporary = velantric::debug::write_temporary_beside(cache_path, bytes, nullptr);
  if (temporary.empty()) {
    set_status(m, "Could not write the patched-ROM cache.");
    return 0;
  }
  if (!velantric::debug::replace_file_preserving(temporary, cache_path, nullptr)) {
    ::unlink(temporary.c_str());
    set_status(m, "Could not publish the patched-ROM cache.");
    return 0;
  }
  launcher_copy_text(m->rom_patch_prepared_path, sizeof m->rom_patch_prepared_path, cache_path.c_str());
  launcher_copy_text(m->rom_patch_prepared_sha1, sizeof m->rom_patch_prepared_sha1, result_sha1.c_str());
  launcher_copy_text(s.rom_patch_sha1, sizeof s.rom_patch_sha1, result_sha1.c_str());
  launcher_copy_text(s.rom_patch_source_path, sizeof s.rom_patch_source_path, m->rom_path);
  // Only BPS carries checksums of its source, result and itself; an IPS
  // result is checked only when this build names the release it expects.
  const bool checksummed = ips_detect_format(patch.get(), patch_length) == 3;
  // A mismatch has already returned above, so a given digest means here that the result matched.
  const bool release_checked = expected != nullptr && expected[0] != '\0';
  set_status(m, checksummed       ? "Patch prepared and checksum-verified."
                : release_checked ? "Patch prepared and matches this build's release."
                                  : "Patch prepared (IPS patches carry no checksum).");
  return 1;
}
