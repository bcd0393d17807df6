// The bodies of the Settings view's display and audio cards, for the cards'
// frames (panel_video_draw, panel_audio_draw in launcher_cards.h) and for
// other pages that show the same rows. A null theme takes the default one.
#pragma once

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

// The display card's rows: the graphics-preset block when the host offers
// presets, then the basic or the extended layout (launcher_settings_values.h
// decides which).
void draw_display_controls(LauncherModel* model, const LauncherTheme* theme);
// The aspect row, drawn only when the host gives aspect labels or choices.
void draw_aspect_row(LauncherModel* model, const LauncherTheme* theme);
// The audio card's caption and rows (sample rate, volume, output device,
// high-quality sound, MSU-1 music, language), each where it is offered.
void draw_audio_controls(LauncherModel* model, const LauncherTheme* theme);
