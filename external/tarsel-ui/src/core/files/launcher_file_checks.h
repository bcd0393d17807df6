// Checks of the files the player chooses, independent of the launcher's
// state: whether a file opens, what reading a game file gives (its size and
// digests), and the names of the files of a disc set.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
// Whether `path` names a file that opens for reading (false for null or empty).
bool lm_file_opens(const char* path);
}

// What reading a game file gave: its size (0 when it has none or cannot be
// sized) and, when it was read to the end, its digests.
struct LmGameFileDigests {
  bool read = false;
  uint64_t size = 0;
  uint32_t crc32 = 0;
  uint8_t sha256[32] = {};
  std::string sha1;  // lower-case hex; only when asked for
};

// Hashes the file in blocks from the header offset its first bytes and size
// call for: 16 past an NES header, 512 past a copier header, else 0.
LmGameFileDigests lm_digest_game_file(const char* path, bool want_sha1);

// Whether `want` is a SHA-1 of 40 hex digits (either case) equal to the
// lower-case `hex`; false for null.
bool lm_sha1_equal(const char* want, const std::string& hex);

// The part of `path` after its last separator.
const char* lm_file_name_part(const char* path);
// The file name without its extension, lowered, at most 127 bytes.
std::string lm_file_stem_lowered(const char* path);
// Whether `path` names a subchannel file (".sbi", either case).
bool lm_is_sbi_path(const char* path);

// The file of disc `to` of the set that the disc file `known` (disc `from`)
// belongs to: `known` with its "disc<from>"/"cd<from>" (with or without a
// space, either case) renumbered, tried in that order, the first that opens;
// empty when none does.
std::string lm_sibling_disc_file(const std::string& known, int from, int to);
