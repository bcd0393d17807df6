// The netplay dialogs' rules that need no drawing (see np_pages.h): port
// texts, when a room can be created, the report reasons, Create Lobby's
// steps and who the players-online list and the chat show.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/flow/launcher_netplay.h"
#include "core/flow/launcher_setup.h"
#include "core/launcher_moderation.h"
#include "core/launcher_udp.h"
#include "core/model/launcher_model_ops.h"
#include "ui/np_pages.h"

namespace {

struct Reason {
  const char* label;
  const char* code;
};

constexpr Reason kReasons[kNpReportReasonCount] = {
    {"Harassment", "harassment"},
    {"Hate speech", "hate_speech"},
    {"Threats", "threats"},
    {"Sexual content", "sexual_content"},
    {"Spam", "spam"},
    {"Cheating claim", "cheating_claim"},
    {"Something else", "other"},
};

// Maps an index outside the table to 0. Both lookups below go through it, so a bad index still
// gives a label and a code from the same row.
int reason_index(int index) {
  return index >= 0 && index < kNpReportReasonCount ? index : 0;
}

}  // namespace

// Accepts one to five digits with a value from 1 to 65535. The length limit keeps the sum at 99999
// or less, so it can't overflow; "65536" and "0" fail on the range, "+80" on the sign, while
// "00080" passes as 80.
bool np_port_text_valid(const char* text) {
  if (text == nullptr || text[0] == '\0' || std::strlen(text) > 5) return false;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= 65535;
}

bool np_create_lobby_allowed(const LauncherModel* m) {
  if (m == nullptr || !np_port_text_valid(m->host_port_text)) return false;
  const char* address = m->host_address_text;
  // These two texts stand in the address field while there is no usable address, so they count as
  // empty.
  if (address[0] == '\0' || std::strcmp(address, "Unavailable") == 0 ||
      std::strcmp(address, "Detecting...") == 0)
    return false;
  return launcher_model_netplay_disc_ok(m) != 0;
}

const char* np_disc_hint(const LauncherModel* m, const char* fallback) {
  return m != nullptr && m->disc_track_warning[0] != '\0' ? m->disc_track_warning : fallback;
}

const char* np_report_reason_label(int index) {
  return kReasons[reason_index(index)].label;
}

const char* np_report_reason_code(int index) {
  return kReasons[reason_index(index)].code;
}

void np_port_in_use_text(bool lan, const char* port, char* out, int size) {
  if (lan)
    std::snprintf(out, static_cast<size_t>(size),
                  "Port %s is already in use. Choose a different port for this LAN lobby.", port);
  else
    std::snprintf(out, static_cast<size_t>(size), "No free UDP port near %s. Try again.", port);
}

// Creates the room and, on success, closes the host dialog. A rejected name is reported in
// `room_name_error`, not in `error`, and a missing table or `create_room` returns false with
// `error` untouched; port and creation failures do fill `error`.
bool np_create_lobby(LauncherModel* m, char* error, int error_size) {
  const NpTable* t = np_table(m);
  if (t == nullptr) return false;
  LauncherNetplayPages& np = m->np;
  const bool lan = np.hosting_lan != 0;
  if (m->room_name_edit[0] != '\0' &&
      np_int(t, &NpTable::name_rejected, 0, static_cast<const char*>(m->room_name_edit)) != 0) {
    launcher_copy_text(np.room_name_error, sizeof np.room_name_error,
                       "That lobby name can't be used. Please rename the lobby.");
    return false;
  }
  if (!np_has(t, &NpTable::create_room)) return false;
  if (!lan) np_connect_and_list(m);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->host_address_text, m->host_port_text);
  const int port = launcher_endpoint_port(endpoint);
  if (!lan) {
    // An online room may move to a nearby free port, which is then written into `endpoint`. A LAN
    // room keeps the typed port or fails, as the branch below shows.
    const int free_port = launcher_udp_find_free_port(port, 32);
    if (free_port < 0 || (free_port != port &&
                          launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
      np_port_in_use_text(false, m->host_port_text, error, error_size);
      return false;
    }
  } else if (launcher_udp_port_available(static_cast<uint32_t>(port)) == 0) {
    np_port_in_use_text(true, m->host_port_text, error, error_size);
    return false;
  }
  const char* name = m->room_name_edit[0] != '\0' ? m->room_name_edit : "Netplay Lobby";
  // The inner max matters because std::clamp needs its upper bound to be no less than 2. With a
  // limit of 4, a wish of 6 becomes 4; with a limit of 1, the result is 2.
  const int limit = std::min(launcher_model_netplay_room_max_players(m, lan), 8);
  m->room_max_players = std::clamp(m->room_max_players, 2, std::max(limit, 2));
  np_do(t, &NpTable::set_rollback, static_cast<int>(m->rollback));
  np_do(t, &NpTable::set_input_prediction, static_cast<int>(m->match_input_prediction));
  np_do(t, &NpTable::set_input_delay, static_cast<int>(m->match_input_delay));
  const int answer = t->create_room(t->context, name, endpoint, np.room_password, &m->settings,
                                    lan ? 1 : 0, m->room_max_players);
  if (answer == -4) {
    np_port_in_use_text(lan, m->host_port_text, error, error_size);
    return false;
  }
  if (answer != 0) {
    launcher_copy_text(error, static_cast<size_t>(error_size), "Could not create lobby.");
    return false;
  }
  endpoint[sizeof endpoint - 1] = '\0';
  // The fields are filled from the endpoint really used: if 7777 was taken and 7779 chosen, the
  // text after the last colon, "7779", replaces the typed port before the settings are saved.
  const char* colon = std::strrchr(endpoint, ':');
  launcher_copy_text(m->host_port_text, sizeof m->host_port_text,
                     colon != nullptr ? colon + 1 : endpoint);
  launcher_copy_text(m->room_address, sizeof m->room_address, endpoint);
  launcher_copy_text(np.host_address_selected, sizeof np.host_address_selected,
                     m->host_address_text);
  np_save_network_settings(m);
  np.room_seats = m->room_max_players;
  error[0] = '\0';
  // Set at once for a LAN room or without a server connection; an online room on a live connection
  // leaves it at 0.
  m->in_room_flag = lan || np_int(t, &NpTable::connected, 0) == 0 ? 1 : 0;
  np.host_dialog_open = 0;
  return true;
}

// Only a block hides a player here; the ignore check is used for chat lines. Your own row stays
// visible either way.
bool np_online_row_shown(const TarselLauncherCNetplayPlayer& p) {
  return p.is_self != 0 || tarsel_moderation_is_blocked(p.account_id) == 0;
}

// System lines and your own lines skip the moderation lookup, so neither can be hidden by the
// list.
bool np_chat_line_shown(const TarselLauncherCNetplayChatLine& line) {
  return line.is_system != 0 || line.is_self != 0 ||
         tarsel_moderation_is_ignored(line.sender_account_id) == 0;
}
