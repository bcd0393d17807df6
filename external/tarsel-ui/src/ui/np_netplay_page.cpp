// The mode page (view 8), the sign-in page (view 9), the Netplay page
// (view 3) and its footer, the header's name button and the small widgets
// the netplay pages share (see np_pages.h). Every text from the host
// (names, room names, chat lines, error texts) is drawn as text, never as
// a format string.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/flow/launcher_setup.h"
#include "core/launcher_moderation.h"
#include "core/model/launcher_automation.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_backdrop.h"
#include "ui/np_emoji_text.h"
#include "ui/np_pages.h"
#include "ui/tarsel_emoji.h"

namespace {

using tarsel_ui::to_u32;
using tarsel_ui::to_vec4;

const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

double seconds_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Process-wide state of the pages.
bool s_settings_read = false;
char s_blocked_sent[10496] = {};
bool s_blocked_sent_valid = false;
int s_online_state_seen = -1;
double s_online_check_since = 0.0;
double s_sign_in_wait_since = 0.0;

bool sign_in_offered(const NpTable* t) {
  return np_has(t, &NpTable::sign_in_state) && np_has(t, &NpTable::sign_in) &&
         np_int(t, &NpTable::sign_in_offered, 0) != 0;
}

void go_online(LauncherModel* m) {
  m->np.lobby_source = 2;
  m->lobby_list_requested = 0;
  np_set_status(m, "Connecting to lobby server\xE2\x80\xA6");
  launcher_model_set_view(m, kViewNetplay);
}

void emoji_text(const char* text, int size, const LauncherColor& colour) {
  char shown[640];
  emoji_display(text, shown, std::min<int>(size, sizeof shown));
  np_text_colored(colour, shown);
}

}  // namespace

void np_text_colored(const LauncherColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(c));
  ImGui::TextUnformatted(text != nullptr ? text : "");
  ImGui::PopStyleColor();
}

void np_text_wrapped_colored(const LauncherColor& c, const char* text, float wrap_width) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(c));
  ImGui::PushTextWrapPos(wrap_width > 0.0f ? ImGui::GetCursorPosX() + wrap_width : 0.0f);
  ImGui::TextUnformatted(text != nullptr ? text : "");
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void np_copyable_readonly_input(const char* id, const char* text, float width,
                                const LauncherTheme& t) {
  char copy[256];
  launcher_copy_text(copy, sizeof copy, text);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.text_dim));
  const ImVec4 frame = ImGui::GetStyle().Colors[ImGuiCol_FrameBg];
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
  ImGui::SetNextItemWidth(width);
  ImGui::InputText(id, copy, sizeof copy, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(3);
}

void np_draw_country_flag(const LauncherTheme& t, const char* code) {
  if (code == nullptr) return;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(code[0]) || !letter(code[1]) || code[2] != '\0') return;
  const char a = static_cast<char>(code[0] & ~0x20), b = static_cast<char>(code[1] & ~0x20);
  const bool drawable = tarsel_emoji_flags_has(a, b) != 0 ||
                        (tarsel_emoji_backend_available() != 0 &&
                         std::strcmp(tarsel_emoji_backend_name(), "directwrite") != 0);
  if (drawable) {
    char pair[9] = {'\xF0', '\x9F', '\x87', static_cast<char>(0xA6 + (a - 'A')),
                    '\xF0', '\x9F', '\x87', static_cast<char>(0xA6 + (b - 'A')),
                    '\0'};
    char shown[32];
    emoji_display(pair, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (ImGui::IsItemHovered()) {
      const char letters[3] = {a, b, '\0'};
      np_tooltip(letters);
    }
  } else {
    char boxed[8];
    std::snprintf(boxed, sizeof boxed, "[%c%c]", a, b);
    np_text_colored(t.text_dim, boxed);
  }
  ImGui::SameLine(0.0f, 6.0f);
}

