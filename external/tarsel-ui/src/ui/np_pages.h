// The launcher's netplay front: the mode page (view 8), the sign-in page
// (view 9), the Netplay page (view 3) with its lobby list, players online
// and server chat, the room page (view 7), their dialogs and the steps that
// turn a settled match into a launch.
//
// Everything runs on the host's netplay operation table
// (`TarselLauncherCNetplayCallbacks`); the launcher itself opens no
// connection. Nothing here is drawn unless the model's `netplay_on` is set,
// which the game programs never do. Page state lives in the model (its
// `np` record and the netplay group); failures become texts in
// `np.netplay_status` or the dialogs' error fields. UI thread only.
#pragma once

#include <cstdint>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

using NpTable = TarselLauncherCNetplayCallbacks;

// ---- Calling the host's table ---------------------------------------------
// Every slot is optional: an absent one answers the fallback.

template <typename Fn>
bool np_has(const NpTable* t, Fn NpTable::*op) {
  return t != nullptr && t->*op != nullptr;
}
template <typename Fn, typename... A>
int np_int(const NpTable* t, Fn NpTable::*op, int fallback, A... args) {
  return np_has(t, op) ? (t->*op)(t->context, args...) : fallback;
}
template <typename Fn, typename... A>
void np_do(const NpTable* t, Fn NpTable::*op, A... args) {
  if (np_has(t, op)) (t->*op)(t->context, args...);
}
// A text answer; "" for an absent slot or a null answer.
template <typename Fn, typename... A>
const char* np_text(const NpTable* t, Fn NpTable::*op, A... args) {
  if (!np_has(t, op)) return "";
  const char* text = (t->*op)(t->context, args...);
  return text != nullptr ? text : "";
}

// Shared helpers of the netplay pages (np_netplay_ops.cpp).
void np_set_status(LauncherModel* m, const char* text);
// A tooltip for the last item; `wrap` above 0 wraps it at that width.
void np_tooltip(const char* text, float wrap = 0.0f);
// The profile's media noun, "ROM" when it has none.
const char* np_media_noun(const LauncherModel* m);
// Stores the mod provider's last error (or the generic failure text) in
// the model's `status_text`; gives the provider's own text, "" when none.
const char* np_store_mod_error(LauncherModel* m);

// The table while netplay is on, else null.
const NpTable* np_table(const LauncherModel* m);
// `in_room` when the table has it, else `in_room_flag`.
bool np_in_room(const LauncherModel* m);
// The signed-in account name when sign-in is offered and done, else "".
const char* np_signed_in_name(const LauncherModel* m);

// ---- Netplay page operations (np_netplay_ops.cpp) -------------------------

void np_refresh_host_ip(LauncherModel* m);
void np_connect_and_list(LauncherModel* m);
void np_refresh_lobby_list(LauncherModel* m);
void np_join_selected(LauncherModel* m);
// The room state after `join_room` succeeded for the room `id`.
void np_enter_joined_room(LauncherModel* m, const char* id, int max_players);
void np_ingest_last_error(LauncherModel* m, const NpTable* t);
void np_try_launch(LauncherModel* m);
// The connection line of step 5 of the Netplay page.
void np_update_connection_status(LauncherModel* m);
// Room routing: follows the host's `in_room` between views 3 and 7.
void np_route_room(LauncherModel* m);
// Lobby Settings values are loaded again when the room page is entered or
// its dialog is opened from the footer.
void np_mark_room_settings_unloaded();
bool np_room_settings_loaded();
void np_set_room_settings_loaded();

// "saves/netplay/network settings", relative to the current folder.
extern const char* const kNpNetworkSettingsPath;
void np_load_network_settings(LauncherModel* m);
void np_save_network_settings(LauncherModel* m);

// ---- Netplay pages (np_netplay_page.cpp) ----------------------------------

void np_draw_mode_page(LauncherModel* m, const LauncherTheme& t);
void np_draw_sign_in_page(LauncherModel* m, const LauncherTheme& t);
void np_draw_netplay_page(LauncherModel* m, const LauncherTheme& t);
void np_draw_netplay_footer(LauncherModel* m, const LauncherTheme& t, float width);
// The header's name button of views 3 and 8; true when drawn.
void np_draw_header_name_button(LauncherModel* m, const LauncherTheme& t);
// The "Your display" choice of views 3, 7 and 8.
void np_draw_display_choice(LauncherModel* m);
void np_draw_country_flag(const LauncherTheme& t, const char* code);
bool np_mode_card(const LauncherTheme& t, const char* id, const char* title, const char* text,
                  float width, bool primary);
void np_copyable_readonly_input(const char* id, const char* text, float width,
                                const LauncherTheme& t);
// Text drawn in a theme colour, never as a format string.
void np_text_colored(const LauncherColor& c, const char* text);
void np_text_wrapped_colored(const LauncherColor& c, const char* text, float wrap_width);

// ---- Netplay dialogs (np_dialogs.cpp) --------------------------------------

// A modal dialog centred on the main viewport, open while `*request` is
// set; with `close_box` its title bar's close box clears the request. True
// while it is drawn (end it with ImGui::EndPopup). `width` 0: automatic.
bool np_begin_modal(const char* title, uint8_t* request, float width, bool close_box);

void np_draw_netplay_dialogs(LauncherModel* m, const LauncherTheme& t);
void np_player_menu(LauncherModel* m, const LauncherTheme& t, const char* account_id,
                    const char* name, const char* message_id);
// Opens the Player Name dialog with the signed-in name or `player_name`.
void np_open_name_dialog(LauncherModel* m);
// Starts hosting: the footer's Host Lobby (checks, then the dialog).
void np_begin_host_lobby(LauncherModel* m);

// Rules of the dialogs.
// A port text of 1..65535 in decimal digits only.
bool np_port_text_valid(const char* text);
// Whether Host Lobby's "Create Lobby" can be pressed.
bool np_create_lobby_allowed(const LauncherModel* m);
// Why the selected disc cannot go online: the disc check's track warning,
// or `fallback` when it gave none.
const char* np_disc_hint(const LauncherModel* m, const char* fallback);
// The report reasons: label and the code sent.
constexpr int kNpReportReasonCount = 7;
const char* np_report_reason_label(int index);
const char* np_report_reason_code(int index);
// The text of `create_room`'s answer -4 ("port in use") for a LAN or an
// online room, with the port text.
void np_port_in_use_text(bool lan, const char* port, char* out, int size);
// Create Lobby's steps; true when the room was created.
bool np_create_lobby(LauncherModel* m, char* error, int error_size);
// Whether a row of the players-online list is shown.
bool np_online_row_shown(const TarselLauncherCNetplayPlayer& p);

// ---- Chat panel (np_chat.cpp) ----------------------------------------------

struct ChatPanelIo {
  void* context;
  int (*send)(void*, const char*);
  int (*count)(void*);
  int (*get)(void*, int, TarselLauncherCNetplayChatLine*);
};
void draw_chat_panel(LauncherModel* m, const LauncherTheme& t, const ChatPanelIo& io,
                     const char* id, const char* title, const char* empty_text, const char* hint,
                     const char* failure_text, char* edit, int32_t* last_serial, uint8_t* focus);
// Whether a chat line is shown (system lines always, own lines always,
// others unless their sender is ignored).
bool np_chat_line_shown(const TarselLauncherCNetplayChatLine& line);
// Sends the edit buffer: spaces around it trimmed, emoji restored; an
// empty message is not sent. True when sent (the buffer is then empty).
bool np_chat_send(LauncherModel* m, const ChatPanelIo& io, char* edit, const char* failure_text);
