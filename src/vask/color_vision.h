// Colour-vision filters of the final picture. Not part of the game yet: every entry point does
// nothing.
#pragma once

#include "session/run_options.h"

namespace vask {

// Registers the feature's activation and reset callbacks.
void colorVisionRegister();
// Draws on (or reads) a final frame.
void colorVisionDecorate(const velantric::PresentFrame* frame);
// Whether the decorator has anything to do.
bool colorVisionActive();

}  // namespace vask