bool np_mode_card(const LauncherTheme& t, const char* id, const char* title, const char* text,
                  float width, bool primary) {
  ImGui::PushID(id);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 size(width, 150.0f);
  const bool clicked = ImGui::InvisibleButton("##card", size);
  const bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + size.x, p.y + size.y);
  dl->AddRectFilled(p, q, to_u32(lit ? t.card : t.surface_raised), 10.0f);
  if (lit)
    dl->AddRect(p, q, to_u32(primary ? t.accent : t.info), 10.0f, 0, 2.0f);
  else
    dl->AddRect(p, q, to_u32(t.border), 10.0f, 0, 1.0f);
  const float pad = 24.0f;
  dl->AddText(ImVec2(p.x + pad, p.y + 18.0f), to_u32(primary ? t.eyebrow : t.text), title);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + pad, p.y + 50.0f),
              to_u32(t.text_dim), text, nullptr, width - pad - 48.0f);
  ImGui::PopID();
  return clicked;
}

void np_draw_display_choice(LauncherModel* m) {
  if (m->netplay_view_labels == nullptr || m->netplay_view_count < 2) return;
  int& index = m->settings.netplay_view_index;
  index = std::clamp(index, 0, m->netplay_view_count - 1);
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::BeginCombo(tr("Your display##netplay_view"), m->netplay_view_labels[index])) {
    for (int i = 0; i < m->netplay_view_count; ++i)
      if (ImGui::Selectable(m->netplay_view_labels[i], i == index)) index = i;
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered())
    np_tooltip(tr("Only changes your view. Other players can use a different size."));
}

void np_draw_header_name_button(LauncherModel* m, const LauncherTheme&) {
  const char* signed_in = np_signed_in_name(m);
  const char* label = signed_in[0] != '\0'                 ? signed_in
                      : m->settings.player_name[0] != '\0' ? m->settings.player_name
                                                           : tr("Set player name");
  char shown[96];
  emoji_display(label, shown, sizeof shown);
  // The name is drawn over an unlabelled button: a player's "##" must not
  // cut it or change the button's identity.
  const ImVec2 size(170.0f, 34.0f);
  if (ImGui::Button("##np_name", size)) np_open_name_dialog(m);
  const ImVec2 lo = ImGui::GetItemRectMin();
  const ImVec2 text = ImGui::CalcTextSize(shown);
  ImGui::GetWindowDrawList()->PushClipRect(lo, ImVec2(lo.x + size.x, lo.y + size.y), true);
  ImGui::GetWindowDrawList()->AddText(
      ImVec2(lo.x + std::max(0.0f, (size.x - text.x) * 0.5f), lo.y + (size.y - text.y) * 0.5f),
      ImGui::GetColorU32(ImGuiCol_Text), shown);
  ImGui::GetWindowDrawList()->PopClipRect();
}

// ---- Mode page (view 8) ----------------------------------------------------------

