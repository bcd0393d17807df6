/*
 * Decides whether the chosen BIOS is accepted, needs a build first or is refused, and keeps the
 * verdict flags shown beside it. A picked path goes through launcher_model_request_bios_path,
 * which runs the check before it touches the settings. An accepted path ends in commit_choice,
 * which drops the undo state, recomputes the verdict and saves the sidecars. During setup an image
 * that needs a build is stored provisionally, until lm_bios_commit_kept or
 * lm_bios_revert_uncommitted settles it. The Play and regeneration queries read the flags of the
 * last refresh, so a changed path needs a refresh before them.
 */
#include "core/model/launcher_bios.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "core/files/launcher_bios_check.h"
#include "core/files/launcher_file_checks.h"
#include "core/files/launcher_sidecars.h"
#include "core/model/launcher_game_file.h"

namespace {

bool equal_ci(const char* a, const char* b) { return qzv_streq_ci(a, b) != 0; }

void set_message(LauncherModel* m, const char* text) {
  launcher_copy_text(m->bios_message, sizeof m->bios_message, text);
}

// A chosen path in absolute form (as given when that fails), at most 511
// bytes; empty stays empty.
std::string absolute_candidate(const char* path) {
  if (path == nullptr || path[0] == '\0') return {};
  std::error_code ec;
  std::string abs = std::filesystem::absolute(path, ec).string();
  if (ec || abs.empty()) abs = path;
  if (abs.size() > 511) abs.resize(511);
  return abs;
}

const char* game_path_for_check(const LauncherModel* m) { return m->rom_selected ? m->rom_path : ""; }

LmBiosCheck bios_check_of(const LauncherModel* m) {
  return {m->bios_verify, m->bios_verify_for_game, m->bios_verify_context};
}

// The result is passed through: the request below takes -1 as accept without a verdict and 0 as a
// failed run, and reads v for other values.
int run_check(const LauncherModel* m, const char* path, TarselLauncherCBiosVerify* v) {
  return lm_run_bios_check(bios_check_of(m), path, game_path_for_check(m), v);
}

// bios_undo_kept alone says whether a previous path exists, because an empty bios_previous_path is
// a valid one to go back to.
void clear_undo(LauncherModel* m) {
  m->bios_undo_kept = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
}

// Callers write settings.bios_path first, since both the refresh and the sidecars read it.
void commit_choice(LauncherModel* m) {
  clear_undo(m);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

}  // namespace

extern "C" void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (m == nullptr) return;
  // Everything is reset first so that an early return leaves no old verdict. bios_rejected is not
  // filled in again below, so any refresh also wipes a refusal.
  m->bios_built_in = m->bios_rejected = m->bios_ok = m->bios_warning = m->bios_needs_build = 0;
  m->bios_message[0] = '\0';
  if (!m->bios_required) {
    m->bios_ok = 1;
    return;
  }
  const bool named = m->bios_name != nullptr && m->bios_name[0] != '\0';
  const LmBiosStatus status =
      lm_bios_status(bios_check_of(m), m->settings.bios_path, game_path_for_check(m), named);
  m->bios_built_in = status.built_in;
  m->bios_ok = status.ok;
  m->bios_warning = status.warning;
  m->bios_needs_build = status.needs_build;
  set_message(m, status.message);
}

extern "C" int launcher_model_bios_applies(const LauncherModel* m) {
  return m != nullptr && m->bios_required && !m->bios_built_in;
}

extern "C" int launcher_model_bios_missing(const LauncherModel* m) {
  return m != nullptr && m->bios_required && !m->bios_built_in && !m->bios_ok;
}

// Stores the path without asking the check first; the verdict comes only from the refresh in
// commit_choice. It also ends a provisional switch.
extern "C" void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (m == nullptr) return;
  const std::string abs = absolute_candidate(path);
  launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, abs.c_str());
  commit_choice(m);
}

