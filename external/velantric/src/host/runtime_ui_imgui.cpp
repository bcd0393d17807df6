// The settings menu drawn with Dear ImGui inside the game window's frame: a
// dimmed display, one centred window with the header, the section list and
// the current page (side by side when the window is wide enough, else one
// pane at a time), a footer with the hint, the status line and "Resume", and
// the toast above everything.
//
// The model does its own keyboard and pad navigation; clicks and hovers here
// only select rows and call the model's navigation and adjust operations.
// Two layouts: the desktop one and a touch one with larger rows, buttons and
// text.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/launcher_theme.h"
#include "host/runtime_ui_render.h"

namespace {

ImVec4 colour(const LauncherColor& c, float alpha_scale = 1.0f) {
  return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}

// Sizes of one frame's layout: the theme's metrics, scaled up in the touch
// layout.
struct Layout {
  bool touch = false;
  float spacing = 8.0f;
  float inset = 16.0f;
  float padding = 24.0f;
  float rounding = 6.0f;
  float window_rounding = 14.0f;
  float row_height = 44.0f;
  // make_layout copies no theme metric into margin, two_pane_width or max_size, so the desktop
  // layout uses these three as they stand.
  float margin = 24.0f;
  float two_pane_width = 640.0f;
  ImVec2 max_size{780.0f, 680.0f};  // zero: no cap
};

Layout make_layout(const LauncherTheme& theme, bool touch, ImVec2 display) {
  Layout l;
  l.touch = touch;
  l.spacing = theme.space_s;
  l.inset = theme.space_m;
  l.padding = theme.space_l;
  l.rounding = theme.radius_frame;
  l.window_rounding = theme.radius_window;
  l.row_height = theme.row_height;
  if (!touch) return l;
  const float shorter = std::min(display.x, display.y);
  // The touch row aims at 8.5% of the shorter display side, held between 92 and 124 pixels, and k
  // is that height relative to a 44 pixel row. A shorter side of 1440 gives 122.4 and k of about
  // 2.78; 1080 gives 91.8, raised to 92, and k of about 2.09.
  const float k = std::clamp(0.085f * shorter, 92.0f, 124.0f) / 44.0f;
  l.spacing *= k;
  l.inset *= k;
  l.padding *= k;
  l.rounding *= k;
  l.window_rounding *= k;
  l.row_height *= k;
  // The margin follows the display and not k: a shorter side of 1080 gives 27 pixels, and anything
  // under 800 stays at 20.
  l.margin = std::max(0.025f * shorter, 20.0f);
  l.two_pane_width = 900.0f;
  l.max_size = ImVec2(0.0f, 0.0f);
  return l;
}

// The frame height is the floor, so the caption still fits when the font is large against the row.
// draw reserves footer space with this same function, so the two have to agree on the font scale
// in force.
float button_height(const Layout& l) {
  return std::max(0.82f * l.row_height, ImGui::GetFrameHeight());
}

// Style and colours of the menu window; popped by pop_style.
constexpr int kStyleVars = 7;
// pop_style pops by these counts, so each must equal the number of pushes in push_style. Adding a
// push there without raising its count leaves ImGui's stack unbalanced.
constexpr int kStyleColours = 12;

void push_style(const LauncherTheme& t, const Layout& l, float opacity) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, l.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, l.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, l.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(l.padding, l.padding));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(l.spacing, l.spacing));
  const ImGuiStyle& style = ImGui::GetStyle();
  // The desktop layout pushes the current value back unchanged, which keeps the number of pushes
  // the same in both layouts. Touch takes 1.5 times the padding, at least 30 pixels, so a finger
  // can hit the bar.
  const float bar = l.touch ? std::max(1.5f * l.padding, 30.0f) : style.ScrollbarSize;
  const float grab = l.touch ? std::max(1.5f * l.padding, 30.0f) : style.GrabMinSize;
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
  // opacity fades only the two backgrounds; text, borders and buttons keep the theme's alpha and
  // stay readable over a translucent menu.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t.background, 0.98f * opacity));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(t.surface_raised, 0.96f * opacity));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(t.card));
  ImGui::PushStyleColor(ImGuiCol_Button, colour(t.control));
  ImGui::PushStyleColor(ImGuiCol_Header, colour(t.control_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(t.control_hover));
  ImGui::PushStyleColor(ImGuiCol_Border, colour(t.border));
  ImGui::PushStyleColor(ImGuiCol_Separator, colour(t.border));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(t.accent_dim));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(t.accent_dim));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(t.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(t.text_dim));
}

