// The duel display of local two-console co-op: while the players duel, the
// game keeps the duel's state in one word of the host information block;
// this present-time decorator (second in the game's chain) draws a score
// panel at the top centre of each console's picture: both labels and
// scores, a marker under the label of the console's own player, and the
// score needed to win or, once it is over, the blinking winner.
#pragma once

#include "session/run_options.h"

namespace vask {

// Co-op starts (true) or ends (false); the display is active only between.
void duelHudSetCoop(bool coop);
bool duelHudActive();
// Draws the panel on a co-op console's frame.
void duelHudDecorate(const velantric::PresentFrame* frame);

}  // namespace vask
