// The duel display drawn over the picture. Not part of the game yet: every entry point does
// nothing.
#pragma once

#include "session/run_options.h"

namespace vask {

// Draws on (or reads) a final frame.
void duelDisplayDecorate(const velantric::PresentFrame* frame);
// Whether the decorator has anything to do.
bool duelDisplayActive();

}  // namespace vask
