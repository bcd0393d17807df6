// The multiplier's internal cycles, for the interpreter's steps and for
// translated multiplies alike: both ask on every multiply, with values the
// host cannot predict, so the count is worked out without branches.
#pragma once

#include <bit>
#include <cstdint>

#include "cpu/hot_inline.h"

namespace armv4t {

// Internal cycles (1-4) of a multiply by `rs`: one per significant byte below
// the top one. The multiplier stops early once the remaining top bits are all
// zeros (or, for a signed form, all ones: those count as zeros of the
// inverted value). The significant bits (at least the low byte's eight),
// rounded up to bytes.
VELANTRIC_HOT_INLINE constexpr uint32_t multiply_internal_cycles(uint32_t rs, bool signed_form) {
  const uint32_t sign = signed_form ? static_cast<uint32_t>(static_cast<int32_t>(rs) >> 31) : 0u;
  const uint32_t bits = (rs ^ sign) | 0xFFu;
  return (39u - static_cast<uint32_t>(std::countl_zero(bits))) >> 3;
}

}  // namespace armv4t
