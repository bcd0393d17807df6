// The frame layout, header, views and footer (see launcher_views.h).
#include "ui/launcher_views.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_capture.h"
#include "core/model/launcher_extras.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_rom_patch.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_art.h"
#include "ui/launcher_assist_view.h"
#include "ui/launcher_backdrop.h"
#include "ui/launcher_dialogs.h"
#include "ui/launcher_mods_page.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_settings_values.h"
#include "ui/np_lobby.h"
#include "ui/np_pages.h"

// Draws one launcher frame in a borderless window over the whole viewport: header, the body of the
// current view, footer, then dialogs. The model drives it all: `view` picks the body and the
// buttons around it, and the profile's lists name the cards that the dashboard, settings and
// controller views may show. Layout code here places those cards and passes sizing hints to them
// through the globals below, which must be set before a card is drawn. Buttons answer by writing
// to the model, either a new view or `action`, where 1 starts or resumes the game and 2 quits it.
tarsel::LauncherModPreparation* s_launch_commit = nullptr;
// The body's free height, measured at the start of each dashboard frame, before a card uses any of
// it.
float g_game_visible_h = 0.0f;
// True in the wide dashboard when no save card is shown, false in the narrow one.
bool g_game_fill_h = false;
// Raised only around the save card's draw call in the wide layout for three or more players, and
// lowered right after it.
bool g_save_fill_h = false;
// Worked out again at the start of each settings frame, before the cards are drawn.
bool g_settings_two_col = true;

namespace {

using tarsel_ui::to_u32;
using tarsel_ui::to_vec4;

constexpr float kNavButtonW = 110.0f;
constexpr float kNavButtonH = 34.0f;
// Height draw_body leaves free under the view. The footer's bar, gap and button row take 1.5 +
// 22.25 + 46 = 69.75 of it.
constexpr float kFooterHeight = 92.0f;
constexpr float kPlayW = 210.0f;
constexpr float kPlayH = 46.0f;
// A width of 819 gives the single stack, 820 the two columns.
constexpr float kNarrowBelow = 820.0f;

const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// ---- Panels of a view --------------------------------------------------------

bool listed(const char* const* list, const char* id) {
  // The list ends with a null pointer. A null list names nothing, so without a profile these views
  // show no cards.
  if (list == nullptr) return false;
  for (; *list != nullptr; ++list)
    if (std::strcmp(*list, id) == 0) return true;
  return false;
}

// The panel `id` when the view's profile list names it and it is available.
const LauncherPanel* resolve(const LauncherModel* m, const char* const* list, const char* id) {
  if (!listed(list, id)) return nullptr;
  const LauncherPanel* row = launcher_panel_find(id);
  return launcher_panel_available(row, m) ? row : nullptr;
}

// Accepts null, so callers can hand over the answer of resolve unchecked.
void draw_panel(const LauncherPanel* row, LauncherModel* m, const LauncherTheme& t) {
  if (row != nullptr && row->draw != nullptr) row->draw(m, &t);
}

void gap_spacer(float gap) {
  ImGui::Dummy(ImVec2(0.0f, gap));
}

// A transparent child; `auto_height` sizes it to its content.
bool begin_column(const char* id, ImVec2 size, bool auto_height, ImGuiWindowFlags flags = 0) {
  // Stays pushed until end_column, so each begin_column needs its end_column with the same
  // `auto_height`.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (auto_height) {
    ImGui::BeginGroup();
    ImGui::PushID(id);
    ImGui::PushItemWidth(size.x);
    // The empty item makes the group at least `size.x` wide even when its content is narrower. It
    // also moves the cursor down by the item spacing, which the next line takes back so that the
    // content starts at the column's top.
    ImGui::Dummy(ImVec2(size.x, 0.0f));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
    return true;
  }
  return ImGui::BeginChild(id, size, false, flags);
}

void end_column(bool auto_height) {
  if (auto_height) {
    ImGui::PopItemWidth();
    ImGui::PopID();
    ImGui::EndGroup();
  } else {
    // ImGui wants EndChild even when BeginChild returned false, which is why `column` ignores that
    // result.
    ImGui::EndChild();
  }
  ImGui::PopStyleColor();
}

