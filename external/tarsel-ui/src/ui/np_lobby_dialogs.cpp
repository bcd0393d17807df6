// The room page's dialogs (see np_lobby.h): the room's address and match
// settings, an incoming seat-swap request, this player's own game file, the
// mods the room runs and the other games' files those mods need.
//
// Mods are downloaded only by the host program (the table's download
// operations); the launcher downloads nothing itself.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/launcher_mod_filters.h"
#include "core/launcher_mod_preparation.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_extras.h"
#include "core/model/launcher_game_file.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_picker.h"
#include "ui/np_emoji_text.h"
#include "ui/np_lobby.h"

namespace {

// Several texts passed through here are snprintf formats, so a translation has to keep the same
// conversions (%s, %d) in the same order as the English text.
const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

void tooltip_wrapped(const char* text) {
  np_tooltip(text, 360.0f);
}

// Set by the "Later" button and held across frames, because the need for the file is tested again
// on each draw. Cleared when the file is no longer needed or through
// np_lobby_game_rom_later_reset.
bool s_game_rom_later = false;
// The open flags are bytes handed to np_begin_modal by address; the draw functions below raise and
// clear them between frames.
uint8_t s_game_rom_open = 0;
uint8_t s_swap_open = 0;
uint8_t s_files_open = 0;
// Copy of the swap request taken when its dialog opens, in the sender's own spelling; the emoji
// are replaced at drawing time. A slot of -1 means the seat is unknown.
char s_swap_name[64] = {};
int s_swap_slot = -1;

// ---- Lobby Settings ------------------------------------------------------------

void load_match_values(LauncherModel* m, const NpTable* np, bool guest) {
  // The host loads the table's values once, so later frames do not overwrite what is being edited.
  // A guest cannot edit and reloads on each draw, which lets the host's changes show up while the
  // dialog is open.
  if (np_room_settings_loaded() && !guest) return;
  np_set_room_settings_loaded();
  // Table values are clamped before they reach the model: a reported 0 is shown as a delay of 2,
  // and 30 as 20. A missing table entry leaves the model's value as it was.
  if (np_has(np, &NpTable::input_delay))
    m->match_input_delay = std::clamp(np->input_delay(np->context), 2, 20);
  if (np_has(np, &NpTable::input_prediction))
    m->match_input_prediction = std::clamp(np->input_prediction(np->context), 2, 16);
  if (np_has(np, &NpTable::room_rollback)) m->rollback = np->room_rollback(np->context) != 0;
}

// Draws one of two forms. With in_room_flag set it shows the room's own address, port and public
// address; otherwise it shows the lobby server and, if one is named, the match relay.
void room_address_block(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  LauncherNetplayPages& s = m->np;
  const float width = ImGui::GetContentRegionAvail().x;
  if (m->in_room_flag) {
    // The port text is the fallback for a room address that carries no colon.
    std::string address = m->room_address, port = "7777";
    // Splits at the last colon: "myhost:7000" becomes "myhost" and "7000". The port is copied out
    // first because the resize then cuts it off the address.
    const size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
      port = address.substr(colon + 1);
      address.resize(colon);
    }
    np_text_colored(t.text_dim, tr("LAN IP Address"));
    ImGui::SameLine(width - 96.0f);
    np_text_colored(t.text_dim, tr("Port"));
    // The address field gives up 104 pixels of the width: 96 for the port field beside it and 8
    // for the gap.
    np_copyable_readonly_input("##lobby_ip", address.c_str(), width - 104.0f, t);
    ImGui::SameLine();
    np_copyable_readonly_input("##lobby_port", port.c_str(), 96.0f, t);
    // The public address is asked for once and cached in the page state. The flag is set before
    // the call, so a failed lookup is not repeated on the following frames.
    if (!s.room_public_address_asked) {
      s.room_public_address_asked = 1;
      char text[64] = {};
      // An answer of 0 together with a non-empty text counts as an address; anything else,
      // including the 1 used when the table has no such entry, stores "Unavailable".
      if (np_int(np, &NpTable::public_address, 1, text, static_cast<int>(sizeof text)) != 0 ||
          text[0] == '\0')
        launcher_copy_text(s.room_public_address, sizeof s.room_public_address, "Unavailable");
      else
        launcher_copy_text(s.room_public_address, sizeof s.room_public_address, text);
    }
    np_text_colored(t.text_dim, tr("Public IP Address"));
    np_copyable_readonly_input("##lobby_public_ip", s.room_public_address, width - 40.0f, t);
    ImGui::SameLine();
    ImGui::SmallButton("?");
    if (ImGui::IsItemHovered()) {
      char help[520];
      std::snprintf(help, sizeof help,
                    tr("Direct IP over the internet needs UDP port forwarding on your router. "
                       "Forward UDP port %s from the public address above to this PC's LAN "
                       "address, let remote friends join with Join Direct, and keep the lobby "
                       "open while they connect."),
                    port.c_str());
      tooltip_wrapped(help);
    }
    return;
  }
  np_text_colored(t.text_dim, tr("Lobby Server"));
  // The server's name falls back in steps: the table's URL, then the one typed in the launcher,
  // then a plain label, so the field is not left blank.
  const char* url = np_text(np, &NpTable::lobby_url);
  if (url[0] == '\0') url = m->lobby_url_edit[0] != '\0' ? m->lobby_url_edit : "lobby server";
  np_copyable_readonly_input("##lobby_server", url, width, t);
  char relay[200] = {};
  if (np_has(np, &NpTable::match_relay)) {
    np->match_relay(np->context, relay, sizeof relay);
    // The table fills the buffer itself, so the last byte is forced to zero before the text is
    // read as a string.
    relay[sizeof relay - 1] = '\0';
    if (relay[0] != '\0') {
      np_text_colored(t.text_dim, tr("Match Relay"));
      ImGui::TextUnformatted(relay);
    }
  }
}

