// Choosing the game file: its name and size, its digests (read by the file
// checks) against the ones the host accepts, whether Play may start, and the
// disc slots of disc consoles.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/files/launcher_file_checks.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_game_file.h"

namespace {

// Stands in as the identity when a disc is selected but neither the host's callback nor the
// profile can identify it.
constexpr const char* kPlaceholderDiscId = "SLUS-00000";

// One match anywhere in the list is enough. An empty list accepts nothing, so check_digests tests
// sha1_count before calling.
bool sha1_accepted(const LauncherModel* m, const std::string& hex) {
  for (int64_t i = 0; i < m->sha1_count; ++i)
    if (lm_sha1_equal(m->expected_sha1[i], hex)) return true;
  return false;
}

// Whether `hex` is the edition's own image: the host's last digest when it
// offers an edition switch and lists the base image's digest before it.
bool is_edition_digest(const LauncherModel* m, const std::string& hex) {
  // A lone digest belongs to the base image, so at least two are needed. With two listed, index 0
  // is the base and index 1 the edition.
  if (m->edition_label == nullptr || m->edition_label[0] == '\0' || m->sha1_count < 2) return false;
  return lm_sha1_equal(m->expected_sha1[m->sha1_count - 1], hex);
}

// Only fills the size label and raises verdict flags, never lowers them. Callers must empty the
// label and zero the four flags first, or a former file's verdict would survive an early return.
void check_digests(LauncherModel* m) {
  // The second argument is true only when the host lists SHA-1 digests, the one case in which
  // d.sha1 is read below.
  const LmGameFileDigests d = lm_digest_game_file(m->rom_path, m->sha1_count > 0);
  if (d.size > 0) {
    // Shifting by 17 divides by 131072 bytes, which is one Mbit. A file of 4194304 bytes reads
    // "4.00 MB (32 Mbit)".
    std::snprintf(m->rom_size_label, sizeof m->rom_size_label, "%.2f MB (%lld Mbit)",
                  static_cast<double>(d.size) / 1048576.0,
                  static_cast<long long>((d.size >> 17) & 0xFFF));
  }
  // Disc media gets a size label but no digest verdicts; launcher_model_can_launch judges discs by
  // disc_identity instead.
  if (!d.read || m->profile->disc_media) return;
  m->crc32_ok = m->crc32_given && d.crc32 == m->expected_crc32;
  // The loop ends at the first match because sha256_ok is part of its condition, so the flag has
  // to be 0 on entry.
  for (int64_t i = 0; i < m->sha256_count && !m->sha256_ok; ++i)
    m->sha256_ok = std::memcmp(m->expected_sha256[i], d.sha256, 32) == 0;
  if (m->sha1_count > 0) {
    launcher_copy_text(m->rom_sha1, sizeof m->rom_sha1, d.sha1.c_str());
    m->sha1_ok = sha1_accepted(m, d.sha1);
    // The edition's digest is in the accepted list too, so sha1_ok is also set for it. This
    // separate flag is what lets launcher_model_can_launch refuse that image.
    m->rom_is_edition = is_edition_digest(m, d.sha1) ? 1 : 0;
  }
}

// Step 6 of selecting a file: which disc slot it belongs to.
void place_in_disc_slot(LauncherModel* m) {
  // Index 0 is a valid fallback only because launcher_model_set_rom calls this with at least one
  // slot.
  if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
  if (m->rom_selected) {
    int found = -1;
    // A slot matches on the identical path or on an equal lowered stem, and the lowest matching
    // slot wins.
    const std::string stem = lm_file_stem_lowered(m->rom_path);
    for (int i = 0; i < m->disc_count && found < 0; ++i) {
      const char* slot = launcher_model_disc_path(m, i);
      if (std::strcmp(slot, m->rom_path) == 0 || lm_file_stem_lowered(slot) == stem) found = i;
    }
    if (found >= 0) {
      m->disc_selected = found;
    } else {
      // A file that matches no slot becomes the user path of the current one, which
      // launcher_model_disc_path then prefers to the host's default.
      launcher_copy_text(m->disc_user_path[m->disc_selected], 512, m->rom_path);
    }
  }
  // Written even when no file is selected, so the settings follow the slot. It holds the disc's
  // number, not its index.
  m->settings.disc_number = launcher_model_disc_number(m, m->disc_selected);
}

// Tries the host's callback, then the profile, then a placeholder, and stops at the first that
// answers. Zeroing first matters because state 0 makes launcher_model_can_launch refuse.
void read_disc_identity(LauncherModel* m) {
  std::memset(&m->disc_identity, 0, sizeof m->disc_identity);
  TarselLauncherCDiscIdentity id{};
  if (m->rom_selected && m->disc_identify != nullptr && m->disc_identify(m->rom_path, &id) != 0) {
    m->disc_identity = id;
    // The callback fills these fixed-size texts, so their ends are forced here before anything
    // reads them as C strings.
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
  // State 1 is neither of the values launcher_model_can_launch refuses (0 and 3), so a selected
  // disc that could not be identified does not block Play.
  m->disc_identity.valid = 1;
  m->disc_identity.state = 1;
}

}  // namespace

extern "C" int launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (m == nullptr) return 0;
  if (path == nullptr) path = "";
  if (lm_is_sbi_path(path)) {
    m->job_error[0] = '\0';
    if (m->rom_selected && m->sbi_import != nullptr) {
      char out[512] = {0};
      // Nonzero means success, and the path left in out then goes through the whole selection. On
      // failure the current selection stays and job_error keeps what the callback wrote.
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
  // Has to precede the checks below, which read m->rom_path rather than the argument.
  launcher_copy_text(m->rom_path, sizeof m->rom_path, path);
  m->rom_sha1[0] = '\0';
  // launcher_model_effective_rom_path prefers the prepared file, so keeping it would start the
  // patched copy of the previous choice.
  m->rom_patch_prepared_path[0] = '\0';
  m->rom_patch_prepared_sha1[0] = '\0';
  launcher_copy_text(m->rom_display_name, sizeof m->rom_display_name,
                     m->rom_selected ? lm_file_name_part(m->rom_path) : "(none)");
  m->rom_size_label[0] = '\0';
  m->crc32_ok = m->sha256_ok = m->sha1_ok = m->rom_is_edition = 0;
  if (m->rom_selected) check_digests(m);
  // "--" is more than display text: launcher_model_can_launch takes it as the sign that no size
  // could be read and refuses to start.
  if (m->rom_size_label[0] == '\0') launcher_copy_text(m->rom_size_label, sizeof m->rom_size_label, "--");
  if (m->disc_count > 0) place_in_disc_slot(m);
  if (m->profile->disc_media) read_disc_identity(m);
  // The offer needs a matching CRC-32 of the chosen file, so it must be worked out after
  // check_digests. A patch already declined gives 0.
  m->msu1_patch_offer = (m->msu1_offered && m->msu1_patch_path != nullptr &&
                         m->msu1_patch_path[0] != '\0' && m->rom_selected && m->crc32_ok)
                            ? !m->msu1_patch_declined
                            : 0;
  // The BIOS verdict can depend on the game, so a new file needs a new verdict. The result is then
  // 0, while the offer stays readable in msu1_patch_offer.
  if (m->bios_required && m->bios_verify_for_game != nullptr) {
    launcher_model_refresh_bios_status(m);
    return 0;
  }
  return m->msu1_patch_offer;
}

extern "C" int launcher_model_recheck_files(LauncherModel* m) {
  if (m == nullptr) return 0;
  if (m->profile->disc_media || !m->rom_selected) return 1;
  // Taken before the reset below, because launcher_model_can_launch reads the very flags and label
  // that are about to be cleared.
  const int could = launcher_model_can_launch(m);
  // These are real copies, since check_digests overwrites both buffers in the model.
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
  // A file that has only now become acceptable still gives 0, because could was false when the
  // check began.
  return same && could && launcher_model_can_launch(m) ? 1 : 0;
}

extern "C" const char* launcher_model_rom_path(const LauncherModel* m) {
  return m != nullptr ? m->rom_path : "";
}

extern "C" const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (m == nullptr) return "";
  return m->rom_patch_prepared_path[0] != '\0' ? m->rom_patch_prepared_path : m->rom_path;
}

extern "C" int launcher_model_rom_verified(const LauncherModel* m) {
  if (m == nullptr || !m->rom_selected) return 0;
  // Without any digest from the host nothing can be verified, although launcher_model_can_launch
  // may still allow such a file.
  if (!m->crc32_given && m->sha256_count == 0 && m->sha1_count == 0) return 0;
  if (m->crc32_given && !m->crc32_ok) return 0;
  if (m->sha256_count > 0 && !m->sha256_ok) return 0;
  if (m->sha1_count > 0 && !m->sha1_ok) return 0;
  return 1;
}

extern "C" int launcher_model_can_launch(const LauncherModel* m) {
  if (m == nullptr || !m->rom_selected) return 0;
  if (std::strcmp(m->rom_size_label, "--") == 0) return 0;
  // A patch that is switched on but has no path blocks Play, rather than starting the unpatched
  // game unnoticed.
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && m->settings.rom_patch_path[0] == '\0')
    return 0;
  if (m->profile->disc_media) {
    if (m->disc_identity.state == 0 || m->disc_identity.state == 3) return 0;
  } else {
    // Each kind of digest counts only if the host gave it, and every given kind must match. Within
    // SHA-256 or SHA-1 one listed digest is enough.
    if (m->crc32_given && !m->crc32_ok) return 0;
    if (m->sha256_count > 0 && !m->sha256_ok) return 0;
    if (m->sha1_count > 0 && !m->sha1_ok) return 0;
  }
  if (m->bios_required && !m->bios_ok) return 0;
  if (m->rom_is_edition) return 0;
  return m->prepare_busy ? 0 : 1;
}