// Runs `draw` in a column `width` wide at the cursor: `height` high, or as
// high as its content when `height` is 0.
template <typename Draw>
void column(const char* id, float width, Draw draw, float height = 0.0f) {
  const bool auto_height = height <= 0.0f;
  begin_column(id, ImVec2(width, height), auto_height);
  // A group does not narrow ImGui's own content region, so the column's width is made known
  // separately while `draw` runs.
  tarsel_ui::push_column_width(width);
  draw();
  tarsel_ui::pop_column_width();
  end_column(auto_height);
}

// ---- Header ----------------------------------------------------------------

void draw_brand(const LauncherModel* m, float header_h, float y0) {
  // With no usable image nothing is reserved and the title starts at the left edge. The width test
  // also guards the division below.
  if (g_brand.name == 0 || g_brand.width <= 0) return;
  ImVec2 box(44.0f, 33.0f);
  const bool named = m->profile != nullptr && has_text(m->profile->brand_image);
  // A profile's own brand image gets a box 32 high and as wide as its shape asks, up to 130: an
  // image of 400 x 100 gives 128 x 32. Other images are fitted into 44 x 33.
  if (named && g_brand.height > 0)
    box = ImVec2(std::min(130.0f, g_brand.width * 32.0f / g_brand.height), 32.0f);
  if (g_brand.height <= 0) {
    ImGui::Dummy(box);
  } else {
    // The smaller ratio keeps the image's shape inside the box: 88 x 33 in a box of 44 x 33 scales
    // by 0.5 to 44 x 16.5.
    const float s = std::min(box.x / g_brand.width, box.y / g_brand.height);
    const ImVec2 size(g_brand.width * s, g_brand.height * s);
    ImGui::SetCursorPosY(y0 + (header_h - size.y) * 0.5f);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_brand.name)), size);
  }
  ImGui::SameLine(0.0f, 12.0f);
  // Centring the image moved the line down; the title must start at the header's top again.
  ImGui::SetCursorPosY(y0);
}

void draw_title(const LauncherModel* m, const LauncherTheme& t) {
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->game_title != nullptr ? m->game_title : "(null)");
  // The font scale belongs to the window, so it has to be reset or all later text would be large.
  ImGui::SetWindowFontScale(1.0f);
  // The wordmark takes the place of the region label; the label is drawn only when no wordmark is
  // loaded.
  if (g_wordmark.name != 0) {
    ImGui::Dummy(ImVec2(0.0f, 2.0f));
    if (g_wordmark.height <= 0) {
      ImGui::Dummy(ImVec2(240.0f, 20.0f));
    } else {
      const float s = std::min(240.0f / g_wordmark.width, 20.0f / g_wordmark.height);
      ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_wordmark.name)),
                   ImVec2(g_wordmark.width * s, g_wordmark.height * s));
    }
  } else if (has_text(m->region_label)) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.text_dim));
    ImGui::TextUnformatted(m->region_label);
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
}

struct NavButton {
  const char* label;
  int view;
};

void draw_navigation(LauncherModel* m, float y0) {
  // Four is the most the dashboard can add: Settings and the three optional views.
  NavButton buttons[4];
  int count = 0;
  if (m->view == kViewDashboard) {
    buttons[count++] = {"Settings", kViewSettings};
    if (m->mod_provider != nullptr) buttons[count++] = {"Mods", kViewMods};
    if (m->assist_tools_offered) buttons[count++] = {"Assist Tools", kViewAssistTools};
    if (has_text(m->credits_text)) buttons[count++] = {"Credits", kViewCredits};
  } else if (m->view == kViewLobby && m->netplay_on) {
    ImGui::SetCursorPosY(y0 + 6.0f);
    np_draw_lobby_header(m, *g_th);
    return;
  } else {
    // The netplay and sign-in pages go back to the room page, the other views to the dashboard. A
    // lobby view with netplay off also gets this button.
    const bool netplay_back = m->view == kViewNetplay || m->view == kViewNetplaySignIn;
    buttons[count++] = {"< Back", netplay_back ? kViewNetplayRoom : kViewDashboard};
  }
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Left edge of the row, so that its last button ends at the right edge: four buttons take 4 *
  // 110 + 3 * 6 = 458.
  float x = right - count * kNavButtonW - (count - 1) * 6.0f;
  if (m->netplay_on && (m->view == kViewNetplay || m->view == kViewNetplayRoom)) {
    ImGui::SetCursorPos(ImVec2(x - 170.0f - 6.0f, y0 + 6.0f));
    np_draw_header_name_button(m, *g_th);
  }
  for (int i = 0; i < count; ++i) {
    ImGui::SetCursorPos(ImVec2(x, y0 + 6.0f));
    if (ImGui::Button(tr(buttons[i].label), ImVec2(kNavButtonW, kNavButtonH)))
      launcher_model_set_view(m, buttons[i].view);
    x += kNavButtonW + 6.0f;
  }
}

