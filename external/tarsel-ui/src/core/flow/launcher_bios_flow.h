// Generating a BIOS the build lacks, started from the BIOS prompts: the
// host's BIOS preparation job when it has one, else a disc preparation and
// rebuild, or the setup wizard at the step that still needs doing (the
// build toolchain, or the game file). A retail BIOS kept for this stays
// kept until the job's result commits it; a start that cannot go on reverts
// it.
#pragma once

#include "core/model/launcher_model.h"

extern "C" {
// Generates for the kept BIOS choice; nothing while a job runs.
void lm_bios_kick_generate(LauncherModel* model);
// The confirmation of a BIOS chosen outside the wizard that needs building:
// accept keeps it and generates; cancel forgets it (and reopens the wizard
// step the choice came from).
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
// "Generate" on the prompt shown when Play is pressed with such a BIOS.
void launcher_model_bios_play_generate(LauncherModel* model);
// The wizard's "Generate" for the chosen BIOS, when it may start.
void launcher_model_setup_start_bios_regen(LauncherModel* model);
}
