// The minimap drawn over the picture. Not part of the game yet: every entry point does nothing.
#pragma once

#include "session/run_options.h"

namespace vask {

// Registers the feature's activation and reset callbacks.
void minimapRegister();
// Draws on (or reads) a final frame.
void minimapDecorate(const velantric::PresentFrame* frame);
// Whether the decorator has anything to do.
bool minimapActive();

}  // namespace vask
