// The launcher's modal confirmations, drawn at the end of every frame. Each
// is shown exactly while its model flag is set; its buttons call the model
// operations that clear it. The first-run setup wizard (hosts that offer
// builds) comes first, then the BIOS and rebuild confirmations, the
// built-in file browser, the skip and restore confirmations. No dialog is
// drawn while a mod preparation job runs.
#pragma once

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

void draw_dialogs(LauncherModel* model, const LauncherTheme& theme);

// Steps 1 to 3 of every confirmation: asks for the popup `title` while
// `flag` is set, centres it in the window and opens it (auto-sized); true
// while it is open, the caller then draws it and ends it with EndPopup.
bool begin_confirmation(const char* title, bool flag);
