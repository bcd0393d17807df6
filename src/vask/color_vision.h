// The colour-vision filter: recolours the whole presented picture for
// players with protanopia, deuteranopia or tritanopia by daltonization (the
// colours such a player would confuse are shifted into channels they tell
// apart). The correction is worked out once per activation into a table of
// 64 x 64 x 64 quantised colours; presentation looks each output pixel up.
// Fourth in the game's present-time chain, so the decorations drawn before
// it are recoloured too. The feature "color-vision" (option "type":
// "protan", "deutan" or "tritan") or VASK_PC_COLOR_VISION, which switches it
// on whenever it is set and names the type.
#pragma once

#include <cstdint>

#include "session/run_options.h"

namespace vask {

enum ColorVisionMode : int { kColorVisionOff = 0, kProtan = 1, kDeutan = 2, kTritan = 3 };

// Registers the activation plugin "vask.pc.color-vision" and the reset callback.
void colorVisionRegister();
bool colorVisionActive();
// Recolours every output pixel of the frame in place.
void colorVisionDecorate(const velantric::PresentFrame* frame);

// The feature's activation and reset steps.
void colorVisionActivated();
void colorVisionReset();
// The type a name selects: "protan", "tritan", else deutan.
ColorVisionMode colorVisionModeNamed(const char* name);
// The table's entry (red, green, blue) for a colour; the active table.
const uint8_t* colorVisionEntry(uint8_t r, uint8_t g, uint8_t b);
ColorVisionMode colorVisionMode();

}  // namespace vask
