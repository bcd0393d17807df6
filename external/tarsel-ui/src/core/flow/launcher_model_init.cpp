/*
 * Runs the model's start-up steps in a fixed order, since later ones read what earlier ones set:
 * the room size needs the profile, and the wizard decision needs the game file.
 */
#include "core/flow/launcher_model_init.h"

#include "core/flow/launcher_netplay.h"
#include "core/flow/launcher_setup.h"

extern "C" void launcher_model_init(LauncherModel* m, const TarselLauncherCSettings* settings,
                                    const TarselLauncherCHostConfig* host, const char* rom_path) {
  if (m == nullptr) return;
  lm_init_from_host(m, settings, host);
  lm_netplay_init_defaults(m);
  lm_init_profile(m, host);
  lm_netplay_init_room(m);
  lm_init_game(m, rom_path);
  lm_netplay_init_pages(m, host);
  lm_setup_decide(m);
  lm_init_labels(m);
}
