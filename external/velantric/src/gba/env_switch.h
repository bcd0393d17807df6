// The rule every on/off environment switch of the runtime follows (for
// example VELANTRIC_FORCE_INTERP=1): a switch is on when its variable is
// set, not empty and does not begin with '0'.
#pragma once

#include <cstdlib>

namespace velantric {

inline bool env_switch_on(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

}  // namespace velantric
