/*
 * Decides whether the selected BIOS can be used and carries out a change of BIOS, including one
 * that first needs a build. The host's check supplies the verdict, and
 * launcher_model_refresh_bios_status turns it into the flags and message that the play and setup
 * questions read. A usable choice is committed at once: undo data cleared, status refreshed,
 * sidecars written. One that needs a build is held as pending or tentative with the previous path
 * kept, and lm_bios_kick_generate starts the job for it. The tentative choice then ends in
 * lm_bios_commit_kept or lm_bios_revert_uncommitted.
 */
#include "core/launcher_bios.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/launcher_game_file.h"
#include "core/launcher_model_ops.h"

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

// rom_path counts only while rom_selected is set; otherwise the check is told that there is no
// game.
const char* game_path_for_check(const LauncherModel* m) { return m->rom_selected ? m->rom_path : ""; }

// Runs the host's check on `path`: 1 when it ran, 0 when it failed to run,
// -1 when the host has no check.
int run_check(const LauncherModel* m, const char* path, TarselLauncherCBiosVerify* v) {
  // Cleared first, so a field that the host's check leaves alone reads as zero. The check that
  // also takes the game is preferred when the host offers both.
  std::memset(v, 0, sizeof *v);
  if (m->bios_verify_for_game != nullptr)
    return m->bios_verify_for_game(m->bios_verify_context, path, game_path_for_check(m), v) != 0 ? 1 : 0;
  if (m->bios_verify != nullptr) return m->bios_verify(path, v) != 0 ? 1 : 0;
  return -1;
}

// bios_undo_kept says whether bios_previous_path means anything. The path cannot tell by itself,
// because an empty one is a valid earlier choice: no BIOS file.
void clear_undo(LauncherModel* m) {
  m->bios_undo_kept = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
}

// Makes the path now in settings.bios_path final. The caller sets it first, and also copies out
// bios_previous_path if it needs it, because that is erased here.
void commit_choice(LauncherModel* m) {
  clear_undo(m);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// The folder part of `path` (before its last separator), or empty.
std::string folder_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* sep = (slash > back) ? slash : back;
  return sep == nullptr ? std::string() : std::string(path, static_cast<size_t>(sep - path));
}

// `path` as an absolute one when the file exists, so the sidecar means the
// same file whatever folder the program starts from; unchanged otherwise.
std::string absolute_if_found(const std::string& path) {
  if (path.empty() || path.find('\n') != std::string::npos) return path;
  char full[4096];
  // realpath also resolves symbolic links, so the stored path can differ from the one chosen.
  // Results over 1023 bytes are dropped in favour of the original text.
  if (realpath(path.c_str(), full) == nullptr || std::strlen(full) > 1023) return path;
  return full;
}

void write_sidecars_in(const char* folder, const char* game, const char* discs, const char* bios) {
  lm_write_sidecar_in_dir(folder, "rom.cfg", game);
  lm_write_sidecar_in_dir(folder, "disc.cfg", discs);
  lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
}

}  // namespace

// Works out all the status flags afresh from the current path and game, so call it after either
// changes. It also wipes bios_message and bios_rejected; a caller that wants to keep its message
// has to save it. The undo data is left alone.
extern "C" void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (m == nullptr) return;
  m->bios_built_in = m->bios_rejected = m->bios_ok = m->bios_warning = m->bios_needs_build = 0;
  m->bios_message[0] = '\0';
  if (!m->bios_required) {
    m->bios_ok = 1;
    return;
  }
  const char* path = m->settings.bios_path;
  TarselLauncherCBiosVerify v;
  const int ran = run_check(m, path, &v);
  // A check that fails to run leaves every flag at 0, so a required BIOS then counts as missing.
  if (ran == 0) {
    set_message(m, "BIOS verification failed.");
    return;
  }
  if (ran == 1) {
    m->bios_built_in = v.built_in != 0;
    m->bios_ok = v.verified != 0 || v.built_in != 0;
    m->bios_warning = v.warning != 0;
    v.message[sizeof v.message - 1] = '\0';
    // needs_build is taken over only when a file is selected; without one there is nothing to
    // compile.
    if (path[0] != '\0') {
      m->bios_needs_build = v.needs_build != 0;
      set_message(m, v.message);
    } else if (v.message[0] != '\0') {
      set_message(m, v.message);
    } else if (m->bios_ok && (m->bios_name == nullptr || m->bios_name[0] == '\0')) {
      set_message(m, "Using OpenBIOS.");
    }
    return;
  }
  // With no check from the host, no file means OpenBIOS, and a selected file only has to open.
  if (path[0] == '\0') {
    m->bios_ok = 1;
    set_message(m, "Using OpenBIOS.");
  } else if (lm_file_opens(path)) {
    m->bios_ok = 1;
  } else {
    set_message(m, "BIOS file not found.");
  }
}

extern "C" int launcher_model_bios_applies(const LauncherModel* m) {
  return m != nullptr && m->bios_required && !m->bios_built_in;
}

extern "C" int launcher_model_bios_missing(const LauncherModel* m) {
  return m != nullptr && m->bios_required && !m->bios_built_in && !m->bios_ok;
}