extern "C" int launcher_model_disc_count(const LauncherModel* m) {
  return m != nullptr ? m->disc_count : 0;
}

extern "C" int launcher_model_disc_selected(const LauncherModel* m) {
  if (m == nullptr || m->disc_count <= 0) return -1;
  return m->disc_selected < 0 ? 0 : (m->disc_selected >= m->disc_count ? m->disc_count - 1 : m->disc_selected);
}

extern "C" int launcher_model_disc_number(const LauncherModel* m, int i) {
  if (m == nullptr || i < 0 || i >= m->disc_count) return 0;
  // Without a number from the host the position is used: index 1 with number 0 gives 2.
  return m->discs[i].number >= 1 ? m->discs[i].number : i + 1;
}

extern "C" const char* launcher_model_disc_label(LauncherModel* m, int i) {
  if (m == nullptr || i < 0 || i >= m->disc_count) return "";
  if (m->discs[i].label != nullptr && m->discs[i].label[0] != '\0') return m->discs[i].label;
  // Each slot has its own buffer in the model, so labels of several slots can be held at once.
  std::snprintf(m->disc_label[i], sizeof m->disc_label[i], "Disc %d", launcher_model_disc_number(m, i));
  return m->disc_label[i];
}

extern "C" const char* launcher_model_disc_path(const LauncherModel* m, int i) {
  if (m == nullptr || i < 0 || i >= m->disc_count) return "";
  if (m->disc_user_path[i][0] != '\0') return m->disc_user_path[i];
  return m->discs[i].default_path != nullptr ? m->discs[i].default_path : "";
}

