// Choosing the game file: its name and size, its digests against the ones
// the host accepts, whether Play may start, the one-line sidecar files that
// remember it, and the disc slots of disc consoles.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/launcher_bios.h"
#include "core/launcher_digests.h"
#include "core/launcher_game_file.h"
#include "core/launcher_model_ops.h"
#include "debug/file_replace.h"
#include "gba/digest.h"
#include "gba/regular_file.h"

namespace {

constexpr const char* kPlaceholderDiscId = "SLUS-00000";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Takes both separators, so Windows and POSIX paths work alike. The result points into `path` and
// lives only as long as it does; a path ending in a separator gives an empty name.
const char* file_name_part(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// The file name without its extension, lowered, at most 127 bytes.
std::string stem_lowered(const char* path) {
  std::string name = file_name_part(path);
  // Only the last extension goes, so "Game (Disc 1).cue" and "Game (Disc 1).bin" both become "game
  // (disc 1)" and count as the same disc in place_in_disc_slot.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > 127) name.resize(127);
  for (char& c : name) c = lower(c);
  return name;
}

bool ends_with_ci(const char* text, const char* suffix) {
  const size_t n = std::strlen(text), m = std::strlen(suffix);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i)
    if (lower(text[n - m + i]) != lower(suffix[i])) return false;
  return true;
}

// What reading the game file gave.
struct FileDigests {
  bool read = false;
  uint64_t size = 0;
  uint32_t crc32 = 0;
  uint8_t sha256[32] = {};
  std::string sha1;
};

// Hashes the file in blocks from the header offset its first bytes and size
// call for: 16 past an NES header, 512 past a copier header, else 0.
FileDigests digest_file(const char* path, bool want_sha1) {
  FileDigests d;
  FILE* f = gba::open_regular_file(path, nullptr);
  if (f == nullptr) return d;
  struct stat st {};
  // An empty file ends here with size 0 and read false, just like one that did not open, so its
  // size label becomes "--" and Play stays blocked.
  if (fstat(fileno(f), &st) != 0 || st.st_size <= 0) {
    std::fclose(f);
    return d;
  }
  d.size = static_cast<uint64_t>(st.st_size);
  uint8_t head[4] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  uint64_t offset = 0;
  // The NES magic is tested before the size rule. Otherwise a size of 1049088 bytes, which is 1024
  // * 1024 + 512, leaves a remainder of 512 and skips the first 512 bytes.
  if (d.size > 16 && got == 4 && std::memcmp(head, "NES\x1A", 4) == 0) {
    offset = 16;
  } else if (d.size % 1024 == 512) {
    offset = 512;
  }
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) {
    std::fclose(f);
    return d;
  }
  gba::Sha1Stream sha1;
  gba::Sha256Stream sha256;
  uint32_t crc = 0;
  // 64 KiB is kept off the stack, and each thread has its own block, so hashing on two threads
  // does not mix their data.
  static thread_local uint8_t block[1 << 16];
  uint64_t total = 0;
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
    crc = gba::crc32_update(crc, block, n);
    sha256.update(block, n);
    if (want_sha1) sha1.update(block, n);
    total += n;
  }
  // The byte count has to match the size taken at the start, so a file that grew or shrank while
  // being read is rejected. d.size stays set even then, which lets the size label show while no
  // digest is accepted.
  const bool ok = !std::ferror(f) && total == d.size - offset;
  std::fclose(f);
  if (!ok) return d;
  d.read = true;
  d.crc32 = crc;
  sha256.finish(d.sha256);
  if (want_sha1) d.sha1 = sha1.finish().hex();
  return d;
}

// `hex` must hold 40 lower-case digits, as only the host's side is lowered here. Host entries that
// are null or not 40 characters long are skipped rather than ending the search.
bool sha1_accepted(const LauncherModel* m, const std::string& hex) {
  for (int64_t i = 0; i < m->sha1_count; ++i) {
    const char* want = m->expected_sha1[i];
    if (want == nullptr || std::strlen(want) != 40) continue;
    bool equal = true;
    for (size_t k = 0; k < 40 && equal; ++k) equal = lower(want[k]) == hex[k];
    if (equal) return true;
  }
  return false;
}

