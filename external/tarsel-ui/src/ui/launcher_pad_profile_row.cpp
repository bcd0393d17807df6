// Saved-pad buttons (see launcher_pad_profile_row.h). Each console's row is
// one table entry: which buttons it has, their tooltips, its dialog and the
// store operations behind them.
#include "ui/launcher_pad_profile_row.h"

#include <imgui.h>

#include <cstdio>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_binds.h"
#include "core/model/launcher_extras.h"
#include "core/model/launcher_pad_profiles.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_panels.h"

namespace {

using PadOp = void (*)(LauncherModel*, int);
using RenameOp = void (*)(LauncherModel*, int, const char*);

// The drawing code tests only save, save_tooltip and delete_tooltip for null; remove, rename and
// the remaining texts are used unchecked, so a new row must fill them.
struct PadProfileRow {
  PadOp save;  // null: no Save button
  const char* save_tooltip;
  bool saved_note;  // "Input Profile Saved!" after Save
  const char* rename_label;
  const char* delete_label;
  const char* delete_tooltip;  // null: none
  PadOp remove;
  RenameOp rename;
  const char* dialog_title;
  const char* dialog_prompt;
  const char* field_id;
};

constexpr const char* kSaveTooltip =
    "Store this controller's mapping, name and deadzone so it comes back next time it is selected";

const PadProfileRow kSnesRow = {
    launcher_binds_save_snes_gamepad, kSaveTooltip, false, "Rename", "Delete Profile",
    "Forget this controller's saved profile. The mapping in use is not changed.",
    launcher_binds_delete_snes_gamepad, launcher_binds_rename_snes_gamepad, "Rename Controller",
    "Display name for this controller:", "##snes_rename_pad"};
const PadProfileRow kN64Row = {
    launcher_binds_save_n64_gamepad, kSaveTooltip, true, "Rename Gamepad", "Delete Gamepad",
    "Forget this controller's saved mapping, name and deadzone.", launcher_binds_delete_n64_gamepad,
    launcher_binds_rename_n64_gamepad, "Rename Gamepad", "Display name for this gamepad:",
    "##n64_rename_pad"};
const PadProfileRow kPsxRow = {
    nullptr, nullptr, false, "Rename Gamepad", "Delete Gamepad", nullptr,
    launcher_binds_delete_psx_gamepad, launcher_binds_rename_psx_gamepad, "Rename Gamepad",
    "Display name for this gamepad:", "##rename_pad"};

// The tests run in order and the first match wins. A null answer makes draw_pad_profile_row draw
// nothing.
const PadProfileRow* row_for(const LauncherModel* m) {
  if (is_snes_profile(m)) return &kSnesRow;
  if (is_n64_profile(m)) return &kN64Row;
  if (launcher_profile_is_psx(m)) return &kPsxRow;
  return nullptr;
}

// The dialog's state for the run: one dialog is open at a time.
bool s_rename_open = false;
// Filled with the pad's current name when Rename is pressed, then edited in place by the dialog.
// It holds 63 bytes and the terminator.
char s_rename_buf[64];
// The ImGui time at which the saved note disappears; 0.0 keeps it hidden until the first Save.
double s_saved_until = 0.0;

// Works on disabled buttons too, so the row still explains itself while no pad is chosen.
void tooltip(const char* text) {
  if (text != nullptr && tarsel_ui::item_hovered_delayed(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", launcher_i18n_text(text));
}

// Runs each frame, open or not. The translated title is also the popup's ID, so OpenPopup and
// BeginPopupModal must get the same string under the same ID stack.
void draw_rename_dialog(LauncherModel* m, int p, const PadProfileRow& row) {
  const char* title = launcher_i18n_text(row.dialog_title);
  if (s_rename_open) {
    ImGui::OpenPopup(title);
    s_rename_open = false;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f,
                                 viewport->Pos.y + viewport->Size.y * 0.5f),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // ImGui wants EndPopup only after a Begin that returned true, so the closed dialog leaves here.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(launcher_i18n_text(row.dialog_prompt));
  ImGui::SetNextItemWidth(320.0f);
  // Focus is asked for on the first frame only; asking each frame would pull it back from the
  // buttons.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  const bool entered = ImGui::InputText(row.field_id, s_rename_buf, sizeof s_rename_buf,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
  // Read after the text field, so it reflects this frame's typing. Enter on an empty name does
  // nothing, as the greyed OK does.
  const bool empty = s_rename_buf[0] == '\0';
  if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  ImGui::BeginDisabled(empty);
  const bool ok = ImGui::Button(launcher_i18n_text("OK"), ImVec2(120.0f, 0.0f));
  ImGui::EndDisabled();
  if ((ok || entered) && !empty) {
    row.rename(m, p + 1, s_rename_buf);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void draw_pad_profile_row(LauncherModel* m, int p, const LauncherTheme& t) {
  const PadProfileRow* row = row_for(m);
  if (row == nullptr) return;
  // Without a chosen pad the buttons stay visible but greyed, which keeps the layout steady.
  const bool has_pad = m->settings.input_source[p] == 2 && m->settings.pad_guid[p][0] != '\0';
  ImGui::PushID("pad_profile");
  ImGui::BeginDisabled(!has_pad);
  if (row->save != nullptr) {
    ImGui::SameLine(0.0f, 16.0f);
    if (ImGui::Button(launcher_i18n_text("Save Profile"))) {
      row->save(m, p + 1);
      // Pressed at time 10.0, the note stays until 12.5; pressing again starts the time anew.
      if (row->saved_note) s_saved_until = ImGui::GetTime() + 2.5;
    }
    tooltip(row->save_tooltip);
  }
  // Whichever button comes first stands 16 pixels from what precedes the row, so Rename takes that
  // gap when there is no Save.
  ImGui::SameLine(0.0f, row->save != nullptr ? t.space_s : 16.0f);
  if (ImGui::Button(launcher_i18n_text(row->rename_label))) {
    // Copied through "%s", so a percent sign in a name stays plain text. A longer name is cut to
    // the buffer.
    std::snprintf(s_rename_buf, sizeof s_rename_buf, "%s", m->pad_names[p]);
    s_rename_open = true;
  }
  // SameLine counts from the window's left edge, while content_right is a screen position, hence
  // the subtraction. With a right edge at 900 and the window at 100 the button starts at 670 and
  // ends at 800, which is screen 900.
  ImGui::SameLine(tarsel_ui::content_right() - ImGui::GetWindowPos().x - 130.0f);
  if (ImGui::Button(launcher_i18n_text(row->delete_label), ImVec2(130.0f, 0.0f))) row->remove(m, p + 1);
  tooltip(row->delete_tooltip);
  ImGui::EndDisabled();
  if (row->saved_note && ImGui::GetTime() < s_saved_until)
    text_coloured(launcher_i18n_text("Input Profile Saved!"), t.eyebrow);
  // Drawn after EndDisabled so the dialog is not greyed with the row, and before PopID so its
  // popup ID stays in the row's scope.
  draw_rename_dialog(m, p, *row);
  ImGui::PopID();
}