extern "C" void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (m == nullptr) return;
  const std::string candidate = absolute_candidate(path);
  const char* current = m->settings.bios_path;
  if (candidate.empty() && current[0] == '\0') return;
  // Picking the current path again, in whatever letter case, returns before the check and leaves
  // the undo state alone.
  if (!candidate.empty() && current[0] != '\0' && equal_ci(candidate.c_str(), current)) return;

  TarselLauncherCBiosVerify v;
  const int ran = run_check(m, candidate.c_str(), &v);
  if (ran == -1) {
    launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, candidate.c_str());
    commit_choice(m);
    return;
  }
  if (ran == 0) {
    // The verdict is rebuilt from zero, so nothing a failed check left in v counts. A real path is
    // then treated as needing a build, which leads to the provisional route below instead of a
    // refusal.
    std::memset(&v, 0, sizeof v);
    launcher_copy_text(v.message, sizeof v.message, "BIOS verification failed.");
    v.needs_build = candidate.empty() ? 0 : 1;
  }
  v.message[sizeof v.message - 1] = '\0';
  // Clearing the path succeeds whatever the verdict was.
  if (candidate.empty()) {
    m->settings.bios_path[0] = '\0';
    commit_choice(m);
    return;
  }
  if (v.verified && !v.needs_build) {
    const std::string again = absolute_candidate(candidate.c_str());
    launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, again.c_str());
    commit_choice(m);
    return;
  }
  // A refusal leaves the stored path and the undo state as they were. There is no refresh here,
  // since it would erase both the message and the flag.
  if (!v.needs_build) {
    set_message(m, v.message[0] != '\0' ? v.message : "That file is not a usable BIOS.");
    m->bios_rejected = 1;
    return;
  }
  launcher_copy_text(m->bios_pending_path, sizeof m->bios_pending_path, candidate.c_str());
  set_message(m, v.message[0] != '\0'
                     ? v.message
                     : "This retail BIOS is not compiled into the current build. Generate & rebuild "
                       "to add it (or Use OpenBIOS).");
  // Outside setup the settings stay unchanged; only the pending path and the confirmation flag are
  // set.
  if (!m->setup_open) {
    m->bios_confirm_pending = 1;
    return;
  }
  // Only the first previous path is kept: going from A to B to C, with B and C both needing a
  // build, still reverts to A.
  if (!m->bios_undo_kept)
    launcher_copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, candidate.c_str());
  m->bios_undo_kept = 1;
  // The refresh clears bios_message, so the check's text is saved here and put back if the refresh
  // gives none.
  char remembered[256];
  launcher_copy_text(remembered, sizeof remembered, m->bios_message);
  launcher_model_refresh_bios_status(m);
  if (m->bios_message[0] == '\0') set_message(m, remembered);
}

extern "C" int launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (m == nullptr || !m->bios_required || m->prepare_busy) return 0;
  if (!m->rom_selected || !lm_file_opens(m->rom_path)) return 0;
  if (qzv_streq_ci(m->profile->id, "psx") &&
      (m->disc_identity.state == 0 || m->disc_identity.state == 3))
    return 0;
  if (m->settings.bios_path[0] == '\0') return 0;
  // With a bios_name only a needed build blocks Play. For bios_ok 0 and bios_needs_build 0 this
  // returns 0, while the line below would return 1.
  if (m->bios_name != nullptr && m->bios_name[0] != '\0') return m->bios_needs_build;
  return m->bios_needs_build || !m->bios_ok;
}

extern "C" void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m != nullptr) m->bios_play_prompt = 1;
}

// OpenBIOS is chosen by having no path, so an empty request does the switch.
extern "C" void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (m == nullptr) return;
  m->bios_play_prompt = 0;
  launcher_model_request_bios_path(m, "");
}

extern "C" void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m != nullptr) m->bios_play_prompt = 0;
}

extern "C" int launcher_model_bios_prepare_available(const LauncherModel* m) {
  return m != nullptr && m->builds_offered && m->bios_prepare != nullptr;
}

namespace {
const char* text_or(const char* text, const char* fallback) {
  return (text != nullptr && text[0] != '\0') ? text : fallback;
}
}  // namespace

extern "C" const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
  return text_or(m != nullptr ? m->bios_prepare_title : nullptr, "Prepare this BIOS");
}

