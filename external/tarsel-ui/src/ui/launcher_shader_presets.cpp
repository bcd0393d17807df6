// Shader presets and the shader row (see launcher_shader_presets.h).
#include "ui/launcher_shader_presets.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_display.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_backend.h"
#include "ui/launcher_folder_url.h"
#include "ui/launcher_picker.h"

// Draws the controls that choose a GLSL shader and writes the choice into the model. Each time the
// row is drawn it takes a copy of the stored path, rescans the folder into `g_shader_presets` and
// looks for the entry that is the same file on disk, which decides the combo's preview. The open
// combo scans again before it lists its items, so no pointer into the list may be kept across that
// call. A chosen preset is stored as a relative path where one can be made, and later matched by
// file, not by text.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

namespace fs = std::filesystem;

// Kept relative: asset() resolves it for disk access, while the SUPER NINTENDO branch stores it as
// written, as the prefix of the path.
constexpr const char* kPresetFolder = "assets/shaders";

std::string forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
bool shader_extension(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".glsl" || ext == ".glslp";
}

// Hidden ('.') and private ('_') files and folders stay out of the list.
bool hidden_component(const fs::path& relative) {
  // Callers pass the path below the presets folder, so a '.' or '_' folder above it hides nothing.
  for (const fs::path& part : relative) {
    const std::string name = part.string();
    if (!name.empty() && (name[0] == '.' || name[0] == '_')) return true;
  }
  return false;
}