void pop_style() {
  ImGui::PopStyleColor(kStyleColours);
  ImGui::PopStyleVar(kStyleVars);
}

// What a row shows on its right.
void value_text(const TarselRuntimeUi& ui, const TarselRuntimeUiItem& item, char* out, size_t n) {
  // These two kinds show text, so they leave before the numeric query below. An empty string would
  // look like a missing value, hence the placeholder.
  if (item.kind == TARSEL_RUNTIME_UI_TEXT || item.kind == TARSEL_RUNTIME_UI_VALUE_ACTION) {
    tarsel_runtime_ui_current_text(&ui, &item, out, n);
    if (out[0] == '\0') std::snprintf(out, n, "(not set)");
    return;
  }
  if (item.kind == TARSEL_RUNTIME_UI_ACTION) {
    std::snprintf(out, n, "OPEN");
    return;
  }
  int v = 0;
  if (!tarsel_runtime_ui_current_value(&ui, &item, &v)) {
    std::snprintf(out, n, "Unavailable");
  } else if (item.kind == TARSEL_RUNTIME_UI_TOGGLE) {
    std::snprintf(out, n, "%s", v ? "On" : "Off");
  } else if (item.kind == TARSEL_RUNTIME_UI_CHOICE) {
    // A value without a matching label yields null here and is shown like a value that could not
    // be read.
    const char* label = velantric::menu_choice_label(item, v);
    std::snprintf(out, n, "%s", label ? label : "Unavailable");
  } else if (item.id && std::strcmp(item.id, "input.gyro_sensitivity") == 0) {
    // This setting is held in hundredths, so 150 is shown as "1.50x".
    std::snprintf(out, n, "%.2fx", v / 100.0);
  } else {
    std::snprintf(out, n, "%d", v);
  }
}

// Draws one frame of the open menu.
class MenuFrame {
 public:
  MenuFrame(TarselRuntimeUi& ui, const LauncherTheme& theme, const Layout& layout)
      : ui_(ui), t_(theme), l_(layout) {}

  void draw(ImVec2 display);

 private:
  void place_window(ImVec2 display);
  void header();
  void footer();
  void section_list(bool two_panes);
  void page(bool two_panes);
  // False when a folder was entered (the list changed under the loop).
  bool page_entry(size_t index);
  void item_row(size_t index, const TarselRuntimeUiItem& item);
  void text_field(const TarselRuntimeUiItem& item, ImVec2 row_min, ImVec2 row_max, float right);
  float range_buttons(size_t index, ImVec2 row_min, ImVec2 row_max);
  void advance_status();

  // References only: the object lives for a single draw call, while the theme and layout are
  // locals of tarsel_runtime_ui_render_imgui. Clicks write straight into the menu record through
  // ui_.
  TarselRuntimeUi& ui_;
  const LauncherTheme& t_;
  const Layout& l_;
};

// Fits the window to the display less a margin on each side, then applies the cap if there is one.
// On desktop a 1280 x 720 display with margin 24 leaves 1232 x 672, which the cap turns into 780 x
// 672.
void MenuFrame::place_window(ImVec2 display) {
  ImVec2 size(display.x - 2.0f * l_.margin, display.y - 2.0f * l_.margin);
  if (l_.max_size.x > 0.0f) {
    size.x = std::min(size.x, l_.max_size.x);
    size.y = std::min(size.y, l_.max_size.y);
  }
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // ImGui reads a zero size as "fit to content", so a display smaller than the margins is held at
  // one pixel instead.
  ImGui::SetNextWindowSize(ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
                           ImGuiCond_Always);
}

void MenuFrame::header() {
  ImGui::TextColored(colour(t_.eyebrow), "%s", ui_.title ? ui_.title : "Settings");
  if (ui_.subtitle && ui_.subtitle[0]) {
    const float width = ImGui::CalcTextSize(ui_.subtitle).x;
    // Starts the subtitle so that it ends at the right content edge. When it is wider than the
    // window the offset becomes 0, which SameLine takes as "directly after the title".
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - width, 0.0f));
    ImGui::TextDisabled("%s", ui_.subtitle);
  }
  ImGui::Separator();
}

