// The launcher's side of the host's netplay operations: the room size it
// offers and the player-facing texts of relay errors. Everything that talks
// to a lobby server or another player is the host's, reached through
// `TarselLauncherCNetplayCallbacks`.
#pragma once

#include "core/launcher_model.h"

extern "C" {

// The text shown for a relay error code, or null for a code it does not
// explain. `relay_reachable` picks the variant of "relay_unavailable".
const char* launcher_model_relay_error_text(const char* code, int relay_reachable);

}  // extern "C"
