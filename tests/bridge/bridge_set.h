// The generated set test_bridge links: covered entry points the bridge tests
// stop at, and the idle loops the public CPU test cartridges end in.
#pragma once

#include <cstdint>

namespace bridge_set {

// Covered entries of the fixture (ARM unless named Thumb), past the end of
// every public test cartridge so that none of them branches there.
inline constexpr uint32_t kCoveredArm = 0x08040000;
inline constexpr uint32_t kCoveredThumb = 0x08040100;
// Named code region for the "near" lookups of the report.
inline constexpr uint32_t kNamedStart = 0x08041000;
inline constexpr uint32_t kNamedSize = 0x100;

// Calls of the covered entries' translated functions since the last clear.
extern uint32_t g_covered_hits;
// The idle loop of the cartridge being run, and whether it was dispatched.
// The idle addresses of the other cartridges lie inside this one's code: a
// transfer there runs that code on the interpreter.
extern uint32_t g_expected_idle;
extern bool g_idle_reached;

}  // namespace bridge_set
