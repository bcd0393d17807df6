// High-definition audio: the host mixer that replaces the game's software mixer. Not part of the
// game yet: every entry point does nothing.
#pragma once

namespace vask {

// Registers the mixer hook and the feature's activation.
void hdAudioRegister();
// Configuration step run by the engine settings before every game start.
void hdAudioApply();

}  // namespace vask