extern "C" const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  return text_or(m != nullptr ? m->bios_prepare_note : nullptr,
                 "This BIOS is not part of the build yet. Preparing it compiles a backend from your "
                 "own image on this machine, once; no disc or rebuild is needed. Or switch back to "
                 "OpenBIOS to play now.");
}

extern "C" const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  return text_or(m != nullptr ? m->bios_prepare_button : nullptr, "Prepare BIOS");
}

extern "C" int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return m != nullptr && m->builds_offered && m->bios_required && m->settings.bios_path[0] != '\0' &&
         m->bios_needs_build;
}

// Null means either that nothing blocks or that no regeneration is needed, so callers must test
// launcher_model_setup_needs_bios_regen as well, as launcher_model_can_start_bios_regen does.
extern "C" const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->prepare_busy) return "Wait for the current job to finish";
  // With a BIOS prepare callback the disc conditions below do not apply, because that route needs
  // no disc.
  if (m->bios_prepare != nullptr) return nullptr;
  if (m->disc_prepare == nullptr && m->disc_prepare_simple == nullptr)
    return "Generate is unavailable (project/SDK not found)";
  if (!m->rom_selected || !lm_file_opens(m->rom_path)) return "Select a disc image first";
  if (m->disc_count >= 2 && launcher_model_discs_ready_count(m) < m->disc_count)
    return "Locate every disc of the set first";
  if (qzv_streq_ci(m->profile->id, "psx") &&
      (m->disc_identity.state == 0 || m->disc_identity.state == 3))
    return "Disc image not accepted";
  return nullptr;
}

extern "C" int launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return launcher_model_setup_needs_bios_regen(m) && launcher_model_setup_bios_regen_blocker(m) == nullptr;
}

extern "C" void lm_bios_revert_uncommitted(LauncherModel* m) {
  if (m == nullptr || !m->bios_undo_kept) return;
  launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
  commit_choice(m);
}

// No refresh is needed: the path stays the one whose verdict was computed when it was kept.
extern "C" void lm_bios_commit_kept(LauncherModel* m) {
  if (m == nullptr || !m->bios_undo_kept) return;
  clear_undo(m);
  lm_persist_setup_sidecars(m);
}

extern "C" void lm_persist_setup_sidecars(LauncherModel* m) {
  if (m == nullptr) return;
  const std::string game = lm_absolute_if_found(m->rom_selected ? m->rom_path : "");
  const std::string bios = lm_absolute_if_found(
      (m->bios_required && m->settings.bios_path[0] != '\0') ? m->settings.bios_path : "");
  std::string discs = game;
  const char* slot_paths[8] = {};
  const int slots = m->disc_count < 8 ? m->disc_count : 8;
  if (m->disc_count >= 2) {
    std::string list;
    bool any_exists = false;
    for (int i = 0; i < m->disc_count; ++i) {
      const char* p = launcher_model_disc_path(m, i);
      if (i < 8) slot_paths[i] = p;
      if (i > 0) list += "\n";
      list += p;
      any_exists |= lm_file_opens(p);
    }
    // The newline-joined list replaces the single game path only if it fits in 4159 bytes and at
    // least one disc opens.
    if (list.size() <= 4159 && any_exists) discs = list;
  }
  // sidecars_by_host stops only the file writing; the host callbacks below still run.
  if (!m->sidecars_by_host)
    lm_write_setup_sidecars(m->rebuilt_program_path, game.c_str(), discs.c_str(), bios.c_str());
  // A set of two or more discs without a disc callback falls back to the single-game callback.
  if (m->disc_count >= 2 && m->sidecar_persist_discs != nullptr) {
    for (int i = 0; i < slots; ++i)
      if (slot_paths[i] == nullptr) slot_paths[i] = "";
    m->sidecar_persist_discs(m->sidecar_context, slot_paths, slots, bios.c_str());
  } else if (m->sidecar_persist != nullptr) {
    m->sidecar_persist(m->sidecar_context, game.c_str(), bios.c_str());
  }
}