// Whether `hex` is the edition's own image: the host's last digest when it
// offers an edition switch and lists the base image's digest before it.
bool is_edition_digest(const LauncherModel* m, const std::string& hex) {
  if (m->edition_label == nullptr || m->edition_label[0] == '\0' || m->sha1_count < 2) return false;
  const char* want = m->expected_sha1[m->sha1_count - 1];
  if (want == nullptr || std::strlen(want) != 40) return false;
  for (size_t k = 0; k < 40; ++k)
    if (lower(want[k]) != hex[k]) return false;
  return true;
}

// Expects the caller to have cleared the size label and the ok flags, since on a failed read it
// returns without touching the flags.
void check_digests(LauncherModel* m) {
  const FileDigests d = digest_file(m->rom_path, m->sha1_count > 0);
  if (d.size > 0) {
    // The size includes any header. A shift by 17 divides by 131072, the bytes in one Mbit:
    // 4194304 bytes give "4.00 MB (32 Mbit)".
    std::snprintf(m->rom_size_label, sizeof m->rom_size_label, "%.2f MB (%lld Mbit)",
                  static_cast<double>(d.size) / 1048576.0,
                  static_cast<long long>((d.size >> 17) & 0xFFF));
  }
  // Disc images get only their size label from here; can_launch judges them by disc_identity
  // instead of digests.
  if (!d.read || m->profile->disc_media) return;
  m->crc32_ok = m->crc32_given && d.crc32 == m->expected_crc32;
  for (int64_t i = 0; i < m->sha256_count && !m->sha256_ok; ++i)
    m->sha256_ok = std::memcmp(m->expected_sha256[i], d.sha256, 32) == 0;
  if (m->sha1_count > 0) {
    launcher_copy_text(m->rom_sha1, sizeof m->rom_sha1, d.sha1.c_str());
    m->sha1_ok = sha1_accepted(m, d.sha1);
    m->rom_is_edition = is_edition_digest(m, d.sha1) ? 1 : 0;
  }
}

// Step 6 of selecting a file: which disc slot it belongs to.
void place_in_disc_slot(LauncherModel* m) {
  // The selection is brought into range first because it indexes disc_user_path below when no slot
  // matches.
  if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
  if (m->rom_selected) {
    int found = -1;
    const std::string stem = stem_lowered(m->rom_path);
    for (int i = 0; i < m->disc_count && found < 0; ++i) {
      const char* slot = launcher_model_disc_path(m, i);
      // The first slot with the same path or the same stem wins. With "discs/game (disc 2).chd" in
      // slot 1, choosing "/a/Game (Disc 2).cue" selects slot 1. A file that matches nothing
      // becomes the user path of the slot already selected.
      if (std::strcmp(slot, m->rom_path) == 0 || stem_lowered(slot) == stem) found = i;
    }
    if (found >= 0) {
      m->disc_selected = found;
    } else {
      launcher_copy_text(m->disc_user_path[m->disc_selected], 512, m->rom_path);
    }
  }
  m->settings.disc_number = launcher_model_disc_number(m, m->disc_selected);
}