void transport_combo(const NpTable* np) {
  // The loops below call these table entries directly, without np_int's fallback, so the combo is
  // left out unless the name and current-id entries exist and at least one transport is offered.
  if (np_int(np, &NpTable::transport_count, 0) < 1 || !np_has(np, &NpTable::transport_name) ||
      !np_has(np, &NpTable::transport_current))
    return;
  const int count = np->transport_count(np->context);
  const int current = np->transport_current(np->context);
  // Stays as the preview when no listed transport has the current id, or when the matching one has
  // no name.
  const char* preview = tr("Unsupported connection type");
  for (int i = 0; i < count; ++i) {
    // Reset for each entry so that one whose id is not filled in does not inherit the id of the
    // entry before it.
    int id = -1;
    const char* name = np->transport_name(np->context, i, &id);
    if (id == current && name != nullptr) preview = name;
  }
  if (ImGui::BeginCombo(tr("Connection type"), preview)) {
    for (int i = 0; i < count; ++i) {
      int id = -1;
      const char* name = np->transport_name(np->context, i, &id);
      // The index is the ImGui id, which keeps entries with equal or empty names apart.
      ImGui::PushID(i);
      // The transport is chosen by its id, not by its position in the list; the two may differ.
      if (ImGui::Selectable(name != nullptr ? name : "", id == current))
        np_do(np, &NpTable::set_transport, id);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

// Shared by the delay and prediction rows. It edits the caller's copies through `manual` and
// `value` and applies nothing itself; the caller compares them with the model afterwards. The ids
// begin with "##" or contain it, so that the visible text and the widget's identity stay separate.
void frames_row(const LauncherTheme& t, const char* caption, const char* check_id, bool* manual,
                const char* check_tip, const char* field_id, int* value, const char* help_id,
                const char* help) {
  ImGui::TextUnformatted(caption);
  ImGui::SameLine();
  np_text_colored(t.text_dim, tr("(frames)"));
  ImGui::Checkbox(check_id, manual);
  if (ImGui::IsItemHovered()) tooltip_wrapped(check_tip);
  ImGui::SameLine();
  // Reads the checkbox's new state, so ticking it unlocks the field in the same frame. While
  // disabled, the field leaves the value unchanged.
  ImGui::BeginDisabled(!*manual);
  ImGui::SetNextItemWidth(140.0f);
  ImGui::InputInt(field_id, value, 1);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::SmallButton(help_id);
  if (ImGui::IsItemHovered()) tooltip_wrapped(help);
}

void draw_lobby_settings(LauncherModel* m, const LauncherTheme& t, const NpTable* np,
                         const LobbySnapshot& snap) {
  LauncherNetplayPages& s = m->np;
  // EndPopup may be called only after the modal has begun, hence the early return; every path
  // below this line must reach the EndPopup at the end.
  if (!np_begin_modal("Lobby Settings", &s.room_settings_open, 520.0f, true)) return;
  const bool guest = !snap.local_is_host;
  np_text_colored(t.eyebrow, tr("ROOM"));
  room_address_block(m, t, np);
  ImGui::Dummy(ImVec2(0.0f, 14.0f));
  np_text_colored(t.eyebrow, tr("MATCH SETTINGS"));
  if (guest) {
    ImGui::SameLine(0.0f, 0.0f);
    np_text_colored(t.text_dim, tr(" (set by the host)"));
  }
  // Has to come before the rows, which copy the delay, the prediction and the rollback state from
  // the model.
  load_match_values(m, np, guest);
  // Guests see the match settings greyed out. The address block above and the Close button below
  // stay outside this scope, so a guest can still copy the address and leave the dialog.
  ImGui::BeginDisabled(guest);
  transport_combo(np);
  // The page state keeps the tick as a number, while ImGui edits a bool, so it goes through a
  // local and is written back after the row.
  bool manual_delay = s.manual_delay != 0;
  int delay = m->match_input_delay;
  frames_row(t, tr("Manual Input Delay"), "##manual_input_delay", &manual_delay,
             tr("Off (default): at match start the host sets input delay from the highest peer "
                "latency in the lobby.\n\nOn: use the frame value to the right for every player."),
             "##lobby_input_delay", &delay, "?##input_delay_help",
             tr("Automatic delay at Play: with rollback 4 frames below 50 ms of the highest peer "
                "latency, 5 below 80, 7 below 120, 8 below 160, 9 below 200, else 10; without "
                "rollback one frame per 33 ms plus 3 (4 at 0 ms, at most 20)."));
  s.manual_delay = manual_delay ? 1 : 0;
  // The setter runs only when the number differs from the model, so an idle dialog stores and
  // sends nothing. Stepping from 4 to 5 calls it once with 5; keeping the range is the setter's
  // job.
  if (delay != m->match_input_delay) np_set_manual_input_delay(m, delay);
  // Nested inside the guest scope: ImGui keeps the outer disabled state, so for a guest this row
  // stays locked even with rollback on.
  ImGui::BeginDisabled(!m->rollback);
  bool manual_prediction = s.manual_prediction != 0;
  int prediction = m->match_input_prediction;
  frames_row(t, tr("Manual Input Prediction"), "##manual_input_prediction", &manual_prediction,
             tr("Rollback invent runway P. Off (default): host sets P from peer RTT at match "
                "start. On: use the frame value to the right.\n\nLocked when Disable Rollback is "
                "on (delay-sync)."),
             "##lobby_input_prediction", &prediction, "?##input_prediction_help",
             tr("How far ahead of the remote tip a peer may invent hold-last inputs before "
                "stalling (phase_lock).\n\nTip: prediction should be 4 + delay.\n\nAuto "
                "(checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same relationship "
                "unless you are deliberately tuning.\n\nOutside this window the fast peer "
                "freezes until the buffer refills; sustained freezes raise delay."));
  s.manual_prediction = manual_prediction ? 1 : 0;
  if (prediction != m->match_input_prediction) np_set_manual_input_prediction(m, prediction);
  ImGui::EndDisabled();
  if (launcher_model_multitap_analog_available(m) != 0) {
    // The table's value wins over the saved setting when the table has the entry, so the box shows
    // what the room uses.
    bool analog = np_has(np, &NpTable::multitap_analog) ? np->multitap_analog(np->context) != 0
                                                        : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &analog)) {
      // The choice is put in the settings as well as sent to the table, which keeps the fallback
      // above in step with it.
      m->settings.multitap_analog = analog ? 1 : 0;
      np_do(np, &NpTable::set_multitap_analog, analog ? 1 : 0);
    }
    if (ImGui::IsItemHovered())
      tooltip_wrapped(tr("The host enforces analog controllers on the multitap's ports."));
  }
  ImGui::EndDisabled();
  if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) s.room_settings_open = 0;
  ImGui::EndPopup();
}