// A bar across the content width at the cursor, shaded from left to right.
void gradient_bar(float height, ImU32 left, ImU32 right, ImVec2* p, float* w) {
  *p = ImGui::GetCursorScreenPos();
  *w = ImGui::GetContentRegionAvail().x;
  // The colours go clockwise from the upper left corner. This only paints; the cursor stays, so
  // the caller has to move it on.
  ImGui::GetWindowDrawList()->AddRectFilledMultiColor(*p, ImVec2(p->x + *w, p->y + height), left,
                                                      right, right, left);
}

void draw_accent_bar(const LauncherTheme& t) {
  ImVec2 p;
  float w = 0.0f;
  gradient_bar(2.0f, to_u32(t.eyebrow, 0.9f), to_u32(t.eyebrow, 0.15f), &p, &w);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 half(p.x + w * 0.5f, p.y + 2.0f);
  // Three faint rectangles over the bar's left half, each smaller than the one before. They
  // overlap, so the glow gets stronger towards the bar, to an alpha of about 0.1.
  const struct {
    float grow, alpha, rounding;
  } glows[] = {{6.0f, 1.0f / 60.0f, 6.0f}, {4.0f, 1.0f / 30.0f, 4.0f}, {2.0f, 0.05f, 2.0f}};
  for (const auto& g : glows)
    dl->AddRectFilled(ImVec2(p.x - g.grow, p.y - g.grow), ImVec2(half.x + g.grow, half.y + g.grow),
                      to_u32(t.eyebrow, g.alpha), g.rounding);
  ImGui::Dummy(ImVec2(w, 2.0f));
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
}

void draw_header(LauncherModel* m, const LauncherTheme& t) {
  const float y0 = ImGui::GetCursorPosY();
  // One title line at 1.55 scale, one normal line and the spacing between them; the brand image is
  // centred in this height.
  const float header_h = ImGui::GetTextLineHeight() * 2.55f + ImGui::GetStyle().ItemSpacing.y;
  draw_brand(m, header_h, y0);
  draw_title(m, t);
  // The navigation buttons are placed at fixed spots to the right. Going back to the saved cursor
  // puts the accent bar under the title, not under the buttons.
  const ImVec2 after = ImGui::GetCursorPos();
  draw_navigation(m, y0);
  ImGui::SetCursorPos(after);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  draw_accent_bar(t);
}

// ---- Views -------------------------------------------------------------------

