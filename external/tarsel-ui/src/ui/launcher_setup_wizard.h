// The first-run setup wizard: a modal that walks the player through what a
// host that builds game code on the player's machine needs before the first
// launch (build tools, BIOS, game file or disc set, an optional disc
// preparation), replaced by a progress modal while a preparation job runs.
// Drawn only for hosts that offer builds; it keeps no state of its own:
// every frame follows from the model (and from `g_picker` while the
// built-in browser is shown inside it). Interface thread only.
#pragma once

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

// The wizard or the progress dialog for this frame; nothing unless the host
// offers builds and the wizard is open or a job runs.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
// The "Setup progress" dialog.
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
// The disc-set block, for hosts with two or more disc slots.
void draw_setup_disc_frame(LauncherModel* model, const LauncherTheme& theme);
// Clickable text opening `url` with the desktop's URL opener; the address is
// its tooltip.
void setup_url_link(const char* label, const char* url);
// The Browse action of disc slot `slot`: a game-file pick request whose
// answer becomes that slot's file.
void request_disc_slot_picker(LauncherModel* model, int slot);

// The console kinds whose wizard texts differ, from the host's console
// title (case-insensitive).
enum class SetupConsole { kGeneric, kPsx, kGba, kSnes };
SetupConsole setup_console_kind(const char* console_title);