// ---- Swap seats? ------------------------------------------------------------------

void draw_swap(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& snap) {
  // Requests are polled only while the dialog is closed, so the name and seat on screen cannot
  // change under the player's click. Polling is also what declines requests during the cool-down.
  if (!s_swap_open) {
    char name[64];
    int slot = -1;
    if (np_swap_request_pending(m, name, sizeof name, &slot)) {
      launcher_copy_text(s_swap_name, sizeof s_swap_name, name);
      s_swap_slot = slot;
      s_swap_open = 1;
    }
  }
  if (!np_begin_modal("Swap seats?", &s_swap_open, 0.0f, false)) return;
  char line[200];
  char who[96];
  // The name may hold emoji the text font cannot draw; they become sprite code points here, and an
  // unnamed player gets a general label.
  emoji_display(s_swap_name[0] != '\0' ? s_swap_name : tr("Another player"), who, sizeof who);
  std::snprintf(line, sizeof line, tr("%s wants to swap seats with you."), who);
  ImGui::TextUnformatted(line);
  if (s_swap_slot >= 0) {
    // Spectator seats are numbered after the player seats. If the first spectator slot were 8,
    // slot 9 would give i = 1 and read "S2", while slot 2 would give i = -6 and read "P3".
    const int i = s_swap_slot - snap.spectator_first_slot;
    if (snap.spectator_count > 0 && i >= 0 && i < snap.spectator_count)
      std::snprintf(line, sizeof line,
                    tr("They are watching from S%d; you would move there and they would take "
                       "your seat."),
                    i + 1);
    else
      std::snprintf(line, sizeof line, tr("They are in P%d; you would move there."),
                    s_swap_slot + 1);
    np_text_colored(t.text_dim, line);
  }
  if (ImGui::Button(tr("Swap"), ImVec2(120.0f, 0.0f))) {
    // Answer first, then close: clearing the flag lets the next frame poll for another request.
    np_answer_swap(m, true);
    s_swap_open = 0;
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Keep my seat"), ImVec2(140.0f, 0.0f))) {
    np_answer_swap(m, false);
    s_swap_open = 0;
  }
  ImGui::EndPopup();
}