void draw_dashboard(LauncherModel* m, const LauncherTheme& t, int logical_width) {
  g_game_visible_h = ImGui::GetContentRegionAvail().y;
  const char* const* list = m->profile != nullptr ? m->profile->dashboard_panels : nullptr;
  const LauncherPanel* game = resolve(m, list, "game");
  const LauncherPanel* controller = resolve(m, list, "controller");
  const LauncherPanel* save = resolve(m, list, "save");
  const LauncherPanel* tpak = resolve(m, list, "tpak");
  const LauncherPanel* identity = resolve(m, list, "identity");
  const float gap = t.space_m;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;

  // One stack in the order game, controller, tpak, identity, save. The cards follow each other
  // directly in the body, which scrolls when they do not fit.
  if (static_cast<float>(logical_width) < kNarrowBelow) {
    g_game_fill_h = false;
    draw_panel(game, m, t);
    if (controller != nullptr) {
      if (game != nullptr) gap_spacer(spacing);
      draw_panel(controller, m, t);
    }
    for (const LauncherPanel* row : {tpak, identity, save}) {
      if (row == nullptr) continue;
      gap_spacer(spacing);
      draw_panel(row, m, t);
    }
    return;
  }

  if (game != nullptr) {
    g_game_fill_h = save == nullptr;
    column("dash_l", 400.0f, [&] { draw_panel(game, m, t); });
  }
  // In the wide layout the tpak, identity and save cards share the controller's column and are
  // drawn only along with it.
  if (controller == nullptr) return;
  if (game != nullptr) ImGui::SameLine(0.0f, gap);
  const float rest = ImGui::GetContentRegionAvail().x;
  // With three or more players the column is held to the body's height and the controller card
  // scrolls in a child of its own, so a long player list does not push the save card out of view.
  if (save != nullptr && launcher_model_visible_player_count(m) >= 3) {
    const float height = std::max(80.0f, ImGui::GetContentRegionAvail().y);
    begin_column("dash_r", ImVec2(rest, height), false, ImGuiWindowFlags_NoScrollbar);
    // Keeps 300 and a gap for the cards below: with 700 free and a gap of 12 the controller part
    // gets 388. It never falls below 100.
    const float ctrl_h = std::max(100.0f, ImGui::GetContentRegionAvail().y - 300.0f - gap);
    begin_column("dash_ctrl", ImVec2(0.0f, ctrl_h), false);
    draw_panel(controller, m, t);
    end_column(false);
    for (const LauncherPanel* row : {tpak, identity}) {
      if (row == nullptr) continue;
      gap_spacer(gap);
      draw_panel(row, m, t);
    }
    gap_spacer(gap);
    g_save_fill_h = true;
    draw_panel(save, m, t);
    g_save_fill_h = false;
    end_column(false);
    return;
  }
  column("dash_r", rest, [&] {
    draw_panel(controller, m, t);
    for (const LauncherPanel* row : {tpak, identity, save}) {
      if (row == nullptr) continue;
      gap_spacer(gap);
      draw_panel(row, m, t);
    }
  });
}

