// Building the launcher model for one launcher run: the model's own steps
// with the netplay and first-run setup steps between them.
#pragma once

#include "core/model/launcher_model.h"

extern "C" {
// Builds `model` from the caller's settings record, the host description
// (either may be null) and the game file the caller knows; nothing for a
// null model.
void launcher_model_init(LauncherModel* model, const TarselLauncherCSettings* settings,
                         const TarselLauncherCHostConfig* host, const char* rom_path);
}
