/*
 * Answers questions about chosen game files: whether they open, what they hash to, and what their
 * names imply. Digesting skips a leading header first, so that the checksums cover only the
 * contents after it. The disc search rewrites a known path into candidates and returns the first
 * that opens. Name comparisons fold ASCII letters only, independent of the locale.
 */
#include "core/files/launcher_file_checks.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "gba/digest.h"
#include "gba/regular_file.h"

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ci(const char* text, const char* suffix) {
  const size_t n = std::strlen(text), m = std::strlen(suffix);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i)
    if (lower(text[n - m + i]) != lower(suffix[i])) return false;
  return true;
}

// `path` with every "<word>[ ]<from>" (not followed by a digit) turned into
// "<word>[ ]<to>", for the word with or without a space; empty when nothing
// matched.
std::string renumbered(const std::string& path, const char* word, bool spaced, int from, int to) {
  // The needle is compared unfolded against lowered path characters, so word must already be lower
  // case. With "disc", spaced, from 1 to 2, "Game (Disc 1).cue" becomes "Game (Disc 2).cue".
  const std::string needle = std::string(word) + (spaced ? " " : "") + std::to_string(from);
  std::string result;
  bool replaced = false;
  size_t i = 0;
  while (i < path.size()) {
    bool match = i + needle.size() <= path.size();
    for (size_t k = 0; match && k < needle.size(); ++k) match = lower(path[i + k]) == needle[k];
    const size_t after = i + needle.size();
    // A digit right after the match means a longer number: looking for disc 1 must leave "disc10"
    // alone.
    if (match && (after >= path.size() || path[after] < '0' || path[after] > '9')) {
      // Copies the word from the path rather than the needle, which keeps its original case. The
      // scan then goes on, so a folder named "Disc 1" is renumbered along with the file.
      result += path.substr(i, needle.size() - std::to_string(from).size());
      result += std::to_string(to);
      i = after;
      replaced = true;
      continue;
    }
    result += path[i++];
  }
  return replaced && result.size() <= 511 ? result : std::string();
}

}  // namespace

extern "C" bool lm_file_opens(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  FILE* f = gba::open_regular_file(path, nullptr);
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

LmGameFileDigests lm_digest_game_file(const char* path, bool want_sha1) {
  LmGameFileDigests d;
  FILE* f = gba::open_regular_file(path, nullptr);
  if (f == nullptr) return d;
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || st.st_size <= 0) {
    std::fclose(f);
    return d;
  }
  // From here on the size is reported even if reading fails; callers must look at read before
  // using the digests.
  d.size = static_cast<uint64_t>(st.st_size);
  uint8_t head[4] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  uint64_t offset = 0;
  if (d.size > 16 && got == 4 && std::memcmp(head, "NES\x1A", 4) == 0) {
    offset = 16;
  } else if (d.size % 1024 == 512) {
    // A size 512 bytes over a whole number of KiB implies a copier header: 1049088 is 1024 * 1024
    // + 512, so hashing starts at 512.
    offset = 512;
  }
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) {
    std::fclose(f);
    return d;
  }
  gba::Sha1Stream sha1;
  gba::Sha256Stream sha256;
  uint32_t crc = 0;
  // Static to keep 64 KiB off the stack, and per thread so that concurrent digests do not share
  // the block.
  static thread_local uint8_t block[1 << 16];
  uint64_t total = 0;
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
    crc = gba::crc32_update(crc, block, n);
    sha256.update(block, n);
    if (want_sha1) sha1.update(block, n);
    total += n;
  }
  // A file that shrinks or grows while being read fails the length comparison, and its digests are
  // dropped.
  const bool ok = !std::ferror(f) && total == d.size - offset;
  std::fclose(f);
  if (!ok) return d;
  d.read = true;
  d.crc32 = crc;
  sha256.finish(d.sha256);
  if (want_sha1) d.sha1 = sha1.finish().hex();
  return d;
}

bool lm_sha1_equal(const char* want, const std::string& hex) {
  if (want == nullptr || std::strlen(want) != 40) return false;
  // An empty hex, as left when no SHA-1 was asked for, already differs at k = 0. Otherwise hex
  // must hold 40 characters.
  for (size_t k = 0; k < 40; ++k)
    if (lower(want[k]) != hex[k]) return false;
  return true;
}

const char* lm_file_name_part(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

std::string lm_file_stem_lowered(const char* path) {
  std::string name = lm_file_name_part(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > 127) name.resize(127);
  for (char& c : name) c = lower(c);
  return name;
}

// The length test needs only four characters, so a bare ".sbi" counts too.
bool lm_is_sbi_path(const char* path) { return std::strlen(path) > 3 && ends_with_ci(path, ".sbi"); }

std::string lm_sibling_disc_file(const std::string& known, int from, int to) {
  for (const char* word : {"disc", "cd"}) {
    for (const bool spaced : {true, false}) {
      const std::string candidate = renumbered(known, word, spaced, from, to);
      if (!candidate.empty() && lm_file_opens(candidate.c_str())) return candidate;
    }
  }
  return {};
}
