// The launcher library's exported entry: the core's window life cycle with
// this library's main loop (see tarsel_launcher.h).
#include "ui/tarsel_launcher.h"

#include "core/flow/launcher_life_cycle.h"
#include "ui/launcher_backend.h"

extern "C" int tarsel_launcher_run_window(const char* window_title,
                                          TarselLauncherCSettings* settings,
                                          const TarselLauncherCHostConfig* host,
                                          const char* program_dir, const char* rom_path,
                                          char* out_rom_path, size_t out_size) {
  return launcher_life_cycle_run(window_title, settings, host, program_dir, rom_path, out_rom_path,
                                 out_size, launcher_backend_run);
}