// ---- Game ROM needed ----------------------------------------------------------------

void draw_game_rom(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& snap) {
  // Once the file is no longer needed, both the dialog and an earlier "Later" are dropped, so a
  // new need asks again.
  if (!snap.needs_game_file) {
    s_game_rom_later = false;
    s_game_rom_open = 0;
  } else if (!s_game_rom_later && !g_picker.open) {
    // Raised again on each frame while the file is needed, except after "Later" or while the
    // picker is open. Cancelling the picker therefore brings the dialog back.
    s_game_rom_open = 1;
  }
  if (!np_begin_modal("Game ROM needed", &s_game_rom_open, 0.0f, false)) return;
  const char* title =
      m->game_title != nullptr && m->game_title[0] != '\0' ? m->game_title : tr("this game");
  char line[320];
  std::snprintf(line, sizeof line,
                tr("Every player runs the match from their own copy of %s. Select your %s so the "
                   "match can start."),
                title, np_media_noun(m));
  np_text_wrapped_colored(t.text, line, 520.0f);
  // A file is selected and the room still needs one, so the selected file was not accepted; the
  // extra line explains why the dialog is still there.
  if (m->rom_selected && m->rom_display_name[0] != '\0') {
    std::snprintf(line, sizeof line, tr("%s is not a recognized copy of %s."), m->rom_display_name,
                  title);
    np_text_wrapped_colored(t.warn, line, 520.0f);
  }
  // The buffer can be reused since ImGui has already drawn the earlier text. The bytes at the end
  // are a UTF-8 ellipsis.
  std::snprintf(line, sizeof line, tr("Select %s\xE2\x80\xA6"), np_media_noun(m));
  if (ImGui::Button(line, ImVec2(180.0f, 0.0f))) {
    // Closes this dialog before the picker starts, so that the two are not shown together.
    s_game_rom_open = 0;
    lobby_pick_game_rom(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Later"), ImVec2(120.0f, 0.0f))) {
    s_game_rom_later = true;
    s_game_rom_open = 0;
  }
  ImGui::EndPopup();
}

// ---- Lobby Mods ------------------------------------------------------------------------

void host_mod_list(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  // Used without a null test: draw_lobby_mods clears the dialog's open flag when there is no
  // provider.
  const TarselLauncherCModProvider* p = m->mod_provider;
  ImGui::TextUnformatted(tr("Everyone in this lobby runs the mods you pick here."));
  const int count = p->feature_count != nullptr ? p->feature_count(p->context) : 0;
  // Counts drawn rows, not features, because unlisted features are skipped. It places separators
  // between rows and detects an empty list.
  int listed = 0;
  if (ImGui::BeginChild("##lobby_mod_list", ImVec2(520.0f, 300.0f), true)) {
    for (int i = 0; i < count && p->feature_get != nullptr; ++i) {
      TarselLauncherCModFeature f{};
      if (p->feature_get(p->context, i, &f) == 0 || launcher_mod_feature_listed(p, &f) == 0)
        continue;
      if (listed++ > 0) ImGui::Separator();
      ImGui::PushID(i);
      bool on = f.enabled != 0;
      // `on` is a copy made for this frame. If the provider refuses the change, the next frame
      // reads the feature again and the tick returns to the real state.
      if (ImGui::Checkbox("##en", &on) && p->feature_enable != nullptr) {
        // The room is told about a change only after the provider has accepted it with a non-zero
        // answer; a refusal is kept as an error message instead.
        if (p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0) != 0)
          np_do(np, &NpTable::lobby_mods_changed);
        else
          np_store_mod_error(m);
      }
      if (f.needs_attention) {
        ImGui::SameLine();
        np_text_colored(t.warn, "!");
        if (ImGui::IsItemHovered()) tooltip_wrapped(f.status);
      }
      ImGui::SameLine();
      ImGui::TextUnformatted(f.name);
      ImGui::SameLine();
      char package[200];
      std::snprintf(package, sizeof package, "(%s %s)", f.package_name, f.version);
      np_text_colored(t.text_dim, package);
      ImGui::PopID();
    }
    // Separates "features exist but none is listed" from "nothing is installed".
    if (listed == 0)
      ImGui::TextUnformatted(count > 0 ? tr("No mods enabled \xE2\x80\x94 vanilla match.")
                                       : tr("No mod features installed."));
  }
  // ImGui wants EndChild whatever BeginChild returned, unlike EndPopup and EndCombo, so it stands
  // outside the if.
  ImGui::EndChild();
}

