// Trusted plugins, reset callbacks and the mod view settings. Packages carry
// no code: what a package can switch on is compiled into the program and
// registered here by the game layer at start-up, under a plugin identifier
// that a manifest's feature names.
#include "mods/plugins.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "mods/catalog.h"
#include "mods/runtime.h"

namespace velantric::mods {

namespace {

std::map<std::string, GbaModActivationPlugin>& registered_plugins() {
  static std::map<std::string, GbaModActivationPlugin> plugins;
  return plugins;
}

std::vector<GbaModResetCallback>& reset_callback_list() {
  static std::vector<GbaModResetCallback> callbacks;
  return callbacks;
}

constexpr uint32_t kMinViewWidth = 240;
constexpr uint32_t kMaxViewWidth = 65535;
constexpr uint32_t kMaxInternalResolution = 16;

}  // namespace

GbaModActivationPlugin find_activation_plugin(const std::string& plugin_id) {
  const auto& plugins = registered_plugins();
  const auto it = plugins.find(plugin_id);
  return it != plugins.end() ? it->second : nullptr;
}

const std::vector<GbaModResetCallback>& reset_callbacks() {
  return reset_callback_list();
}

void run_reset_callbacks() {
  // Indexed: a callback may register another one, which then runs as well.
  const auto& callbacks = reset_callback_list();
  for (size_t i = 0; i < callbacks.size(); ++i) callbacks[i]();
}

void clear_plugin_registries_for_testing() {
  registered_plugins().clear();
  reset_callback_list().clear();
}

}  // namespace velantric::mods

using namespace velantric::mods;

extern "C" {

int gba_mod_register_activation_plugin(const char* id, GbaModActivationPlugin callback) {
  if (id == nullptr || callback == nullptr) return 0;
  // Bounded look at the text: an identifier longer than 96 bytes is refused
  // without reading further.
  const std::string text(id, strnlen(id, 97));
  if (!valid_id(text)) return 0;
  auto& plugins = registered_plugins();
  const auto [it, inserted] = plugins.emplace(text, callback);
  return inserted || it->second == callback ? 1 : 0;
}

int gba_mod_register_reset_callback(GbaModResetCallback callback) {
  if (callback == nullptr) return 0;
  auto& callbacks = reset_callback_list();
  if (std::find(callbacks.begin(), callbacks.end(), callback) == callbacks.end()) {
    callbacks.push_back(callback);
  }
  return 1;
}

int gba_mod_set_adaptive_view_enabled(int enabled) {
  runtime().adaptive_view = enabled != 0;
  return 1;
}

int gba_mod_adaptive_view_enabled(void) {
  return runtime().adaptive_view ? 1 : 0;
}

int gba_mod_set_diagnostic_replay_enabled(uint32_t enabled) {
  if (enabled > 1) return 0;
  runtime().diagnostic_replay = static_cast<int32_t>(enabled);
  return 1;
}

int32_t gba_mod_diagnostic_replay_enabled(void) {
  return runtime().diagnostic_replay;
}

int gba_mod_set_view_width(uint32_t width) {
  if (width != 0 && (width < kMinViewWidth || width > kMaxViewWidth)) return 0;
  runtime().view_width = width;
  return 1;
}

uint32_t gba_mod_view_width(void) {
  return runtime().view_width;
}

int gba_mod_set_internal_resolution(uint32_t scale) {
  if (scale > kMaxInternalResolution) return 0;
  runtime().internal_resolution = scale;
  return 1;
}

uint32_t gba_mod_internal_resolution(void) {
  return runtime().internal_resolution;
}

}  // extern "C"
