// First forms of the model operations that belong to the launcher's saves,
// display, setup and bindings parts. Each
// does what the model's start-up and commit need of it today; the part that
// owns an operation replaces its entry here with the whole operation.
#include "core/launcher_model_ops.h"

void lm_setup_decide(LauncherModel* m) { m->setup_open = 0; }

void lm_setup_open_at(LauncherModel* m, int step) {
  if (!m->builds_offered) return;  // nothing to set up without builds
  m->setup_open = 1;
  m->setup_step = step;
}

void lm_setup_close(LauncherModel* m) { m->setup_open = 0; }

// No host of these programs offers preparation jobs: nothing starts.
void lm_start_bios_prepare_job(LauncherModel*) {}
void lm_start_disc_prepare_job(LauncherModel*) {}
