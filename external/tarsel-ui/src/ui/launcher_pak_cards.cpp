// Controller pak cards: the pak-kind combo, one port's pak card with the
// transfer pak's cartridge and battery save, and the pak panel laying the
// cards out in a grid (pak_grid).
#include "ui/launcher_pak_cards.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_extras.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_art.h"
#include "ui/launcher_card_layout.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_picker.h"

namespace {

// A texture scaled into a box, or the box left blank.
void picture(const LauncherTexture& tex, float box_w, float box_h) {
  // The blank still takes the full box, so what follows it in the layout does not jump when a
  // picture is absent.
  if (tex.name == 0 || tex.width <= 0 || tex.height <= 0) {
    ImGui::Dummy(ImVec2(box_w, box_h));
    return;
  }
  // The smaller ratio fits both sides and keeps the proportions: 176 by 112 in a box of 88 by 112
  // gives 0.5, so 88 by 56 is drawn.
  const float k = std::min(box_w / static_cast<float>(tex.width),
                           box_h / static_cast<float>(tex.height));
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.name)),
               ImVec2(static_cast<float>(tex.width) * k, static_cast<float>(tex.height) * k));
}

void text_in(const char* text, const LauncherColor& c) {
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(c));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

}  // namespace

// The model offers a toggle and not a setter, so each entry acts only when it differs from the
// state read at the top. Picking the entry already in force would otherwise flip it.
void pak_kind_picker(LauncherModel* m, int port, float width) {
  const bool has_pak = launcher_model_tpak_enabled(m, port) != 0;
  // The scope does not include the port, so a caller drawing several pickers in one window must
  // wrap each in an ID of its own.
  ImGui::PushID("pak");
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", launcher_i18n_text(has_pak ? "Transfer Pak" : "None"))) {
    if (ImGui::Selectable(launcher_i18n_text("None"), !has_pak) && has_pak)
      launcher_model_toggle_tpak(m, port);
    if (ImGui::Selectable(launcher_i18n_text("Transfer Pak"), has_pak) && !has_pak)
      launcher_model_toggle_tpak(m, port);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

// Lays the card out at fixed offsets from its starting cursor: pak picture on the left, cartridge
// texts and buttons from 100 pixels in, battery save below from 122 pixels down. A change to one
// height means moving the offsets after it.
void pak_body_transfer(LauncherModel* m, const LauncherTheme* theme, int port) {
  const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  const LauncherTheme& t = theme != nullptr ? *theme : fallback;
  const float e = std::min(420.0f, tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x);
  const ImVec2 origin = ImGui::GetCursorPos();
  const float x1 = origin.x + 100.0f;
  // The column right of the picture, never under 80 pixels: a card of 420 leaves 320, one of 150
  // would leave 50 and gets 80.
  const float w = std::max(80.0f, e - 100.0f);
  const char* cart = m->settings.pak_rom_path[port];
  const bool has_cart = cart[0] != '\0';
  // The cartridge record is read only when this flag is set; otherwise the card falls back on the
  // file name and general texts.
  const bool inspected = m->pak_cartridge_valid[port] != 0;
  const TarselLauncherCPakCartridge& info = m->pak_cartridge[port];

  picture(g_tpak, 88.0f, 112.0f);
  ImGui::SetCursorPos(ImVec2(x1, origin.y));
  // Picture 0 covers an empty slot, an uninspected file and a type outside 1 to 4, so the index
  // stays within 0 to 4.
  const int type = has_cart && inspected && info.type >= 1 && info.type <= 4 ? info.type : 0;
  picture(g_cart[type], 28.0f, 28.0f);

  char line[128];
  // Prefers the title read from the cartridge, then the file's name, and "Empty" only without a
  // path.
  const char* title = !has_cart                       ? launcher_i18n_text("Empty")
                      : inspected && info.title[0] != '\0' ? info.title
                                                           : path_file_name(cart);
  ImGui::SetCursorPos(ImVec2(x1 + 32.0f, origin.y + 2.0f));
  // Drawn at once, which is why the same line buffer can serve the detail text below.
  text_in(elide_left(title, w - 32.0f, line, sizeof line), has_cart ? t.text : t.text_dim);

  char detail[96];
  if (!has_cart)
    std::snprintf(detail, sizeof detail, "%s", launcher_i18n_text("No cartridge"));
  else if (inspected && info.save_name[0] != '\0' && info.save_id[0] != '\0')
    std::snprintf(detail, sizeof detail, "%s  \xC2\xB7  ID %s", info.save_name, info.save_id);
  else if (inspected && info.save_name[0] != '\0')
    std::snprintf(detail, sizeof detail, "%s", info.save_name);
  else
    std::snprintf(detail, sizeof detail, "%s", launcher_i18n_text("No save data"));
  // A new line would start at the window's left edge, so the column is set again before the small
  // step down.
  ImGui::SetCursorPosX(x1 + 32.0f);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
  text_in(elide_left(detail, w - 32.0f, line, sizeof line), t.text_dim);

  ImGui::SetCursorPos(ImVec2(x1, origin.y + 48.0f));
  // The callback may run in a later frame, so it holds the model pointer and the port by value. A
  // null path means the pick was cancelled and leaves the cartridge as it was.
  if (ImGui::Button(launcher_i18n_text(has_cart ? "Change cartridge..." : "Insert cartridge..."),
                    ImVec2(w, 28.0f)))
    ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [m, port](const char* path) {
                   if (path != nullptr) launcher_model_set_tpak_rom(m, port, path);
                 });
  if (has_cart) {
    ImGui::SetCursorPos(ImVec2(x1, origin.y + 80.0f));
    if (ImGui::Button(launcher_i18n_text("Remove"), ImVec2(w, 26.0f))) {
      // The enabled state is asked again after the clear, so the toggle runs only if clearing also
      // took the pak out.
      launcher_model_clear_tpak(m, port);
      // The pak stays in the port without a cartridge.
      if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
    }
  }

  ImGui::SetCursorPos(ImVec2(origin.x, origin.y + 122.0f));
  text_in(launcher_i18n_text("Battery save"), t.text_dim);
  const char* save = m->settings.pak_save_path[port];
  char save_line[160];
  elide_left(save[0] != '\0' ? path_file_name(save) : launcher_i18n_text("Default (runtime chooses)"), e,
             save_line, sizeof save_line);
  ImGui::TextUnformatted(save_line);
  // Two buttons and one gap fill the width: with 420 and a gap of 12 each is 204.
  const float half = (e - t.space_s) * 0.5f;
  if (ImGui::Button(launcher_i18n_text("Browse save..."), ImVec2(half, 26.0f)))
    ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                 [m, port](const char* path) {
                   if (path != nullptr) launcher_model_set_tpak_save(m, port, path);
                 });
  ImGui::SameLine(0.0f, t.space_s);
  // The empty path stands for the default, and the line above shows the default text for it.
  if (ImGui::Button(launcher_i18n_text("Use default"), ImVec2(half, 26.0f)))
    launcher_model_set_tpak_save(m, port, "");
}

