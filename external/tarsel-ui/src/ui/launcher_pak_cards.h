// The controller pak cards of consoles whose pads take paks: the pak-kind
// combo of a port, a port's pak card (a transfer pak shows its cartridge and
// battery save) and the pak panel that lays the cards out in a grid.
// Interface thread only.
#pragma once

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

void pak_kind_picker(LauncherModel* model, int port, float width);
void draw_pak_card(LauncherModel* model, const LauncherTheme* theme, int port, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme* theme, int port);
