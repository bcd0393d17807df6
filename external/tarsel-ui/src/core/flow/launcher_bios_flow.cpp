// Generating a BIOS the build lacks: what the player's answers to the BIOS
// prompts start, a preparation job or the setup wizard at the step that
// still needs doing.
#include "core/flow/launcher_bios_flow.h"

#include "core/flow/launcher_setup.h"
#include "core/model/launcher_bios.h"

extern "C" void lm_bios_kick_generate(LauncherModel* m) {
  if (m == nullptr || m->prepare_busy) return;
  if (!m->builds_offered) {
    // Without builds no job could be started to commit the kept BIOS, so the choice is given up
    // here.
    lm_bios_revert_uncommitted(m);
    m->bios_regen_from_setup = 0;
    return;
  }
  lm_setup_close(m);
  m->bios_confirm_pending = 0;
  m->bios_play_prompt = 0;
  // The host's own BIOS job comes first and needs a path; when it is taken, the toolchain and the
  // disc are not looked at.
  if (m->bios_prepare != nullptr && m->settings.bios_path[0] != '\0') {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->toolchain_step) {
    // The host is asked again because the start-up answer may be out of date; a positive answer
    // raises toolchain_ok and a negative one leaves it alone.
    if (m->toolchain_ready != nullptr && m->toolchain_ready() != 0) m->toolchain_ok = 1;
    if (!m->toolchain_ok) {
      // Reopening the wizard at step 0 leaves the BIOS choice in place; with no wizard to go back
      // to, the choice is reverted.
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
    lm_persist_setup_sidecars(m);
    launcher_model_start_prepare_disc(m, m->rom_path);
    return;
  }
  lm_bios_revert_uncommitted(m);
  lm_setup_open_at(m, 1);
  m->bios_regen_from_setup = 0;
}

extern "C" void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (m == nullptr || m->prepare_busy) return;
  m->bios_confirm_pending = 0;
  // The current path has to be saved before the pending one overwrites it, or there would be
  // nothing left to revert to.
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
  if (m->bios_regen_from_setup) {
    m->bios_regen_from_setup = 0;
    lm_setup_open_at(m, m->setup_step);
  }
  launcher_model_refresh_bios_status(m);
}

extern "C" void launcher_model_bios_play_generate(LauncherModel* m) {
  if (m == nullptr || m->prepare_busy) return;
  m->bios_play_prompt = 0;
  lm_bios_kick_generate(m);
}

extern "C" void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  // Set before the call below, which closes the wizard: this flag is what lets a failed start or
  // job reopen it.
  if (m->setup_open) m->bios_regen_from_setup = 1;
  lm_bios_kick_generate(m);
}
