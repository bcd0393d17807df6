// The launcher's side of the host's netplay operations: the room size it
// offers and the player-facing texts of relay errors. Everything that talks
// to a lobby server or another player is the host's, reached through
// `TarselLauncherCNetplayCallbacks`.
#pragma once

#include "core/model/launcher_model.h"

extern "C" {

// The most players a room may seat: the host's answer when netplay is on
// and it gives one of 2 or more, else the launcher's player count; 2 to 8.
int launcher_model_netplay_room_max_players(const LauncherModel* model, int lan);

// The text shown for a relay error code, or null for a code it does not
// explain. `relay_reachable` picks the variant of "relay_unavailable".
const char* launcher_model_relay_error_text(const char* code, int relay_reachable);

}  // extern "C"

// The netplay steps of the model's start-up (launcher_model_init): the
// defaults after the settings are in, the room size and netcode once the
// console profile is known, and the page state at the end.
void lm_netplay_init_defaults(LauncherModel* model);
void lm_netplay_init_room(LauncherModel* model);
void lm_netplay_init_pages(LauncherModel* model, const TarselLauncherCHostConfig* host);
