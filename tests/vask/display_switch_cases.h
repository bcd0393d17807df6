// The rule the display features' VASK_PC_ switches share: set and not "0"
// switches the feature on at the configuration step, without the plugin;
// set at all keeps the plugin from doing anything; unset leaves it to the
// plugin. The shared present hook follows the feature.
#pragma once

#include <gtest/gtest.h>

#include "../support/env_override.h"
#include "gba/gba_ppu.h"

namespace vask_test {

inline void expectVariableDecidesOverPlugin(test_support::EnvOverride& env, const char* variable,
                                            void (*apply)(), void (*activated)(),
                                            bool (*active)()) {
  const struct {
    const char* value;  // null: unset
    bool plugin;
    bool on;
  } cases[] = {
      {"0", true, false},    {"1", false, true},     {"", false, true},
      {"yes", true, true},   {nullptr, true, true},  {nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << variable << "=" << (c.value != nullptr ? c.value : "unset")
                                    << (c.plugin ? ", plugin" : ""));
    env.set(variable, c.value);
    apply();
    if (c.plugin) activated();
    EXPECT_EQ(active(), c.on);
    EXPECT_EQ(g_present_scanline_hook != nullptr, c.on);
  }
}

}  // namespace vask_test
