// VELANTRIC_HOT_INLINE marks the small helpers that translated code uses in
// nearly every guest instruction (flags, conditions, memory, cycles, the
// yield check): they are forced inline, also in the largest translated
// functions, where the inliner's growth limits would leave some of them out
// of line. Translations that only tests run are built with
// VELANTRIC_LIGHT_TRANSLATION and leave the choice to the compiler, which
// keeps their build fast; the helpers behave the same either way. Builds
// with the address sanitizer leave it to the compiler too: they check memory,
// not speed, and forced inlining there makes the largest translations take
// minutes each.
#pragma once

#if defined(VELANTRIC_LIGHT_TRANSLATION) || defined(__SANITIZE_ADDRESS__)
#define VELANTRIC_HOT_INLINE inline
#else
#define VELANTRIC_HOT_INLINE [[gnu::always_inline]] inline
#endif
