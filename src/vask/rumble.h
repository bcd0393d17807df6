// Controller rumble from what the picture shows. Not part of the game yet: every entry point does
// nothing.
#pragma once

#include "session/run_options.h"

namespace vask {

// Registers the feature's activation and reset callbacks.
void rumbleRegister();
// Draws on (or reads) a final frame.
void rumbleDecorate(const velantric::PresentFrame* frame);
// Whether the decorator has anything to do.
bool rumbleActive();

}  // namespace vask