// Asks the host first, then the console profile, and falls back to a placeholder for a chosen
// file. With no file chosen and no answer from the profile, the identity stays zeroed, and its
// state 0 blocks Play.
void read_disc_identity(LauncherModel* m) {
  std::memset(&m->disc_identity, 0, sizeof m->disc_identity);
  TarselLauncherCDiscIdentity id{};
  if (m->rom_selected && m->disc_identify != nullptr && m->disc_identify(m->rom_path, &id) != 0) {
    m->disc_identity = id;
    // The host filled these texts, so both are forced to end inside their buffers.
    m->disc_identity.identity[15] = '\0';
    m->disc_identity.region[7] = '\0';
    return;
  }
  if (m->profile->disc_identity != nullptr && m->profile->disc_identity(m, &id)) {
    m->disc_identity = id;
    return;
  }
  if (!m->rom_selected) return;
  launcher_copy_text(m->disc_identity.identity, sizeof m->disc_identity.identity, kPlaceholderDiscId);
  launcher_copy_text(m->disc_identity.region, sizeof m->disc_identity.region,
                     (m->region_label != nullptr && m->region_label[0] != '\0') ? m->region_label : "NTSC-U");
  m->disc_identity.valid = 1;
  // State 1 is neither 0 nor 3, the two states can_launch refuses, so a disc nobody could identify
  // may still start.
  m->disc_identity.state = 1;
}

bool is_sbi(const char* path) { return std::strlen(path) > 3 && ends_with_ci(path, ".sbi"); }

}  // namespace

// Returns nonzero when the MSU-1 patch should be offered for the new file. Each call drops what
// was known about the previous file before looking at the new one; an empty or null path clears
// the choice.
extern "C" int launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (m == nullptr) return 0;
  if (path == nullptr) path = "";
  // An SBI file is not a game by itself: it is imported against the disc already chosen, and the
  // path the importer writes to `out` is then selected in its place. On failure the current choice
  // stays and job_error may hold the reason.
  if (is_sbi(path)) {
    m->job_error[0] = '\0';
    if (m->rom_selected && m->sbi_import != nullptr) {
      char out[512] = {0};
      if (m->sbi_import(m->rom_path, path, out, sizeof out, m->job_error, sizeof m->job_error) != 0)
        return launcher_model_set_rom(m, out);
      return 0;
    }
    launcher_copy_text(m->job_error, sizeof m->job_error,
                       "Select a supported disc first, then select its matching SBI file.");
    return 0;
  }
  m->job_error[0] = '\0';
  m->rom_selected = path[0] != '\0';
  launcher_copy_text(m->rom_path, sizeof m->rom_path, path);
  m->rom_sha1[0] = '\0';
  // A patched copy belongs to the file it was made from. If this path survived,
  // launcher_model_effective_rom_path would keep returning the old game's copy.
  m->rom_patch_prepared_path[0] = '\0';
  m->rom_patch_prepared_sha1[0] = '\0';
  launcher_copy_text(m->rom_display_name, sizeof m->rom_display_name,
                     m->rom_selected ? file_name_part(m->rom_path) : "(none)");
  m->rom_size_label[0] = '\0';
  m->crc32_ok = m->sha256_ok = m->sha1_ok = m->rom_is_edition = 0;
  if (m->rom_selected) check_digests(m);
  // "--" means that no size could be read, and can_launch compares against this very text, so both
  // places must change together.
  if (m->rom_size_label[0] == '\0') launcher_copy_text(m->rom_size_label, sizeof m->rom_size_label, "--");
  // Has to run after rom_path and rom_selected are set, since the slot search reads both.
  if (m->disc_count > 0) place_in_disc_slot(m);
  if (m->profile->disc_media) read_disc_identity(m);
  m->msu1_patch_offer = (m->msu1_offered && m->msu1_patch_path != nullptr &&
                         m->msu1_patch_path[0] != '\0' && m->rom_selected && m->crc32_ok)
                            ? !m->msu1_patch_declined
                            : 0;
  // When the BIOS check depends on the game, its status is refreshed for the file just chosen, and
  // the return value is then 0 whatever the patch offer says.
  if (m->bios_required && m->bios_verify_for_game != nullptr) {
    launcher_model_refresh_bios_status(m);
    return 0;
  }
  return m->msu1_patch_offer;
}

