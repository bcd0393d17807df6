// The Netplay page's operations (see np_pages.h): host addresses, lobby
// list requests, joining, the host's error codes, the launch of a settled
// match, room routing and the network settings file.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/flow/launcher_netplay.h"
#include "core/launcher_mod_preparation.h"
#include "core/launcher_udp.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_model_ops.h"
#include "core/tarsel_launcher_mod_provider.h"
#include "debug/file_replace.h"
#include "gba/regular_file.h"
#include "ui/np_pages.h"

const char* const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {

bool s_room_settings_loaded = false;

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void np_set_status(LauncherModel* m, const char* text) {
  launcher_copy_text(m->np.netplay_status, sizeof m->np.netplay_status, text);
}

void np_tooltip(const char* text, float wrap) {
  ImGui::BeginTooltip();
  if (wrap > 0.0f) ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(text);
  if (wrap > 0.0f) ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

const char* np_media_noun(const LauncherModel* m) {
  const char* noun = m->profile != nullptr ? m->profile->media_noun : nullptr;
  return has_text(noun) ? noun : "ROM";
}

const char* np_store_mod_error(LauncherModel* m) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  const char* error = p != nullptr && p->error != nullptr ? p->error(p->context) : nullptr;
  launcher_copy_text(m->status_text, sizeof m->status_text,
                     has_text(error) ? error : tarsel::kModOperationFailed);
  return has_text(error) ? error : "";
}

const NpTable* np_table(const LauncherModel* m) {
  return m != nullptr && m->netplay_on ? m->netplay : nullptr;
}

bool np_in_room(const LauncherModel* m) {
  const NpTable* t = np_table(m);
  if (np_has(t, &NpTable::in_room)) return np_int(t, &NpTable::in_room, 0) != 0;
  return m != nullptr && m->in_room_flag != 0;
}

const char* np_signed_in_name(const LauncherModel* m) {
  const NpTable* t = np_table(m);
  if (!np_has(t, &NpTable::sign_in_state) || np_int(t, &NpTable::sign_in_state, 0) != 2) return "";
  return np_text(t, &NpTable::account_name);
}

void np_refresh_host_ip(LauncherModel* m) {
  const NpTable* t = np_table(m);
  if (t == nullptr) return;
  LauncherNetplayPages& np = m->np;
  np.host_address_count = 0;
  auto listed = [&np](const char* address) {
    for (int i = 0; i < np.host_address_count; ++i)
      if (std::strcmp(np.host_addresses[i].address, address) == 0) return true;
    return false;
  };
  for (int i = 0; i < 8 && np_has(t, &NpTable::host_address); ++i) {
    TarselLauncherCNetplayHostAddress a{};
    if (t->host_address(t->context, i, &a) == 0) break;
    a.address[sizeof a.address - 1] = '\0';
    a.label[sizeof a.label - 1] = '\0';
    if (a.address[0] == '\0' || listed(a.address)) continue;
    np.host_addresses[np.host_address_count++] = a;
  }
  if (np.host_address_count == 0 && np_has(t, &NpTable::local_address)) {
    char local[64] = {};
    t->local_address(t->context, local, sizeof local);
    local[sizeof local - 1] = '\0';
    if (local[0] != '\0') {
      TarselLauncherCNetplayHostAddress& a = np.host_addresses[np.host_address_count++];
      a = {};
      launcher_copy_text(a.address, sizeof a.address, local);
      launcher_copy_text(a.label, sizeof a.label, "Local network");
    }
  }
  if (np.host_address_count == 0) {
    launcher_copy_text(m->host_address_text, sizeof m->host_address_text, "Unavailable");
    return;
  }
  const char* wanted =
      has_text(np.host_address_selected) ? np.host_address_selected : m->host_address_text;
  int chosen = 0;
  for (int i = 0; i < np.host_address_count; ++i)
    if (std::strcmp(np.host_addresses[i].address, wanted) == 0) {
      chosen = i;
      break;
    }
  const char* address = np.host_addresses[chosen].address;
  launcher_copy_text(m->host_address_text, sizeof m->host_address_text, address);
  launcher_copy_text(np.host_address_selected, sizeof np.host_address_selected, address);
}

void np_connect_and_list(LauncherModel* m) {
  const NpTable* t = np_table(m);
  if (t == nullptr) return;
  if (m->settings.player_name[0] != '\0')
    np_do(t, &NpTable::set_player_name, static_cast<const char*>(m->settings.player_name));
  if (np_int(t, &NpTable::connected, 0) == 0 && np_int(t, &NpTable::connecting, 0) == 0)
    np_do(t, &NpTable::connect);
  np_do(t, &NpTable::request_lobbies);
  m->lobby_list_requested = 1;
  if (np_int(t, &NpTable::connected, 0) == 0)
    np_set_status(m, "Connecting to lobby server\xE2\x80\xA6");
}

void np_refresh_lobby_list(LauncherModel* m) {
  const NpTable* t = np_table(m);
  if (t == nullptr) return;
  if (m->np.lobby_source == 1) {
    np_do(t, &NpTable::set_lobby_source, 1);
    np_do(t, &NpTable::request_lobbies);
    m->lobby_list_requested = 1;
    np_set_status(m, "");
  } else {
    np_connect_and_list(m);
  }
  m->selected_lobby_row = -1;
}

void np_join_selected(LauncherModel* m) {
  const NpTable* t = np_table(m);
  if (t == nullptr) return;
  if (m->selected_lobby_row < 0) {
    np_set_status(m, "Select a lobby from the server list.");
    return;
  }
  TarselLauncherCNetplayLobby lobby{};
  if (!np_has(t, &NpTable::lobby_get) ||
      t->lobby_get(t->context, m->selected_lobby_row, &lobby) == 0) {
    np_set_status(m, "Selected lobby is no longer available.");
    return;
  }
  lobby.id[sizeof lobby.id - 1] = '\0';
  if (lobby.locked != 0) {
    m->np.join_password[0] = '\0';
    m->np.join_dialog_open = 1;
    return;
  }
  if (!np_has(t, &NpTable::join_room)) return;
  char bind[64] = {};
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    np_set_status(m, "No free UDP port near 7778. Try again.");
    return;
  }
  const int answer = t->join_room(t->context, &lobby, "", bind);
  if (answer == -3) {
    np_set_status(m,
                  "No LAN/Direct IP lobby at that address. If the host is online, join from the "
                  "server list.");
    return;
  }
  if (answer != 0) {
    np_set_status(m, "Could not join lobby.");
    return;
  }
  np_enter_joined_room(m, lobby.id, lobby.max_players);
}

