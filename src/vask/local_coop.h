// Local two-console co-op, the game's side of the two-console session: it
// decides when the session starts (the feature is selected and the game is
// at its two-player link screen), drives both consoles to the link, passes
// each player's buttons to their console, shows a caption on player two's
// controls, keeps a session input log and save copies beside the save file,
// and decides when the session ends. While both consoles run it moves their
// engine structures into host RAM with the co-op layout, reorders the
// game's collision list into a stable order, and switches each feature's
// per-console state with the console being run.
#pragma once

#include <cstdint>

#include "runtime/arm_cpu.h"
#include "session/run_options.h"

namespace vask {

// Registers the collision-order hooks, the feature's activation and reset,
// points the local-link member at the game's table and, when
// VASK_PC_COOP_TEST_PROFILE names a file, starts the sampling profiler.
void localCoopRegister(velantric::RunOptions& options);

// The co-op engine layout and every feature's co-op state; false (nothing
// changed) when the layout does not fit in host RAM.
bool pcFeaturesStartCoop();
void pcFeaturesEndCoop();
// Console 0 or 1 of the session, -1 for none.
void pcFeaturesSelectConsole(int console);

// Hook of the two collision routines (0x03002D30 and 0x0800CD5C, ARM):
// actors without flag bit 17 first, each group in its order. Never handles
// the call.
int stableCollisionOrder(uint32_t pc, int thumb, ArmCpuState* cpu);

// The session's idle loops: a console waiting for the vertical blank
// (0x0802A3A8) and one waiting for the link message (0x08046838).
bool waitVBlankSpins();
bool waitMessageSpins();

// Reads the VASK_PC_COOP_TEST_ variables again (they are read once per
// process) and forgets the printed start failure. For tests.
void localCoopResetForTesting();

}  // namespace vask
