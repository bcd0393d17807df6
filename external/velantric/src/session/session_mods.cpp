// The mod catalogue's calls in a session's start-up.
#include "session/session_mods.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "mods/gba_mod.h"
#include "mods/mod_runtime.h"

namespace velantric {

std::string session_mods_root(const std::string& program_folder) {
  const char* root = std::getenv("VELANTRIC_MODS_ROOT");
  // An override is used exactly as written; "mods" is not appended to it.
  if (root != nullptr && *root != '\0') return root;
  return (std::filesystem::path(program_folder) / "mods").string();
}

bool start_session_mods(const std::string& program_folder, const std::string& game_id,
                        const std::string& rom_sha1) {
  // Works on a copy with A to F lowered, so "AB12" and "ab12" name the same cartridge.
  std::string digest = rom_sha1;
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string error;
  if (!mod_runtime_initialize(session_mods_root(program_folder), game_id, digest, &error)) {
    std::fprintf(stderr, "[velantric:runtime] mods unavailable: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool commit_session_mods(SessionModView* view) {
  std::string error;
  // An empty path leaves out the commit's own read and hash of the file.
  if (!mod_runtime_commit("", &error)) {
    std::fprintf(stderr, "[velantric:runtime] cannot launch with selected mods: %s\n",
                 error.c_str());
    return false;
  }
  // Activation follows a successful commit and precedes the reads below, which collect what the
  // activated features asked for.
  mod_runtime_activate_plugins();
  view->internal_resolution = gba_mod_internal_resolution();
  view->adaptive_view = gba_mod_adaptive_view_enabled() != 0;
  view->view_width = gba_mod_view_width();
  view->diagnostic_replay = gba_mod_diagnostic_replay_enabled();
  return true;
}

// An explicit width beats the adaptive flag: a request of 426 gives 426. Without one, the adaptive
// view keeps the configured width and anything else falls back to 240.
int32_t mod_decided_view_width(int32_t configured, const SessionModView& view) {
  if (view.view_width > 0) {
    // Capped before the cast, so a request above INT32_MAX does not turn negative.
    return static_cast<int32_t>(std::min<uint32_t>(view.view_width, INT32_MAX));
  }
  return view.adaptive_view ? configured : 240;
}

}  // namespace velantric