void MenuFrame::section_list(bool two_panes) {
  for (size_t i = 0; i < ui_.section_count; ++i) {
    // The index goes into the ImGui ID, so rows stay distinct even if two labels read the same.
    ImGui::PushID(static_cast<int>(i));
    const bool current = ui_.section == i;
    const bool clicked =
        ImGui::Selectable(ui_.section_names[i], current, 0, ImVec2(0.0f, l_.row_height));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    // With one pane the page takes the list's place, so the rest of the list is skipped and the
    // next frame draws the page.
    if (!two_panes && clicked) {
      tarsel_runtime_ui_enter_section(&ui_, i);
      return;
    }
    // Testing !current keeps a resting mouse from entering the same section again on every frame.
    // With two panes a hover is enough to switch the page beside the list.
    if ((clicked || hovered) && !current) {
      if (two_panes) {
        // Another section's page, keeping the in-section state.
        const int in_section = ui_.in_section;
        tarsel_runtime_ui_enter_section(&ui_, i);
        ui_.in_section = in_section;
      } else {
        // With one pane no page is visible, so hovering moves just the highlight and the section
        // is entered on a click.
        ui_.section = i;
      }
    }
  }
}

// Lays "-" and "+" over the right end of a row and returns the width they take, which item_row
// subtracts before placing the value. On desktop with a spacing of 8 that is 2 * 38 + 6 + 8 = 90
// pixels.
float MenuFrame::range_buttons(size_t index, ImVec2 row_min, ImVec2 row_max) {
  const float width = l_.touch ? std::max(0.9f * l_.row_height, 76.0f) : 38.0f;
  const float gap = l_.touch ? 12.0f : 6.0f;
  const float height =
      l_.touch ? std::max(0.72f * l_.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
  const float y = row_min.y + (row_max.y - row_min.y - height) * 0.5f;
  const float minus_x = row_max.x - l_.inset - 2.0f * width - gap;
  // The buttons are placed by absolute position, so the layout cursor is put back afterwards;
  // otherwise the next row would start from the last button.
  const ImVec2 saved = ImGui::GetCursorScreenPos();
  const char* labels[2] = {"-", "+"};
  for (int b = 0; b < 2; ++b) {
    ImGui::SetCursorScreenPos(ImVec2(minus_x + b * (width + gap), y));
    if (ImGui::Button(labels[b], ImVec2(width, height))) {
      // The cursor moves first because tarsel_runtime_ui_adjust_current takes no row argument.
      ui_.cursor = index;
      tarsel_runtime_ui_adjust_current(&ui_, b == 0 ? -1 : 1, 0, 0);
    }
  }
  ImGui::SetCursorScreenPos(saved);
  return 2.0f * width + gap + l_.spacing;
}

void MenuFrame::text_field(const TarselRuntimeUiItem& item, ImVec2 row_min, ImVec2 row_max,
                           float right) {
  const float row_w = row_max.x - row_min.x;
  // The touch field takes 42% of the row within 240 to 520 pixels, so a row of 1000 gives 420.
  const float width = l_.touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
  const ImVec2 saved = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(
      ImVec2(right - width, row_min.y + (row_max.y - row_min.y - ImGui::GetFrameHeight()) * 0.5f));
  ImGui::SetNextItemWidth(width);
  // Asks for focus on the field submitted next, and only while nothing is active, so the request
  // is not repeated during typing and does not pull focus from another widget.
  if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
  // ImGui edits the menu's own buffer in place. With EnterReturnsTrue the result is true on Enter
  // and not on each keystroke.
  const bool entered =
      ImGui::InputText("##edit", ui_.text_buffer, sizeof ui_.text_buffer,
                       ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
  if (entered) {
    tarsel_runtime_ui_commit_text(&ui_, &item, ui_.text_buffer);
    ui_.text_entry_active = 0;
  } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
             (ImGui::IsAnyItemActive() && !ImGui::IsItemActive())) {
    // Escape, or another widget becoming active, ends the entry without a commit. The test needs
    // some active item because the focus request takes effect a frame late, and an idle field must
    // not count as abandoned in that frame.
    ui_.text_entry_active = 0;
  }
  ImGui::SetCursorScreenPos(saved);
}

void MenuFrame::item_row(size_t index, const TarselRuntimeUiItem& item) {
  // Read once and kept, because a click below may change settings; BeginDisabled and EndDisabled
  // must see the same answer to stay paired.
  const bool enabled = tarsel_runtime_ui_item_enabled(&ui_, &item) != 0;
  // Taken before the mouse is handled, so a row picked in this frame is highlighted from the next
  // one.
  const bool selected = ui_.cursor == index;
  const bool has_help = item.help && item.help[0];
  const float height = l_.row_height + (has_help ? l_.spacing : 0.0f);
  // These rows carry widgets on top of the full-width selectable. Without the overlap flag the
  // selectable would keep the hover and clicks meant for them.
  const bool overlap = item.kind == TARSEL_RUNTIME_UI_RANGE || item.kind == TARSEL_RUNTIME_UI_TEXT;

  if (!enabled) ImGui::BeginDisabled();
  ImGui::PushID(static_cast<int>(index));
  const ImVec2 row_min = ImGui::GetCursorScreenPos();
  // The selectable has no visible label; it supplies the hit area and highlight, and the texts are
  // painted over it below.
  const bool clicked =
      ImGui::Selectable("##setting", selected, overlap ? ImGuiSelectableFlags_AllowItemOverlap : 0,
                        ImVec2(0.0f, height));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 row_max = ImGui::GetItemRectMax();
  if (clicked) {
    ui_.cursor = index;
    // A click on a range row only selects it, since a click alone gives no direction; its value
    // changes through the two buttons.
    if (item.kind != TARSEL_RUNTIME_UI_RANGE) tarsel_runtime_ui_adjust_current(&ui_, 1, 1, 0);
  } else if (hovered) {
    // Hovering moves the same cursor that keyboard and pad use, so there is one selection whatever
    // the device. ImGui reports no hover for disabled rows, so the mouse passes over them.
    ui_.cursor = index;
  }

  // Text added through the draw list is not a layout item, so the next row still starts right
  // below the selectable.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float label_alpha = enabled ? 1.0f : 0.65f;
  draw->AddText(ImVec2(row_min.x + l_.inset, row_min.y + l_.spacing),
                ImGui::GetColorU32(colour(enabled ? t_.text : t_.text_dim, label_alpha)),
                item.label ? item.label : "");
  if (has_help) {
    draw->AddText(
        ImVec2(row_min.x + l_.inset, row_min.y + l_.spacing + ImGui::GetTextLineHeight() + 2.0f),
        ImGui::GetColorU32(colour(t_.text_dim)), item.help);
  }

  float right = row_max.x - l_.inset;
  // A disabled range gets no buttons, and its value then sits at the row's right edge.
  if (enabled && item.kind == TARSEL_RUNTIME_UI_RANGE)
    right -= range_buttons(index, row_min, row_max);
  // The field replaces the value only on the selected row, as the menu has a single text buffer
  // and a single entry flag.
  if (item.kind == TARSEL_RUNTIME_UI_TEXT && selected && ui_.text_entry_active) {
    text_field(item, row_min, row_max, right);
  } else {
    char value[128];
    value_text(ui_, item, value, sizeof value);
    const float width = ImGui::CalcTextSize(value).x;
    const LauncherColor& c = enabled && selected ? t_.eyebrow : t_.text_dim;
    draw->AddText(ImVec2(right - width, row_min.y + l_.spacing), ImGui::GetColorU32(colour(c)),
                  value);
  }
  ImGui::PopID();
  if (!enabled) ImGui::EndDisabled();
}

bool MenuFrame::page_entry(size_t index) {
  char folder[96];
  // A null result is taken to mean a folder, whose name the call has written into the buffer.
  const TarselRuntimeUiItem* item =
      tarsel_runtime_ui_page_entry(&ui_, index, folder, sizeof folder);
  if (item) {
    item_row(index, *item);
    return true;
  }
  // Room for the longest folder name: 95 characters, the three of the suffix and the terminator
  // make 99.
  char label[112];
  std::snprintf(label, sizeof label, "%s  >", folder);
  ImGui::PushID(static_cast<int>(index));
  const bool clicked =
      ImGui::Selectable(label, ui_.cursor == index, 0, ImVec2(0.0f, l_.row_height));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  if (clicked) {
    ui_.cursor = index;
    tarsel_runtime_ui_enter_folder(&ui_, index);
    return false;
  }
  if (hovered) ui_.cursor = index;
  return true;
}

void MenuFrame::page(bool two_panes) {
  const bool in_folder = ui_.folder_path[0] != '\0';
  // With two panes a section's top page needs no way back, as the section list stays visible; with
  // one pane this button is the mouse's way to the list.
  if ((two_panes && in_folder) || (!two_panes && ui_.in_section)) {
    if (ImGui::SmallButton("< Back")) {
      // Leaves one level per click. Only when there was no folder to leave does the one-pane
      // layout go back to the section list.
      if (!tarsel_runtime_ui_leave_folder(&ui_) && !two_panes)
        tarsel_runtime_ui_leave_section(&ui_);
      // The menu now stands on another page, so nothing more is drawn here and the next frame
      // starts afresh.
      return;
    }
  }
  char title[256];
  tarsel_runtime_ui_page_title(&ui_, title, sizeof title);
  ImGui::TextColored(colour(t_.eyebrow), "%s", title);
  ImGui::Separator();
  const size_t count = tarsel_runtime_ui_page_entry_count(&ui_);
  for (size_t i = 0; i < count; ++i) {
    if (!page_entry(i)) break;
  }
}

// Draws the status line and counts it down by elapsed time. It is reached only through the footer,
// so this renderer does not use up a message's time while the menu is closed.
void MenuFrame::advance_status() {
  if (ui_.status_frames == 0) return;
  ImGui::SameLine();
  ImGui::TextColored(colour(t_.eyebrow), "%s", ui_.status_text);
  // Converts the frame time to 1/60 s units and carries the fraction over, so the duration does
  // not depend on the refresh rate. At 144 Hz each frame adds about 0.42: the first two take
  // nothing off, the third reaches 1.25, takes off one and keeps 0.25.
  const float frames = ImGui::GetIO().DeltaTime * 60.0f + ui_.status_frame_fraction;
  const float whole = std::floor(frames);
  // Compared before subtracting because the counter is unsigned: after a long stall the difference
  // would wrap to a huge count.
  if (whole >= static_cast<float>(ui_.status_frames)) {
    ui_.status_frames = 0;
    ui_.status_frame_fraction = 0.0f;
  } else {
    ui_.status_frames -= static_cast<uint32_t>(whole);
    ui_.status_frame_fraction = frames - whole;
  }
}

void MenuFrame::footer() {
  const float height = button_height(l_);
  const char* resume = "Resume";
  float width = 2.0f * l_.padding + ImGui::CalcTextSize(resume).x;
  if (l_.touch) width = std::max(width, 320.0f);
  const float button_x = std::max(ImGui::GetWindowContentRegionMax().x - width, 0.0f);
  // The hint and status stop short of the button in a narrow window.
  const ImVec2 origin = ImGui::GetWindowPos();
  // The clip rectangle is in screen coordinates, hence the window origin; the final true
  // intersects it with the clip already in force.
  ImGui::PushClipRect(
      origin, ImVec2(origin.x + button_x - l_.spacing, origin.y + ImGui::GetWindowHeight()), true);
  if (l_.touch) {
    ImGui::TextDisabled("Tap a section or setting");
  } else {
    ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                        ui_.select_label ? ui_.select_label : "Select",
                        ui_.back_label ? ui_.back_label : "Back");
  }
  advance_status();
  ImGui::PopClipRect();
  // button_x is measured from the window's left edge, so the button keeps its place however long
  // the hint and status are.
  ImGui::SameLine(button_x);
  // Closing only changes the menu record; the remainder of this frame still runs, so the End calls
  // and style pops stay balanced.
  if (ImGui::Button(resume, ImVec2(width, height))) tarsel_runtime_ui_close(&ui_);
}