void np_enter_joined_room(LauncherModel* m, const char* id, int max_players) {
  const bool lan = starts_with(id, "lan:");
  m->in_room_flag = lan ? 1 : 0;
  launcher_copy_text(m->room_address, sizeof m->room_address, lan ? id + 4 : "");
  m->np.room_seats =
      max_players > 1 ? max_players : launcher_model_netplay_room_max_players(m, lan);
}

namespace {

struct ErrorText {
  const char* code;
  const char* text;
};

// Codes whose text goes to the status line as it is.
constexpr ErrorText kStatusTexts[] = {
    {"password_invalid",
     "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints",
     "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
};

// Codes asked after the relay texts.
constexpr ErrorText kLaterTexts[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready",
     "Lobby server is outdated (ready gate). Retry Play, or redeploy tarsel-net-server main."},
    {"connect_timeout_ice",
     "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in "
     "the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable",
     "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch",
     "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn "
     "the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of "
     "another game)."},
    {"need_mods",
     "This lobby needs mods you do not have. Open Mods to see which, install them, then join "
     "again."},
    {"mod_offer_too_large",
     "Too many mods installed to announce to the lobby. Remove some and try again."},
};

template <size_t N>
const char* find_text(const ErrorText (&table)[N], const char* code) {
  for (const ErrorText& e : table)
    if (std::strcmp(e.code, code) == 0) return e.text;
  return nullptr;
}

void map_error(LauncherModel* m, const NpTable* t, const char* code) {
  LauncherNetplayPages& np = m->np;
  if (std::strcmp(code, "name_rejected") == 0) {
    launcher_copy_text(np.name_error, sizeof np.name_error,
                       "That name can't be used. Please pick another one.");
    m->settings.player_name[0] = '\0';
    np.name_dialog_open = 1;
    np.name_prompted = 1;
    return;
  }
  if (std::strcmp(code, "lobby_name_rejected") == 0) {
    launcher_copy_text(np.room_name_error, sizeof np.room_name_error,
                       "That lobby name can't be used. Please rename the lobby.");
    np.host_dialog_open = 1;
    return;
  }
  if (const char* text = find_text(kStatusTexts, code)) {
    np_set_status(m, text);
    return;
  }
  const int reachable = np_int(t, &NpTable::relay_reachable, 0);
  if (const char* text = launcher_model_relay_error_text(code, reachable)) {
    np_set_status(m, text);
    return;
  }
  if (const char* text = find_text(kLaterTexts, code)) {
    np_set_status(m, text);
    return;
  }
  char line[sizeof np.netplay_status];
  if (std::strcmp(code, "cooldown") == 0) {
    const char* detail = np_text(t, &NpTable::matchmaking_error);
    std::snprintf(line, sizeof line, "Matchmaking: %s",
                  detail[0] != '\0' ? detail : "Cooldown For Declining");
  } else {
    std::snprintf(line, sizeof line, "Lobby error: %s", code);
  }
  np_set_status(m, line);
}

}  // namespace