// The port number is part of both IDs, "pk0" and "pak0" for the first port, so cards side by side
// do not share widget state.
void draw_pak_card(LauncherModel* m, const LauncherTheme* theme, int port, float width) {
  const bool has_pak = launcher_model_tpak_enabled(m, port) != 0;
  char outer[16];
  char inner[16];
  std::snprintf(outer, sizeof outer, "pk%d", port);
  std::snprintf(inner, sizeof inner, "pak%d", port);
  ImGui::PushID(outer);
  tarsel_ui::begin_auto_child(inner, width, true);
  char caption[96];
  std::snprintf(caption, sizeof caption, "%s %d - %s", launcher_i18n_text("PLAYER"), port + 1,
                launcher_i18n_text(has_pak ? "Transfer Pak" : "None"));
  // Only the bytes a to z change. The bytes of multi-byte UTF-8 characters lie outside that range,
  // so translated captions stay whole.
  for (char* c = caption; *c != '\0'; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  eyebrow_tracked(caption);
  if (has_pak) pak_body_transfer(m, theme, port);
  tarsel_ui::end_auto_child();
  ImGui::PopID();
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  const LauncherTheme& t = theme != nullptr ? *theme : fallback;
  int ports[4];
  int cards = 0;
  // Caps the loop at the four places in the ports array, whatever count the model reports.
  const int count = std::min(launcher_model_pak_ports(m), 4);
  for (int port = 0; port < count; ++port)
    if (launcher_model_tpak_enabled(m, port)) ports[cards++] = port;
  // Leaves before the grid is worked out, so pak_grid gets at least one card.
  if (cards == 0) return;
  const float gap = t.space_m;
  const CardGrid grid = pak_grid(ImGui::GetContentRegionAvail().x, gap, cards);
  for (int i = 0; i < cards; ++i) {
    // With three cards in two columns, card 1 joins card 0's line, and card 2 (2 % 2 is 0) starts
    // a new row after a gap.
    if (i % grid.columns != 0)
      ImGui::SameLine(0.0f, gap);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0.0f, gap));
    draw_pak_card(m, &t, ports[i], grid.card_width);
  }
}
