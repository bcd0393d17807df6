// First-run setup and preparation jobs (see launcher_setup.h).
#include "core/flow/launcher_setup.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/files/launcher_file_checks.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_game_file.h"

namespace {

// Selects the callback the worker runs and the finish function that takes its result. Toolchain
// and BIOS jobs have callbacks with signatures of their own; the other four share
// TarselLauncherCJob and return a path.
enum JobKind : int32_t {
  kJobPrepareDisc = 0,
  kJobRebuild = 1,
  kJobToolchain = 2,
  kJobPgo = 3,
  kJobFmvTiming = 4,
  kJobBiosPrepare = 5,
};

// The one job record shared with the worker. The interface thread fills it
// before the worker starts and reads it after `done`; in between every
// access holds g_prep_lock. `owner` tells which model started the job; it
// is compared, never followed.
struct PrepJob {
  // 0 means no owner: the poll sets it once the result has been taken.
  uintptr_t owner;
  int32_t kind;
  int32_t mode;
  TarselLauncherCJob job;
  int (*bios_prepare)(const char*, char*, int, TarselLauncherCProgress, void*);
  int (*toolchain_ensure)(int, const char*, char*, int, TarselLauncherCProgress, void*);
  char input[512];
  char result[512];
  char error[256];
  char progress_text[256];
  char zip[512];
  // Negative while no fraction is known.
  float progress;
  int32_t ok;
  int32_t done;
  int32_t progress_updated;
};

// Covers the record only. The thread object below has no lock, so starting, joining and testing
// the worker belong on the interface thread.
std::mutex g_prep_lock;
PrepJob g_prep_job;
std::thread g_prep_worker;

uintptr_t owner_of(const LauncherModel* m) {
  return reinterpret_cast<uintptr_t>(m);
}

const char* text_or(const char* text, const char* fallback) {
  return text != nullptr && text[0] != '\0' ? text : fallback;
}

// The size comes from the array itself, so a bare pointer does not compile here and no caller can
// pass a wrong length.
template <size_t N>
void set_text(char (&out)[N], const char* text) {
  launcher_copy_text(out, N, text);
}

// Both are needed: the flag alone does not prove there is a path to hand to a job.
bool game_selected(const LauncherModel* m) {
  return m->rom_selected && m->rom_path[0] != '\0';
}

// ---- The worker -------------------------------------------------------------

void prep_thread_main(PrepJob* job) {
  char input[512], zip[512];
  int32_t kind, mode;
  TarselLauncherCJob callback;
  decltype(job->bios_prepare) bios_prepare;
  decltype(job->toolchain_ensure) toolchain_ensure;
  {
    // The inputs are copied out so that the host's callback runs without the lock. Holding it
    // would deadlock at the first progress report, because prep_progress_cb takes the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    std::memcpy(input, job->input, sizeof input);
    std::memcpy(zip, job->zip, sizeof zip);
    kind = job->kind;
    mode = job->mode;
    callback = job->job;
    bios_prepare = job->bios_prepare;
    toolchain_ensure = job->toolchain_ensure;
  }
  char result[512] = {0};
  char error[256] = {0};
  int ok = 0;
  switch (kind) {
    case kJobBiosPrepare:
      if (bios_prepare == nullptr) {
        set_text(error, "No BIOS prepare callback.");
      } else if (bios_prepare(input, error, sizeof error, prep_progress_cb, job) != 0) {
        ok = 1;
        // A BIOS job has no path to return; finish_bios looks at `ok` alone. The same holds for
        // the toolchain job below.
        set_text(result, "ok");
      }
      break;
    case kJobToolchain:
      if (toolchain_ensure == nullptr) {
        set_text(error, "No toolchain ensure callback.");
      } else if (toolchain_ensure(mode, zip[0] != '\0' ? zip : nullptr, error, sizeof error,
                                  prep_progress_cb, job) != 0) {
        ok = 1;
        set_text(result, "ok");
      }
      break;
    default:
      // The kinds that share one callback signature end up here and differ only in the message for
      // a missing callback.
      if (callback == nullptr) {
        set_text(error, kind == kJobRebuild     ? "No rebuild callback."
                        : kind == kJobPgo       ? "No PGO optimize callback."
                        : kind == kJobFmvTiming ? "No FMV timing optimize callback."
                                                : "No prepare callback.");
      } else {
        ok =
            callback(input, result, sizeof result, error, sizeof error, prep_progress_cb, job) != 0;
      }
      break;
  }
  // The host's callback wrote these buffers, so the terminators are forced before they are copied
  // on.
  result[sizeof result - 1] = '\0';
  error[sizeof error - 1] = '\0';
  // The result, the error and `done` are stored under one lock, so a poll that sees `done` also
  // sees the complete result.
  std::lock_guard<std::mutex> lock(g_prep_lock);
  std::memcpy(job->result, result, sizeof result);
  std::memcpy(job->error, error, sizeof error);
  job->ok = ok;
  job->done = 1;
}

// ---- Starting a job ---------------------------------------------------------

// The common start of every job: fills the record, sets the model's job
// state and starts the worker.
void start_job(LauncherModel* m, int32_t kind, const char* input, const char* title,
               const char* status, TarselLauncherCJob callback, int32_t mode = 0,
               const char* zip = nullptr) {
  // A second start while a job runs is dropped without a message, so callers must have handled
  // that case if the player should hear of it.
  if (m->prepare_busy) return;
  // Has to come before the record is cleared, because the old worker used that record, and before
  // the new thread is assigned, because assigning over a joinable std::thread terminates the
  // program.
  launcher_prep_join();  // the last job's worker has finished; its result was taken
  // No lock is needed from here to the thread's start: no worker exists, and creating the thread
  // makes these writes visible to it.
  std::memset(&g_prep_job, 0, sizeof g_prep_job);
  g_prep_job.owner = owner_of(m);
  g_prep_job.kind = kind;
  g_prep_job.mode = mode;
  g_prep_job.job = callback;
  g_prep_job.bios_prepare = m->bios_prepare;
  g_prep_job.toolchain_ensure = m->toolchain_ensure;
  set_text(g_prep_job.input, input);
  set_text(g_prep_job.zip, zip);
  // No fraction known yet. The poll ignores negative values, so the model's own -1 stays until the
  // job reports a real one.
  g_prep_job.progress = -1.0f;
  m->prepare_busy = 1;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->job_error[0] = '\0';
  // Null keeps the current title, which a build uses when it follows on from another job; an empty
  // string clears it.
  if (title != nullptr) set_text(m->job_title, title);
  set_text(m->job_status, status);
  // Creating a thread can fail when the system has none to spare. Clearing the busy flag again
  // matters: no worker will ever report `done`, so the model would otherwise refuse every later
  // job.
  try {
    g_prep_worker = std::thread(prep_thread_main, &g_prep_job);
  } catch (const std::system_error&) {
    m->prepare_busy = 0;
    set_text(m->job_error, "Failed to start prepare thread.");
    m->job_status[0] = '\0';
  }
}

void start_optimisation(LauncherModel* m, int32_t kind) {
  // Both optimisations work on the selected game file, and both end in finish_build like an
  // ordinary rebuild.
  const bool pgo = kind == kJobPgo;
  if (pgo) {
    start_job(
        m, kind, m->rom_path, "Optimize FMV Playback",
        text_or(m->pgo_status_text,
                "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"),
        m->pgo_optimize);
  } else {
    start_job(m, kind, m->rom_path, "Apply FMV Timing Opt",
              text_or(m->fmv_status_text, "Regenerating sources and rebuilding\xE2\x80\xA6"),
              m->fmv_timing);
  }
}

void confirm_optimisation(LauncherModel* m, uint8_t* open, TarselLauncherCJob callback,
                          int32_t kind, const char* missing) {
  // These cases leave the confirmation open. Past this point it closes whether or not a game is
  // selected, and a missing game shows up as an error text.
  if (m == nullptr || m->prepare_busy || callback == nullptr) return;
  *open = 0;
  if (game_selected(m)) {
    start_optimisation(m, kind);
  } else {
    set_text(m->job_error, missing);
  }
}

// ---- Taking a result --------------------------------------------------------

void after_failure_or_bios(LauncherModel* m) {
  // Returns the player to wizard step 1 when the job was started from the wizard or when
  // preparation is mandatory. finish_bios also comes here after success. The flag is read before
  // it is cleared, so one job reopens the wizard once at most.
  if (m->bios_regen_from_setup || m->prepare_required) lm_setup_open_at(m, 1);
  m->bios_regen_from_setup = 0;
}

void finish_toolchain(LauncherModel* m, bool ok, const char* error) {
  m->job_title[0] = '\0';
  // Success also drops any pending update and moves the wizard on to step 1. Failure leaves the
  // step and the flags alone, so the player can try again from the same place.
  if (ok) {
    m->toolchain_ok = 1;
    m->toolchain_update_available = 0;
    m->toolchain_keep_current = 0;
    m->setup_step = 1;
    m->job_error[0] = '\0';
    set_text(m->job_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
  } else {
    m->job_status[0] = '\0';
    set_text(m->job_error, text_or(error, "Toolchain install failed."));
  }
}

void finish_bios(LauncherModel* m, bool ok, const char* error) {
  m->job_title[0] = '\0';
  if (ok) {
    // Committed before the status is refreshed, so the status describes the BIOS that is now in
    // force.
    lm_bios_commit_kept(m);
    launcher_model_refresh_bios_status(m);
    m->job_error[0] = '\0';
    set_text(m->job_status, text_or(m->bios_ready_text, "BIOS ready."));
  } else {
    lm_bios_revert_uncommitted(m);
    m->job_status[0] = '\0';
    set_text(m->job_error, text_or(error, "BIOS prepare failed."));
  }
  after_failure_or_bios(m);
}

void finish_build(LauncherModel* m, int32_t kind, bool ok, const char* result, const char* error) {
  if (ok) {
    // The job's result is the path of the rebuilt program; launcher_life_cycle_run hands it out
    // when the run ends in a relaunch.
    set_text(m->rebuilt_program_path, result);
    lm_bios_commit_kept(m);
    m->bios_regen_from_setup = 0;
    lm_persist_setup_sidecars(m);
    m->setup_done = 1;
    m->job_error[0] = '\0';
    const bool restart = m->restart_after_build;
    const char* done = kind == kJobPgo         ? text_or(m->pgo_done_text, "FMV optimize complete.")
                       : kind == kJobFmvTiming ? text_or(m->fmv_done_text, "FMV timing applied.")
                                               : text_or(m->rebuild_done_text, "Build complete.");
    const char* restarting =
        kind == kJobPgo         ? "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6"
        : kind == kJobFmvTiming ? "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6"
                                : "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
    set_text(m->job_status, restart ? restarting : done);
    // 3 is the interface's value for a relaunch request. Without the restart option the launcher
    // stays open and shows the completion text.
    if (restart) m->action = 3;
    return;
  }
  lm_bios_revert_uncommitted(m);
  m->job_status[0] = '\0';
  set_text(m->job_error, text_or(error, kind == kJobPgo         ? "FMV optimize failed."
                                        : kind == kJobFmvTiming ? "FMV timing apply failed."
                                                                : "Rebuild failed."));
  after_failure_or_bios(m);
}

void finish_prepare(LauncherModel* m, bool ok, const char* result, const char* error) {
  if (!ok) {
    lm_bios_revert_uncommitted(m);
    m->job_status[0] = '\0';
    set_text(m->job_error, text_or(error, "Disc prepare failed."));
    after_failure_or_bios(m);
    return;
  }
  // The prepared file replaces the selected one first, because a rebuild started below takes its
  // input from the model's game path.
  launcher_model_set_rom(m, result);
  m->job_error[0] = '\0';
  // Chains straight into a build. The BIOS is not committed yet and bios_regen_from_setup stays
  // set, so that finish_build can still revert the choice and reopen the wizard if the build
  // fails.
  if (m->rebuild_after_prepare && m->rebuild != nullptr) {
    set_text(m->job_status, text_or(m->prepare_done_text,
                                    "Sources ready \xE2\x80\x94 starting build\xE2\x80\xA6"));
    launcher_model_begin_rebuild_locked(m);
    return;
  }
  lm_bios_commit_kept(m);
  m->bios_regen_from_setup = 0;
  m->setup_done = 1;
  set_text(m->job_status, text_or(m->prepare_done_text, "Disc ready."));
}

}  // namespace

void launcher_prep_join() {
  // Does nothing when no worker was started or it was already joined; otherwise blocks until the
  // worker ends, however long the host's callback takes.
  if (g_prep_worker.joinable()) g_prep_worker.join();
}

bool launcher_prep_worker_exists() {
  // Stays true after the worker has finished, until it is joined, so it does not tell whether a
  // job is still running.
  return g_prep_worker.joinable();
}

// ---- Setup state ------------------------------------------------------------

void lm_setup_decide(LauncherModel* m) {
  // These values describe a launcher with nothing to set up: wizard closed, toolchain fine. The
  // early returns below leave them standing, so hosts without builds or without a toolchain step
  // are not held up.
  m->setup_open = 0;
  m->setup_step = 1;
  m->toolchain_auto_download = 1;
  m->toolchain_ok = 1;
  m->job_progress = -1.0f;
  if (!m->builds_offered) return;
  // A remembered path is not enough; the file has to open now, or the wizard asks for it again.
  const bool game_usable = m->rom_selected && lm_file_opens(m->rom_path);
  // A required BIOS that merely needs building does not force the wizard open, since it can still
  // be generated later; one that is neither usable nor buildable does.
  const bool bios_blocks = m->bios_required && !m->bios_ok && !m->bios_needs_build;
  m->setup_open = m->setup_on_start || !game_usable || bios_blocks;
  if (!m->toolchain_step) return;
  // A host that has a toolchain step but no way to report readiness counts as not ready.
  m->toolchain_ok = m->toolchain_ready != nullptr && m->toolchain_ready() != 0;
  m->toolchain_update_available = 0;
  m->toolchain_installed[0] = '\0';
  m->toolchain_latest[0] = '\0';
  if (!m->toolchain_ok && m->setup_note != nullptr) {
    const char* note = m->setup_note();
    if (note != nullptr && note[0] != '\0') set_text(m->job_status, note);
  }
  // Versions are asked for only when a toolchain is in place. A nonzero answer means an update is
  // available.
  if (m->toolchain_ok && m->toolchain_versions != nullptr) {
    char installed[64] = {0}, latest[64] = {0};
    const int update = m->toolchain_versions(installed, sizeof installed, latest, sizeof latest);
    installed[63] = latest[63] = '\0';
    m->toolchain_update_available = update != 0;
    // The installed version is stored when it is known and also when an update exists, even if the
    // text is then empty.
    if (update != 0 || installed[0] != '\0') set_text(m->toolchain_installed, installed);
    if (latest[0] != '\0') set_text(m->toolchain_latest, latest);
  }
  const bool update_wanted = m->toolchain_update_available && !m->toolchain_keep_current;
  // Step 0 is the toolchain step. It comes first when the tools are missing or an update is
  // pending, but a toolchain problem alone does not open the wizard.
  if (m->setup_open && (!m->toolchain_ok || update_wanted)) m->setup_step = 0;
}

void lm_setup_open_at(LauncherModel* m, int step) {
  if (!m->builds_offered) return;  // nothing to set up without builds
  m->setup_open = 1;
  m->setup_step = step;
}

void lm_setup_close(LauncherModel* m) {
  m->setup_open = 0;
}

extern "C" {

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  // True when a disc job exists but is not mandatory, so choosing a disc does not have to start
  // it.
  return m != nullptr && m->builds_offered && !m->prepare_required &&
         (m->disc_prepare != nullptr || m->disc_prepare_simple != nullptr);
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
  if (m == nullptr || m->prepare_busy || !game_selected(m)) return 0;
  if (m->bios_required && !m->bios_ok) return 0;
  // Only a set of two or more discs is checked file by file, and a single one that does not open
  // blocks finishing.
  if (m->disc_count >= 2)
    for (int i = 0; i < m->disc_count; ++i)
      if (!lm_file_opens(launcher_model_disc_path(m, i))) return 0;
  // With mandatory preparation, setup_done has to have been set by a completed preparation or
  // build.
  if (m->prepare_required && !m->setup_done) return 0;
  // The identity check applies only to profiles that have one. States 0 and 3 block in any case;
  // with netplay on, nothing but 2 passes, so state 1 is enough offline and not enough for
  // netplay.
  if (m->profile != nullptr && m->profile->disc_identity != nullptr) {
    const int state = m->disc_identity.state;
    if (!m->disc_identity.valid || state == 0 || state == 3) return 0;
    if (m->netplay_on && state != 2) return 0;
  }
  return 1;
}

void launcher_model_finish_setup(LauncherModel* m) {
  // Checked again here, so a call at the wrong moment changes nothing and writes no sidecars.
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  lm_setup_close(m);
  m->job_status[0] = '\0';
  m->job_error[0] = '\0';
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (m == nullptr || !m->netplay_on) return 0;
  // A profile without a disc identity has nothing to compare, so netplay is not held back by it.
  if (m->profile == nullptr || m->profile->disc_identity == nullptr) return 1;
  return game_selected(m) && m->disc_identity.valid && m->disc_identity.state == 2 &&
         m->disc_identity.identity[0] != '\0';
}

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (m == nullptr) return 0;
  // Without a toolchain step there is nothing to wait for, so this answers 1 even while a job
  // runs.
  if (!m->toolchain_step) return 1;
  if (m->prepare_busy) return 0;
  const bool update_pending = m->toolchain_update_available && !m->toolchain_keep_current;
  // 1 does not mean the tools are ready. It can also mean that
  // launcher_model_start_ensure_toolchain has a source to get them from, either the automatic
  // download or a chosen archive.
  return (m->toolchain_ok && !update_pending) || m->toolchain_auto_download ||
         m->toolchain_zip[0] != '\0';
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
  // An update can be skipped only when a working toolchain is already there to keep.
  if (m == nullptr || !m->toolchain_step || !m->toolchain_ok || !m->toolchain_update_available)
    return;
  // Switches off the pending update in the later checks without clearing
  // toolchain_update_available, so the fact that one exists is kept.
  m->toolchain_keep_current = 1;
  m->setup_step = 1;
  m->job_error[0] = '\0';
  set_text(m->job_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (m == nullptr || m->prepare_busy) return;
  if (!m->toolchain_step) {
    m->toolchain_ok = 1;
    m->setup_step = 1;
    return;
  }
  const bool update_wanted = m->toolchain_update_available && !m->toolchain_keep_current;
  bool ready = m->toolchain_ok && !update_wanted;
  // Tools that were missing earlier may have been installed since, so the host is asked again. A
  // wanted update rules out `ready` in both cases and leads to a job even though the current tools
  // work.
  if (!m->toolchain_ok)
    ready = m->toolchain_ready != nullptr && m->toolchain_ready() != 0 && !update_wanted;
  if (ready) {
    m->toolchain_ok = 1;
    m->setup_step = 1;
    m->job_error[0] = '\0';
    set_text(m->job_status, "Using existing portable toolchain.");
    return;
  }
  if (m->toolchain_ensure == nullptr) {
    set_text(m->job_error, "Toolchain install is not available in this build.");
    return;
  }
  if (!m->toolchain_auto_download && m->toolchain_zip[0] == '\0') {
    set_text(m->job_error,
             "Select the build toolchain's zip archive, or enable automatic download.");
    return;
  }
  const char* title =
      update_wanted ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6";
  // Automatic download wins over a chosen archive. The mode passed to the host is 1 for a first
  // download, 2 for an update and 0 for an archive.
  if (m->toolchain_auto_download) {
    start_job(m, kJobToolchain, "", title,
              update_wanted ? "Downloading toolchain update\xE2\x80\xA6"
                            : "Downloading portable cmake/clang\xE2\x80\xA6",
              nullptr, update_wanted ? 2 : 1);
  } else {
    start_job(m, kJobToolchain, "", title, "Installing toolchain from zip\xE2\x80\xA6", nullptr, 0,
              m->toolchain_zip);
  }
}

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (m == nullptr || m->prepare_busy || path == nullptr || path[0] == '\0') return;
  // The fuller disc job is preferred and the simple one is the fallback; both have the same
  // signature.
  const TarselLauncherCJob job =
      m->disc_prepare != nullptr ? m->disc_prepare : m->disc_prepare_simple;
  if (job == nullptr) return;
  // `path` may point into the model itself, as when lm_bios_kick_generate passes m->rom_path, and
  // setting the game rewrites that buffer. The copy also cuts the path to the length the job
  // record can hold.
  char input[512];
  set_text(input, path);
  // Choosing the same file again would needlessly redo the selection, so it is skipped.
  if (std::strcmp(input, m->rom_path) != 0) launcher_model_set_rom(m, input);
  lm_persist_setup_sidecars(m);
  start_job(m, kJobPrepareDisc, input, "",
            text_or(m->prepare_status_text, "Preparing disc image\xE2\x80\xA6"), job);
}