void np_ingest_last_error(LauncherModel* m, const NpTable* t) {
  if (m == nullptr || t == nullptr) return;
  const char* code = np_text(t, &NpTable::last_error);
  if (code[0] == '\0') return;
  // The host's text may change when its error is cleared.
  const std::string copy = code;
  map_error(m, t, copy.c_str());
  np_do(t, &NpTable::clear_error);
}

void np_update_connection_status(LauncherModel* m) {
  const NpTable* t = np_table(m);
  if (t == nullptr) return;
  const bool connected = np_int(t, &NpTable::connected, 0) != 0;
  const bool connecting_line = starts_with(m->np.netplay_status, "Connecting");
  if (connected) {
    if (connecting_line) np_set_status(m, "");
  } else if (np_int(t, &NpTable::connecting, 0) == 0 && m->lobby_list_requested &&
             connecting_line) {
    np_set_status(m, "Could not reach lobby server.");
  }
}

void np_try_launch(LauncherModel* m) {
  const NpTable* t = np_table(m);
  if (t == nullptr || !np_has(t, &NpTable::launch_record)) return;
  TarselLauncherCNetplayLaunch record{};
  if (t->launch_record(t->context, &record) == 0 || record.valid == 0) return;
  if (launcher_model_can_launch(m) == 0) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", np_media_noun(m));
    char line[sizeof m->np.netplay_status];
    std::snprintf(line, sizeof line, "Cannot start: select your %s first.", np_media_noun(m));
    np_set_status(m, line);
    np_do(t, &NpTable::launch_done);
    return;
  }
  const TarselLauncherCModProvider* provider = m->mod_provider;
  if (provider != nullptr && provider->lobby_apply != nullptr &&
      provider->lobby_apply(provider->context, launcher_model_rom_path(m)) == 0) {
    const char* error = np_store_mod_error(m);
    char line[sizeof m->np.netplay_status];
    std::snprintf(
        line, sizeof line, "Cannot start: %s",
        has_text(error) ? error : "this lobby's mods could not be applied on this machine.");
    np_set_status(m, line);
    return;
  }
  m->settings.netplay_launch = record;
  np_do(t, &NpTable::launch_done);
  m->action = 1;
}

void np_mark_room_settings_unloaded() {
  s_room_settings_loaded = false;
}
bool np_room_settings_loaded() {
  return s_room_settings_loaded;
}
void np_set_room_settings_loaded() {
  s_room_settings_loaded = true;
}

void np_route_room(LauncherModel* m) {
  if (np_table(m) == nullptr) return;
  const bool in_room = np_in_room(m);
  if (in_room && m->view != kViewLobby) {
    launcher_model_set_view(m, kViewLobby);
    np_mark_room_settings_unloaded();
  } else if (!in_room && m->view == kViewLobby) {
    m->in_room_flag = 0;
    m->np.room_settings_open = 0;
    m->np.room_mods_open = 0;
    launcher_model_set_view(m, kViewNetplay);
    m->lobby_list_requested = 0;
  }
}

// ---- The network settings file ------------------------------------------------

void np_load_network_settings(LauncherModel* m) {
  if (m == nullptr) return;
  std::FILE* f = gba::open_regular_file(kNpNetworkSettingsPath, nullptr);
  if (f == nullptr) return;
  char line[320];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const size_t got = std::strlen(line);
    const bool whole = got > 0 && (line[got - 1] == '\n' || std::feof(f));
    if (!whole) {
      // Longer than 319 characters: the rest of the line is skipped too.
      int c = 0;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    char* eq = std::strchr(line, '=');
    if (eq == nullptr || eq[1] == '\0') continue;
    *eq = '\0';
    const char* value = eq + 1;
    if (std::strcmp(line, "lobby_url") == 0) {
      launcher_copy_text(m->lobby_url_edit, sizeof m->lobby_url_edit, value);
    } else if (std::strcmp(line, "preferred_ip") == 0) {
      launcher_copy_text(m->host_address_text, sizeof m->host_address_text, value);
      launcher_copy_text(m->np.host_address_selected, sizeof m->np.host_address_selected, value);
    } else if (std::strcmp(line, "preferred_port") == 0) {
      launcher_copy_text(m->host_port_text, sizeof m->host_port_text, value);
    }
  }
  std::fclose(f);
}

void np_save_network_settings(LauncherModel* m) {
  if (m == nullptr) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(kNpNetworkSettingsPath).parent_path(),
                                      ec);
  const char* ip =
      has_text(m->np.host_address_selected) ? m->np.host_address_selected : m->host_address_text;
  std::string contents;
  // A value holding a line break would become a line of its own.
  auto line = [&contents](const char* key, const char* value) {
    if (std::strpbrk(value, "\r\n") != nullptr) return;
    contents += key;
    contents += '=';
    contents += value;
    contents += '\n';
  };
  line("lobby_url", m->lobby_url_edit);
  line("preferred_ip", ip);
  line("preferred_port", m->host_port_text);
  velantric::debug::write_file_replacing(kNpNetworkSettingsPath, contents, nullptr);
}