extern "C" const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
  if (m == nullptr || i < 0 || i >= m->disc_count || m->discs[i].default_path == nullptr) return "";
  return lm_file_name_part(m->discs[i].default_path);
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
  // Set before the call so that an unmatched or empty path stays with slot i. If a lower slot
  // matches the same path or stem, place_in_disc_slot moves the selection there.
  m->disc_selected = i;
  launcher_model_set_rom(m, launcher_model_disc_path(m, i));
}

extern "C" int launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
  if (m == nullptr || i < 0 || i >= m->disc_count) return 0;
  if (path == nullptr) path = "";
  if (lm_is_sbi_path(path)) {
    m->job_error[0] = '\0';
    // The SBI file is paired with this slot's own disc, which need not be the selected one.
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
  // Other slots only store their path; the selected one must run the full check, or the verdicts
  // would describe the old file.
  if (i == m->disc_selected) launcher_model_set_rom(m, m->disc_user_path[i]);
  return 1;
}

// Uses every slot whose file opens as a source for those whose file does not. A slot filled early
// can itself become a source once the outer loop reaches it.
extern "C" int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (m == nullptr) return 0;
  int filled = 0;
  for (int have = 0; have < m->disc_count; ++have) {
    if (!launcher_model_disc_ready(m, have)) continue;
    const std::string known = launcher_model_disc_path(m, have);
    for (int want = 0; want < m->disc_count; ++want) {
      // These are disc numbers, not indexes: going from slot 0 to slot 1 usually means from 1 to
      // 2. Equal numbers are skipped, as there is no other disc to look for.
      const int from = launcher_model_disc_number(m, have), to = launcher_model_disc_number(m, want);
      if (want == have || from == to || launcher_model_disc_ready(m, want)) continue;
      const std::string sibling = lm_sibling_disc_file(known, from, to);
      if (sibling.empty()) continue;
      launcher_model_set_disc_path(m, want, sibling.c_str());
      ++filled;
    }
  }
  return filled;
}
