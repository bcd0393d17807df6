// The netplay group of the launcher model: its start-up defaults, the room
// size and netcode, and the page state when the host opens the launcher on
// the Netplay page.
#include "core/flow/launcher_netplay.h"

#include <cstdio>
#include <cstring>


namespace {

void copy_text(char* out, size_t capacity, const char* text) {
  // Cuts text that is too long and always terminates it; null becomes an empty string, because
  // passing null to %s is undefined.
  std::snprintf(out, capacity, "%s", text != nullptr ? text : "");
}

}  // namespace

extern "C" int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan) {
  if (m == nullptr) return 2;
  int players = m->player_count < 1 ? 2 : m->player_count;
  // `netplay` is followed without a null check, so netplay_on may be set only when the host's
  // table is there.
  if (m->netplay_on && m->netplay->max_players != nullptr) {
    const int answer = m->netplay->max_players(m->netplay->context, lan);
    // A host answer below 2 is ignored and the launcher's own count stands.
    if (answer >= 2) players = answer;
  }
  // Keeps the result within 2..8: a player count of 1 becomes 2, and a host answer of 12 becomes
  // 8.
  return players < 2 ? 2 : (players > 8 ? 8 : players);
}

extern "C" const char* launcher_model_relay_error_text(const char* code, int relay_reachable) {
  // An empty code and an unknown one both give null, so callers have to handle null. The texts are
  // string literals and must not be freed.
  if (code == nullptr || code[0] == '\0') return nullptr;
  if (std::strcmp(code, "ice_not_connected") == 0)
    return "Couldn't start: not every player has a connection to the host yet. Wait for each "
           "seat to show connected, remove anyone stuck, and press Play again. Spectators can't "
           "join a match carried by the host.";
  if (std::strcmp(code, "host_relay_unproven") == 0)
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for "
           "every seat to show connected, then press Play again.";
  if (std::strcmp(code, "host_relay_spectators") == 0)
    return "A match carried by the host can't include spectators. Remove them and press Play "
           "again.";
  if (std::strcmp(code, "relay_unavailable") == 0)
    return relay_reachable != 0
               ? "Couldn't start through the host. A guest has no connection to you yet. Wait "
                 "for each seat to show connected and remove any spectators."
               : "Couldn't start through the host. A guest can't reach your port, or no public "
                 "endpoint was found. Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}

// Netcode default and, when the host gives its table, the player name and
// the presets of the hosting and joining fields.
void lm_netplay_init_defaults(LauncherModel* m) {
  // Set even without a netplay table; lm_netplay_init_room may replace it once the host can be
  // asked.
  m->rollback = 1;
  const TarselLauncherCNetplayCallbacks* np = m->netplay;
  if (np == nullptr) return;
  TarselLauncherCSettings& s = m->settings;
  // A name from the settings is kept, and the host's default only fills an empty one. This has to
  // come before the room name below, which is built from it: "Ana" gives "Ana's Lobby".
  if (s.player_name[0] == '\0' && np->default_player_name != nullptr)
    copy_text(s.player_name, sizeof s.player_name, np->default_player_name(np->context));
  if (np->lobby_url != nullptr)
    copy_text(m->lobby_url_edit, sizeof m->lobby_url_edit, np->lobby_url(np->context));
  if (s.player_name[0] != '\0')
    std::snprintf(m->room_name_edit, sizeof m->room_name_edit, "%s's Lobby", s.player_name);
  copy_text(m->host_port_text, sizeof m->host_port_text, "7777");
  copy_text(m->host_address_text, sizeof m->host_address_text, "Detecting...");
  copy_text(m->join_address_text, sizeof m->join_address_text, "127.0.0.1");
  copy_text(m->join_port_text, sizeof m->join_port_text, "7777");
  // -1 is no valid row index, so no lobby starts out selected.
  m->selected_lobby_row = -1;
  m->match_input_delay = 6;
  m->match_input_prediction = 10;
}

void lm_netplay_init_room(LauncherModel* m) {
  // Computed first because the host's netcode default below depends on the room size. The 0 asks
  // for the size of a room that is not on the local network.
  m->room_max_players = launcher_model_netplay_room_max_players(m, 0);
  const TarselLauncherCNetplayCallbacks* np = m->netplay;
  if (np == nullptr || np->rollback_default == nullptr) return;
  const int answer = np->rollback_default(np->context, m->room_max_players);
  // A negative answer means the host has no opinion and leaves the earlier default; any positive
  // one is stored as 1.
  if (answer >= 0) m->rollback = answer != 0 ? 1 : 0;
}

namespace {

// The room the player is already in when the host opens the Netplay page.
void adopt_current_room(LauncherModel* m, const TarselLauncherCHostConfig* host) {
  const TarselLauncherCNetplayCallbacks* np = m->netplay;
  if (np->in_room == nullptr || np->in_room(np->context) == 0) return;
  const char* room = host->netplay_room_name;
  // The room counts as joined in the model only when the host names it; the netcode and delay
  // below are taken over either way.
  if (room != nullptr && room[0] != '\0') {
    m->in_room_flag = 1;
    copy_text(m->room_address, sizeof m->room_address, room);
  }
  if (np->room_rollback != nullptr) m->rollback = np->room_rollback(np->context) != 0 ? 1 : 0;
  if (np->input_delay != nullptr) {
    const int delay = np->input_delay(np->context);
    // Delays under 2 fall back to the default of 6: an answer of 1 gives 6, while 4 stays 4.
    m->match_input_delay = delay < 2 ? 6 : delay;
  }
}

}  // namespace

void lm_netplay_init_pages(LauncherModel* m, const TarselLauncherCHostConfig* host) {
  // Cleared before the early return, so the model starts outside any room on every path through
  // here.
  m->in_room_flag = 0;
  m->room_address[0] = '\0';
  // adopt_current_room follows both `host` and the netplay table unchecked and relies on this
  // test.
  if (host == nullptr || !m->netplay_on || host->netplay_start == 0) return;
  launcher_model_set_view(m, kViewNetplay);
  m->lobby_list_requested = 1;
  adopt_current_room(m, host);
}
