// The draw functions of the launcher's cards, one per panel registry row.
// Each draws one card at the cursor (a bordered region sized to its content,
// width from the view) and leaves the cursor below it. The dashboard's cards
// are in launcher_cards.cpp, the pak cards in launcher_pak_cards.cpp, the
// Settings view's in launcher_settings_cards.cpp; the save card is still a
// labelled frame with its caption.
#pragma once

#include "core/launcher_gamepads.h"
#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
// The save file's row (name, Import, Clear) drawn at the cursor; the game
// card ends with it.
void draw_save_row(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);
// The Controller page for the model's current player.
void draw_controller_config_view(LauncherModel* model, const LauncherTheme* theme);
// Player 1's controller among the listed ones (by instance id or GUID)
// while player 1 is on a gamepad, else null.
const LauncherGamepadInfo* first_player_listed_pad(const LauncherModel* model);
// Whether the model's console profile is the GBA's.
bool profile_is_gba(const LauncherModel* model);
// The entries of an open input-source combo for player `player_index`.
void draw_source_selectables(LauncherModel* model, int player_index);
