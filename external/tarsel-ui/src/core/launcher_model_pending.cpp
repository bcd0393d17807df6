// First forms of the model operations that belong to the launcher's saves,
// display, setup and bindings parts. Each
// does what the model's start-up and commit need of it today; the part that
// owns an operation replaces its entry here with the whole operation.
#include "core/launcher_model_ops.h"

extern "C" void launcher_model_password_reload(LauncherModel* m) {
  if (m != nullptr) m->password_text[0] = '\0';
}

extern "C" void lm_inspect_memcard(LauncherModel* m, int slot) {
  if (m == nullptr || slot < 0 || slot > 1) return;
  m->memcard_valid[slot] = 0;
  m->memcard_inspected[slot] = 0;
}

extern "C" void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (m == nullptr || !m->renderer_offered) return;
  TarselLauncherCSettings& s = m->settings;
  if (m->renderer_ids == nullptr) s.renderer_index = s.renderer_index != 0 ? 1 : 0;
}

extern "C" int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
  if (m != nullptr && m->texture_filter_count > 0) {
    for (int i = 0; i < m->texture_filter_count; ++i)
      if (m->texture_filter_values[i] == value) return value;
    return m->texture_filter_values[0];
  }
  return value != 0 ? 1 : 0;
}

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