void plan_row(LauncherModel* m, const LauncherTheme& t, const NpTable* np, int i,
              const TarselLauncherCNetplayModPlanEntry& e, bool can_download) {
  // Values 0 to 99 are a running download and -2 a failed one. The rest, such as -1 or 100, show
  // the download arrow.
  const int progress = np_int(np, &NpTable::mod_download_progress, -1, i);
  const bool failed = progress == -2;
  np_text_colored(e.installed ? t.ok : t.warn, e.installed ? "OK" : "--");
  ImGui::SameLine();
  ImGui::TextUnformatted(e.name);
  ImGui::SameLine();
  // The first match wins: a failed download hides the entry's own status, which in turn hides the
  // plain installed or not installed text.
  const char* status = failed                ? tr("download failed")
                       : e.status[0] != '\0' ? e.status
                       : e.installed         ? ""
                                             : tr("not installed");
  char line[256];
  // The dash appears only with a status. Version 1.2 that is installed and has no status prints
  // just "1.2", plus the tag if it is built in.
  std::snprintf(line, sizeof line, "%s%s%s%s", e.version,
                status[0] != '\0' ? "  \xE2\x80\x94 " : "", status,
                e.built_in ? "  [built-in]" : "");
  np_text_colored(t.text_dim, line);
  ImGui::SameLine();
  if (progress >= 0 && progress < 100) {
    // The empty overlay text suppresses ImGui's own percentage, which would not fit the narrow bar
    // well; the tooltip gives the number.
    ImGui::ProgressBar(progress / 100.0f, ImVec2(80.0f, 0.0f), "");
    if (ImGui::IsItemHovered()) {
      std::snprintf(line, sizeof line, tr("Downloading\xE2\x80\xA6 %d%%"), progress);
      tooltip_wrapped(line);
    }
  } else {
    ImGui::BeginDisabled(!can_download);
    const bool get = ImGui::ArrowButton("##get", ImGuiDir_Down);
    ImGui::EndDisabled();
    // Hovering is tested with disabled items allowed, because a greyed arrow is where the player
    // needs the reason.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      std::snprintf(line, sizeof line,
                    !can_download ? tr("%s %s cannot be downloaded from the host in this build")
                    : e.installed
                        ? tr("Get %s %s from the host again (replaces your copy \xE2\x80\x94 "
                             "use this if the mod is not working)")
                        : tr("Download %s %s from the host"),
                    e.name, e.version);
      tooltip_wrapped(line);
    }
    if (get && can_download) {
      // The plan index names the mod. An answer of 0 means started and clears an older message; -2
      // means a download is already running; any other value is reported as a failure to start.
      // draw_lobby_mods shows the message under the list.
      const int answer = np_int(np, &NpTable::download_mod, 1, i);
      if (answer == 0) {
        m->status_text[0] = '\0';
      } else {
        std::snprintf(line, sizeof line,
                      answer == -2
                          ? tr("Already downloading \xE2\x80\x94 let it finish, then get %s.")
                          : tr("Could not start the download for %s."),
                      e.name);
        launcher_copy_text(m->status_text, sizeof m->status_text, line);
      }
    }
  }
  const char* lines = e.feature_lines;
  // Walks newline-separated text in place. For "a\nbc" the first pass prints 1 byte and advances
  // 2, the second prints 2 and stops at the terminator. A trailing newline adds no empty row.
  while (*lines != '\0') {
    const char* end = std::strchr(lines, '\n');
    const int n = static_cast<int>(end != nullptr ? end - lines : std::strlen(lines));
    // The pieces are not terminated one by one, so the precision limits the output to this line.
    std::snprintf(line, sizeof line, "host runs: %.*s", n, lines);
    ImGui::Indent(24.0f);
    np_text_colored(t.text_dim, line);
    ImGui::Unindent(24.0f);
    lines += n + (end != nullptr ? 1 : 0);
  }
}

