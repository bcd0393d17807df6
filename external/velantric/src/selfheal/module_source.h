// Module source for one guest function that the ahead-of-time translation
// lacks: the function is discovered from its entry, its body is written in
// the per-instruction form (the names it uses are all in the self-heal
// table) and wrapped in the fixed frame that gives a module its three
// exports. The same text compiles as C (TinyCC) and as C++ (gcc-compatible
// drivers). Called by the heal compiler for every compile request and every
// cached module it considers loading; keeps no state between calls.
#pragma once

#include <cstdint>
#include <string>

namespace velantric {

// Source of the module for the function at `pc` in the given instruction set,
// found in `size` bytes of guest memory at `image` (guest address `base`).
// Empty when discovery finds no function starting at `pc` in that mode;
// otherwise `*end` (when given) receives the function's exclusive end. The
// export is named after `pc` (a Thumb address with bit 0 cleared).
std::string emit_overlay_c(uint32_t pc, bool thumb, const uint8_t* image, uint64_t size,
                           uint32_t base, uint32_t* end);

}  // namespace velantric