void np_draw_mode_page(LauncherModel* m, const LauncherTheme& t) {
  const NpTable* np = np_table(m);
  if (np == nullptr) return;
  np_draw_display_choice(m);
  np_do(np, &NpTable::poll);
  np_text_colored(t.eyebrow, tr("NETPLAY"));
  const float avail = ImGui::GetContentRegionAvail().x;
  np_text_wrapped_colored(
      t.text_dim, tr("How do you want to play? You can change this any time by coming back here."),
      std::min(760.0f, avail));
  ImGui::Dummy(ImVec2(0.0f, 18.0f));
  const float card_w = avail > 900.0f ? 420.0f : (avail - 30.0f) * 0.5f;
  const float top = ImGui::GetCursorPosY();
  if (np_mode_card(t, "lan", tr("LAN / Direct IP"),
                   tr("Play with someone on your network, or connect straight to an address they "
                      "give you. No account, no lobby server."),
                   card_w, false)) {
    m->np.lobby_source = 1;
    m->lobby_list_requested = 0;
    np_set_status(m, "");
    launcher_model_set_view(m, kViewNetplay);
  }
  ImGui::SameLine(0.0f, 24.0f);
  const bool offered = sign_in_offered(np);
  const int state = np_int(np, &NpTable::sign_in_state, 0);
  const double now = seconds_now();
  if (state != s_online_state_seen) {
    s_online_state_seen = state;
    s_online_check_since = now;
  }
  const bool checking = offered && state == 1 && now - s_online_check_since < 5.0;
  const char* text =
      checking  ? tr("Checking your saved sign-in\xE2\x80\xA6")
      : offered ? tr("Find players on the lobby server. Sign in with Discord so your name is yours "
                     "across sessions.")
                : tr("Find players on the lobby server. This server does not offer sign-in, so you "
                     "will play as a guest.");
  ImGui::BeginDisabled(checking);
  if (np_mode_card(t, "online", tr("Online Netplay"), text, card_w, true)) {
    if (!offered || state == 2)
      go_online(m);
    else
      launcher_model_set_view(m, kViewNetplaySignIn);
  }
  ImGui::EndDisabled();
  ImGui::SetCursorPosY(top + 190.0f);
  if (offered && state == 2) {
    np_text_colored(t.text_dim, tr("Signed in as"));
    ImGui::SameLine();
    emoji_text(np_text(np, &NpTable::account_name), 128, t.ok);
  } else if (offered && state == 1) {
    np_text_colored(t.text_dim,
                    checking ? tr("Checking your saved sign-in\xE2\x80\xA6")
                             : tr("Still checking your saved sign-in \xE2\x80\x94 you can continue "
                                  "as a guest."));
  } else if (offered && state == 3) {
    const char* error = np_text(np, &NpTable::sign_in_error);
    char line[320];
    std::snprintf(line, sizeof line, tr("Not signed in%s%s"),
                  error[0] != '\0' ? " \xE2\x80\x94 " : "", error);
    np_text_wrapped_colored(t.warn, line, 760.0f);
  }
}

// ---- Sign-in page (view 9) -------------------------------------------------------

void np_draw_sign_in_page(LauncherModel* m, const LauncherTheme& t) {
  const NpTable* np = np_table(m);
  if (np == nullptr) return;
  np_do(np, &NpTable::poll);
  const int state = np_int(np, &NpTable::sign_in_state, 0);
  if (state == 2) {
    go_online(m);
    return;
  }
  np_text_colored(t.eyebrow, tr("SIGN IN"));
  np_text_wrapped_colored(t.text,
                          tr("Signing in with Discord gives you a name that is yours across "
                             "sessions and devices, on this server and any other that uses it."),
                          640.0f);
  np_text_wrapped_colored(t.text_dim,
                          tr("Online play on this server needs an account. LAN and Direct IP do "
                             "not \xE2\x80\x94 go back and pick those to play without signing in."),
                          640.0f);
  ImGui::Dummy(ImVec2(0.0f, 16.0f));
  const double now = seconds_now();
  if (state != 1) {
    s_sign_in_wait_since = now;
    if (ImGui::Button(tr("Sign in with Discord"), ImVec2(240.0f, 40.0f)))
      np_do(np, &NpTable::sign_in);
    if (state == 3) {
      const char* error = np_text(np, &NpTable::sign_in_error);
      if (error[0] != '\0') np_text_colored(t.warn, error);
    }
  } else {
    np_text_colored(t.eyebrow, tr("Waiting for Discord\xE2\x80\xA6"));
    np_text_colored(t.text_dim, tr("Finish signing in on the page that opened in your browser. "
                                   "This screen will move on by itself."));
    if (now - s_sign_in_wait_since >= 10.0) {
      np_text_colored(t.text_dim, tr("Still waiting. If the browser never opened, or you closed "
                                     "the page, start again:"));
      if (ImGui::Button(tr("Retry Discord Sign In"), ImVec2(240.0f, 36.0f))) {
        s_sign_in_wait_since = now;
        np_do(np, &NpTable::sign_in);
      }
    }
  }
  ImGui::Dummy(ImVec2(0.0f, 20.0f));
  if (ImGui::Button(tr("Back"), ImVec2(120.0f, 34.0f)))
    launcher_model_set_view(m, kViewNetplayRoom);
}

