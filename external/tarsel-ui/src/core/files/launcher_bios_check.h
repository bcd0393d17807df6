// The check of a chosen BIOS file, independent of the launcher's state: the
// host's own check when it has one, else whether the file opens.
#pragma once

#include <cstdint>

#include "core/tarsel_launcher_c.h"

// The host's BIOS check as the host description hands it over; either may be
// null (the one that also sees the game file is preferred).
struct LmBiosCheck {
  int (*verify)(const char*, TarselLauncherCBiosVerify*);
  int (*verify_for_game)(void*, const char*, const char*, TarselLauncherCBiosVerify*);
  void* context;
};

// Runs the host's check of the BIOS at `path` for the game at `game_path`
// into `out` (cleared first): 1 when it ran, 0 when it failed to run, -1
// when the host has no check.
int lm_run_bios_check(const LmBiosCheck& check, const char* path, const char* game_path,
                      TarselLauncherCBiosVerify* out);

// The verdict shown with the BIOS row.
struct LmBiosStatus {
  uint8_t built_in = 0;
  uint8_t ok = 0;
  uint8_t warning = 0;
  uint8_t needs_build = 0;
  char message[256] = {};
};

// The verdict on the BIOS at `path` (empty: the open replacement BIOS) for
// the game at `game_path`; `named` says the host names the BIOS it expects,
// which keeps "Using OpenBIOS." off a verified empty choice.
LmBiosStatus lm_bios_status(const LmBiosCheck& check, const char* path, const char* game_path,
                            bool named);
