// The scripted-keypad runners the demo game's whole runs use (paths set by
// the build; empty when a runner is not part of it).
#pragma once

#include <filesystem>
#include <string>

#ifndef VASK_DEMO_INTERPRETED_RUNNER
#define VASK_DEMO_INTERPRETED_RUNNER ""
#endif
#ifndef VASK_DEMO_TRANSLATED_RUNNER
#define VASK_DEMO_TRANSLATED_RUNNER ""
#endif

namespace vask_demo {

// Whether the interpreted runner was built.
inline bool interpretedRunnerBuilt() {
  return !std::string(VASK_DEMO_INTERPRETED_RUNNER).empty() &&
         std::filesystem::exists(VASK_DEMO_INTERPRETED_RUNNER);
}

}  // namespace vask_demo
