// The Assist Tools view: the host's optional convenience mode switch, its
// note and the fast-forward speed, and for hosts that keep bindings in the
// settings record the keys and controller inputs of the assist actions.
// Hosts that keep bindings in their own files edit the assist shortcuts on
// the Controller page instead.
#include "ui/launcher_assist_view.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_capture.h"
#include "core/model/launcher_extras.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_backend.h"
#include "ui/launcher_cards.h"
#include "ui/launcher_pad_label.h"
#include "ui/launcher_panels.h"

namespace {

// Draws the assist page afresh each frame from the LauncherModel, with the checkbox and slider
// writing straight back into its settings. draw_assist_tools_view opens a card, draws the mode
// switch and note, then calls the speed and binding sections, which return early when the host has
// nothing for them. A click on a binding button stores no binding here: it starts a capture in the
// model, and while that capture is active assist_capturing turns the same button into a prompt.
// Each table row starts with assist_row_begin, which leaves an ImGui ID pushed that the row's
// drawer must pop.
void dim_note(const char* text, const LauncherTheme& t) {
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.text_dim));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void draw_fast_forward_speed(LauncherModel* m, const LauncherTheme& t) {
  // A range with a single value, such as 1 to 1, leaves nothing to choose, so the section is
  // hidden. This also guarantees the ordered bounds std::clamp requires.
  if (m->ff_multiplier_max <= m->ff_multiplier_min) return;
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  text_coloured(launcher_i18n_text("FAST-FORWARD SPEED"), t.eyebrow);
  dim_note(launcher_i18n_text("Target emulation speed while Fast-forward is held or latched."), t);
  // Only the local copy is clamped: with a range of 2 to 8 a stored 0 shows as 2, but the setting
  // stays 0 until the slider is moved.
  int speed = std::clamp(static_cast<int>(m->settings.assist_ff_multiplier), m->ff_multiplier_min,
                         m->ff_multiplier_max);
  ImGui::SetNextItemWidth(360.0f);
  // AlwaysClamp also holds values typed into the slider with Ctrl+click to the range.
  if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->ff_multiplier_min,
                       m->ff_multiplier_max, "%dx", ImGuiSliderFlags_AlwaysClamp))
    m->settings.assist_ff_multiplier = speed;
}

// A single-button code (1..999) on the disc console fires with Select held.
bool single_button_code(int code) {
  return code >= 1 && code <= 999;
}

// Fills the cells of one action: assist_row_begin leaves the table in the keyboard cell, and the
// controller cell is added only when the table was opened with three columns. The last argument of
// the capture call picks the device, 0 for the keyboard and 1 for the controller, matching the
// flag given to assist_capturing.
void draw_binding_row(LauncherModel* m, int i, bool pad_column, bool psx) {
  assist_row_begin(m, i);
  if (ImGui::Button(assist_capturing(m, i, false) ? launcher_i18n_text("[ press a key... ]")
                                                  : settings_key_label(m->settings.assist_keys[i]),
                    ImVec2(170.0f, 0.0f)))
    launcher_model_begin_assist_capture(m, i, 0);
  if (pad_column) {
    ImGui::TableNextColumn();
    // Large enough for the longest result of assist_pad_text: 9 characters of "select + ", up to
    // 95 of label and the terminator make 105.
    char shown[112];
    assist_pad_text(m->settings.assist_pads[i], psx, shown, sizeof shown);
    if (ImGui::Button(
            assist_capturing(m, i, true) ? launcher_i18n_text("[ press a button... ]") : shown,
            ImVec2(170.0f, 0.0f)))
      launcher_model_begin_assist_capture(m, i, 1);
  }
  // Closes the ID pushed by assist_row_begin.
  ImGui::PopID();
}