void MenuFrame::draw(ImVec2 display) {
  place_window(display);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  // The model handles navigation itself, and ImGui's own would react to the same keys a second
  // time. The flag is left off while a text field is being edited.
  if (!ui_.text_entry_active) flags |= ImGuiWindowFlags_NoNavInputs;
  if (ImGui::Begin("##tarsel-runtime-ui", nullptr, flags)) {
    if (l_.touch) {
      const float shorter = std::min(display.x, display.y);
      const float want = std::clamp(0.036f * shorter, 34.0f, 48.0f);
      const ImFont* font = ImGui::GetFont();
      const float base = font->FontSize * font->Scale * ImGui::GetIO().FontGlobalScale;
      // Brings the text to 3.6% of the shorter side, within 34 to 48 pixels, and never shrinks it:
      // 1080 wants 38.88, which for a 16 pixel font is a scale of 2.43. It has to precede the
      // header and the reserve below, which measure text at this scale.
      ImGui::SetWindowFontScale(std::clamp(want / std::max(base, 1.0f), 1.0f, 4.0f));
    }
    header();
    // Holds back the footer's height before the panes take the rest. Changing the footer's height
    // means changing this sum as well.
    const float reserve = l_.touch ? 2.0f * l_.spacing + button_height(l_)
                                   : ImGui::GetTextLineHeight() + l_.spacing + l_.padding + 2.0f;
    // ImGui gives zero and negative child sizes a meaning of their own, relative to the space
    // left, so the height is kept at one or more.
    const float body = std::max(ImGui::GetContentRegionAvail().y - reserve, 1.0f);
    const bool two_panes = ImGui::GetWindowWidth() >= l_.two_pane_width;
    if (two_panes) {
      const float sections =
          l_.touch ? std::clamp(0.2f * ImGui::GetWindowWidth(), 280.0f, 520.0f) : 190.0f;
      if (ImGui::BeginChild("##sections", ImVec2(sections, body), true)) section_list(true);
      // EndChild is called whatever BeginChild returned, as ImGui requires; the same holds for End
      // at the bottom.
      ImGui::EndChild();
      ImGui::SameLine();
      if (ImGui::BeginChild("##items", ImVec2(0.0f, body), true)) page(true);
      ImGui::EndChild();
    } else {
      if (ImGui::BeginChild("##content", ImVec2(0.0f, body), true)) {
        if (ui_.in_section)
          page(false);
        else
          section_list(false);
      }
      ImGui::EndChild();
    }
    footer();
  }
  ImGui::End();
}