// Commits the path whatever the check says; the refresh merely records the verdict.
// launcher_model_request_bios_path is the one that can refuse a file or hold it for a build.
extern "C" void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (m == nullptr) return;
  const std::string abs = absolute_candidate(path);
  launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, abs.c_str());
  commit_choice(m);
}

// Handles a choice by the user, with four outcomes: committed, rejected with a message, held for
// confirmation, or, while the wizard is open, taken on trial. An empty path asks for no BIOS file
// and is committed whatever the check reports.
extern "C" void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (m == nullptr) return;
  const std::string candidate = absolute_candidate(path);
  const char* current = m->settings.bios_path;
  if (candidate.empty() && current[0] == '\0') return;
  // Choosing the current file again, in any letter case, must not disturb a trial already under
  // way or write the sidecars again.
  if (!candidate.empty() && current[0] != '\0' && equal_ci(candidate.c_str(), current)) return;

  TarselLauncherCBiosVerify v;
  const int ran = run_check(m, candidate.c_str(), &v);
  if (ran == -1) {
    launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, candidate.c_str());
    commit_choice(m);
    return;
  }
  if (ran == 0) {
    // A failed check may have filled part of the record, so it is cleared again. The file is then
    // treated as one that needs a build, not as a bad file.
    std::memset(&v, 0, sizeof v);
    launcher_copy_text(v.message, sizeof v.message, "BIOS verification failed.");
    v.needs_build = candidate.empty() ? 0 : 1;
  }
  v.message[sizeof v.message - 1] = '\0';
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
  // Neither verified nor buildable: the current choice stays as it is, and only the message and
  // bios_rejected change, until the next refresh clears them.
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
  // Outside the wizard the settings keep the old path until the user answers; only
  // bios_pending_path holds the new one.
  if (!m->setup_open) {
    m->bios_confirm_pending = 1;
    return;
  }
  // Only the first trial saves the old path. With A in use, trying B and then C keeps A, so a
  // revert goes back to A and not to B, which was never committed.
  if (!m->bios_undo_kept)
    launcher_copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, candidate.c_str());
  m->bios_undo_kept = 1;
  // The refresh clears bios_message, so the text is saved here and put back if the repeated check
  // has nothing to say.
  char remembered[256];
  launcher_copy_text(remembered, sizeof remembered, m->bios_message);
  launcher_model_refresh_bios_status(m);
  if (m->bios_message[0] == '\0') set_message(m, remembered);
}

extern "C" void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (m == nullptr || m->prepare_busy) return;
  m->bios_confirm_pending = 0;
  // settings.bios_path still holds the old choice here, so it must be saved before the pending
  // path replaces it. The undo flag has to be set before lm_bios_kick_generate, which may revert
  // at once when no job can start.
  launcher_copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
  m->bios_undo_kept = 1;
  launcher_model_refresh_bios_status(m);
  lm_bios_kick_generate(m);
}

extern "C" void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (m == nullptr) return;
  m->bios_confirm_pending = 0;
  m->bios_pending_path[0] = '\0';
  // The wizard was closed when the build was requested from it, so cancelling returns the user to
  // the step they were on.
  if (m->bios_regen_from_setup) {
    m->bios_regen_from_setup = 0;
    lm_setup_open_at(m, m->setup_step);
  }
  launcher_model_refresh_bios_status(m);
}

// Answers whether the BIOS is the reason play must wait. With no usable game, or a disc not yet
// accepted, the answer is 0, because the obstacle is then not the BIOS. No selected file never
// blocks either.
extern "C" int launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (m == nullptr || !m->bios_required || m->prepare_busy) return 0;
  if (!m->rom_selected || !lm_file_opens(m->rom_path)) return 0;
  if (qzv_streq_ci(m->profile->id, "psx") &&
      (m->disc_identity.state == 0 || m->disc_identity.state == 3))
    return 0;
  if (m->settings.bios_path[0] == '\0') return 0;
  // When the host names a BIOS, only a pending build blocks play; otherwise a file that failed the
  // check blocks it as well.
  if (m->bios_name != nullptr && m->bios_name[0] != '\0') return m->bios_needs_build;
  return m->bios_needs_build || !m->bios_ok;
}

extern "C" void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m != nullptr) m->bios_play_prompt = 1;
}

extern "C" void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (m == nullptr) return;
  m->bios_play_prompt = 0;
  // The empty path goes through the normal request, so it is committed and also drops any trial in
  // progress.
  launcher_model_request_bios_path(m, "");
}

extern "C" void launcher_model_bios_play_generate(LauncherModel* m) {
  // While a job runs this returns before the prompt is cleared, so the prompt stays up.
  if (m == nullptr || m->prepare_busy) return;
  m->bios_play_prompt = 0;
  lm_bios_kick_generate(m);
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

// Gives the first reason why a build cannot start, or null. Null also means that no build is
// needed, so launcher_model_can_start_bios_regen asks that question separately.
extern "C" const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->prepare_busy) return "Wait for the current job to finish";
  // Preparing the BIOS alone needs no disc, so the disc conditions below apply only when the build
  // runs through disc preparation.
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

