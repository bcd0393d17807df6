// Motion section (see launcher_motion_section.h). The output is the reading
// in rad/s scaled by -128 and the sensitivity, clamped to ±1536, drawn as a
// bar from the meter's centre.
#include "ui/launcher_motion_section.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_capture.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_cards.h"
#include "ui/launcher_panels.h"

namespace {

// Shows the gyro sensitivity slider and a live preview of what the first player's pad produces
// with it. draw_motion_section passes a changed sensitivity to the model, reads the pad, computes
// the clamped output and gives it to draw_meter, then prints the same numbers below. Without a
// usable sensor the reading is 0 and the meter rests at its centre.
constexpr float kOutputMax = 1536.0f;

void draw_meter(float output, const LauncherTheme& t) {
  const float width = std::min(360.0f, ImGui::GetContentRegionAvail().x);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + width, a.y + 26.0f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, tarsel_ui::to_u32(t.control), 4.0f);
  const float centre = a.x + width * 0.5f;
  // The full output spans half the width: on a meter 360 wide, an output of 768 ends 90 to the
  // right of the centre. The caller must clamp the output, or the bar leaves its frame.
  const float end = centre + output / kOutputMax * width * 0.5f;
  // A negative output ends left of the centre, so min and max put the corners in order.
  dl->AddRectFilled(ImVec2(std::min(centre, end), a.y + 4.0f),
                    ImVec2(std::max(centre, end), b.y - 4.0f), tarsel_ui::to_u32(t.accent), 2.0f);
  dl->AddLine(ImVec2(centre, a.y), ImVec2(centre, b.y), tarsel_ui::to_u32(t.border), 1.0f);
  ImGui::Dummy(ImVec2(width, 26.0f));
}

}  // namespace

void draw_motion_section(LauncherModel* m, int p, const LauncherTheme& t) {
  // Returns before the child region is opened, so begin_auto_child and end_auto_child stay paired.
  if (p != 0 || !m->gyro_offered) return;
  ImGui::Spacing();
  tarsel_ui::begin_auto_child("cfg_motion", 0.0f, true);
  eyebrow_tracked(launcher_i18n_text("MOTION"));
  ImGui::AlignTextToFramePadding();
  text_coloured(launcher_i18n_text("Gyro sensitivity"), t.text_dim);
  ImGui::SameLine(0.0f, 16.0f);
  float sensitivity = m->settings.gyro_sensitivity;
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::SliderFloat("##gyrosens", &sensitivity, 0.25f, 4.0f, "%.2fx"))
    launcher_model_set_gyro_sensitivity(m, sensitivity);
  const LauncherGamepadInfo* pad = first_player_listed_pad(m);
  const bool reads = pad != nullptr && pad->gyro_valid != 0;
  // The pad's name comes from the controller: drawn as text.
  text_coloured(reads              ? pad->name
                : pad != nullptr   ? launcher_i18n_text("Selected controller has no gyro sensor")
                                   : launcher_i18n_text("No gyro controller detected"),
                reads ? t.text : t.text_dim);
  const float reading = reads ? pad->gyro : 0.0f;
  // Adding zero turns a still pad's -0 into 0 for the readout.
  const float output = std::clamp(-128.0f * reading * m->settings.gyro_sensitivity, -kOutputMax,
                                  kOutputMax) + 0.0f;
  draw_meter(output, t);
  char line[96];
  std::snprintf(line, sizeof line, "Output %+.0f / 1536   Sensor %+.2f rad/s", output, reading);
  text_coloured(line, t.text_dim);
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.text_dim));
  ImGui::TextWrapped("%s", launcher_i18n_text("A compatible controller motion sensor is used "
                                              "automatically. Mouse drag remains available as a "
                                              "fallback."));
  ImGui::PopStyleColor();
  tarsel_ui::end_auto_child();
}
