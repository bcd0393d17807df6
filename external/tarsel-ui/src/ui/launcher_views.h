// The body of every launcher frame: one borderless full-window interface over
// the backdrop with the header (brand mark, title, navigation), the current
// view (Dashboard, Settings, Controller and Credits drawn here from the
// panel registry and the console profile's lists; the other views by their
// pages), the footer (the view's secondary action and PLAY) and, last, the
// modal dialogs.
#pragma once

#include "core/launcher_mod_preparation.h"
#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

// The main loop's mod preparation object while a launcher window runs, else
// null; PLAY starts its jobs.
extern tarsel::LauncherModPreparation* s_launch_commit;

// Layout flags the cards read.
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern bool g_settings_two_col;

// `logical_width` is the window's width in interface units; below 820 the
// Dashboard stacks its cards.
void draw_ui(LauncherModel* model, const LauncherTheme& theme, int logical_width);

// The text of the disabled PLAY button's tooltip for this model.
const char* play_disabled_reason(const LauncherModel* model, char* buffer, size_t size);
