// The launcher's modal confirmations, drawn at the end of every frame. Each
// is shown exactly while its model flag is set; its buttons call the model
// operations that clear it. No dialog is drawn while a mod preparation job
// runs.
#pragma once

#include "core/launcher_model.h"
#include "core/launcher_theme.h"

void draw_dialogs(LauncherModel* model, const LauncherTheme& theme);