void draw_settings(LauncherModel* m, const LauncherTheme& t) {
  const float gap = t.space_m;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float half = (avail - gap) * 0.5f;
  // Two columns need a half that holds this label, 150 for its control and three gaps. With a
  // label of 200 and a gap of 12 that is 386, so the page must be at least 784 wide.
  g_settings_two_col =
      half >= ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3 * gap;
  const float width = g_settings_two_col ? half : avail;
  // Side by side, the display and audio columns keep one fixed height unless
  // their cards carry optional rows, so the cards below line up.
  constexpr float kFixedColumn = 240.0f;
  // A height of 0 makes `column` as high as its content.
  const float video_h = g_settings_two_col && !video_card_grows(m) ? kFixedColumn : 0.0f;
  const float audio_h = g_settings_two_col && !audio_card_grows(m) ? kFixedColumn : 0.0f;
  const char* const* list = m->profile != nullptr ? m->profile->settings_panels : nullptr;
  const LauncherPanel* video = resolve(m, list, "video");
  const LauncherPanel* audio = resolve(m, list, "audio");
  const LauncherPanel* hotkeys = resolve(m, list, "hotkeys");
  const bool psx = launcher_profile_is_psx(m);
  const ImVec2 origin = ImGui::GetCursorScreenPos();

  float left_bottom = origin.y;
  // Drawn even without a video card, so that the audio column keeps its place on the right.
  column(
      "set_l", width, [&] { draw_panel(video, m, t); }, video_h);
  // The column has just been closed, so the last item is the whole column and this is its lower
  // edge.
  left_bottom = ImGui::GetItemRectMax().y;
  bool right_column = false;
  float right_x = origin.x;
  float bottom = origin.y;
  if (audio != nullptr) {
    if (g_settings_two_col) {
      ImGui::SameLine(0.0f, gap);
    } else {
      ImGui::SetCursorScreenPos(ImVec2(origin.x, left_bottom + gap));
    }
    right_x = ImGui::GetCursorScreenPos().x;
    column(
        "set_r", width, [&] { draw_panel(audio, m, t); }, audio_h);
    bottom = ImGui::GetItemRectMax().y;
    right_column = true;
  }
  bool drew_extra = false;
  bool drew_hotkeys = false;
  // Places the remaining cards in the profile's order. Only cards marked for column 1 are taken,
  // plus the hotkeys card when the profile is PSX; each goes below the one before it.
  for (const char* const* id = list; id != nullptr && *id != nullptr; ++id) {
    if ((*id)[0] == '\0' || std::strcmp(*id, "video") == 0 || std::strcmp(*id, "audio") == 0)
      continue;
    const bool is_hotkeys = std::strcmp(*id, "hotkeys") == 0;
    if (is_hotkeys && !psx) continue;
    const LauncherPanel* row = resolve(m, list, *id);
    if (row == nullptr || !(row->column == 1 || is_hotkeys)) continue;
    if (right_column) {
      ImGui::SetCursorScreenPos(ImVec2(right_x, bottom + gap));
      // Each card needs its own ID, since several columns can be opened here in one frame.
      char child_id[64];
      std::snprintf(child_id, sizeof child_id, "set_r_%s", *id);
      column(child_id, width, [&] { draw_panel(row, m, t); });
    } else {
      draw_panel(row, m, t);
    }
    bottom = ImGui::GetItemRectMax().y;
    drew_extra = true;
    drew_hotkeys |= is_hotkeys;
  }
  // Both columns were placed by hand, so the cursor moves below the longer one before anything
  // else is drawn.
  if (right_column && drew_extra)
    ImGui::SetCursorScreenPos(ImVec2(origin.x, std::max(left_bottom, bottom) + gap));
  // Hotkeys not placed by the loop come last, outside the columns. If the profile does not list
  // the card, `hotkeys` is null and nothing is drawn.
  if (!drew_hotkeys) draw_panel(hotkeys, m, t);
}

void draw_controller_view(LauncherModel* m, const LauncherTheme& t) {
  const char* const* list = m->profile != nullptr ? m->profile->controller_panels : nullptr;
  draw_panel(resolve(m, list, "controller_config"), m, t);
}

void draw_credits(LauncherModel* m, const LauncherTheme& t) {
  tarsel_ui::begin_auto_child("credits_page", 0.0f, true);
  eyebrow_tracked("CREDITS");
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.text));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(has_text(m->credits_text)
                             ? m->credits_text
                             : tr("Credits have not been supplied for this title."));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  tarsel_ui::end_auto_child();
}

