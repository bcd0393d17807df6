// The cards' frames (see launcher_cards.h).
#include "ui/launcher_cards.h"

#include <imgui.h>

#include "core/launcher_automation.h"
#include "core/launcher_display.h"
#include "core/launcher_game_file.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_panels.h"

namespace {

// A card with its caption and one dimmed line naming what it will hold.
void framed_card(const char* id, const char* caption, const char* note,
                 const LauncherTheme& theme) {
  tarsel_ui::begin_auto_child(id, 0.0f, true);
  eyebrow_tracked(caption);
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(theme.text_dim));
  ImGui::TextWrapped("%s", launcher_i18n_text(note));
  ImGui::PopStyleColor();
  tarsel_ui::end_auto_child();
}

const LauncherTheme& theme_or_default(const LauncherTheme* theme) {
  static const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  return theme != nullptr ? *theme : fallback;
}

}  // namespace

void panel_game_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme_or_default(theme);
  tarsel_ui::begin_auto_child("game", 0.0f, true);
  eyebrow_tracked("GAME");
  ImGui::TextUnformatted(m->rom_selected ? m->rom_display_name
                                         : launcher_i18n_text("No ROM selected"));
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.text_dim));
  ImGui::TextUnformatted(m->rom_size_label);
  ImGui::PopStyleColor();
  tarsel_ui::end_auto_child();
}

void panel_controller_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("controller", "CONTROLLER", "Player controls", theme_or_default(theme));
}
void panel_identity_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("identity", "ONLINE", "Online identity", theme_or_default(theme));
}
void panel_save_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("save", "SAVES", "Save data", theme_or_default(theme));
}
void panel_tpak_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("tpak", "PAKS", "Controller paks", theme_or_default(theme));
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme_or_default(theme);
  tarsel_ui::begin_auto_child("disp", 0.0f, true);
  eyebrow_tracked("DISPLAY");
  // Setters run only on a change: they clamp and save, so calling them each
  // frame would rewrite a stored value they do not accept.
  const int scale =
      settings_combo_row("Window scale", t, "##scale", kScaleChoices, 6, m->settings.window_scale);
  if (scale != m->settings.window_scale) launcher_model_set_scale(m, scale);
  const int fullscreen = settings_combo_row("Full screen", t, "##fullscreen", kFullscreenChoices, 3,
                                            m->settings.fullscreen);
  if (fullscreen != m->settings.fullscreen) launcher_model_set_fullscreen(m, fullscreen);
  tarsel_ui::end_auto_child();
}

void panel_audio_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("audio", "AUDIO", "Sound output", theme_or_default(theme));
}
void panel_input_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("input", "INPUT", "Input devices", theme_or_default(theme));
}
void panel_system_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("system", "SYSTEM", "BIOS", theme_or_default(theme));
}
void panel_solar_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("solar", "SOLAR SENSOR", "Light sensor", theme_or_default(theme));
}
void panel_hotkeys_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("hotkeys", "HOTKEYS", "Hotkeys", theme_or_default(theme));
}
void panel_controller_config_draw(LauncherModel*, const LauncherTheme* theme) {
  framed_card("controller_config", "CONTROLS", "Key and button bindings", theme_or_default(theme));
}
