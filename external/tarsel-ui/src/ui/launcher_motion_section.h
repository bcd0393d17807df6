// The Controller page's motion section for hosts that read a gamepad's gyro:
// the sensitivity, which controller supplies motion, and a meter of the
// output the game would get now. Interface thread only.
#pragma once

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

// Draws the section for the first player on a host that offers motion.
void draw_motion_section(LauncherModel* model, int player, const LauncherTheme& theme);