// Draws the toast as a window of its own at the top centre, sized by its content. It takes no
// input or focus, so clicks reach what lies beneath it.
void draw_toast(TarselRuntimeUi& ui, const LauncherTheme& t, const Layout& l, ImVec2 display) {
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, l.padding), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  // This replaces the alpha of the background colour pushed below, so the toast fades with the
  // backdrop setting.
  ImGui::SetNextWindowBgAlpha(ui.backdrop_opacity * 0.92f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, l.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(l.padding, l.inset));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, colour(t.eyebrow, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t.surface_raised));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(t.text));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoMove;
  if (ImGui::Begin("##tarsel-runtime-ui-toast", nullptr, flags)) {
    if (ui.toast_title[0]) ImGui::TextColored(colour(t.eyebrow), "%s", ui.toast_title);
    if (ui.toast_title[0] && ui.toast_body[0]) ImGui::Separator();
    // The body is printed as it is, so a percent sign in a message is not read as a format.
    if (ui.toast_body[0]) ImGui::TextUnformatted(ui.toast_body);
  }
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

}  // namespace

// Draws the menu and toast for one frame; the caller must be between ImGui's NewFrame and Render.
// Nothing is kept from frame to frame here: theme and layout are rebuilt on each call, so a new
// theme name, touch setting or display size shows at once.
extern "C" void tarsel_runtime_ui_render_imgui(TarselRuntimeUi* ui) {
  if (!ui || ImGui::GetCurrentContext() == nullptr) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Written as a negated test so that a NaN size is turned away along with zero and negative ones.
  if (!(display.x > 0.0f) || !(display.y > 0.0f)) return;
  const LauncherTheme theme = launcher_theme_by_name(ui->theme);
  const Layout layout = make_layout(theme, ui->touch_layout != 0, display);
  if (ui->open) {
    // Turns the 0 to 1 dim into an alpha byte, 0.5 becoming 128; the clamp below covers values
    // outside that range.
    const int dim = static_cast<int>(std::lround(ui->backdrop_dim * 255.0f));
    // The background list lies behind all ImGui windows, so the dimming covers the game picture
    // but not the menu.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), display,
                                                  IM_COL32(0, 0, 0, std::clamp(dim, 0, 255)));
    push_style(theme, layout, ui->backdrop_opacity);
    MenuFrame(*ui, theme, layout).draw(display);
    pop_style();
  }
  // Outside the open test, so a toast also appears over the running game, and after the menu so
  // that it is submitted last.
  if (tarsel_runtime_ui_toast_visible(ui)) draw_toast(*ui, theme, layout, display);
}
