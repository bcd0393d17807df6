/*
 * Turns a host's BIOS check, or a plain attempt to open the file when the host has none, into one
 * verdict with flags and a message. The status function calls the runner first and branches on its
 * three results: failed, ran, or no check. Only the last falls through to the file test.
 */
#include "core/files/launcher_bios_check.h"

#include <cstring>

#include "core/files/launcher_file_checks.h"
#include "core/launcher_text.h"

int lm_run_bios_check(const LmBiosCheck& check, const char* path, const char* game_path,
                      TarselLauncherCBiosVerify* out) {
  std::memset(out, 0, sizeof *out);
  // The game-aware check wins when both are set; the plain one never sees game_path.
  if (check.verify_for_game != nullptr)
    return check.verify_for_game(check.context, path, game_path, out) != 0 ? 1 : 0;
  if (check.verify != nullptr) return check.verify(path, out) != 0 ? 1 : 0;
  return -1;
}

LmBiosStatus lm_bios_status(const LmBiosCheck& check, const char* path, const char* game_path,
                            bool named) {
  LmBiosStatus s;
  TarselLauncherCBiosVerify v;
  const int ran = lm_run_bios_check(check, path, game_path, &v);
  if (ran == 0) {
    launcher_copy_text(s.message, sizeof s.message, "BIOS verification failed.");
    return s;
  }
  if (ran == 1) {
    s.built_in = v.built_in != 0;
    // A built-in BIOS passes even when the host leaves verified at 0.
    s.ok = v.verified != 0 || v.built_in != 0;
    s.warning = v.warning != 0;
    // Ends the text by force, so that a host filling the whole array cannot make the reads below
    // run past it.
    v.message[sizeof v.message - 1] = '\0';
    if (path[0] != '\0') {
      s.needs_build = v.needs_build != 0;
      launcher_copy_text(s.message, sizeof s.message, v.message);
    } else if (v.message[0] != '\0') {
      launcher_copy_text(s.message, sizeof s.message, v.message);
    } else if (s.ok && !named) {
      launcher_copy_text(s.message, sizeof s.message, "Using OpenBIOS.");
    }
    return s;
  }
  if (path[0] == '\0') {
    s.ok = 1;
    launcher_copy_text(s.message, sizeof s.message, "Using OpenBIOS.");
  } else if (lm_file_opens(path)) {
    s.ok = 1;
  } else {
    launcher_copy_text(s.message, sizeof s.message, "BIOS file not found.");
  }
  return s;
}
