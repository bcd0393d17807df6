/*
 * Keeps the chosen game, discs and BIOS in small text files beside the program, and reads a
 * remembered choice back. Writing replaces a file or, for an empty choice, removes it. Setup
 * writes the same three files to the launcher's own folder and to that of a rebuilt program.
 * Reading takes the first line and accepts it only if the file it names still opens.
 */
#include "core/files/launcher_sidecars.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/launcher_file_checks.h"
#include "core/launcher_program_dir.h"
#include "core/launcher_text.h"
#include "debug/file_replace.h"
#include "gba/regular_file.h"

namespace {

// The folder part of `path` (before its last separator), or empty.
std::string folder_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  // Takes the later of the two separators, since a path may mix both kinds.
  const char* sep = (slash > back) ? slash : back;
  return sep == nullptr ? std::string() : std::string(path, static_cast<size_t>(sep - path));
}

void write_sidecars_in(const char* folder, const char* game, const char* discs, const char* bios) {
  lm_write_sidecar_in_dir(folder, "rom.cfg", game);
  lm_write_sidecar_in_dir(folder, "disc.cfg", discs);
  lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
}

}  // namespace

extern "C" bool lm_cache_candidate_path(const char* folder, const char* name, char* out,
                                        size_t size) {
  if (name == nullptr || name[0] == '\0' || out == nullptr || size == 0) return false;
  // A name with a separator or a drive prefix such as "C:x" is used as it stands, as is any name
  // when there is no folder.
  const bool alone = std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr ||
                     (std::strlen(name) >= 3 && name[1] == ':') || folder == nullptr ||
                     folder[0] == '\0';
  const std::string path = alone ? std::string(name) : std::string(folder) + "/" + name;
  // A path of exactly size characters is refused, because its terminator would not fit; out is
  // then left untouched.
  if (path.empty() || path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

extern "C" bool lm_try_cached_rom_name(const char* name, char* out, char* missing) {
  // Only the program folder's file counts: the launcher writes it nowhere else,
  // and the game reads it from there too.
  char candidate[1100];
  if (!lm_cache_candidate_path(launcher_program_dir(), name, candidate, sizeof candidate))
    return false;
  FILE* f = gba::open_regular_file(candidate, nullptr);
  if (f == nullptr) return false;
  char line[1024] = {0};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return false;
  // Strips the line ending, LF or CRLF, which would otherwise become part of the file name.
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
  if (n == 0) return false;
  if (!lm_file_opens(line)) {
    // Hands back the remembered path that no longer opens, so the caller can name it. Both missing
    // and out must hold 1024 bytes.
    if (missing != nullptr) launcher_copy_text(missing, 1024, line);
    return false;
  }
  launcher_copy_text(out, 1024, line);
  return true;
}

extern "C" void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text) {
  if (name == nullptr || name[0] == '\0') return;
  std::string path;
  if (folder != nullptr && folder[0] != '\0') {
    path = folder;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
  } else {
    path = name;
  }
  if (path.size() >= 1100) return;
  if (text == nullptr || text[0] == '\0') {
    // An empty choice deletes the file, so that an earlier choice is not read back later.
    std::remove(path.c_str());
    return;
  }
  velantric::debug::write_file_replacing(path, std::string(text) + "\n", nullptr);
}

std::string lm_absolute_if_found(const std::string& path) {
  // Text with a newline is a list rather than one path, and is returned unchanged.
  if (path.empty() || path.find('\n') != std::string::npos) return path;
  char full[4096];
  // A resolved path over 1023 characters would not fit a 1024-byte buffer with its terminator, so
  // the original is kept.
  if (realpath(path.c_str(), full) == nullptr || std::strlen(full) > 1023) return path;
  return full;
}

void lm_write_setup_sidecars(const char* rebuilt_program, const char* game, const char* discs,
                             const char* bios) {
  const char* own = launcher_program_dir();
  // An empty folder would make the writer use bare names in the current directory, hence the
  // checks here and on the rebuilt folder.
  if (own[0] != '\0') write_sidecars_in(own, game, discs, bios);
  if (rebuilt_program[0] != '\0') {
    const std::string rebuilt = folder_of(rebuilt_program);
    if (!rebuilt.empty() && rebuilt.size() <= 1023)
      write_sidecars_in(rebuilt.c_str(), game, discs, bios);
  }
}
