// The netplay pages' dialogs and the player menu (see np_pages.h): player
// name and sign-in, the lobby-server address, hosting, joining with a
// password or by address, automatch queues and match offers, the
// ignore/block list and reporting a chat message.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/flow/launcher_netplay.h"
#include "core/flow/launcher_setup.h"
#include "core/launcher_moderation.h"
#include "core/launcher_udp.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_model_ops.h"
#include "ui/imgui_compat.h"
#include "ui/np_emoji_text.h"
#include "ui/np_pages.h"

namespace {

const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

// Error line of the Host Lobby dialog. np_create_lobby fills or clears it, and np_begin_host_lobby
// empties it so a new dialog doesn't open with the last one's error.
char s_host_error[160] = {};
// The automatch state of the previous frame, kept so that draw_match_found can tell a new offer
// from one that is already running.
int s_offer_state_seen = 0;

// The sign-in block needs both the state and the start callback, so a table with just one of them
// is treated as not offering sign-in at all.
bool sign_in_offered(const NpTable* t) {
  return np_has(t, &NpTable::sign_in_state) && np_has(t, &NpTable::sign_in) &&
         np_int(t, &NpTable::sign_in_offered, 0) != 0;
}

void emoji_line(const char* text, const LauncherColor& c) {
  char shown[256];
  emoji_display(text, shown, sizeof shown);
  np_text_colored(c, shown);
}

// The one place that builds the default lobby name. save_name compares against its result to see
// whether the player has changed the name, so the two uses must keep the same format.
void lobby_name_for(char* out, size_t size, const char* name) {
  std::snprintf(out, size, "%s's Lobby", name);
}

// ---- Player Name ---------------------------------------------------------------

void sign_in_block(LauncherModel* m, const LauncherTheme& t, const NpTable* np, bool signed_in) {
  LauncherNetplayPages& s = m->np;
  // The states handled here are 1 for a sign-in waiting on the browser and 3 for a failed one; the
  // caller derives `signed_in` from state 2. Other values show the plain sign-in offer.
  const int state = np_int(np, &NpTable::sign_in_state, 0);
  if (signed_in) {
    np_text_colored(t.text_dim, tr("Signed in as"));
    const char* name = np_text(np, &NpTable::account_name);
    // An account without a name still shows a line, so the player can tell that the sign-in
    // worked.
    emoji_line(name[0] != '\0' ? name : tr("Signed in"), t.ok);
    const char* handle = np_text(np, &NpTable::account_handle);
    if (handle[0] != '\0') {
      char at[80];
      std::snprintf(at, sizeof at, "@%s", handle);
      np_text_colored(t.text_dim, at);
    }
    if (ImGui::Button(tr("Sign out"), ImVec2(120.0f, 0.0f))) {
      np_do(np, &NpTable::sign_out);
      s.name_error[0] = '\0';
    }
  } else if (state == 1) {
    np_text_colored(t.eyebrow, tr("Waiting for Discord\xE2\x80\xA6"));
    np_text_wrapped_colored(t.text_dim,
                            tr("Finish signing in on the page that opened in your browser, then "
                               "come back here."),
                            360.0f);
  } else {
    np_text_wrapped_colored(t.text,
                            tr("Sign in with Discord so your name is yours across sessions. "
                               "Optional \xE2\x80\x94 you can play as a guest."),
                            360.0f);
    if (ImGui::Button(tr("Sign in with Discord"), ImVec2(200.0f, 0.0f))) {
      // The default of 1 makes a sign-in that can't be called count as a failure. A start that
      // fails is reported in the dialog's own error line, while one that fails later arrives as
      // state 3 below.
      if (np_int(np, &NpTable::sign_in, 1) != 0) {
        const char* error = np_text(np, &NpTable::sign_in_error);
        launcher_copy_text(s.name_error, sizeof s.name_error,
                           error[0] != '\0' ? error : "Could not start the sign-in.");
      } else {
        s.name_error[0] = '\0';
      }
    }
    if (state == 3) np_text_colored(t.warn, np_text(np, &NpTable::sign_in_error));
  }
  ImGui::Separator();
}

// Stores the edited name and closes the dialog, or leaves it open with an error when the name is
// refused. A signed-in player's name goes to the account and leaves `settings.player_name` alone,
// so the guest name is still there after signing out.
void save_name(LauncherModel* m, const NpTable* np, bool signed_in) {
  LauncherNetplayPages& s = m->np;
  const char* rejected_text = "That name can't be used. Please pick another one.";
  // The order matters: the local rejection check runs first, and the account is changed only if
  // that passes and the player is signed in. Either refusal gives the same message.
  if (np_int(np, &NpTable::name_rejected, 0, static_cast<const char*>(s.name_edit)) != 0 ||
      (signed_in &&
       np_int(np, &NpTable::set_account_name, 0, static_cast<const char*>(s.name_edit)) != 0)) {
    launcher_copy_text(s.name_error, sizeof s.name_error, rejected_text);
    return;
  }
  if (signed_in) {
    np_do(np, &NpTable::set_player_name, static_cast<const char*>(s.name_edit));
  } else {
    // The old default has to be built before `player_name` is overwritten below. A lobby name that
    // is empty or still the default follows the new name: "Ann's Lobby" becomes "Bob's Lobby" when
    // Ann turns into Bob, but "Friday Games" stays.
    char old_room[96];
    lobby_name_for(old_room, sizeof old_room, m->settings.player_name);
    if (m->room_name_edit[0] == '\0' || std::strcmp(m->room_name_edit, old_room) == 0) {
      const char* signed_name = np_signed_in_name(m);
      lobby_name_for(m->room_name_edit, sizeof m->room_name_edit,
                     signed_name[0] != '\0' ? signed_name : s.name_edit);
    }
    launcher_copy_text(m->settings.player_name, sizeof m->settings.player_name, s.name_edit);
    np_do(np, &NpTable::set_player_name, static_cast<const char*>(m->settings.player_name));
  }
  s.name_dialog_open = 0;
}

// Draws the name dialog, with the sign-in block above the field when sign-in is offered. Cancel
// and Save only clear `name_dialog_open`; the popup itself closes in np_begin_modal on the next
// frame.
void draw_player_name(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  LauncherNetplayPages& s = m->np;
  if (!np_begin_modal("Player Name", &s.name_dialog_open, 0.0f, false)) return;
  const bool offered = sign_in_offered(np);
  const char* account = np_signed_in_name(m);
  // Checked against `offered` as well, so a table without the sign-in callbacks is handled as a
  // guest whatever its state says.
  const bool signed_in = offered && np_int(np, &NpTable::sign_in_state, 0) == 2;
  if (offered) sign_in_block(m, t, np, signed_in);
  np_text_colored(t.text_dim,
                  signed_in ? tr("Display name (other players see this)") : tr("Player name"));
  ImGui::SetNextItemWidth(320.0f);
  const bool enter = ImGui::InputText("##player_name", s.name_edit, sizeof s.name_edit,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  // The error belongs to the text that was refused, so the first edit removes it.
  if (ImGui::IsItemEdited()) s.name_error[0] = '\0';
  if (s.name_error[0] != '\0') np_text_wrapped_colored(t.warn, s.name_error, 320.0f);
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
    // Cancel puts back the name in force: the account's for a signed-in player, otherwise the
    // saved guest name.
    if (signed_in && account[0] != '\0') {
      launcher_copy_text(s.name_edit, sizeof s.name_edit, account);
    } else {
      launcher_copy_text(s.name_edit, sizeof s.name_edit, m->settings.player_name);
      // Without a saved name there is nothing to go on with, so the player is taken back to the
      // Dashboard. Resetting `name_prompted` drops the record that the prompt was already shown.
      if (m->settings.player_name[0] == '\0') {
        s.name_prompted = 0;
        launcher_model_set_view(m, kViewDashboard);
      }
    }
    s.name_dialog_open = 0;
  }
  ImGui::SameLine();
  // Read after Cancel may have replaced the text. The test is repeated in the condition below
  // because Enter comes from the input field, which the disabled Save button doesn't cover.
  const bool empty = s.name_edit[0] == '\0';
  ImGui::BeginDisabled(empty);
  if ((ImGui::Button(tr("Save"), ImVec2(120.0f, 0.0f)) || enter) && !empty)
    save_name(m, np, signed_in);
  ImGui::EndDisabled();
  ImGui::EndPopup();
}

// ---- Network Settings ----------------------------------------------------------

void draw_network_settings(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  // The field edits `lobby_url_edit` in the model directly, which is why Cancel has to restore it
  // from the table instead of just closing.
  LauncherNetplayPages& s = m->np;
  if (!np_begin_modal("Network Settings", &s.network_dialog_open, 520.0f, false)) return;
  np_text_colored(t.text_dim, tr("Lobby server URL"));
  ImGui::SetNextItemWidth(440.0f);
  const bool enter =
      ImGui::InputText("##lobby_server_url", m->lobby_url_edit, sizeof m->lobby_url_edit,
                       ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
    launcher_copy_text(m->lobby_url_edit, sizeof m->lobby_url_edit,
                       np_text(np, &NpTable::lobby_url));
    s.network_dialog_open = 0;
  }
  ImGui::SameLine();
  const bool empty = m->lobby_url_edit[0] == '\0';
  ImGui::BeginDisabled(empty);
  if ((ImGui::Button(tr("Save"), ImVec2(120.0f, 0.0f)) || enter) && !empty) {
    // The address is set first, so that both the saved settings and the new connection use it.
    np_do(np, &NpTable::set_lobby_url, static_cast<const char*>(m->lobby_url_edit));
    np_save_network_settings(m);
    np_connect_and_list(m);
    s.network_dialog_open = 0;
  }
  ImGui::EndDisabled();
  ImGui::EndPopup();
}

// ---- Host Lobby ------------------------------------------------------------------

void host_kind_and_seats(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  // When the table offers room kinds, the kind decides the number of seats and the player combo is
  // only a display. Otherwise `kind` is -1 and the combo sets the seats itself.
  const bool kinds = np_int(np, &NpTable::linked_rooms_offered, 0) != 0;
  const int kind = kinds ? np_int(np, &NpTable::room_kind, 0) : -1;
  const char* fixed_note = nullptr;
  if (kinds) {
    np_text_colored(t.text_dim, tr("Lobby Type"));
    const char* names[2] = {tr("Standard \xE2\x80\x94 1 console, 2 players"),
                            tr("Parvex \xE2\x80\x94 2 consoles, 4 players")};
    ImGui::SetNextItemWidth(220.0f);
    if (ImGui::BeginCombo("##host_lobby_kind", names[kind == 1 ? 1 : 0])) {
      for (int k = 0; k < 2; ++k)
        if (ImGui::Selectable(names[k], k == kind)) np_do(np, &NpTable::set_room_kind, k);
      ImGui::EndCombo();
    }
    if (kind == 1) np_text_colored(t.text_dim, tr("P1/P2 on console A, P3/P4 on console B"));
    // Written on every frame, so a seat count left from an earlier dialog can't survive a change
    // of kind: kind 1 gives 4 seats, the other 2.
    m->room_max_players = kind == 1 ? 4 : 2;
    fixed_note = kind == 1 ? tr("(set by lobby type)") : tr("(one console seats 2)");
  }
  const bool lan = m->np.hosting_lan != 0;
  // The limit depends on whether the room is LAN or online and is capped at 8. The online figure
  // is fetched too, only for the hint that hosting online allows more players.
  const int limit = std::min(launcher_model_netplay_room_max_players(m, lan), 8);
  const int online_limit = launcher_model_netplay_room_max_players(m, 0);
  // Brings an old seat count into the current range, for example from 4 down to 2 when the LAN
  // limit is 2. The inner max keeps the upper bound from falling below the lower one.
  if (!kinds) m->room_max_players = std::clamp<int>(m->room_max_players, 2, std::max(limit, 2));
  np_text_colored(t.text_dim, tr("Max Players"));
  // With a limit below 3 the combo would have 2 as its single choice, so it is shown disabled with
  // a note instead.
  const bool disabled = kinds || limit < 3;
  ImGui::BeginDisabled(disabled);
  char preview[8];
  std::snprintf(preview, sizeof preview, "%d", m->room_max_players);
  ImGui::SetNextItemWidth(140.0f);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; n <= limit; ++n) {
      // The preview buffer can be reused for the entries because BeginCombo has already drawn it.
      std::snprintf(preview, sizeof preview, "%d", n);
      if (ImGui::Selectable(preview, n == m->room_max_players)) {
        m->room_max_players = n;
        // A new seat count may come with its own rollback default, which replaces the current
        // choice. The -1 means there is no advice, and then `rollback` stays as it was.
        const int answer = np_int(np, &NpTable::rollback_default, -1, n);
        if (answer >= 0) m->rollback = answer != 0 ? 1 : 0;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  char note[96];
  // The translated texts here serve as format strings, so a translation has to keep the single %d.
  // This note comes first because it also explains a combo that is disabled by the LAN limit.
  if (lan && limit < online_limit && !kinds) {
    std::snprintf(note, sizeof note, tr("(LAN / Direct IP rooms are %d-player)"), limit);
    np_text_colored(t.text_dim, note);
    std::snprintf(note, sizeof note, tr("Host online for up to %d players."), online_limit);
    np_text_colored(t.text_dim, note);
  } else if (disabled) {
    np_text_colored(t.text_dim, fixed_note != nullptr ? fixed_note : tr("(this game is 2-player)"));
  }
  // Spectators are an online option, and both the reading and the writing callback are needed:
  // with just one, the box could not show or could not keep its state.
  if (!lan && np_has(np, &NpTable::spectators_allowed) &&
      np_has(np, &NpTable::set_spectators_allowed)) {
    bool allowed = np_int(np, &NpTable::spectators_allowed, 0) != 0;
    if (ImGui::Checkbox(tr("Allow Spectators"), &allowed))
      np_do(np, &NpTable::set_spectators_allowed, allowed ? 1 : 0);
    ImGui::SameLine();
    np_text_colored(t.text_dim, tr("up to 4, on top of the players"));
  }
}

void host_address_and_port(LauncherModel* m, const LauncherTheme& t) {
  LauncherNetplayPages& s = m->np;
  // EndTable may be called only if BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("##host_lan_conn", 2)) return;
  ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300.0f);
  ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  np_text_colored(t.text_dim, tr("Advertised IP Address"));
  ImGui::TableSetColumnIndex(1);
  np_text_colored(t.text_dim, tr("Port"));
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  // With one address or none there is nothing to choose, so the text is shown read-only but can be
  // copied. It may also hold a status such as "Detecting...", which np_create_lobby_allowed
  // refuses.
  if (s.host_address_count < 2) {
    np_copyable_readonly_input("##host_ip", m->host_address_text, 290.0f, t);
  } else {
    ImGui::SetNextItemWidth(290.0f);
    if (ImGui::BeginCombo("##host_ip", m->host_address_text)) {
      for (int i = 0; i < s.host_address_count; ++i) {
        const TarselLauncherCNetplayHostAddress& a = s.host_addresses[i];
        char label[140];
        if (a.label[0] != '\0')
          std::snprintf(label, sizeof label, "%s (%s)", a.address, a.label);
        else
          std::snprintf(label, sizeof label, "%s", a.address);
        ImGui::PushID(i);
        if (ImGui::Selectable(label, std::strcmp(a.address, m->host_address_text) == 0)) {
          launcher_copy_text(m->host_address_text, sizeof m->host_address_text, a.address);
          // The pick is kept apart from the displayed text as the player's selection, then saved
          // at once.
          launcher_copy_text(s.host_address_selected, sizeof s.host_address_selected, a.address);
          np_save_network_settings(m);
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  ImGui::TableSetColumnIndex(1);
  ImGui::SetNextItemWidth(110.0f);
  ImGui::InputText("##host_port", m->host_port_text, sizeof m->host_port_text,
                   ImGuiInputTextFlags_CharsDecimal);
  // Saves when the field is left after a change, not on every key, so half-typed ports are not
  // written to the settings.
  if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
  ImGui::EndTable();
}

// Collects the room's details and hands them to np_create_lobby, which closes the dialog by
// clearing `host_dialog_open` on success. On failure it stays open with the error under the
// buttons, or under the name if the name was refused.
void draw_host_lobby(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  LauncherNetplayPages& s = m->np;
  if (!np_begin_modal("Host Lobby", &s.host_dialog_open, 520.0f, false)) return;
  np_text_colored(t.text_dim, tr("Lobby name"));
  ImGui::SetNextItemWidth(430.0f);
  ImGui::InputText("##host_lobby_name", m->room_name_edit, sizeof m->room_name_edit);
  if (ImGui::IsItemEdited()) s.room_name_error[0] = '\0';
  if (s.room_name_error[0] != '\0') np_text_colored(t.warn, s.room_name_error);
  host_kind_and_seats(m, t, np);
  host_address_and_port(m, t);
  np_text_colored(t.text_dim, tr("Password (optional)"));
  ImGui::SetNextItemWidth(430.0f);
  ImGui::InputText("##host_password", s.room_password, sizeof s.room_password,
                   ImGuiInputTextFlags_Password);
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) s.host_dialog_open = 0;
  ImGui::SameLine();
  // Evaluated after the inputs were drawn, so a port or address changed in this frame already
  // counts.
  const bool allowed = np_create_lobby_allowed(m);
  ImGui::BeginDisabled(!allowed);
  if (ImGui::Button(tr("Create Lobby"), ImVec2(150.0f, 0.0f)))
    np_create_lobby(m, s_host_error, sizeof s_host_error);
  ImGui::EndDisabled();
  // This still refers to the Create Lobby button, the last item drawn, so no other item may come
  // between them. The flag is needed because the button is disabled in just the case the tooltip
  // explains.
  if (launcher_model_netplay_disc_ok(m) == 0 &&
      ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    np_tooltip(np_disc_hint(m, tr("Mount the supported .cue dump for netplay.")));
  if (s_host_error[0] != '\0') np_text_colored(t.warn, s_host_error);
  ImGui::EndPopup();
}

// ---- Joining ------------------------------------------------------------------------

// Answer of `join_with_bind` when no guest port is free (the status says so).
constexpr int kNoGuestPort = -1000;

// `join_room` with a guest bind; the answer, or kNoGuestPort.
int join_with_bind(LauncherModel* m, const NpTable* np, const TarselLauncherCNetplayLobby& lobby,
                   const char* password) {
  // The guest's own UDP endpoint is prepared before the join and passed along with it. If that
  // fails, `join_room` isn't called and the status is already set, so callers must not overwrite
  // it.
  char bind[64] = {};
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    np_set_status(m, "No free UDP port near 7778. Try again.");
    return kNoGuestPort;
  }
  return np->join_room(np->context, &lobby, password, bind);
}

// Asks for the password of the row selected in the lobby list. A failed join leaves the dialog
// open and shows its reason through `netplay_status`, so the player can correct the password and
// press Join again.
void draw_join_lobby(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  LauncherNetplayPages& s = m->np;
  if (!np_begin_modal("Join Lobby", &s.join_dialog_open, 0.0f, false)) return;
  np_text_colored(t.text_dim, tr("Password"));
  ImGui::SetNextItemWidth(320.0f);
  ImGui::InputText("##join_password", s.join_password, sizeof s.join_password,
                   ImGuiInputTextFlags_Password);
  if (s.netplay_status[0] != '\0') np_text_colored(t.warn, s.netplay_status);
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) s.join_dialog_open = 0;
  ImGui::SameLine();
  if (ImGui::Button(tr("Join"), ImVec2(120.0f, 0.0f)) && np_has(np, &NpTable::lobby_get) &&
      np_has(np, &NpTable::join_room)) {
    TarselLauncherCNetplayLobby lobby{};
    // The row is looked up when Join is pressed, not when the dialog opens. An answer of 0 means
    // there is no such row, and then nothing is sent.
    if (np->lobby_get(np->context, m->selected_lobby_row, &lobby) != 0) {
      // The id was filled in by a callback, so it is terminated here before it is used as a
      // string.
      lobby.id[sizeof lobby.id - 1] = '\0';
      const int answer = join_with_bind(m, np, lobby, s.join_password);
      if (answer == kNoGuestPort) {
        // The status already says why.
      } else if (answer == -3) {
        np_set_status(m, "No LAN/Direct IP lobby at that address.");
      } else if (answer == -2) {
        np_set_status(m, "Incorrect password.");
      } else if (answer != 0) {
        np_set_status(m, "Could not join lobby.");
      } else if (answer == 0) {
        // The room is entered with the id and seat count from the lobby row; the empty status then
        // removes any message from an earlier try.
        np_enter_joined_room(m, lobby.id, lobby.max_players);
        s.join_dialog_open = 0;
        np_set_status(m, "");
      }
    }
  }
  ImGui::EndPopup();
}

// Joins a host by address without a lobby row: the typed address and port are packed into a room
// id. It shares the password field and the guest bind with Join Lobby.
void draw_join_direct(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  LauncherNetplayPages& s = m->np;
  if (!np_begin_modal("Join Direct", &s.join_direct_open, 0.0f, false)) return;
  np_text_wrapped_colored(
      t.text,
      tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh "
         "\xE2\x80\x94 hosts announce via UDP broadcast). The host must create with LAN/Direct IP "
         "Only checked and keep the waiting room open. Use their LAN IP on the same network, or "
         "their Public IP with UDP port-forwarded to the host PC. Online (Orvanet) lobbies: join "
         "from the server list instead."),
      480.0f);
  np_text_colored(t.text_dim, tr("Host IP"));
  ImGui::SetNextItemWidth(280.0f);
  ImGui::InputText("##join_address", m->join_address_text, sizeof m->join_address_text);
  np_text_colored(t.text_dim, tr("Port"));
  ImGui::SetNextItemWidth(160.0f);
  ImGui::InputText("##join_port", m->join_port_text, sizeof m->join_port_text,
                   ImGuiInputTextFlags_CharsDecimal);
  np_text_colored(t.text_dim, tr("Password (optional)"));
  ImGui::SetNextItemWidth(280.0f);
  ImGui::InputText("##join_direct_password", s.join_password, sizeof s.join_password,
                   ImGuiInputTextFlags_Password);
  if (s.netplay_status[0] != '\0') np_text_wrapped_colored(t.warn, s.netplay_status, 480.0f);
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) s.join_direct_open = 0;
  ImGui::SameLine();
  // Join Direct needs some address text and a valid port. The address format isn't checked here; a
  // wrong one shows up as a failed join.
  const bool ok = m->join_address_text[0] != '\0' && np_port_text_valid(m->join_port_text);
  ImGui::BeginDisabled(!ok);
  if (ImGui::Button(tr("Join Direct"), ImVec2(140.0f, 0.0f)) && np_has(np, &NpTable::join_room)) {
    TarselLauncherCNetplayLobby lobby{};
    const int length = std::snprintf(lobby.id, sizeof lobby.id, "lan:%s:%s", m->join_address_text,
                                     m->join_port_text);
    // An address too long for a room id would join some other room.
    const int answer = length < static_cast<int>(sizeof lobby.id)
                           ? join_with_bind(m, np, lobby, s.join_password)
                           : -1;
    if (answer == kNoGuestPort) {
      // The status already says why.
    } else if (answer == -3)
      np_set_status(m,
                    "No response from that IP:port. Check the host is in the LAN waiting room, "
                    "UDP is forwarded, and the firewall allows the game port.");
    else if (answer == -2)
      np_set_status(m, "Incorrect password.");
    else if (answer != 0)
      np_set_status(m, "Could not join (lobby full, already started, or game/version mismatch).");
    else if (answer == 0) {
      m->in_room_flag = 1;
      launcher_copy_text(m->room_address, sizeof m->room_address, lobby.id + 4);
      // There is no lobby row to give the number of seats, so this game's own LAN limit is used.
      s.room_seats = launcher_model_netplay_room_max_players(m, 1);
      np_set_status(m, "");
      s.join_direct_open = 0;
    }
  }
  ImGui::EndDisabled();
  ImGui::EndPopup();
}

// ---- Automatch and match offers ----------------------------------------------------

void draw_automatch(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  // Lists the server's queues as buttons. Picking one closes the dialog even when joining fails,
  // so the reason goes to the page's status line.
  LauncherNetplayPages& s = m->np;
  if (!np_begin_modal("Automatch", &s.automatch_dialog_open, 0.0f, false)) return;
  np_text_wrapped_colored(t.text,
                          tr("Pick a queue. The server owns these settings for the whole match -- "
                             "both players agreed to them by queueing here, so neither side can "
                             "change them once a pair is found."),
                          420.0f);
  const int count = np_int(np, &NpTable::queue_count, 0);
  int shown = 0;
  for (int i = 0; i < count && np_has(np, &NpTable::queue_get); ++i) {
    TarselLauncherCNetplayQueue q{};
    // A queue that can't be read is skipped and not counted, so the "no automatch queues" line
    // also appears when every read fails.
    if (np->queue_get(np->context, i, &q) == 0) continue;
    // The four texts come from a callback and are terminated before any of them is used as a
    // string.
    q.id[sizeof q.id - 1] = q.label[sizeof q.label - 1] = '\0';
    q.description[sizeof q.description - 1] = q.release_note[sizeof q.release_note - 1] = '\0';
    ++shown;
    ImGui::PushID(i);
    // The id stands in for an empty label, since a button needs some text. The PushID above keeps
    // queues with equal labels apart.
    if (ImGui::Button(q.label[0] != '\0' ? q.label : q.id, ImVec2(280.0f, 34.0f))) {
      // The default of 1 lets a missing `join_queue` take the failure branch instead of passing as
      // a success.
      if (np_int(np, &NpTable::join_queue, 1,
                 static_cast<const TarselLauncherCNetplayQueue*>(&q)) != 0) {
        const char* error = np_text(np, &NpTable::matchmaking_error);
        np_set_status(m, error[0] != '\0' ? error : "Could not join the automatch queue.");
      } else {
        np_set_status(m, "");
      }
      s.automatch_dialog_open = 0;
    }
    if (q.description[0] != '\0') np_text_colored(t.text_dim, q.description);
    if (q.release_note[0] != '\0') {
      char note[80];
      std::snprintf(note, sizeof note, tr("Release %s"), q.release_note);
      np_text_colored(t.text_dim, note);
    }
    ImGui::PopID();
  }
  if (shown == 0) np_text_colored(t.warn, tr("This server has no automatch queues."));
  if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) s.automatch_dialog_open = 0;
  ImGui::EndPopup();
}