void launcher_model_begin_bios_prepare(LauncherModel* m) {
  // There is no busy test here; start_job makes it and drops the call while another job runs.
  if (m == nullptr || m->bios_prepare == nullptr || m->settings.bios_path[0] == '\0') return;
  start_job(m, kJobBiosPrepare, m->settings.bios_path,
            text_or(m->bios_prepare_title, "Prepare this BIOS"),
            text_or(m->bios_prepare_status, "Compiling your BIOS for this build\xE2\x80\xA6"),
            nullptr);
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (m == nullptr || m->prepare_busy || m->rebuild == nullptr) return;
  if (!game_selected(m)) {
    set_text(m->job_error, "Select a ROM before rebuilding.");
    return;
  }
  // A rebuild passes a null title, which keeps the current one, so an old job's title has to be
  // cleared here.
  m->job_title[0] = '\0';
  launcher_model_begin_rebuild_locked(m);
}

void launcher_model_begin_rebuild_locked(LauncherModel* m) {
  // Despite the name, g_prep_lock must not be held here: start_job joins the last worker, and a
  // worker waiting for that lock would then never end. The poll calls this after its lock scope
  // has closed.
  if (m == nullptr) return;
  start_job(m, kJobRebuild, m->rom_path, nullptr,
            text_or(m->rebuild_status_text, "Building game\xE2\x80\xA6"), m->rebuild);
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
  if (m != nullptr && !m->prepare_busy && m->pgo_optimize != nullptr) m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m != nullptr) m->pgo_confirm_open = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  // Needed although confirm_optimisation tests for null too, because the arguments below already
  // read from the model.
  if (m == nullptr) return;
  confirm_optimisation(m, &m->pgo_confirm_open, m->pgo_optimize, kJobPgo,
                       "Select a disc image before optimizing FMV.");
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m != nullptr && !m->prepare_busy && m->fmv_timing != nullptr) m->fmv_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m != nullptr) m->fmv_confirm_open = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (m == nullptr) return;
  confirm_optimisation(m, &m->fmv_confirm_open, m->fmv_timing, kJobFmvTiming,
                       "Select a disc image before applying FMV timing.");
}

