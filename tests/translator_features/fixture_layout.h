// Addresses of the translator-feature fixture image (make_fixture.cpp writes
// it, fixture.toml configures its translation).
#pragma once

#include <cstdint>

namespace feat_fixture {

inline constexpr uint32_t kBase = 0x08000000u;
inline constexpr uint32_t kImageBytes = 0x1000u;

inline constexpr uint32_t kCaller = 0x08000000u;           // ARM, calls kHookedArm
inline constexpr uint32_t kHookedArm = 0x08000100u;        // ARM, hookable
inline constexpr uint32_t kPlainArm = 0x08000200u;         // ARM, not hookable
inline constexpr uint32_t kHookedThumb = 0x08000300u;      // Thumb, hookable
inline constexpr uint32_t kConfiguredTable = 0x08000400u;  // [[jump_table]], 2 cases
inline constexpr uint32_t kConfiguredCase0 = 0x08000500u;  // ARM
inline constexpr uint32_t kConfiguredCase1 = 0x08000600u;  // Thumb
inline constexpr uint32_t kSwitch = 0x08000700u;           // ARM switch over kRecoveredTable
inline constexpr uint32_t kRecoveredTable = 0x08000720u;
inline constexpr uint32_t kRecoveredCase0 = 0x08000800u;  // Thumb
inline constexpr uint32_t kRecoveredCase1 = 0x08000900u;  // Thumb
inline constexpr uint32_t kCountdown = 0x08000A00u;       // ARM loop, idle candidate
inline constexpr uint32_t kStoreLoop = 0x08000B00u;       // ARM loop with a store
inline constexpr uint32_t kFallInto = 0x08000C00u;        // ARM, runs on into kHookedInner
inline constexpr uint32_t kHookedInner = 0x08000C04u;     // ARM, hookable
inline constexpr uint32_t kMulLoop = 0x08000D00u;         // Thumb loop with multiplies

}  // namespace feat_fixture
