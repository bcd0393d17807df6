// The dashboard's controller card: player tabs, the player's pad picture,
// input source, Configure and the connection status. The entries of the
// input-source combo are shared with the Controller page.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_binds.h"
#include "core/model/launcher_capture.h"
#include "core/model/launcher_extras.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_art.h"
#include "ui/launcher_backend.h"
#include "ui/launcher_cards.h"
#include "ui/launcher_panels.h"
#include "ui/np_pages.h"

namespace {

// The tab shown, counted from 0 and kept between frames. draw_player_tabs sets it, and
// panel_controller_draw puts it back to 0 when the player count no longer covers it.
int s_player_tab = 0;

constexpr int kMaxCandidates = 32;

// One controller entry of the source combo. The strings are borrowed from the model or from
// g_pads, so an entry is good only for the draw that collected it.
struct PadCandidate {
  const char* guid;
  const char* name;
  int instance;
  bool connected;
};

// Entries are compared by GUID alone, so controllers that share a GUID end up as one entry with
// the first one's instance id.
bool listed(const PadCandidate* list, int count, const char* guid) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(list[i].guid, guid) == 0) return true;
  return false;
}

// The player's own pad first (when it is not connected), then every listed
// controller, each GUID once.
int pad_candidates(const LauncherModel* m, int p, PadCandidate* out) {
  int n = 0;
  const TarselLauncherCSettings& s = m->settings;
  // A chosen pad that is unplugged is in no list of connected ones. Adding it here keeps the
  // player's choice visible, marked as disconnected.
  if (s.input_source[p] == 2 && s.pad_guid[p][0] != '\0') {
    bool connected = false;
    for (int i = 0; i < g_pad_count; ++i)
      if (std::strcmp(g_pads[i].guid, s.pad_guid[p]) == 0) connected = true;
    if (!connected) out[n++] = {s.pad_guid[p], m->pad_names[p], m->pad_instances[p], false};
  }
  for (int i = 0; i < g_pad_count && n < kMaxCandidates; ++i) {
    // A controller without a GUID is skipped, since the GUID is what an entry is chosen and
    // recognised by.
    if (g_pads[i].guid[0] == '\0' || listed(out, n, g_pads[i].guid)) continue;
    out[n++] = {g_pads[i].guid, g_pads[i].name, g_pads[i].instance_id, true};
  }
  return n;
}

// Whether another visible player has this pad as its gamepad.
bool pad_taken(const LauncherModel* m, int p, const char* guid) {
  // Only visible players count, so a pad still set for a player beyond the current count does not
  // block anyone. Players with another source do not block it either, even if their old GUID is
  // still stored.
  const int players = launcher_model_visible_player_count(m);
  for (int other = 0; other < players && other < 8; ++other)
    if (other != p && m->settings.input_source[other] == 2 &&
        std::strcmp(m->settings.pad_guid[other], guid) == 0)
      return true;
  return false;
}

void draw_pad_art(const LauncherModel* m, int p, float card_w) {
  const LauncherSystemProfile* profile = m->profile;
  // The plain picture is the default. Only a profile with an analog picture chooses between two: a
  // keyboard on a profile without modes gets the digital one, and otherwise pad mode 2 gets the
  // digital one and the rest the analog one.
  const LauncherTexture* tex = &g_pad;
  if (profile != nullptr && profile->pad_image_analog != nullptr) {
    const bool keyboard = m->settings.input_source[p] == 1;
    if (keyboard && profile->pad_mode_count == 0)
      tex = &g_pad_digital;
    else
      tex = m->settings.pad_mode[p] == 2 ? &g_pad_digital : &g_pad_analog;
  }
  if (tex->name == 0 || tex->width <= 0 || tex->height <= 0) {
    // Without a texture the full 120 x 78 box is still reserved, so the controls below keep their
    // distance from the caption.
    ImGui::Dummy(ImVec2(120.0f, 78.0f));
    return;
  }
  // The smaller ratio makes the picture fit both ways: 600 x 300 gives min(0.2, 0.26), so it is
  // drawn at 120 x 60.
  const float k = std::min(120.0f / static_cast<float>(tex->width),
                           78.0f / static_cast<float>(tex->height));
  const ImVec2 size(static_cast<float>(tex->width) * k, static_cast<float>(tex->height) * k);
  if (size.x < card_w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (card_w - size.x) * 0.5f);
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex->name)), size);
}