void guest_mod_plan(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  ImGui::TextUnformatted(
      tr("The host picks this lobby's mods. You will run this set when the match starts."));
  const int count = np_int(np, &NpTable::mod_plan_count, 0);
  const bool can_download = np_int(np, &NpTable::can_download_mods, 0) != 0;
  // Collected over all rows and used after the list, where it explains that downloading cannot
  // cure a different disc image.
  bool image_mismatch = false;
  if (ImGui::BeginChild("##lobby_plan_list", ImVec2(520.0f, 260.0f), true)) {
    for (int i = 0; i < count && np_has(np, &NpTable::mod_plan_get); ++i) {
      TarselLauncherCNetplayModPlanEntry e{};
      if (np->mod_plan_get(np->context, i, &e) == 0) continue;
      // The strings are terminated here because strstr below and the walk over feature_lines in
      // plan_row run until a zero byte.
      e.name[sizeof e.name - 1] = e.version[sizeof e.version - 1] = '\0';
      e.status[sizeof e.status - 1] = e.feature_lines[sizeof e.feature_lines - 1] = '\0';
      // Depends on the wording: a mod not installed whose status contains "image" counts as built
      // for another dump.
      if (!e.installed && std::strstr(e.status, "image") != nullptr) image_mismatch = true;
      ImGui::PushID(i);
      plan_row(m, t, np, i, e, can_download);
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  // Asked of the table rather than counted from the rows above.
  const int missing = np_int(np, &NpTable::missing_mod_count, 0);
  char line[400];
  if (count == 0)
    ImGui::TextUnformatted(tr("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
  if (missing > 0) {
    std::snprintf(line, sizeof line,
                  tr("%d mod(s) unavailable. The match cannot start until they are."), missing);
    np_text_colored(t.warn, line);
    if (image_mismatch)
      np_text_wrapped_colored(t.text_dim,
                              tr("One or more mods target a different dump of this game than "
                                 "yours. Downloading will not help \xE2\x80\x94 the host and you "
                                 "need the same disc image."),
                              520.0f);
    if (can_download) {
      std::snprintf(line, sizeof line,
                    tr("Download All fetches the %d missing mod(s) one after another; the arrow "
                       "beside a row fetches just that one. Downloading runs the host's code on "
                       "your machine \xE2\x80\x94 only accept mods from a host you trust."),
                    missing);
      np_text_wrapped_colored(t.text_dim, line, 520.0f);
      const int progress = np_int(np, &NpTable::download_all_progress, -1);
      // While the joint download runs, the bar and Cancel take the button's place, so it cannot be
      // started twice from here.
      if (progress >= 0 && progress <= 99) {
        ImGui::ProgressBar(progress / 100.0f, ImVec2(320.0f, 0.0f));
        ImGui::SameLine();
        if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 0.0f)))
          np_do(np, &NpTable::cancel_downloads);
      } else if (ImGui::Button(missing == 1 ? tr("Download") : tr("Download All"),
                               ImVec2(200.0f, 0.0f)) &&
                 np_int(np, &NpTable::download_all, 1) != 0) {
        // Reached only when the button was clicked and the table answered non-zero, or has no such
        // entry.
        launcher_copy_text(m->status_text, sizeof m->status_text,
                           "The download did not start. Leave and re-join to be offered these "
                           "mods, or install them yourself.");
      }
    } else {
      np_text_wrapped_colored(t.text_dim,
                              tr("This build cannot download mods from the host yet. Install "
                                 "them yourself to play. You can stay in the lobby \xE2\x80\x94 "
                                 "the match simply will not start until every player has them."),
                              520.0f);
    }
    char error[256] = {};
    if (np_has(np, &NpTable::transfer_error) &&
        np->transfer_error(np->context, error, sizeof error) != 0 && error[0] != '\0') {
      error[sizeof error - 1] = '\0';
      std::snprintf(line, sizeof line, tr("Transfer failed: %s"), error);
      np_text_colored(t.warn, line);
    }
  } else if (count > 0) {
    np_text_colored(t.ok, tr("You have every mod this lobby needs."));
  }
}

void draw_lobby_mods(LauncherModel* m, const LauncherTheme& t, const NpTable* np,
                     const LobbySnapshot& snap) {
  LauncherNetplayPages& s = m->np;
  // Without a mod provider there is nothing to list or change, so the dialog is closed before it
  // is begun.
  if (m->mod_provider == nullptr) s.room_mods_open = 0;
  if (!np_begin_modal("Lobby Mods", &s.room_mods_open, 0.0f, true)) return;
  if (snap.local_is_host)
    host_mod_list(m, t, np);
  else
    guest_mod_plan(m, t, np);
  if (m->status_text[0] != '\0') np_text_wrapped_colored(t.warn, m->status_text, 520.0f);
  if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) s.room_mods_open = 0;
  ImGui::EndPopup();
}

