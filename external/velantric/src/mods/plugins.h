// The registries of trusted plugins and reset callbacks, as the catalogue's
// validation and activation pass reach them.
#pragma once

#include <string>
#include <vector>

#include "mods/gba_mod.h"

namespace velantric::mods {

// The activation callback registered under `plugin_id`, or null.
GbaModActivationPlugin find_activation_plugin(const std::string& plugin_id);

// Reset callbacks in registration order, each once.
const std::vector<GbaModResetCallback>& reset_callbacks();
// Calls every reset callback in registration order.
void run_reset_callbacks();

// For tests only: forgets every plugin and reset callback.
void clear_plugin_registries_for_testing();

}  // namespace velantric::mods
