// The launcher window's life cycle: one call opens the window, builds the
// model, runs the interface until Play, quit or a relaunch request, closes
// the window, hands the settings back, writes what changed and names the
// game file to play. Between runs it keeps the window's logical size in
// "launcher-window.ini" beside the host's settings file.
//
// A netplay launch record named by TARSEL_NETPLAY_LAUNCH is handed to the
// host's netplay table instead of opening a window; its outcome is written
// to a status file beside the record.
//
// The interface itself is not part of the core: `launcher_life_cycle_run`
// takes it as a function, and the launcher library's exported entry
// `tarsel_launcher_run_window` (tarsel-ui/src/ui) passes the real one.
#pragma once

#include <cstddef>
#include <string>

#include "core/launcher_platform.h"
#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

// Result codes of a launcher run.
enum LauncherResult : int {
  kLauncherPlay = 0,
  kLauncherQuit = 1,
  kLauncherNotRun = 2,
  kLauncherRelaunch = 3,
};

// The interface's main loop: 1 for Play, 3 for a relaunch request, any
// other value for quit.
using LauncherBackend = int (*)(LauncherPlatform* platform, LauncherModel* model,
                                const LauncherTheme* theme);

int launcher_life_cycle_run(const char* window_title, TarselLauncherCSettings* settings,
                            const TarselLauncherCHostConfig* host, const char* program_dir,
                            const char* rom_path, char* out_rom_path, size_t out_size,
                            LauncherBackend backend);

extern "C" {
void tarsel_launcher_set_preserve_sdl(int preserve);
int tarsel_launcher_relaunch_exe(char* buf, size_t size);
}

// The geometry file beside `config_path` ("" when there is none or its
// folder is too long).
std::string launcher_geometry_path(const char* config_path);
// Reads the logical size kept in the geometry file; 1100 x 880 unless the
// file holds a valid pair.
void launcher_geometry_read(const std::string& path, int* width, int* height);
// Rewrites the geometry file when both values lie in 200..16384.
void launcher_geometry_write(const std::string& path, int width, int height);

// Writes the hand-off status file "<record_path>.status".
void handoff_status(const char* record_path, int ok, const char* why);
// Hands a netplay launch record to the host (see above); 0 on success, 1 on
// failure.
int launcher_netplay_handoff(const char* record_path, TarselLauncherCSettings* settings,
                             const TarselLauncherCHostConfig* host, const char* rom_path,
                             char* out_rom_path, size_t out_size);