// The pad-mode buttons, when the host offers a mode per player: the
// profile's modes, or Analog and D-Pad (Analog is not for a keyboard).
void draw_pad_modes(LauncherModel* m, int p, float card_w, const LauncherTheme& t) {
  if (!m->pad_modes_offered || !m->pad_modes_per_player) return;
  static constexpr LauncherPadMode kDefaultModes[] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
  const LauncherSystemProfile* profile = m->profile;
  // Both the pointer and a positive count are needed before the profile's list is used, which also
  // keeps k at 1 or more for the division below.
  const bool own =
      profile != nullptr && profile->pad_modes != nullptr && profile->pad_mode_count > 0;
  const LauncherPadMode* modes = own ? profile->pad_modes : kDefaultModes;
  const int k = own ? std::min(profile->pad_mode_count, 8) : 2;
  const bool keyboard = m->settings.input_source[p] == 1;
  // Shares the card's width after the 4 pixel gaps: two modes in 320 pixels are 158 wide each.
  const float w = (card_w - 4.0f * static_cast<float>(k - 1)) / static_cast<float>(k);
  for (int i = 0; i < k; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, 4.0f);
    ImGui::PushID(i);
    const bool current = m->settings.pad_mode[p] == modes[i].id;
    // Only the built-in pair locks Analog for a keyboard; a profile's own modes all stay open to
    // it.
    const bool locked = keyboard && !own && modes[i].id == 1;
    const LauncherColor& rest = current && !locked ? t.accent : t.control;
    ImGui::PushStyleColor(ImGuiCol_Button, tarsel_ui::to_vec4(rest));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          tarsel_ui::to_vec4(current && !locked ? t.accent : t.control_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, tarsel_ui::to_vec4(t.accent));
    ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(locked    ? t.text_dim
                                                            : current ? t.accent_text
                                                                      : t.text));
    ImGui::BeginDisabled(locked);
    // The button stands first in the condition so that it is drawn for the current mode too; a
    // click on that one changes nothing.
    if (ImGui::Button(launcher_i18n_text(modes[i].label), ImVec2(w, 28.0f)) && !current)
      launcher_model_set_pad_mode(m, p, modes[i].id);
    ImGui::EndDisabled();
    // Has to match the four colours pushed above, or the style stack is left unbalanced.
    ImGui::PopStyleColor(4);
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
}

// Player 1's seat in the netplay room, from the host's member list.
int local_netplay_seat(const LauncherModel* m) {
  const NpTable* np = np_table(m);
  // Without a usable member list the seat falls back to 1, as it does when no member is marked as
  // the player's own.
  if (np == nullptr || np->member_count == nullptr || np->member_get == nullptr) return 1;
  const int count = np->member_count(np->context);
  for (int i = 0; i < count; ++i) {
    TarselLauncherCNetplayMember member{};
    // Slots count from 0 and seats from 1, so slot 2 is shown as player 3.
    if (np->member_get(np->context, i, &member) != 0 && member.is_self != 0) return member.slot + 1;
  }
  return 1;
}