// ---- Netplay page (view 3) -------------------------------------------------------

namespace {

void first_open(LauncherModel* m, const NpTable* np) {
  if (s_settings_read) return;
  s_settings_read = true;
  np_load_network_settings(m);
  if (m->lobby_url_edit[0] != '\0')
    np_do(np, &NpTable::set_lobby_url, static_cast<const char*>(m->lobby_url_edit));
  np_do(np, &NpTable::first_open_hook_1, 1);
  np_do(np, &NpTable::first_open_hook_2, 1);
  np_refresh_host_ip(m);
}

void prompt_for_name(LauncherModel* m) {
  LauncherNetplayPages& np = m->np;
  if (np_signed_in_name(m)[0] != '\0' || m->settings.player_name[0] != '\0' ||
      np.name_dialog_open || np.name_prompted)
    return;
  np.name_prompted = 1;
  np_open_name_dialog(m);
}

void send_blocked_ids(const NpTable* np) {
  if (!np_has(np, &NpTable::set_blocked_ids)) return;
  char list[sizeof s_blocked_sent];
  tarsel_moderation_blocked_list(list, sizeof list);
  if (np_int(np, &NpTable::connected, 0) == 0) {
    s_blocked_sent_valid = false;
    return;
  }
  if (s_blocked_sent_valid && std::strcmp(list, s_blocked_sent) == 0) return;
  np_do(np, &NpTable::set_blocked_ids, static_cast<const char*>(list));
  std::memcpy(s_blocked_sent, list, sizeof list);
  s_blocked_sent_valid = true;
}

void lobby_name_cell(const TarselLauncherCNetplayLobby& l, const LauncherTheme& t) {
  np_draw_country_flag(t, l.country);
  char name[sizeof l.name + 40];
  const char* tag = l.kind == 1 ? (l.locked ? "  [Parvex] [locked]" : "  [Parvex]")
                                : (l.locked ? "  [locked]" : "");
  char shown[sizeof l.name + 8];
  emoji_display(l.name[0] != '\0' ? l.name : tr("Unnamed lobby"), shown, sizeof shown);
  std::snprintf(name, sizeof name, "%s%s", shown, tag);
  ImGui::TextUnformatted(name);
}

void lobby_row(LauncherModel* m, const LauncherTheme& t, int index,
               const TarselLauncherCNetplayLobby& l) {
  ImGui::TableNextRow(0, 32.0f);
  ImGui::TableSetColumnIndex(0);
  ImGui::PushID(index);
  const bool selected = index == m->selected_lobby_row;
  if (ImGui::Selectable("##lobby_row", selected,
                        ImGuiSelectableFlags_SpanAllColumns |
                            ImGuiSelectableFlags_AllowItemOverlap |
                            ImGuiSelectableFlags_AllowDoubleClick,
                        ImVec2(0.0f, 32.0f))) {
    m->selected_lobby_row = index;
    np_set_status(m, "");
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
  }
  ImGui::SameLine(0.0f, 0.0f);
  lobby_name_cell(l, t);
  char text[48];
  ImGui::TableSetColumnIndex(1);
  std::snprintf(text, sizeof text, "%d/%d", l.players, l.max_players);
  ImGui::TextUnformatted(text);
  ImGui::TableSetColumnIndex(2);
  if (l.spectators_allowed && l.spectator_seats >= 1) {
    std::snprintf(text, sizeof text, "%d/%d", l.spectators, l.spectator_seats);
    ImGui::TextUnformatted(text);
  } else {
    np_text_colored(t.text_dim, tr("No"));
  }
  ImGui::TableSetColumnIndex(3);
  if (l.latency_estimated) {
    std::snprintf(text, sizeof text, "~%d ms", l.latency_ms);
    np_text_colored(t.text_dim, text);
  } else if (l.latency_ms < 0) {
    np_text_colored(t.text_dim, "\xE2\x80\x94");
  } else {
    std::snprintf(text, sizeof text, "%d ms", l.latency_ms);
    ImGui::TextUnformatted(text);
  }
  ImGui::TableSetColumnIndex(4);
  const float cell = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (cell - 64.0f) * 0.5f));
  ImGui::BeginDisabled(launcher_model_netplay_disc_ok(m) == 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 2.0f));
  if (ImGui::Button(tr("Join"), ImVec2(64.0f, 24.0f))) {
    m->selected_lobby_row = index;
    np_set_status(m, "");
    np_join_selected(m);
  }
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
  ImGui::PopID();
}

