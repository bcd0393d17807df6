// The two wait loops of the game's local co-op mode that a local chunk may
// replace by HALT: each predicate tells, from the registers and guest memory
// alone, whether the CPU sits in that loop waiting for an interrupt.
#pragma once

// Thumb loop at 0x0802A3A8: polls bit 0 of the halfword at 0x03001F10
// (cleared until the VBlank handler sets it).
bool waitVBlankSpins();
// Thumb loop at 0x08046838: waits for the link message state at 0x03006C08
// while the message timer has not run out.
bool waitMessageSpins();