void draw_player_tabs(const LauncherModel* m, int players, const LauncherTheme& t) {
  const float avail = tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x;
  // Tabs share the row but stay at most 120 wide: four players in 400 pixels get (400 - 12) / 4 =
  // 97 each. The caller draws tabs only for two or more players.
  const float w = std::min(120.0f, (avail - 4.0f * static_cast<float>(players - 1)) /
                                       static_cast<float>(players));
  for (int i = 0; i < players; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, 4.0f);
    const bool selected = i == s_player_tab;
    const bool has_source = m->settings.input_source[i] != 0;
    ImGui::PushStyleColor(ImGuiCol_Button, tarsel_ui::to_vec4(selected ? t.accent : t.control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          tarsel_ui::to_vec4(selected ? t.accent : t.control_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, tarsel_ui::to_vec4(t.accent));
    ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(selected     ? t.accent_text
                                                            : has_source ? t.text
                                                                         : t.text_dim));
    char caption[48];
    // ImGui takes the id from the part after ###, so a tab stays the same item whatever the
    // translated caption says.
    std::snprintf(caption, sizeof caption, "%s %d###ptab%d", launcher_i18n_text("PLAYER"), i + 1,
                  i);
    if (ImGui::Button(caption, ImVec2(w, 30.0f))) s_player_tab = i;
    ImGui::PopStyleColor(4);
  }
  ImGui::Dummy(ImVec2(0.0f, t.space_s));
}

// "connected" with a filled dot, or "not assigned" with an outlined one,
// centred in the half beside Configure.
void draw_connection_status(bool connected, float half, const LauncherTheme& t) {
  const char* text = launcher_i18n_text(connected ? "connected" : "not assigned");
  // The 18 pixels are the dot's diameter of 10 and a gap of 8 before the text.
  const float pair = ImGui::CalcTextSize(text).x + 18.0f;
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  const float x = row.x + std::max(0.0f, (half - pair) * 0.5f);
  // 32 is the height of the Configure button, so the text is centred on the button beside it.
  const float y = row.y + (32.0f - line) * 0.5f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 centre(x + 5.0f, y + line * 0.5f);
  if (connected)
    dl->AddCircleFilled(centre, 5.0f, tarsel_ui::to_u32(t.ok));
  else
    dl->AddCircle(centre, 5.0f, tarsel_ui::to_u32(t.text_dim), 0, 1.5f);
  dl->AddText(ImVec2(x + 18.0f, y), tarsel_ui::to_u32(connected ? t.ok : t.text_dim), text);
  // The dot and text were only painted, so this item claims their space in the layout.
  ImGui::Dummy(ImVec2(half, 32.0f));
}

}  // namespace

const LauncherGamepadInfo* first_player_listed_pad(const LauncherModel* m) {
  if (m->settings.input_source[0] != 2) return nullptr;
  // The first pad in list order that matches in either way is returned, so a GUID match can come
  // before a later match by instance id. The instance id counts only from 0 up and the GUID only
  // when set. The result points into g_pads and should not be kept beyond the frame.
  for (int i = 0; i < g_pad_count; ++i)
    if ((m->pad_instances[0] >= 0 && g_pads[i].instance_id == m->pad_instances[0]) ||
        (m->settings.pad_guid[0][0] != '\0' &&
         std::strcmp(g_pads[i].guid, m->settings.pad_guid[0]) == 0))
      return &g_pads[i];
  return nullptr;
}

bool profile_is_gba(const LauncherModel* m) {
  return m->profile != nullptr && m->profile->id != nullptr &&
         std::strcmp(m->profile->id, "gba") == 0;
}

