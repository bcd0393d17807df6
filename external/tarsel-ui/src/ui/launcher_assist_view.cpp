// The Assist Tools view: the host's optional convenience mode switch, its
// note and the fast-forward speed. The assist shortcuts' keys and buttons
// are edited on the Controller page for hosts that keep bindings in their
// own files.
#include "ui/launcher_assist_view.h"

#include <imgui.h>

#include <algorithm>

#include "core/launcher_automation.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_panels.h"

namespace {

void dim_note(const char* text, const LauncherTheme& t) {
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.text_dim));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void draw_fast_forward_speed(LauncherModel* m, const LauncherTheme& t) {
  if (m->ff_multiplier_max <= m->ff_multiplier_min) return;
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.eyebrow));
  ImGui::TextUnformatted(launcher_i18n_text("FAST-FORWARD SPEED"));
  ImGui::PopStyleColor();
  dim_note(launcher_i18n_text("Target emulation speed while Fast-forward is held or latched."), t);
  int speed = std::clamp(static_cast<int>(m->settings.assist_ff_multiplier), m->ff_multiplier_min,
                         m->ff_multiplier_max);
  ImGui::SetNextItemWidth(360.0f);
  if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->ff_multiplier_min,
                       m->ff_multiplier_max, "%dx", ImGuiSliderFlags_AlwaysClamp))
    m->settings.assist_ff_multiplier = speed;
}

}  // namespace

void draw_assist_tools_view(LauncherModel* m, const LauncherTheme& t) {
  tarsel_ui::begin_auto_child("assist_tools_page", 0.0f, true);
  eyebrow_tracked("ASSIST TOOLS / CHEATS");
  bool on = m->settings.assist_tools != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Enable Assist Tools / Cheats"), &on))
    m->settings.assist_tools = on ? 1 : 0;
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  const bool has_note = m->assist_tools_note != nullptr && m->assist_tools_note[0] != '\0';
  dim_note(has_note ? m->assist_tools_note
                    : launcher_i18n_text("This optional host mode enables game-specific "
                                         "convenience features. The game window should disclose "
                                         "when it is active."),
           t);
  draw_fast_forward_speed(m, t);
  tarsel_ui::end_auto_child();
}