// "crt/crt-easymode.glslp" -> "Crt Crt Easymode".
std::string preset_label(const fs::path& relative) {
  std::string label = forward_slashes(fs::path(relative).replace_extension().string());
  for (char& c : label)
    if (c == '-' || c == '/' || c == '_') c = ' ';
  bool word_start = true;
  for (char& c : label) {
    if (c == ' ') {
      word_start = true;
      continue;
    }
    // Only the first letter of a word changes, so "CRT-royale" becomes "CRT Royale".
    if (word_start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    word_start = false;
  }
  return label;
}

// Compares the files themselves, so two spellings of one path match; a path that cannot be
// resolved is an error and counts as different.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

bool has_text(const char* s) {
  return s != nullptr && s[0] != '\0';
}

void dim_text(const char* text, const LauncherTheme& t) {
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.text_dim));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void open_preset_folder() {
  const std::string folder = asset(kPresetFolder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string url, error;
  if (!launcher_directory_url(folder.c_str(), &url, &error)) {
    std::fprintf(stderr, "[launcher] shader folder: %s\n", error.c_str());
    return;
  }
  if (SDL_OpenURL(url.c_str()) != 0)
    std::fprintf(stderr, "[launcher] shader folder: %s\n",
                 has_text(SDL_GetError()) ? SDL_GetError() : "The system folder opener failed.");
}

// The combo's entries; answers nothing, stores the choice.
void draw_preset_items(LauncherModel* m, const std::string& stored, bool custom) {
  refresh_shader_presets();
  if (ImGui::Selectable(launcher_i18n_text("None"), stored.empty()))
    launcher_model_clear_shader_path(m);
  for (size_t i = 0; i < g_shader_presets.size(); ++i) {
    const ShaderPresetEntry& preset = g_shader_presets[i];
    // Labels can repeat: "a.glsl" and "a.glslp" both give "A". The index keeps their ImGui IDs
    // apart.
    ImGui::PushID(static_cast<int>(i));
    const bool selected = shader_path_matches(preset.path, stored);
    if (ImGui::Selectable(preset.label.c_str(), selected))
      launcher_model_set_shader_path(m, shader_preset_stored_path(m, preset).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", preset.path.c_str());
    ImGui::PopID();
  }
  // A stored file outside the list is shown as a selected entry that cannot be clicked.
  if (custom) {
    ImGui::BeginDisabled();
    ImGui::Selectable(launcher_i18n_text("Custom"), true);
    ImGui::EndDisabled();
  }
}

}  // namespace

std::vector<ShaderPresetEntry> scan_shader_presets(const fs::path& root) {
  std::vector<ShaderPresetEntry> presets;
  std::error_code ec;
  if (!fs::is_directory(root, ec) || ec) return presets;
  fs::recursive_directory_iterator it(root, ec);
  // An error while walking ends the loop and keeps the presets found so far.
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Separate from `ec`, which is the loop's condition, so one unreadable entry is skipped
    // without ending the scan.
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec) || status_ec) continue;
    const fs::path& file = it->path();
    if (!shader_extension(file)) continue;
    std::error_code rel_ec;
    const fs::path relative = fs::relative(file, root, rel_ec);
    if (rel_ec || relative.empty() || hidden_component(relative)) continue;
    presets.push_back({preset_label(relative), forward_slashes(file.string())});
  }
  std::sort(presets.begin(), presets.end(),
            [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
  return presets;
}

void refresh_shader_presets() {
  static const fs::path root = asset(kPresetFolder);
  g_shader_presets = scan_shader_presets(root);
}

bool shader_path_matches(const std::string& path, const std::string& stored) {
  if (stored.empty()) return false;
  // Tries both forms that shader_preset_stored_path writes: relative to the current folder, then
  // relative to the program folder.
  return same_file(path, stored) || same_file(path, asset(stored.c_str()));
}

std::string shader_preset_stored_path(const LauncherModel* m, const ShaderPresetEntry& preset) {
  const bool snes = m->console_title != nullptr && std::strcmp(m->console_title, "SUPER NINTENDO") == 0;
  std::error_code ec;
  fs::path stored;
  if (snes) {
    // A preset at crt/a.glslp is stored as "assets/shaders/crt/a.glslp", whatever the current
    // folder is.
    const fs::path below = fs::relative(preset.path, asset(kPresetFolder), ec);
    if (!ec && !below.empty()) stored = fs::path(kPresetFolder) / below;
  } else {
    const fs::path here = fs::current_path(ec);
    if (!ec) stored = fs::relative(preset.path, here, ec);
  }
  // An empty result without an error is possible too, e.g. for paths on two Windows drives.
  if (ec || stored.empty()) return preset.path;
  return forward_slashes(stored.string());
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& t, float /*width*/) {
  if (m == nullptr || !m->shader_offered) return;
  const std::string stored = m->settings.shader_path;
  ImGui::AlignTextToFramePadding();
  dim_text(launcher_i18n_text("Shader"), t);
  ImGui::SameLine(0.0f, t.space_m);
  refresh_shader_presets();
  const char* preview = nullptr;
  for (const ShaderPresetEntry& preset : g_shader_presets)
    if (shader_path_matches(preset.path, stored)) {
      preview = preset.label.c_str();
      break;
    }
  // A path is stored but no preset is that file, for example one picked with Browse or since
  // deleted.
  const bool custom = preview == nullptr && !stored.empty();
  if (preview == nullptr) preview = launcher_i18n_text(stored.empty() ? "None" : "Custom");
  // The preview may point into the list, which the open combo rescans.
  const std::string shown = preview;
  const float avail = tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x;
  // Leaves room for the three buttons and their gaps: with 500 available and a gap of 8 the combo
  // gets 500 - 214 - 24 = 262, but never less than 120.
  ImGui::SetNextItemWidth(std::max(120.0f, avail - 78.0f - 72.0f - 64.0f - 3.0f * t.space_s));
  if (ImGui::BeginCombo("##shader_preset", shown.c_str())) {
    draw_preset_items(m, stored, custom);
    ImGui::EndCombo();
  } else if (!stored.empty() && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", stored.c_str());
  }
  ImGui::SameLine(0.0f, t.space_s);
  // The picked path is stored as given, and a null answer keeps the old shader. The callback holds
  // the model pointer, so the model must still exist when it runs.
  if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(78.0f, 30.0f)))
    ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                 [m](const char* path) {
                   if (path != nullptr) launcher_model_set_shader_path(m, path);
                 });
  ImGui::SameLine(0.0f, t.space_s);
  if (ImGui::Button(launcher_i18n_text("Folder"), ImVec2(72.0f, 30.0f))) open_preset_folder();
  if (tarsel_ui::item_hovered_delayed())
    ImGui::SetTooltip("%s", launcher_i18n_text("Open assets/shaders to add presets."));
  ImGui::SameLine(0.0f, t.space_s);
  ImGui::BeginDisabled(stored.empty());
  if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(64.0f, 30.0f)))
    launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}
