// The rule every on/off environment switch follows (for example
// VELANTRIC_FORCE_INTERP=1): a switch is on when its text is set, not empty
// and does not begin with '0'. Every reader of a switch, in the runtime, the
// host, the session, self-heal and the launcher, asks here, so the rule is
// written once:
// - `env_switch_on` reads the variable from the process environment;
// - `switch_text_on` judges a text already read (through a caller's own
//   lookup, or read once and kept);
// - `switch_text_or` is the form for switches that are on or off by default
//   and only change when given: unset or empty keeps the default.
#pragma once

#include <cstdlib>

namespace velantric {

inline bool switch_text_on(const char* value) {
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

inline bool switch_text_or(const char* value, bool fallback) {
  return value == nullptr || value[0] == '\0' ? fallback : switch_text_on(value);
}

inline bool env_switch_on(const char* name) { return switch_text_on(std::getenv(name)); }

}  // namespace velantric