// Shows a match offer while the automatch state is 2 (this player has yet to answer) or 3 (waiting
// for the other one). It has to run on every frame, shown or not, because it follows the state
// from frame to frame.
void draw_match_found(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  LauncherNetplayPages& s = m->np;
  const int state = np_int(np, &NpTable::automatch_state, 0);
  const bool offer = state == 2 || state == 3;
  // Opens the dialog only on the step into an offer: 1 to 2 opens it, 2 to 3 leaves it as it is.
  // Leaving both states closes it, which also covers a declined or lapsed offer.
  if (offer && !(s_offer_state_seen == 2 || s_offer_state_seen == 3)) s.match_offer_shown = 1;
  if (!offer) s.match_offer_shown = 0;
  // Stored before the early return below; otherwise a frame without the dialog would leave the old
  // state behind and the next comparison would be wrong.
  s_offer_state_seen = state;
  if (!np_begin_modal("Match found", &s.match_offer_shown, 0.0f, false)) return;
  TarselLauncherCNetplayOpponent o{};
  // The opponent's data may be missing although the offer is valid. `o` starts out zeroed, so its
  // texts are empty and the general wording is used.
  const bool has = np_has(np, &NpTable::opponent_get) && np->opponent_get(np->context, &o) != 0;
  o.name[sizeof o.name - 1] = o.handle[sizeof o.handle - 1] = '\0';
  o.country[sizeof o.country - 1] = o.queue_label[sizeof o.queue_label - 1] = '\0';
  char line[160];
  if (has) {
    np_draw_country_flag(t, o.country);
    emoji_line(o.name[0] != '\0' ? o.name : tr("Opponent"), t.text);
    if (o.handle[0] != '\0') {
      std::snprintf(line, sizeof line, "@%s", o.handle);
      np_text_colored(t.text_dim, line);
    }
    std::snprintf(line, sizeof line, tr("Queue: %s"), o.queue_label);
    np_text_colored(t.text_dim, line);
    // A negative latency means it isn't known; 0 is a real value and is shown as "~0 ms".
    if (o.latency_ms < 0)
      std::snprintf(line, sizeof line, "%s", tr("Estimated latency: unknown"));
    else
      std::snprintf(line, sizeof line, tr("Estimated latency: ~%d ms"), o.latency_ms);
    np_text_colored(t.text_dim, line);
  } else {
    ImGui::TextUnformatted(tr("An opponent is ready."));
  }
  if (state == 2) {
    std::snprintf(line, sizeof line, tr("Auto-declines in %ds"), o.seconds_left);
    // The last five seconds are drawn in the warning colour: 6 is still normal, 5 is not.
    np_text_colored(o.seconds_left < 6 ? t.warn : t.text, line);
    // The buttons only send the answer, 1 or 0. The dialog changes or closes when the automatch
    // state does.
    if (ImGui::Button(tr("Accept"), ImVec2(140.0f, 34.0f))) np_do(np, &NpTable::answer_offer, 1);
    ImGui::SameLine();
    if (ImGui::Button(tr("Decline"), ImVec2(140.0f, 34.0f))) np_do(np, &NpTable::answer_offer, 0);
    np_text_colored(t.text_dim,
                    tr("Declining or letting this lapse puts you on a short queue cooldown."));
  } else {
    char name[80];
    // The name goes through the emoji conversion before it is placed in the sentence, as
    // emoji_line would do for a name on its own line.
    emoji_display(has && o.name[0] != '\0' ? o.name : tr("the other player"), name, sizeof name);
    std::snprintf(line, sizeof line, tr("Waiting for %s to accept..."), name);
    np_text_colored(t.eyebrow, line);
    np_text_colored(t.text_dim,
                    tr("If they decline you go back to the front of the queue, not the back."));
  }
  ImGui::EndPopup();
}

