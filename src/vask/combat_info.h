// Combat information over the field: small health bars above the actors
// that have lost health and damage numbers that rise from an actor when it
// is hit. A present-time decorator (first in the game's chain): it follows
// the game's actor list through the frame's bus, one record per console
// (ordinary play and the two co-op consoles), and draws with the canvas.
// Switched on by the feature "combat-info" or VASK_PC_COMBAT_INFO; the
// sub-switches are VASK_PC_HEALTH_BARS, VASK_PC_DAMAGE_NUMBERS and
// VASK_PC_HEALTH_BARS_ALWAYS (options "health-bars", "damage-numbers",
// "always").
#pragma once

#include "session/run_options.h"

namespace vask {

// Registers the activation plugin "vask.pc.combat-info" and the reset callback.
void combatInfoRegister();
// Reads the actor list and draws the bars and numbers of the frame's console.
void combatInfoDecorate(const velantric::PresentFrame* frame);
bool combatInfoActive();

// The feature's activation and reset steps.
void combatInfoActivated();
void combatInfoReset();

}  // namespace vask