// ---- Mod files needed ------------------------------------------------------------------

void draw_mod_files(LauncherModel* m, const LauncherTheme& t, const NpTable* np,
                    const LobbySnapshot& snap) {
  // Worked out even while the dialog is closed, because a change in this list is what opens it.
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, np);
  const int request = lobby_files_seen_update(files);
  // A request of -1 leaves the flag alone, so "Later" holds until the list grows again.
  if (request >= 0) s_files_open = static_cast<uint8_t>(request);
  if (!np_begin_modal("Mod files needed", &s_files_open, 0.0f, true)) return;
  np_text_wrapped_colored(t.text,
                          snap.local_is_host
                              ? tr("Mods enabled for this lobby use files from your own copy of "
                                   "other games. Select them before you start the match.")
                              : tr("The host enabled mods that use files from your own copy of "
                                   "other games. Select them so the match can start."),
                          520.0f);
  for (size_t i = 0; i < files.size(); ++i) {
    const LobbyMissingFile& f = files[i];
    ImGui::Separator();
    // The rows share button labels, so the index keeps their ImGui ids distinct.
    ImGui::PushID(static_cast<int>(i));
    ImGui::TextUnformatted(f.resource.label);
    ImGui::SameLine();
    char package[140];
    std::snprintf(package, sizeof package, "(%s)", f.package_name.c_str());
    np_text_colored(t.text_dim, package);
    if (f.resource.description[0] != '\0')
      np_text_wrapped_colored(t.text_dim, f.resource.description, 520.0f);
    if (f.resource.summary[0] != '\0')
      ImGui::TextUnformatted(f.resource.summary);
    else
      np_text_colored(t.warn, tr("Not selected"));
    if (ImGui::Button(f.resource.path[0] != '\0' ? tr("Change file") : tr("Select file"))) {
      const TarselLauncherCModProvider* p = m->mod_provider;
      // Copied by value for the callback: `f` refers into `files`, which is gone once this
      // function returns, while the picker may answer in a later frame. `m` and `p` are captured
      // as plain pointers and must outlive the picker.
      const std::string package_id = f.package_id, feature_id = f.feature_id, id = f.resource.id;
      ui_pick_file(m, f.resource.label, {}, f.resource.pattern_description,
                   [m, p, package_id, feature_id, id](const char* path) {
                     // A null path means no file was chosen, and the current selection stays.
                     if (path == nullptr || p->resource_set == nullptr) return;
                     if (p->resource_set(p->context, package_id.c_str(), feature_id.c_str(),
                                         id.c_str(), path) == 0)
                       np_store_mod_error(m);
                   });
    }
    ImGui::PopID();
  }
  if (ImGui::Button(tr("Later"), ImVec2(120.0f, 0.0f))) s_files_open = 0;
  ImGui::EndPopup();
}

}  // namespace

