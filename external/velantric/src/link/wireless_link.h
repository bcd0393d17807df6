// The wireless link of a multi-machine session: one adapter per port of the
// session's link group, adapter j plugged into the console of port j. The
// session keeps the domain as its link; its link state is the domain's
// "GRFU" blob, and a session load restores it through load_state on the
// staging session's domain. Adapters stay in lock-step with the session: at
// every frame boundary each adapter's cycle equals the session clock.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "link/wireless_adapter.h"

namespace gba {

class GbaIo;

// Why multiplayer validation refuses a wireless link group of other than two machines.
inline constexpr const char* kWirelessPairOnly =
    "wireless adapter sessions are qualified for two machines only";

// Builds the domain for `consoles` (port order, each console listed once)
// and plugs each adapter into its console, replacing whatever device the
// console had. Throws std::invalid_argument for a count outside 1..256.
std::unique_ptr<GbaWirelessDomain> make_wireless_link(std::span<GbaIo* const> consoles);

}  // namespace gba