// Hashes the chosen file again and returns 1 only if nothing changed and Play was, and still is,
// allowed. Disc consoles, and a model with no file chosen, return 1 without reading anything.
extern "C" int launcher_model_recheck_files(LauncherModel* m) {
  if (m == nullptr) return 0;
  if (m->profile->disc_media || !m->rom_selected) return 1;
  // The old verdict and the copies below must be taken before the flags and label are cleared, or
  // the comparison would be against the fresh values.
  const int could = launcher_model_can_launch(m);
  const std::string sha1 = m->rom_sha1, size = m->rom_size_label;
  const uint8_t crc32_ok = m->crc32_ok, sha1_ok = m->sha1_ok, sha256_ok = m->sha256_ok;
  const uint8_t bios_ok = m->bios_ok;
  // The file's digests afresh; its choice, patch and disc slot stay.
  m->rom_size_label[0] = '\0';
  m->crc32_ok = m->sha256_ok = m->sha1_ok = m->rom_is_edition = 0;
  check_digests(m);
  if (m->rom_size_label[0] == '\0') launcher_copy_text(m->rom_size_label, sizeof m->rom_size_label, "--");
  launcher_model_refresh_bios_status(m);
  const bool same = sha1 == m->rom_sha1 && size == m->rom_size_label && crc32_ok == m->crc32_ok &&
                    sha1_ok == m->sha1_ok && sha256_ok == m->sha256_ok && bios_ok == m->bios_ok;
  return same && could && launcher_model_can_launch(m) ? 1 : 0;
}

extern "C" const char* launcher_model_rom_path(const LauncherModel* m) {
  return m != nullptr ? m->rom_path : "";
}

extern "C" const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (m == nullptr) return "";
  return m->rom_patch_prepared_path[0] != '\0' ? m->rom_patch_prepared_path : m->rom_path;
}

// Stricter than can_launch about missing digests: a host that lists none gets 0 here, though such
// a file may still start. Every kind of digest the host gives must match.
extern "C" int launcher_model_rom_verified(const LauncherModel* m) {
  if (m == nullptr || !m->rom_selected) return 0;
  if (!m->crc32_given && m->sha256_count == 0 && m->sha1_count == 0) return 0;
  if (m->crc32_given && !m->crc32_ok) return 0;
  if (m->sha256_count > 0 && !m->sha256_ok) return 0;
  if (m->sha1_count > 0 && !m->sha1_ok) return 0;
  return 1;
}

extern "C" int launcher_model_can_launch(const LauncherModel* m) {
  if (m == nullptr || !m->rom_selected) return 0;
  if (std::strcmp(m->rom_size_label, "--") == 0) return 0;
  // A patch that is switched on but has no file chosen blocks Play, rather than starting the game
  // unpatched.
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && m->settings.rom_patch_path[0] == '\0')
    return 0;
  if (m->profile->disc_media) {
    if (m->disc_identity.state == 0 || m->disc_identity.state == 3) return 0;
  } else {
    if (m->crc32_given && !m->crc32_ok) return 0;
    if (m->sha256_count > 0 && !m->sha256_ok) return 0;
    if (m->sha1_count > 0 && !m->sha1_ok) return 0;
  }
  if (m->bios_required && !m->bios_ok) return 0;
  // The edition's digest can also be in the accepted list, making sha1_ok true, so this case needs
  // its own refusal.
  if (m->rom_is_edition) return 0;
  return m->prepare_busy ? 0 : 1;
}

extern "C" int launcher_model_disc_count(const LauncherModel* m) {
  return m != nullptr ? m->disc_count : 0;
}

extern "C" int launcher_model_disc_selected(const LauncherModel* m) {
  if (m == nullptr || m->disc_count <= 0) return -1;
  // Clamps a stale selection without storing it: with three discs, 5 reads as 2 and -1 reads as 0.
  // Only a model with no discs gives -1.
  return m->disc_selected < 0 ? 0 : (m->disc_selected >= m->disc_count ? m->disc_count - 1 : m->disc_selected);
}

