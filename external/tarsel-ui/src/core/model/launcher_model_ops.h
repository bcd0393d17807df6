// Model operations that `launcher_model_commit` and the model's start-up
// steps call and that belong to the BIOS, game file, saves, display and
// bindings parts of the model (launcher_bios.cpp, launcher_game_file.cpp,
// launcher_extras.cpp, launcher_display.cpp and the binding files).
#pragma once

#include "core/model/launcher_bios.h"
#include "core/model/launcher_display.h"
#include "core/model/launcher_extras.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_model.h"

// Binding labels shown by the controller page.
void lm_refresh_binding_labels(LauncherModel* model);
