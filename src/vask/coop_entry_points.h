// What the local co-op session calls in the other features of the game
// layer when the two-console session starts, switches console and ends:
// widescreen, smooth motion, transparency, high-definition audio and the
// duel display each keep per-console state and switch it here.
//
// Each feature defines its own entry points in its unit; the weak defaults
// in coop_entry_points.cpp stand in (doing nothing, widescreen reporting
// itself off) for a feature that does not follow the console yet.
#pragma once

namespace vask {

// Whether the widened view is on, so that both consoles share it.
bool widescreenEnabled();
void widescreenStartCoop();
void widescreenEndCoop();
void widescreenSelectConsole(int console);  // -1: ordinary play

void smoothStartCoop();
void smoothEndCoop();
void smoothSelectConsole(int console);

void transparencyStartCoop();
void transparencySelectConsole(int console);

void hdAudioStartCoop();
void hdAudioEndCoop();

void duelHudSetCoop(bool coop);

}  // namespace vask