extern "C" int launcher_model_disc_number(const LauncherModel* m, int i) {
  if (m == nullptr || i < 0 || i >= m->disc_count) return 0;
  // A host number below 1 counts as not given, so slot 0 becomes disc 1.
  return m->discs[i].number >= 1 ? m->discs[i].number : i + 1;
}

extern "C" const char* launcher_model_disc_label(LauncherModel* m, int i) {
  if (m == nullptr || i < 0 || i >= m->disc_count) return "";
  if (m->discs[i].label != nullptr && m->discs[i].label[0] != '\0') return m->discs[i].label;
  // The fallback text is kept in the model, one buffer per slot, so the returned pointer outlives
  // this call.
  std::snprintf(m->disc_label[i], sizeof m->disc_label[i], "Disc %d", launcher_model_disc_number(m, i));
  return m->disc_label[i];
}

extern "C" const char* launcher_model_disc_path(const LauncherModel* m, int i) {
  if (m == nullptr || i < 0 || i >= m->disc_count) return "";
  // A path chosen by the user wins over the host's default. The result is never null, which lets
  // callers compare it or build a string from it directly.
  if (m->disc_user_path[i][0] != '\0') return m->disc_user_path[i];
  return m->discs[i].default_path != nullptr ? m->discs[i].default_path : "";
}

extern "C" const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
  if (m == nullptr || i < 0 || i >= m->disc_count || m->discs[i].default_path == nullptr) return "";
  return file_name_part(m->discs[i].default_path);
}

extern "C" int launcher_model_disc_ready(const LauncherModel* m, int i) {
  return lm_file_opens(launcher_model_disc_path(m, i)) ? 1 : 0;
}

extern "C" int launcher_model_discs_ready_count(const LauncherModel* m) {
  int n = 0;
  for (int i = 0; m != nullptr && i < m->disc_count; ++i) n += launcher_model_disc_ready(m, i);
  return n;
}

extern "C" void launcher_model_select_disc(LauncherModel* m, int i) {
  if (m == nullptr || i < 0 || i >= m->disc_count) return;
  // Set before launcher_model_set_rom so that a path matching no slot is filed under this one. A
  // slot without a path clears the chosen file.
  m->disc_selected = i;
  launcher_model_set_rom(m, launcher_model_disc_path(m, i));
}

// Returns 1 once the slot holds the path and 0 when the index is bad or an SBI import did not
// succeed. An SBI is matched against this slot's own disc, not the chosen game file.
extern "C" int launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
  if (m == nullptr || i < 0 || i >= m->disc_count) return 0;
  if (path == nullptr) path = "";
  if (is_sbi(path)) {
    m->job_error[0] = '\0';
    const char* current = launcher_model_disc_path(m, i);
    if (current[0] == '\0' || m->sbi_import == nullptr) {
      launcher_copy_text(m->job_error, sizeof m->job_error,
                         "Select a supported disc first, then select its matching SBI file.");
      return 0;
    }
    char out[512] = {0};
    if (m->sbi_import(current, path, out, sizeof out, m->job_error, sizeof m->job_error) == 0) return 0;
    launcher_copy_text(m->disc_user_path[i], 512, out);
  } else {
    launcher_copy_text(m->disc_user_path[i], 512, path);
  }
  // Only the selected slot is hashed and identified at once; the others wait until they are
  // selected.
  if (i == m->disc_selected) launcher_model_set_rom(m, m->disc_user_path[i]);
  return 1;
}