// The assist actions' keys and controller inputs, for hosts that keep
// bindings in the settings record.
void draw_assist_controls(LauncherModel* m, const LauncherTheme& t) {
  if (m->host_bindings == 0) return;
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  if (m->assist_action_count < 1 || m->assist_actions == nullptr) return;
  const bool offered = m->assist_tools_offered != 0;
  text_coloured(launcher_i18n_text(offered ? "ASSIST CONTROLS" : "HOST SHORTCUTS"), t.eyebrow);
  dim_note(launcher_i18n_text(offered ? "Global controls; they only operate while Assist Tools is "
                                        "enabled."
                                      : "Press a controller button or chord."),
           t);
  const bool psx = launcher_profile_is_psx(m);
  // Other profiles always get the controller column; the psx profile gets it only while a pad is
  // listed for the first player.
  const bool pad_column = !psx || first_player_listed_pad(m) != nullptr;
  // At most 8 actions are shown, however many the host reports. The hint loop below uses the same
  // bound, so it judges only visible rows.
  const int actions = std::min<int>(m->assist_action_count, 8);
  // The column count, the header setup and the cells in draw_binding_row all depend on pad_column
  // and must stay in step.
  if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn(launcher_i18n_text("Action"), ImGuiTableColumnFlags_WidthFixed, 150.0f);
    ImGui::TableSetupColumn(launcher_i18n_text("Keyboard"), ImGuiTableColumnFlags_WidthFixed,
                            180.0f);
    if (pad_column)
      ImGui::TableSetupColumn(launcher_i18n_text("Controller"), ImGuiTableColumnFlags_WidthFixed,
                              180.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < actions; ++i) draw_binding_row(m, i, pad_column, psx);
    ImGui::EndTable();
  }
  if (psx && pad_column) {
    bool single = false;
    // One single-button binding among the visible rows is enough to show the hint; a code of 0 or
    // 1000 does not count.
    for (int i = 0; i < actions; ++i)
      single = single || single_button_code(m->settings.assist_pads[i]);
    if (single)
      dim_note(launcher_i18n_text("Single-button shortcuts fire with Select held; capture two "
                                  "buttons together for a chord without Select."),
               t);
  } else if (!pad_column) {
    // Reached only for the psx profile, as the others always have the column. Source 2 means a
    // gamepad is chosen but not listed, so the note speaks of the connection rather than the
    // setting.
    dim_note(launcher_i18n_text(m->settings.input_source[0] == 2
                                    ? "Controller shortcuts hidden: Player 1's gamepad is not "
                                      "connected."
                                    : "Controller shortcuts hidden: set Player 1's input source "
                                      "to a gamepad."),
             t);
  }
  if (ImGui::Button(launcher_i18n_text(offered ? "Reset Assist Controls" : "Reset Host Shortcuts")))
    launcher_model_reset_assist_bindings(m);
  // Testing capture_assist keeps this prompt away while a capture of another kind is active.
  if (m->capture_active && m->capture_assist)
    text_coloured(launcher_i18n_text("Listening... (Esc cancels, Backspace unbinds)"), t.warn);
}

}  // namespace

// Writes the text for a controller code into the caller's buffer, cut to fit by snprintf. On psx,
// code 5 gives "select + " and its label, while code 1005 gives the label alone, because only 1 to
// 999 count as single buttons.
void assist_pad_text(int code, bool psx, char* out, size_t size) {
  char label[96];
  settings_pad_label(code, label, sizeof label);
  if (psx && single_button_code(code)) {
    std::snprintf(out, size, "select + %s", label);
  } else {
    std::snprintf(out, size, "%s", label);
  }
}

// The action index alone is not enough: the key and controller buttons of a row share it, so the
// device must match too, or both would show the prompt.
bool assist_capturing(const LauncherModel* m, int action, bool pad) {
  return m->capture_active && m->capture_assist && m->capture_index == action &&
         (m->capture_pad != 0) == pad;
}

// Must be called inside an open table, with an action that is a valid index into a non-null
// assist_actions. It draws the name, moves to the next cell and leaves the ID pushed for the
// caller to pop. That ID keeps buttons with the same text in different rows distinct.
void assist_row_begin(const LauncherModel* m, int action) {
  ImGui::PushID(action);
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  // Lowers the plain text to line up with the framed buttons beside it.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(launcher_i18n_text(m->assist_actions[action]));
  ImGui::TableNextColumn();
}

void draw_assist_tools_view(LauncherModel* m, const LauncherTheme& t) {
  tarsel_ui::begin_auto_child("assist_tools_page", 0.0f, true);
  eyebrow_tracked("ASSIST TOOLS / CHEATS");
  // ImGui's checkbox edits a bool while the setting is an integer, so the value passes through a
  // local and is stored as 1 or 0.
  bool on = m->settings.assist_tools != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Enable Assist Tools / Cheats"), &on))
    m->settings.assist_tools = on ? 1 : 0;
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  // A host note is shown as given, without translation; a null or empty one gives way to the
  // translated default.
  const bool has_note = m->assist_tools_note != nullptr && m->assist_tools_note[0] != '\0';
  dim_note(has_note ? m->assist_tools_note
                    : launcher_i18n_text("This optional host mode enables game-specific "
                                         "convenience features. The game window should disclose "
                                         "when it is active."),
           t);
  draw_fast_forward_speed(m, t);
  draw_assist_controls(m, t);
  tarsel_ui::end_auto_child();
}