extern "C" void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  // Must be set before the call below, which closes the wizard; afterwards setup_open no longer
  // tells where the request came from.
  if (m->setup_open) m->bios_regen_from_setup = 1;
  lm_bios_kick_generate(m);
}

// Starts the job that builds in the selected BIOS, trying a BIOS-only job first and then disc
// preparation, which needs the toolchain if the host has that step. When nothing can start, the
// trial choice is reverted or the wizard is opened where the user can go on. Does nothing while
// another job runs.
extern "C" void lm_bios_kick_generate(LauncherModel* m) {
  if (m == nullptr || m->prepare_busy) return;
  if (!m->builds_offered) {
    lm_bios_revert_uncommitted(m);
    m->bios_regen_from_setup = 0;
    return;
  }
  lm_setup_close(m);
  m->bios_confirm_pending = 0;
  m->bios_play_prompt = 0;
  if (m->bios_prepare != nullptr && m->settings.bios_path[0] != '\0') {
    lm_start_bios_prepare_job(m);
    return;
  }
  if (m->toolchain_step) {
    // Asks the host again, since toolchain_ok may be out of date. A positive answer sets the flag,
    // but a negative one does not clear it.
    if (m->toolchain_ready != nullptr && m->toolchain_ready() != 0) m->toolchain_ok = 1;
    if (!m->toolchain_ok) {
      // On the way back to the wizard the trial choice is kept, so the user can go on with it
      // after the toolchain step. Without the wizard nobody would finish it, so it is undone.
      if (m->bios_regen_from_setup || m->prepare_required) {
        lm_setup_open_at(m, 0);
      } else {
        lm_bios_revert_uncommitted(m);
      }
      m->bios_regen_from_setup = 0;
      return;
    }
  }
  if (m->rom_path[0] != '\0' && (m->disc_prepare != nullptr || m->disc_prepare_simple != nullptr)) {
    // The sidecars name the new BIOS from here on although the undo path is still kept. A later
    // revert writes them again with the old path, through commit_choice.
    lm_persist_setup_sidecars(m);
    lm_start_disc_prepare_job(m);
    return;
  }
  lm_bios_revert_uncommitted(m);
  lm_setup_open_at(m, 1);
  m->bios_regen_from_setup = 0;
}

// Does nothing without a kept undo path, so it can be called on any failure path.
extern "C" void lm_bios_revert_uncommitted(LauncherModel* m) {
  if (m == nullptr || !m->bios_undo_kept) return;
  launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
  commit_choice(m);
}

// Ends a trial successfully: the path is already in the settings, so it is enough to drop the undo
// data and write the sidecars. The status is not refreshed here.
extern "C" void lm_bios_commit_kept(LauncherModel* m) {
  if (m == nullptr || !m->bios_undo_kept) return;
  clear_undo(m);
  lm_persist_setup_sidecars(m);
}

// Records the game, disc and BIOS choice for the next start, in sidecar files and through the
// host's callback. Choices that are not set are written as empty text, which replaces an older
// entry.
extern "C" void lm_persist_setup_sidecars(LauncherModel* m) {
  if (m == nullptr) return;
  const std::string game = absolute_if_found(m->rom_selected ? m->rom_path : "");
  const std::string bios = absolute_if_found(
      (m->bios_required && m->settings.bios_path[0] != '\0') ? m->settings.bios_path : "");
  // A single disc is recorded as the game file itself. A set becomes one path per line in disc
  // order, and a slot without a path leaves an empty line, so that "a", "" and "c" keep positions
  // 1 to 3.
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
    // A list that is too long, or in which no file opens, is not used; the game path stands in for
    // it.
    if (list.size() <= 4159 && any_exists) discs = list;
  }
  // The flag stops only the files written here. The callbacks below run in either case.
  if (!m->sidecars_by_host) {
    const char* own = launcher_program_dir();
    if (own[0] != '\0') write_sidecars_in(own, game.c_str(), discs.c_str(), bios.c_str());
    // The rebuilt program lies in a folder of its own and gets the same three files there.
    if (m->rebuilt_program_path[0] != '\0') {
      const std::string rebuilt = folder_of(m->rebuilt_program_path);
      if (!rebuilt.empty() && rebuilt.size() <= 1023)
        write_sidecars_in(rebuilt.c_str(), game.c_str(), discs.c_str(), bios.c_str());
    }
  }
  // Exactly one callback runs at most. The disc version is for sets and passes no more than 8
  // slots; a set falls back to the single-game callback when the host has no disc version.
  if (m->disc_count >= 2 && m->sidecar_persist_discs != nullptr) {
    for (int i = 0; i < slots; ++i)
      if (slot_paths[i] == nullptr) slot_paths[i] = "";
    m->sidecar_persist_discs(m->sidecar_context, slot_paths, slots, bios.c_str());
  } else if (m->sidecar_persist != nullptr) {
    m->sidecar_persist(m->sidecar_context, game.c_str(), bios.c_str());
  }
}
