// The mod catalogue in a session's start-up: initialised after the
// configuration, committed once the cartridge image is loaded, then the
// activation pass, after which the session takes the view requests of the
// activated features. A broken mods folder only switches mods off; a
// selection that cannot be played ends the session.
#pragma once

#include <cstdint>
#include <string>

namespace velantric {

// What the activated features asked of the session.
struct SessionModView {
  uint32_t internal_resolution = 0;  // 0: no request
  bool adaptive_view = false;
  uint32_t view_width = 0;         // 0: no request
  int32_t diagnostic_replay = -1;  // -1 keep the configured choice, 0 off, 1 on
};

// The mods root: VELANTRIC_MODS_ROOT when set and not empty, else "mods" in
// `program_folder`.
std::string session_mods_root(const std::string& program_folder);

// Initialises the catalogue for `game_id` and the cartridge digest the session
// enforces (any case). Prints "mods unavailable" and returns false when the
// mods folder cannot be used.
bool start_session_mods(const std::string& program_folder, const std::string& game_id,
                        const std::string& rom_sha1);

// Commits the selection and runs the activation pass. False (message
// printed) when the session must end with exit code 1. The cartridge is not
// read again: the session has already checked the digest of the one it
// loaded against the digest the mods were started with.
bool commit_session_mods(SessionModView* view);

// The view width when the mod system decides the view: its request, else the
// native 240 unless it asked for the adaptive view.
int32_t mod_decided_view_width(int32_t configured, const SessionModView& view);

}  // namespace velantric