void draw_lobby_column(LauncherModel* m, const LauncherTheme& t, const NpTable* np, ImVec2 size) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("netplay_lobbies", size, false)) {
    np_text_colored(t.eyebrow, tr("LOBBIES"));
    if (m->np.netplay_status[0] != '\0')
      np_text_wrapped_colored(t.warn, m->np.netplay_status, 0.0f);
    send_blocked_ids(np);
    np_do(np, &NpTable::set_lobby_source, m->np.lobby_source == 1 ? 1 : 2);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.0f, 3.0f));
    if (ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
      ImGui::TableSetupColumn(tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82.0f);
      ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
      ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80.0f);
      ImGui::TableHeadersRow();
      const int count = np_int(np, &NpTable::lobby_count, 0);
      if (count < 1) {
        ImGui::TableNextRow(0, 32.0f);
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(tr("No lobbies yet - host one."));
      }
      for (int i = 0; i < count && np_has(np, &NpTable::lobby_get); ++i) {
        TarselLauncherCNetplayLobby l{};
        if (np->lobby_get(np->context, i, &l) == 0) continue;
        l.name[sizeof l.name - 1] = '\0';
        l.country[sizeof l.country - 1] = '\0';
        lobby_row(m, t, i, l);
      }
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void online_row(LauncherModel* m, const LauncherTheme& t, int index,
                const TarselLauncherCNetplayPlayer& p) {
  ImGui::TableNextRow(0, 26.0f);
  ImGui::TableSetColumnIndex(0);
  ImGui::PushID(index);
  np_draw_country_flag(t, p.country);
  char shown[128];
  emoji_display(p.name[0] != '\0' ? p.name : tr("Player"), shown, sizeof shown);
  if (p.is_self) {
    np_text_colored(t.eyebrow, shown);
    ImGui::SameLine();
    np_text_colored(t.text_dim, tr("(you)"));
  } else {
    ImGui::TextUnformatted(shown);
    np_player_menu(m, t, p.account_id, p.name, nullptr);
    if (tarsel_moderation_is_ignored(p.account_id) != 0) {
      ImGui::SameLine();
      np_text_colored(t.text_dim, tr("(ignored)"));
    }
  }
  ImGui::TableSetColumnIndex(1);
  if (p.in_room) {
    if (p.hosting)
      np_text_colored(t.ok, tr("Hosting"));
    else
      np_text_colored(t.text, tr("In lobby"));
    if (p.room_name[0] != '\0' && ImGui::IsItemHovered()) {
      char room[96];
      emoji_display(p.room_name, room, sizeof room);
      np_tooltip(room);
    }
  } else {
    np_text_colored(t.text_dim, tr("Browsing"));
  }
  ImGui::PopID();
}

void draw_online_column(LauncherModel* m, const LauncherTheme& t, const NpTable* np, ImVec2 size) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("netplay_online", size, false)) {
    const int count = np_int(np, &NpTable::online_count, 0);
    np_text_colored(t.eyebrow, tr("PLAYERS ONLINE"));
    ImGui::SameLine();
    char n[16];
    std::snprintf(n, sizeof n, "%d", count);
    np_text_colored(t.text_dim, n);
    if (ImGui::IsItemHovered()) np_tooltip(tr("Players on the lobby server for this game."));
    if (count < 1) np_text_colored(t.text_dim, tr("Nobody else is online for this game."));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 3.0f));
    if (count >= 1 && ImGui::BeginTable("netplay_online_table", 2, 0)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
      for (int i = 0; i < count; ++i) {
        TarselLauncherCNetplayPlayer p{};
        if (np->online_get(np->context, i, &p) == 0) continue;
        p.name[sizeof p.name - 1] = '\0';
        p.account_id[sizeof p.account_id - 1] = '\0';
        p.country[sizeof p.country - 1] = '\0';
        p.room_name[sizeof p.room_name - 1] = '\0';
        if (!np_online_row_shown(p)) continue;
        online_row(m, t, i, p);
      }
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

}  // namespace