namespace {

// `path` with every "<word>[ ]<from>" (not followed by a digit) turned into
// "<word>[ ]<to>", for the word with or without a space; empty when nothing
// matched.
std::string renumbered(const std::string& path, const char* word, bool spaced, int from, int to) {
  // The path is lowered while comparing, so `word` must be lower case. From 1 to 2, "Game (Disc
  // 1).cue" becomes "Game (Disc 2).cue", while "Disc 10" is left alone because a digit follows the
  // 1.
  const std::string needle = std::string(word) + (spaced ? " " : "") + std::to_string(from);
  std::string result;
  bool replaced = false;
  size_t i = 0;
  while (i < path.size()) {
    bool match = i + needle.size() <= path.size();
    for (size_t k = 0; match && k < needle.size(); ++k) match = lower(path[i + k]) == needle[k];
    const size_t after = i + needle.size();
    if (match && (after >= path.size() || path[after] < '0' || path[after] > '9')) {
      // Copies the word from the path itself, which keeps its casing; only the number is new.
      // Folder names are renumbered too, so "Disc 1/Game Disc 1.bin" turns into "Disc 2/Game Disc
      // 2.bin".
      result += path.substr(i, needle.size() - std::to_string(from).size());
      result += std::to_string(to);
      i = after;
      replaced = true;
      continue;
    }
    result += path[i++];
  }
  // 511 characters and the terminator fill a 512-byte disc_user_path entry; a longer result would
  // be cut short there, so it counts as no match.
  return replaced && result.size() <= 511 ? result : std::string();
}

}  // namespace

// Uses each disc that opens as a pattern for those that do not, and returns how many slots were
// filled. A slot filled early can itself serve as a pattern later in the loop.
extern "C" int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (m == nullptr) return 0;
  int filled = 0;
  for (int have = 0; have < m->disc_count; ++have) {
    if (!launcher_model_disc_ready(m, have)) continue;
    const std::string known = launcher_model_disc_path(m, have);
    for (int want = 0; want < m->disc_count; ++want) {
      const int from = launcher_model_disc_number(m, have), to = launcher_model_disc_number(m, want);
      if (want == have || from == to || launcher_model_disc_ready(m, want)) continue;
      bool done = false;
      // Tries "disc 2", "disc2", "cd 2" and "cd2" in that order, and the first candidate that
      // opens takes the slot.
      for (const char* word : {"disc", "cd"}) {
        for (const bool spaced : {true, false}) {
          if (done) break;
          const std::string candidate = renumbered(known, word, spaced, from, to);
          if (candidate.empty() || !lm_file_opens(candidate.c_str())) continue;
          launcher_model_set_disc_path(m, want, candidate.c_str());
          ++filled;
          done = true;
        }
      }
    }
  }
  return filled;
}

extern "C" bool lm_file_opens(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  FILE* f = gba::open_regular_file(path, nullptr);
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// A name with a separator, a drive prefix such as "C:", or no folder to go with it is used as it
// stands; otherwise it is joined to the folder. Returns false rather than cutting off a path that
// does not fit with its terminator.
extern "C" bool lm_cache_candidate_path(const char* folder, const char* name, char* out,
                                        size_t size) {
  if (name == nullptr || name[0] == '\0' || out == nullptr || size == 0) return false;
  const bool alone = std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr ||
                     (std::strlen(name) >= 3 && name[1] == ':') || folder == nullptr ||
                     folder[0] == '\0';
  const std::string path = alone ? std::string(name) : std::string(folder) + "/" + name;
  if (path.empty() || path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// `out`, and `missing` when given, must hold 1024 bytes. `missing` is filled only when a
// remembered path was read but no longer opens, so the caller can name the lost file.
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
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
  if (n == 0) return false;
  if (!lm_file_opens(line)) {
    if (missing != nullptr) launcher_copy_text(missing, 1024, line);
    return false;
  }
  launcher_copy_text(out, 1024, line);
  return true;
}

// Counterpart of lm_try_cached_rom_name: writes one line ended by a newline, which the reader
// strips. Null or empty text removes the file, so nothing is remembered.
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
  // The same limit as the reader's 1100-byte buffer, so a sidecar is not written under a path too
  // long to be read back.
  if (path.size() >= 1100) return;
  if (text == nullptr || text[0] == '\0') {
    std::remove(path.c_str());
    return;
  }
  velantric::debug::write_file_replacing(path, std::string(text) + "\n", nullptr);
}