void draw_body(LauncherModel* m, const LauncherTheme& t, int logical_width) {
  // At least 80 high, even when the window is too small for body and footer together.
  const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - kFooterHeight);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("body", ImVec2(0.0f, h), false)) {
    switch (m->view) {
      case kViewDashboard: draw_dashboard(m, t, logical_width); break;
      case kViewSettings: draw_settings(m, t); break;
      case kViewController: draw_controller_view(m, t); break;
      case kViewCredits: draw_credits(m, t); break;
      case kViewAssistTools: draw_assist_tools_view(m, t); break;
      case kViewMods: draw_mods_view(m, t); break;
      case kViewNetplay: np_draw_netplay_page(m, t); break;
      case kViewLobby: draw_lobby(m, t); break;
      case kViewNetplayRoom: np_draw_mode_page(m, t); break;
      case kViewNetplaySignIn: np_draw_sign_in_page(m, t); break;
      // A view without a case leaves the body empty; header and footer are still drawn.
      default:
        break;
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// ---- Footer ------------------------------------------------------------------

// Play: the BIOS prompt when the BIOS blocks it, else the ROM patch, then
// the mod commit and the decision.
void press_play(LauncherModel* m) {
  // A file replaced on disk since it was checked: its new verdict is shown
  // instead of starting a game that would fail on it.
  if (!launcher_model_bios_blocks_play(m) && !launcher_model_recheck_files(m)) return;
  // A blocking BIOS skips the recheck above, because the first half of that test is then false,
  // and ends here with the prompt.
  if (launcher_model_bios_blocks_play(m)) {
    launcher_model_bios_play_prompt(m);
    return;
  }
  if (!launcher_model_prepare_rom_patch(m)) {
    // Only a patch the player has switched on leads to the Mods view; otherwise the view stays and
    // the launch just stops.
    if (m->rom_patch_offered && m->settings.rom_patch_enabled)
      launcher_model_set_view(m, kViewMods);
    return;
  }
  const TarselLauncherCModProvider* provider = m->mod_provider;
  // Read after the patch step, so the commit gets the path that is in effect once the patch is
  // prepared.
  const char* rom = launcher_model_effective_rom_path(m);
  // When set, this object decides alone and the provider's own commit is not called. Answer 3
  // shows its message in the Mods view, 1 starts the game, and other answers leave view, status
  // and action as they are.
  if (s_launch_commit != nullptr) {
    const int r = s_launch_commit->launch(provider, m->in_session != 0, rom);
    if (r == 3) {
      launcher_copy_text(m->status_text, sizeof m->status_text,
                         s_launch_commit->message[0] != '\0' ? s_launch_commit->message
                                                             : s_launch_commit->job.message);
      launcher_model_set_view(m, kViewMods);
    } else if (r == 1) {
      m->status_text[0] = '\0';
      m->action = 1;
    }
    return;
  }
  if (provider != nullptr && provider->commit != nullptr) {
    // Zero means failure: the reason goes to the status text and the game is not started. Without
    // a provider or a commit function there is nothing to apply and the launch goes ahead.
    if (provider->commit(provider->context, rom) == 0) {
      const char* error = provider->error != nullptr ? provider->error(provider->context) : nullptr;
      launcher_copy_text(m->status_text, sizeof m->status_text,
                         has_text(error) ? error : tarsel::kModOperationFailed);
      return;
    }
  }
  m->action = 1;
}

bool focus_shortcut_pressed() {
  // Ignored while text is typed, a widget is held or a popup is open, because Backspace and the
  // pad buttons have their own use there.
  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput || ImGui::IsAnyItemActive() ||
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    return false;
  // Negative when the backend maps no such key, so it is tested before use. The key counts once
  // per press, the pad buttons for as long as they are held.
  const int backspace = io.KeyMap[ImGuiKey_Backspace];
  const bool key = backspace >= 0 && ImGui::IsKeyPressed(backspace, false);
  const bool pad =
      io.NavInputs[ImGuiNavInput_Input] > 0.0f || io.NavInputs[ImGuiNavInput_Menu] > 0.0f;
  return key || pad;
}

void draw_play_area(LauncherModel* m, float x, float w, float top) {
  if (focus_shortcut_pressed()) ImGui::SetKeyboardFocusHere();
  const float play_x = x + w - kPlayW;
  if (m->in_session) {
    // 170 for the button and 12 between it and the play button.
    ImGui::SetCursorScreenPos(ImVec2(play_x - 182.0f, top));
    if (ImGui::Button(tr("QUIT GAME"), ImVec2(170.0f, kPlayH))) m->action = 2;
  } else if (m->netplay_on && m->view <= kViewController) {
    // The test above relies on the order of the view constants: views up to kViewController get
    // this button.
    ImGui::SetCursorScreenPos(ImVec2(play_x - 182.0f, top));
    if (ImGui::Button(tr("NETPLAY"), ImVec2(170.0f, kPlayH)))
      launcher_model_set_view(m, kViewNetplayRoom);
  }
  // The room page has no play button; QUIT GAME has already been drawn by this point.
  if (m->view == kViewNetplayRoom) return;
  const bool can = launcher_model_can_launch(m) != 0;
  const bool blocked = launcher_model_bios_blocks_play(m) != 0;
  // A blocking BIOS leaves the button enabled, since pressing it is what opens the BIOS prompt.
  const bool enabled = can || blocked;
  ImGui::SetCursorScreenPos(ImVec2(play_x, top));
  const char* label = m->in_session ? tr("RESUME") : tr("PLAY");
  const bool pressed = neon_cta("##play", label, ImVec2(kPlayW, kPlayH), enabled, true);
  ImGui::SetItemDefaultFocus();
  if (pressed) press_play(m);
  // Without this flag ImGui reports no hover on a disabled item, and the reason would never be
  // shown.
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    char reason[160];
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(play_disabled_reason(m, reason, sizeof reason));
    ImGui::EndTooltip();
    // A click on the disabled button opens the setup wizard for hosts that build on the player's
    // machine and ask for setup at start.
    if (m->builds_offered && m->setup_on_start && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
      m->setup_open = 1;
  }
}

void draw_footer(LauncherModel* m, const LauncherTheme& t) {
  ImVec2 p;
  float w = 0.0f;
  gradient_bar(1.5f, to_u32(t.border, 0.2f), to_u32(t.eyebrow, 0.7f), &p, &w);
  const float top = p.y + 1.5f + 22.25f;
  if (m->view == kViewSettings && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorScreenPos(ImVec2(p.x, top + 6.0f));
    if (ImGui::Button(tr("Restore Defaults"), ImVec2(150.0f, kNavButtonH)))
      launcher_model_request_restore_defaults(m);
  } else if (m->view == kViewDashboard) {
    // Centres the checkbox on the play button, whose height is 46.
    ImGui::SetCursorScreenPos(ImVec2(p.x, top + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
    // A local copy: a click only sends a request, and the box goes on showing what the model
    // holds.
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
  }
  // These two views bring their own footer and have no play area.
  if (m->view == kViewNetplay || m->view == kViewLobby) {
    ImGui::SetCursorScreenPos(ImVec2(p.x, top));
    if (m->view == kViewNetplay)
      np_draw_netplay_footer(m, t, w);
    else
      np_draw_lobby_footer(m, t, w);
    return;
  }
  draw_play_area(m, p.x, w, top);
}

}  // namespace

const char* play_disabled_reason(const LauncherModel* m, char* buffer, size_t size) {
  // The tests below run by priority: a missing named BIOS, a required BIOS that is not valid, an
  // unverified disc, a running setup job. When none applies the text asks for a valid file, e.g.
  // "Select a valid ROM first".
  const char* noun = has_text(m->media_noun) ? m->media_noun : "ROM";
  const char* format = "Select a valid %s first";
  const char* subject = noun;
  if (has_text(m->bios_name) && launcher_model_bios_missing(m)) {
    format = "Select the %s first";
    subject = m->bios_name;
  } else if (m->bios_required && !m->bios_ok) {
    launcher_copy_text(
        buffer, size, tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
    return buffer;
  } else if (m->rom_selected && std::strcmp(m->rom_size_label, "--") != 0) {
    // Only failed and unrecognized discs count; one verified with warnings (state 2) passes.
    const bool unverified_disc = m->profile != nullptr && m->profile->disc_media &&
                                 (m->disc_identity.state == 0 || m->disc_identity.state == 3);
    if (unverified_disc) {
      format = "Select a verified %s first";
    } else if (m->prepare_busy) {
      launcher_copy_text(buffer, size, tr("Wait for the current setup job to finish"));
      return buffer;
    }
  }
  // The translated text is used as the format, so a translation must keep exactly one %s.
  std::snprintf(buffer, size, tr(format), subject);
  return buffer;
}

void draw_ui(LauncherModel* m, const LauncherTheme& t, int logical_width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Set every frame so the window follows the viewport when that is moved or resized.
  ImGui::SetNextWindowPos(vp->Pos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(vp->Size, ImGuiCond_Always);
  // Drawn outside the window, which is why the window's own background is made transparent.
  draw_crt_background(vp->Pos, vp->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("##launcher", nullptr, flags);
  // Begin has already taken these values; popping them here keeps them from the widgets and
  // dialogs inside.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  // Runs before the header so that a view it changes is used by header, body and footer alike in
  // this frame.
  np_route_room(m);
  draw_header(m, t);
  draw_body(m, t, logical_width);
  draw_footer(m, t);
  draw_dialogs(m, t);
  np_draw_netplay_dialogs(m, t);
  ImGui::End();
}