void np_draw_netplay_page(LauncherModel* m, const LauncherTheme& t) {
  const NpTable* np = np_table(m);
  if (np == nullptr) return;
  np_draw_display_choice(m);
  first_open(m, np);
  prompt_for_name(m);
  if (!m->lobby_list_requested) np_refresh_lobby_list(m);
  np_do(np, &NpTable::poll);
  np_ingest_last_error(m, np);
  if (np_int(np, &NpTable::launch_ready, 0) != 0) np_try_launch(m);
  np_update_connection_status(m);

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const bool server = m->np.lobby_source != 1;
  const bool online = server && np_has(np, &NpTable::online_count) &&
                      np_has(np, &NpTable::online_get) && avail.x >= 880.0f;
  const bool chat = server && np_has(np, &NpTable::server_chat_send) &&
                    np_has(np, &NpTable::server_chat_count) &&
                    np_has(np, &NpTable::server_chat_get) && np_has(np, &NpTable::connected) &&
                    np_int(np, &NpTable::connected, 0) != 0;
  const float gap = std::max(2.0f * ImGui::GetStyle().ItemSpacing.y, 10.0f);
  const bool chat_below = chat && avail.y > 430.0f;
  const float columns_h = chat_below ? avail.y - 230.0f - gap - 2.0f : avail.y;
  const float lobby_w = online ? avail.x - 300.0f - 20.0f : avail.x;
  draw_lobby_column(m, t, np, ImVec2(lobby_w, columns_h));
  if (online) {
    ImGui::SameLine(0.0f, 20.0f);
    draw_online_column(m, t, np, ImVec2(300.0f, columns_h));
  }
  if (chat_below) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    if (ImGui::BeginChild("netplay_server_chat", ImVec2(avail.x, 230.0f), false)) {
      const ChatPanelIo io{np->context, np->server_chat_send, np->server_chat_count,
                           np->server_chat_get};
      draw_chat_panel(m, t, io, "server_chat", tr("SERVER CHAT"),
                      tr("Everyone online for this game sees this \xE2\x80\x94 no history, only "
                         "what is said while you are here."),
                      tr("Message everyone playing this game\xE2\x80\xA6"),
                      tr("Server chat is not available right now."), m->np.server_chat_edit,
                      &m->np.server_chat_serial, &m->np.server_chat_focus);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
  }
}

// ---- Footer of view 3 --------------------------------------------------------------

namespace {

struct Automatch {
  bool has = false, offered = false, queued = false, offer_pending = false;
  int waiting = 0;
  char label[64] = {};
  const char* tooltip = "";
};

Automatch automatch_state(const NpTable* np) {
  Automatch a;
  a.has = np_has(np, &NpTable::automatch_offered);
  a.offered = a.has && np_int(np, &NpTable::automatch_offered, 0) != 0;
  const int s = np_int(np, &NpTable::automatch_state, 0);
  a.queued = s == 1;
  a.offer_pending = s == 2 || s == 3;
  a.waiting = np_int(np, &NpTable::queue_waiting, 0);
  const int seconds = np_int(np, &NpTable::queue_seconds, 0);
  char raw[64];
  if (a.queued)
    std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s %d:%02d", tr("Queued"), seconds / 60,
                  seconds % 60);
  else
    std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s", tr("Automatch"));
  emoji_display(raw, a.label, sizeof a.label);
  a.tooltip = !a.has            ? tr("This build has no automatch support yet")
              : !a.offered      ? tr("This lobby server does not offer automatch")
              : a.offer_pending ? tr("Answer the match offer to continue")
              : a.queued ? (a.waiting >= 1 ? tr("Others are waiting in this queue - click to leave")
                                           : tr("Nobody else is waiting yet - click to leave"))
                         : tr("Queue for a match against anyone else waiting");
  return a;
}