void prep_progress_cb(void* user, float fraction, const char* text) {
  // Runs on the thread of the host's callback, so it writes to the job record and leaves the model
  // alone; the interface thread carries the values over in its next poll.
  if (user == nullptr) return;
  auto* job = static_cast<PrepJob*>(user);
  std::lock_guard<std::mutex> lock(g_prep_lock);
  job->progress = fraction;
  // A report without text keeps the last message, so a host can update the fraction on its own.
  if (text != nullptr && text[0] != '\0') set_text(job->progress_text, text);
  job->progress_updated = 1;
}

void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (m == nullptr || !m->prepare_busy) return;
  // Moves the spinner by 0.02 a call, so one sweep takes about 50 polls, and its speed follows how
  // often the interface polls.
  m->job_spinner += 0.02f;
  if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
  int32_t kind = 0;
  bool ok = false;
  char result[512], error[256];
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // A job started by another model is left alone. Its result must not land in this one.
    if (g_prep_job.owner != owner_of(m)) return;
    if (g_prep_job.progress_updated) {
      // A negative fraction leaves the bar where it was.
      if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
      if (g_prep_job.progress_text[0] != '\0') set_text(m->job_status, g_prep_job.progress_text);
      g_prep_job.progress_updated = 0;
    }
    if (!g_prep_job.done) return;
    kind = g_prep_job.kind;
    ok = g_prep_job.ok != 0;
    // Copied out because finish_prepare may start the next job, which clears the whole record
    // while these texts are still needed.
    set_text(result, g_prep_job.result);
    set_text(error, g_prep_job.error);
    // With the owner gone, a further poll cannot take the same result twice.
    g_prep_job.owner = 0;
  }
  // The wait is short, since setting `done` is the last thing the worker does.
  launcher_prep_join();
  // Has to be cleared before the finish functions run: finish_prepare may start a rebuild, and
  // start_job refuses while the model is busy.
  m->prepare_busy = 0;
  m->job_progress = -1.0f;
  switch (kind) {
    case kJobToolchain: finish_toolchain(m, ok, error); break;
    case kJobBiosPrepare: finish_bios(m, ok, error); break;
    // Disc and build jobs must deliver a path, so success with an empty result is treated as a
    // failure.
    case kJobPrepareDisc: finish_prepare(m, ok && result[0] != '\0', result, error); break;
    default: finish_build(m, kind, ok && result[0] != '\0', result, error); break;
  }
}

}  // extern "C"
