// Widescreen: the wider view and the game code that fills its margins. Not part of the game yet:
// every entry point does nothing.
#pragma once

#include <cstdint>

#include "session/run_options.h"

namespace vask {

// Registers the feature and sets the view capabilities in `options`.
void widescreenRegister(velantric::RunOptions& options);
// A piece of shadow buffer `row` (-1 none) got index `index`.
void widescreenNotePiece(int row, uint32_t index);
// Every DMA transfer's source and destination.
void widescreenObserveDma(uint32_t source, uint32_t destination);
// Shadow buffer copied to OAM (-1 none).
void widescreenSetDisplayedBuffer(int buffer);

}  // namespace vask