// ---- Ignored & Blocked, Report Message ----------------------------------------------

void draw_moderation(LauncherModel* m, const LauncherTheme& t) {
  LauncherNetplayPages& s = m->np;
  if (!np_begin_modal("Ignored & Blocked", &s.moderation_dialog_open, 520.0f, false)) return;
  const int count = tarsel_moderation_count();
  if (count == 0) {
    ImGui::TextUnformatted(tr("Nobody is ignored or blocked."));
    ImGui::TextUnformatted(tr("Right-click a player's name to add one."));
  } else {
    np_text_wrapped_colored(t.text_dim,
                            tr("Names are only labels -- the list follows the account, so "
                               "renaming does not escape it."),
                            480.0f);
    if (ImGui::BeginTable("##mod_list", 3)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90.0f);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
      for (int i = 0; i < count; ++i) {
        char id[64] = {}, label[96] = {};
        int32_t level = 0;
        // An entry that can't be read is skipped before its row starts, so it leaves no empty row
        // in the table.
        if (tarsel_moderation_get(i, id, sizeof id, label, sizeof label, &level) == 0) continue;
        ImGui::TableNextRow();
        ImGui::PushID(i);
        ImGui::TableSetColumnIndex(0);
        emoji_line(label[0] != '\0' ? label : tr("(unknown)"), t.text);
        ImGui::TableSetColumnIndex(1);
        if (level == 2)
          np_text_colored(t.warn, tr("Blocked"));
        else
          np_text_colored(t.text_dim, tr("Ignored"));
        ImGui::TableSetColumnIndex(2);
        const bool removed = ImGui::Button(tr("Remove"), ImVec2(84.0f, 0.0f));
        // Done before the removal is handled, so that the `break` below doesn't leave the id stack
        // unbalanced.
        ImGui::PopID();
        if (removed) {
          // Level 0 takes the account off the list. The loop stops there because `count` and the
          // remaining indexes describe the list before the removal; the next frame draws it
          // afresh.
          tarsel_moderation_set(id, label, 0);
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) s.moderation_dialog_open = 0;
  ImGui::EndPopup();
}

// Sends the message chosen in np_player_menu, which has filled the id, the sender and an empty
// note. Only the message id, the reason and the note are passed on, not the message text.
void draw_report(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  LauncherNetplayPages& s = m->np;
  if (!np_begin_modal("Report Message", &s.report_dialog_open, 520.0f, false)) return;
  ImGui::TextUnformatted(tr("Reporting a message from"));
  ImGui::SameLine();
  emoji_line(s.report_sender, t.eyebrow);
  // Brings a stray index back to 0 before it is used, so the combo's preview and its selected
  // entry agree.
  if (s.report_reason < 0 || s.report_reason >= kNpReportReasonCount) s.report_reason = 0;
  ImGui::TextUnformatted(tr("Reason"));
  ImGui::SetNextItemWidth(260.0f);
  if (ImGui::BeginCombo("##report_reason", tr(np_report_reason_label(s.report_reason)))) {
    for (int i = 0; i < kNpReportReasonCount; ++i)
      if (ImGui::Selectable(tr(np_report_reason_label(i)), i == s.report_reason))
        s.report_reason = i;
    ImGui::EndCombo();
  }
  ImGui::TextUnformatted(tr("Anything to add (optional)"));
  ImGui::SetNextItemWidth(460.0f);
  ImGui::InputTextWithHint("##report_note", tr("What happened, in a sentence"), s.report_note,
                           sizeof s.report_note);
  np_text_wrapped_colored(t.text_dim,
                          tr("The server already has the message and records its own copy, along "
                             "with a little of the conversation around it. Nothing is sent from "
                             "here except the reason and your note."),
                          460.0f);
  if (s.report_error[0] != '\0') np_text_colored(t.warn, s.report_error);
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) s.report_dialog_open = 0;
  ImGui::SameLine();
  // An empty message id can't be reported, and np_player_menu doesn't check for one, so the button
  // stays disabled here.
  const bool can = np_has(np, &NpTable::report_message) && s.report_message_id[0] != '\0';
  ImGui::BeginDisabled(!can);
  if (ImGui::Button(tr("Send Report"), ImVec2(150.0f, 0.0f)) && can) {
    const char* ids[1] = {s.report_message_id};
    // The call takes an array of ids; this dialog passes just one. The reason goes out as its
    // fixed code, such as "hate_speech", while the player sees the translated label.
    if (np->report_message(np->context, ids, 1, np_report_reason_code(s.report_reason),
                           s.report_note) != 0) {
      // The dialog stays open with the reason and the note kept, so the player can send again
      // after reconnecting.
      launcher_copy_text(s.report_error, sizeof s.report_error,
                         "Could not send the report. Are you still connected?");
    } else {
      s.report_dialog_open = 0;
      np_set_status(m, "Report sent to the moderation queue.");
    }
  }
  ImGui::EndDisabled();
  ImGui::EndPopup();
}

}  // namespace

