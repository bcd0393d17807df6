// The display card's shader row and the presets it offers: GLSL shader
// files (.glsl, .glslp) found under assets/shaders beside the program,
// listed by a label made from their path, a stored shader path matched back
// to its preset, and the row itself (preset combo, Browse, Folder, Clear).
// The row is drawn only for hosts that offer shaders, and only the row scans
// the folder. Interface thread only; `g_shader_presets` is rebuilt by every
// scan.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

struct ShaderPresetEntry {
  std::string label;  // shown in the combo, e.g. "Crt Crt Easymode"
  std::string path;   // the file's full path with '/' separators
};

// The presets of the last scan, sorted by label (byte order).
extern std::vector<ShaderPresetEntry> g_shader_presets;

// The presets under `root`, sorted by label: regular files whose extension
// is .glsl or .glslp in any letter case, except those with a path component
// (below `root`) that begins with '.' or '_'. A missing root gives none.
std::vector<ShaderPresetEntry> scan_shader_presets(const std::filesystem::path& root);

// Rescans assets/shaders (resolved beside the program at the first call and
// kept for the run) into g_shader_presets.
void refresh_shader_presets();

// True when `stored` (not empty) names the same existing file as `path`,
// read as given or relative to the program folder.
bool shader_path_matches(const std::string& path, const std::string& stored);

// The text stored for a chosen preset: for the SUPER NINTENDO host
// "assets/shaders/" + the preset's path below the presets folder, for every
// other host its path relative to the current folder; '/' separators; the
// full path when no relative path can be made.
std::string shader_preset_stored_path(const LauncherModel* model, const ShaderPresetEntry& preset);

// The row (the width argument is not used).
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, float width);
