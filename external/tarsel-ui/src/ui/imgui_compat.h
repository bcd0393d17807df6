// What the launcher's drawing code uses of Dear ImGui that the library
// version this build links (1.86) lacks, written with what it has: cards
// whose height follows their content, an indeterminate progress bar, a
// tooltip shown after the hover delay, and the theme colour helpers.
#pragma once

#include <imgui.h>

#include "core/launcher_theme.h"

namespace tarsel_ui {

inline ImVec4 to_vec4(const LauncherColor& c, float alpha_factor = 1.0f) {
  return ImVec4(c.r, c.g, c.b, c.a * alpha_factor);
}
inline ImU32 to_u32(const LauncherColor& c, float alpha_factor = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(to_vec4(c, alpha_factor));
}

// The width regions of the current column take when they are given none
// (the cards of a fixed-width column); 0 outside a column. Nests.
void push_column_width(float width);
void pop_column_width();

// A region whose height is its content's: a group drawn on the window's
// foreground channel with the frame painted behind it once its size is
// known. `width` 0 takes the column's width, else the
// available width. Pairs with end_auto_child.
void begin_auto_child(const char* id, float width, bool border);
void end_auto_child();
// The screen x where the innermost such region's content ends (inside its
// padding); the window's content edge outside one.
float content_right();

// A progress bar whose fill sweeps back and forth (no fraction known).
void progress_indeterminate(float time_seconds, const ImVec2& size);

// True when the last item has been hovered for the normal tooltip delay.
bool item_hovered_delayed(ImGuiHoveredFlags flags = 0);

// A text drawn as a link (link colour, underlined while hovered, a hand
// cursor); true when it was clicked. The text is drawn as it is, never as a
// format.
bool text_link(const char* label);

}  // namespace tarsel_ui