// Begins a modal that is driven by `*request`: callers set it to 1 to open and 0 to close, and
// call this on every frame. After true the caller must call ImGui::EndPopup; after false it must
// not. A `width` above 0 fixes the width, otherwise the window fits its content.
bool np_begin_modal(const char* title, uint8_t* request, float width, bool close_box) {
  if (*request == 0) {
    // A popup can be closed only from inside its own Begin and End, so one that is still open is
    // begun once more just to close it.
    if (ImGui::IsPopupOpen(title) && ImGui::BeginPopupModal(title)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return false;
  }
  // Called on every frame, so the flag alone decides: a popup closed in some other way opens again
  // while the request stands. The title is also the popup's id, so opening and beginning must
  // happen under the same id stack.
  ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of 0.5 puts the window's centre, not its corner, on the middle of the viewport, and
  // doing so every frame keeps it there when the launcher is resized.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (width > 0.0f) ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
  bool open = true;
  const ImGuiWindowFlags flags =
      width > 0.0f ? ImGuiWindowFlags_NoResize : ImGuiWindowFlags_AlwaysAutoResize;
  // Passing null leaves out the close box, so `open` then stays true and the block below is
  // skipped.
  if (!ImGui::BeginPopupModal(title, close_box ? &open : nullptr,
                              flags | ImGuiWindowFlags_NoSavedSettings))
    return false;
  if (!open) {
    *request = 0;
    // The close box clears the request and ends the popup here, so the caller sees false just as
    // for a closed dialog.
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

// The field starts with the account name if there is one, else with the saved guest name. The old
// error is cleared because it belonged to an earlier text.
void np_open_name_dialog(LauncherModel* m) {
  LauncherNetplayPages& s = m->np;
  const char* signed_in = np_signed_in_name(m);
  launcher_copy_text(s.name_edit, sizeof s.name_edit,
                     signed_in[0] != '\0' ? signed_in : m->settings.player_name);
  s.name_error[0] = '\0';
  s.name_dialog_open = 1;
}

// Checks what hosting needs, then prepares the fields and opens the Host Lobby dialog. Without the
// right disc it only sets a status; without a name it opens the name dialog instead, and the host
// dialog isn't requested.
void np_begin_host_lobby(LauncherModel* m) {
  if (launcher_model_netplay_disc_ok(m) == 0) {
    np_set_status(m, np_disc_hint(m, "Mount the supported .cue dump before hosting."));
    return;
  }
  if (np_signed_in_name(m)[0] == '\0' && m->settings.player_name[0] == '\0') {
    np_open_name_dialog(m);
    return;
  }
  // The list being viewed decides the kind of room: source 1 hosts on the LAN, the others online.
  // Only the online case needs the server connection.
  m->np.hosting_lan = m->np.lobby_source == 1 ? 1 : 0;
  if (!m->np.hosting_lan) np_connect_and_list(m);
  np_refresh_host_ip(m);
  // A name left from earlier is kept; only an empty one gets the default.
  if (m->room_name_edit[0] == '\0') {
    const char* signed_in = np_signed_in_name(m);
    lobby_name_for(m->room_name_edit, sizeof m->room_name_edit,
                   signed_in[0] != '\0' ? signed_in : m->settings.player_name);
  }
  // The password is cleared each time, so a new room doesn't silently take over the last one's.
  m->np.room_password[0] = '\0';
  s_host_error[0] = '\0';
  m->np.host_dialog_open = 1;
}

void np_player_menu(LauncherModel* m, const LauncherTheme& t, const char* account_id,
                    const char* name, const char* message_id) {
  // No menu in the LAN source, the same value that makes np_begin_host_lobby host a LAN room.
  if (m->np.lobby_source == 1) return;
  // The popup belongs to the item drawn just before this call, so callers draw the name first. In
  // a list they also need an id per row, because the popup id is fixed.
  if (!ImGui::BeginPopupContextItem("##player_menu")) return;
  const NpTable* np = np_table(m);
  const char* who = name != nullptr && name[0] != '\0' ? name : tr("Player");
  emoji_line(who, t.text_dim);
  ImGui::Separator();
  // The moderation list is keyed by account, so a player without one gets an explanation instead
  // of the menu entries.
  if (account_id == nullptr || account_id[0] == '\0') {
    ImGui::TextUnformatted(tr("Signed-out players cannot be ignored:"));
    ImGui::TextUnformatted(tr("there is no account to remember."));
    ImGui::EndPopup();
    return;
  }
  const int level = tarsel_moderation_level(account_id);
  // Levels are 0 for none, 1 for ignored and 2 for blocked. This entry switches between 0 and 1;
  // at level 2 it is ticked but disabled, so a click can't turn a block into an ignore.
  if (ImGui::MenuItem(tr("Ignore Player"), nullptr, level != 0, level != 2))
    tarsel_moderation_set(account_id, name, level == 0 ? 1 : 0);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    np_tooltip(level == 2 ? tr("Already blocked, which includes this")
                          : tr("Hide their chat. They can still be in your lobby."));
  // From 0 or 1 this sets 2, and from 2 it sets 0: lifting a block doesn't bring back an earlier
  // ignore.
  if (ImGui::MenuItem(tr("Block Player"), nullptr, level == 2))
    tarsel_moderation_set(account_id, name, level == 2 ? 0 : 2);
  if (ImGui::IsItemHovered())
    np_tooltip(
        tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
  // A null message id means the name isn't attached to a chat line, so there is nothing to report.
  if (message_id != nullptr && np_has(np, &NpTable::report_message)) {
    ImGui::Separator();
    if (ImGui::MenuItem(tr("Report Message..."))) {
      LauncherNetplayPages& s = m->np;
      // The id and the sender are copied because the dialog is drawn on later frames, when the
      // chat line passed in may be gone.
      launcher_copy_text(s.report_message_id, sizeof s.report_message_id, message_id);
      launcher_copy_text(s.report_sender, sizeof s.report_sender, who);
      s.report_note[0] = s.report_error[0] = '\0';
      s.report_reason = 0;
      s.report_dialog_open = 1;
    }
    if (ImGui::IsItemHovered())
      np_tooltip(
          tr("Send this line to the server's moderation queue. The server records what "
             "IT relayed, not text from here."));
  }
  ImGui::Separator();
  if (ImGui::MenuItem(tr("Moderation list..."))) m->np.moderation_dialog_open = 1;
  ImGui::EndPopup();
}

// Calls every dialog on each frame, open or not: np_begin_modal closes a popup only when it is
// called with the request at 0, and draw_match_found has to see each state change.
void np_draw_netplay_dialogs(LauncherModel* m, const LauncherTheme& t) {
  const NpTable* np = np_table(m);
  if (np == nullptr) return;
  draw_player_name(m, t, np);
  draw_network_settings(m, t, np);
  draw_host_lobby(m, t, np);
  draw_join_lobby(m, t, np);
  draw_join_direct(m, t, np);
  draw_automatch(m, t, np);
  draw_match_found(m, t, np);
  draw_moderation(m, t);
  draw_report(m, t, np);
}