void press_automatch(LauncherModel* m, const NpTable* np, const Automatch& a) {
  if (a.queued) {
    np_do(np, &NpTable::leave_queue);
    return;
  }
  if (np_int(np, &NpTable::queue_count, 0) >= 2) {
    m->np.automatch_dialog_open = 1;
    return;
  }
  const TarselLauncherCNetplayQueue* none = nullptr;
  TarselLauncherCNetplayQueue empty{};
  none = &empty;
  if (np_int(np, &NpTable::join_queue, 1, none) != 0) {
    const char* error = np_text(np, &NpTable::matchmaking_error);
    np_set_status(m, error[0] != '\0' ? error : "Could not join the automatch queue.");
  } else {
    np_set_status(m, "");
  }
}

void open_network_settings(LauncherModel* m, const NpTable* np) {
  launcher_copy_text(m->lobby_url_edit, sizeof m->lobby_url_edit, np_text(np, &NpTable::lobby_url));
  m->np.network_dialog_open = 1;
}

constexpr const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

}  // namespace

void np_draw_netplay_footer(LauncherModel* m, const LauncherTheme& t, float width) {
  const NpTable* np = np_table(m);
  if (np == nullptr) return;
  const Automatch a = automatch_state(np);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const bool lan = m->np.lobby_source == 1;
  if (width < 708.0f) {
    if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160.0f, 46.0f)))
      ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      if (ImGui::BeginChild("##np_footer_scroll", ImVec2(220.0f, 168.0f))) {
        if (ImGui::MenuItem(tr("Host Lobby"))) np_begin_host_lobby(m);
        if (ImGui::MenuItem(tr("Network Settings"))) open_network_settings(m, np);
        if (ImGui::MenuItem(tr("Refresh"))) np_refresh_lobby_list(m);
        if (ImGui::IsItemHovered()) np_tooltip(tr(kRefreshTip));
        if (lan) {
          if (ImGui::MenuItem(tr("Join Direct"))) m->np.join_direct_open = 1;
        } else {
          if (ImGui::MenuItem(a.label, nullptr, false, a.offered && !a.offer_pending))
            press_automatch(m, np, a);
          if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) np_tooltip(a.tooltip);
        }
      }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  ImGui::SetCursorScreenPos(row);
  if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(190.0f, 46.0f), true, false))
    np_begin_host_lobby(m);
  ImGui::SetCursorScreenPos(ImVec2(row.x + 200.0f, row.y));
  if (ImGui::Button(tr("Network Settings"), ImVec2(170.0f, 46.0f))) open_network_settings(m, np);
  ImGui::SetCursorScreenPos(ImVec2(row.x + 380.0f, row.y));
  if (ImGui::Button(tr("Refresh"), ImVec2(120.0f, 46.0f))) np_refresh_lobby_list(m);
  if (ImGui::IsItemHovered()) np_tooltip(tr(kRefreshTip));
  const float right_x = row.x + width - 190.0f;
  ImGui::SetCursorScreenPos(ImVec2(right_x, row.y));
  if (lan) {
    if (ImGui::Button(tr("Join Direct"), ImVec2(190.0f, 46.0f))) m->np.join_direct_open = 1;
    return;
  }
  if (neon_cta("##np_automatch", a.label, ImVec2(190.0f, 46.0f), a.offered && !a.offer_pending,
               false))
    press_automatch(m, np, a);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) np_tooltip(a.tooltip);
  if (a.queued) {
    char waiting[32];
    std::snprintf(waiting, sizeof waiting, tr("%d waiting"), a.waiting);
    const float w = ImGui::CalcTextSize(waiting).x;
    ImGui::SetCursorScreenPos(ImVec2(right_x + (190.0f - w) * 0.5f, row.y + 46.0f + 2.0f));
    np_text_colored(t.text_dim, waiting);
  }
}
