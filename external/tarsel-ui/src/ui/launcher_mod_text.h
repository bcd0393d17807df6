// The text helpers the Mods page's files share. Texts from the provider
// (names, descriptions, messages) are always drawn as they are, never as
// format strings.
#pragma once

#include <imgui.h>

#include "core/launcher_theme.h"
#include "core/model/launcher_automation.h"
#include "ui/imgui_compat.h"

namespace mod_text {

inline bool has_text(const char* s) {
  return s != nullptr && s[0] != '\0';
}

// An interface text of the page, through the translation hook.
inline const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

inline void coloured(const LauncherColor& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(colour));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// Wrapped at the right edge of the region.
inline void coloured_wrapped(const LauncherColor& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(colour));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

inline void wrapped(const char* text) {
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

}  // namespace mod_text