namespace {
std::string s_lobby_files_seen;
}  // namespace

int lobby_files_seen_update(const std::vector<LobbyMissingFile>& files) {
  // The list is flattened to one string, such as "pkg/feat/res;" per file, so that comparing two
  // lists is a string comparison; the order of the files therefore matters.
  std::string seen;
  for (const LobbyMissingFile& f : files)
    seen += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
  int request = -1;
  // An empty list answers 0 on each call. The test below cannot turn that into 1, as an empty
  // string is not longer than the remembered one.
  if (files.empty()) request = 0;
  if (seen != s_lobby_files_seen) {
    if (seen.size() > s_lobby_files_seen.size()) request = 1;
    // Remembered when the list shrinks too, so a file that is resolved and later missing again
    // makes the string longer and requests the dialog anew.
    s_lobby_files_seen = seen;
  }
  return request;
}

void np_lobby_game_rom_later_reset() {
  s_game_rom_later = false;
}

void np_draw_lobby_dialogs(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& s) {
  const NpTable* np = np_table(m);
  if (np == nullptr) return;
  draw_lobby_settings(m, t, np, s);
  draw_swap(m, t, s);
  draw_game_rom(m, t, s);
  draw_lobby_mods(m, t, np, s);
  // Tested after draw_lobby_mods, which may have just closed its dialog. While held back, the list
  // is not compared either, so files that became missing in the meantime still raise a request
  // afterwards.
  if (!m->np.room_mods_open && !s.needs_game_file) draw_mod_files(m, t, np, s);
}
