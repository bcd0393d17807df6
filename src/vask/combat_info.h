// Combat information drawn over the picture. Not part of the game yet: every entry point does
// nothing.
#pragma once

#include "session/run_options.h"

namespace vask {

// Registers the feature's activation and reset callbacks.
void combatInfoRegister();
// Draws on (or reads) a final frame.
void combatInfoDecorate(const velantric::PresentFrame* frame);
// Whether the decorator has anything to do.
bool combatInfoActive();

}  // namespace vask
