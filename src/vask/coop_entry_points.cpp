#include "coop_entry_points.h"

// Stand-ins until a feature defines its own; a feature's definition wins
// at link time.
namespace vask {

__attribute__((weak)) bool widescreenEnabled() {
  return false;
}
__attribute__((weak)) void widescreenStartCoop() {}
__attribute__((weak)) void widescreenEndCoop() {}
__attribute__((weak)) void widescreenSelectConsole(int) {}
__attribute__((weak)) void smoothStartCoop() {}
__attribute__((weak)) void smoothEndCoop() {}
__attribute__((weak)) void smoothSelectConsole(int) {}
__attribute__((weak)) void transparencyStartCoop() {}
__attribute__((weak)) void transparencySelectConsole(int) {}
__attribute__((weak)) void hdAudioStartCoop() {}
__attribute__((weak)) void hdAudioEndCoop() {}
__attribute__((weak)) void duelHudSetCoop(bool) {}

}  // namespace vask
