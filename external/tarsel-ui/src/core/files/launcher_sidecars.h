// The one-line sidecar files in the program's folder that remember the
// player's choices between runs: the game file (rom.cfg, or the host's own
// name), the discs of a disc set (disc.cfg) and the BIOS (bios.cfg).
#pragma once

#include <cstddef>
#include <string>

extern "C" {
// The file the program folder's sidecar `name` remembers, into `out` (1024
// bytes) when it still opens; when it names a file that no longer opens, that
// path goes to `missing` (1024 bytes, may be null) and the result is false.
bool lm_try_cached_rom_name(const char* name, char* out, char* missing);
bool lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size);
// Writes "<text>\n" to folder/name (or name alone), or removes it for an
// empty text.
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text);
}

// `path` as an absolute one when the file exists, so a sidecar means the
// same file whatever folder the program starts from; unchanged otherwise.
std::string lm_absolute_if_found(const std::string& path);

// Writes the setup choices (`game`, `discs`: the disc files one a line, and
// `bios`; an empty one removes its file) into rom.cfg, disc.cfg and
// bios.cfg in the program's folder and, when `rebuilt_program` names a
// rebuilt program, in that program's folder too.
void lm_write_setup_sidecars(const char* rebuilt_program, const char* game, const char* discs,
                             const char* bios);