// Has to be called between BeginCombo and EndCombo. The entries are built anew on each draw, and a
// click goes straight to the model. Sources other than a gamepad are set with instance -1 and no
// name or GUID.
void draw_source_selectables(LauncherModel* m, int p) {
  const int source = m->settings.input_source[p];
  if (profile_is_gba(m) &&
      ImGui::Selectable(launcher_i18n_text("Auto (keyboard + any controller)"), source == 3)) {
    launcher_model_set_source(m, p, 3, -1, nullptr, nullptr);
    launcher_binds_refresh(m);
  }
  if (ImGui::Selectable(launcher_i18n_text("None"), source == 0))
    launcher_model_set_source(m, p, 0, -1, nullptr, nullptr);
  // When a mouse is offered, player 1 gets two keyboard entries. Both are source 1, and
  // mouse_enabled decides which is marked.
  if (p == 0 && m->mouse_offered) {
    const bool mouse = m->settings.mouse_enabled != 0;
    if (ImGui::Selectable(launcher_i18n_text("Keyboard + Mouse"), source == 1 && mouse))
      launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(launcher_i18n_text("Keyboard"), source == 1 && !mouse))
      launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(launcher_i18n_text("Keyboard"), source == 1)) {
    launcher_model_set_source(m, p, 1, -1, nullptr, nullptr);
  }
  PadCandidate pads[kMaxCandidates];
  const int count = pad_candidates(m, p, pads);
  for (int i = 0; i < count; ++i) {
    const PadCandidate& c = pads[i];
    // An empty name or a bare "Gamepad" is replaced by the translated word for a controller.
    const bool generic = c.name == nullptr || c.name[0] == '\0' || std::strcmp(c.name, "Gamepad") == 0;
    char label[128];
    // The index after ### keeps two controllers of the same name apart as ImGui items.
    std::snprintf(label, sizeof label, "%s%s%s###pad%d",
                  generic ? launcher_i18n_text("Controller") : c.name, c.connected ? "" : " ",
                  c.connected ? "" : launcher_i18n_text("(disconnected)"), i);
    const bool mine = source == 2 && std::strcmp(m->settings.pad_guid[p], c.guid) == 0;
    // A pad another visible player uses stays in the list but cannot be picked.
    const ImGuiSelectableFlags flags =
        pad_taken(m, p, c.guid) ? ImGuiSelectableFlags_Disabled : ImGuiSelectableFlags_None;
    if (ImGui::Selectable(label, mine, flags))
      launcher_model_set_source(m, p, 2, c.instance, c.name, c.guid);
  }
  if (count == 0)
    ImGui::Selectable(launcher_i18n_text("(no gamepad connected)"), false,
                      ImGuiSelectableFlags_Disabled);
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  const LauncherTheme& t = theme != nullptr ? *theme : fallback;
  // The clamp keeps the tab index within 0 to 7 and leaves at least one player to draw.
  const int players = std::clamp(launcher_model_visible_player_count(m), 1, 8);
  if (s_player_tab < 0 || s_player_tab >= players) s_player_tab = 0;
  tarsel_ui::begin_auto_child("controller", 0.0f, true);
  if (players >= 2) draw_player_tabs(m, players, t);
  // Read after the tabs are drawn, so a click on a tab already fills the rest of the card for the
  // new player in the same frame.
  const int p = s_player_tab;
  char caption[48];
  // With a netplay table, the first tab's caption shows the seat in the room instead of the local
  // number.
  if (p == 0 && np_table(m) != nullptr)
    std::snprintf(caption, sizeof caption, "%s %d / %s", launcher_i18n_text("PLAYER"),
                  local_netplay_seat(m), launcher_i18n_text("NETPLAY"));
  else
    std::snprintf(caption, sizeof caption, "%s %d", launcher_i18n_text("PLAYER"), p + 1);
  eyebrow_tracked(caption);
  const float card_w = tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x;
  draw_pad_art(m, p, card_w);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  draw_pad_modes(m, p, card_w, t);
  ImGui::SetNextItemWidth(card_w);
  if (ImGui::BeginCombo("##src", launcher_i18n_text(launcher_model_player_src_label(m, p)))) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  const float half = (card_w - t.space_s) * 0.5f;
  if (ImGui::Button(launcher_i18n_text("Configure"), ImVec2(half, 32.0f)))
    launcher_model_open_config(m, p);
  ImGui::SameLine(0.0f, t.space_s);
  // The status follows the chosen source alone: any source but None counts as connected, a
  // keyboard included.
  draw_connection_status(m->settings.input_source[p] != 0, half, t);
  tarsel_ui::end_auto_child();
}
