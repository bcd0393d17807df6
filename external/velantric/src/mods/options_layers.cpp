// Option values feature code reads and sets while a session runs, and the
// foreign presentation layers that committed plugins publish.
#include "gba/gba_ppu.h"
#include "mods/mod_runtime.h"
#include "mods/runtime.h"
#include "mods/state_file.h"
#include "runtime/memory_access.h"

namespace {

using velantric::mods::runtime;

// Whether `plugin_id` is one of the plugins the last commit activates.
bool committed_plugin(const char* plugin_id) {
  if (plugin_id == nullptr || !velantric::mods::valid_id(plugin_id)) return false;
  for (const velantric::mods::ResolvedPlugin& plugin : runtime().active.plugins) {
    if (plugin.plugin_id == plugin_id) return true;
  }
  return false;
}

// The layers are read by the line worker too: it finishes the lines handed
// to it under the layers as they were before they change.
void settle_lines() {
  if (const gba::GbaPpu* ppu = velantric::active_ppu()) ppu->settle_lines();
}

// Every coverage entry of the rows the overlay uses is 0..16.
bool overlay_alpha_in_range(const gba::GbaForeignScreenOverlay& overlay) {
  for (uint32_t row = 0; row < overlay.height; ++row) {
    for (uint32_t column = 0; column < overlay.width; ++column) {
      if (overlay.weights[row * overlay.stride + column] > 16) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

const char* gba_mod_option_value(const char* package_id, const char* feature_id,
                                 const char* option_id) {
  if (package_id == nullptr || feature_id == nullptr || option_id == nullptr) return nullptr;
  const auto& values = runtime().option_values;
  const auto package = values.find(package_id);
  if (package == values.end()) return nullptr;
  const auto feature = package->second.find(feature_id);
  if (feature == package->second.end()) return nullptr;
  const auto option = feature->second.find(option_id);
  return option == feature->second.end() ? nullptr : option->second.c_str();
}

int gba_mod_set_option_value(const char* package_id, const char* feature_id, const char* option_id,
                             const char* value) {
  velantric::mods::Runtime& record = runtime();
  if (package_id == nullptr || feature_id == nullptr || option_id == nullptr || value == nullptr ||
      !record.initialized) {
    return 0;
  }
  // Option ids are written bare into the state file; one outside the
  // identifier rule (a line break, '=', '#') could rewrite other entries on
  // the next read.
  if (!velantric::mods::valid_id(option_id)) return 0;
  record.option_values[package_id][feature_id][option_id] = value;
  record.selections[package_id].features[feature_id].values[option_id] = value;
  return velantric::mods::save_state(record, &record.error) ? 1 : 0;
}

int gba_mod_publish_foreign_background(const char* plugin_id, const uint16_t* pixels) {
  if (pixels == nullptr || !committed_plugin(plugin_id)) return 0;
  settle_lines();
  gba::foreign_presentation_internal::set_background(pixels);
  return 1;
}

int gba_mod_publish_foreign_obj_focus(const char* plugin_id,
                                      const gba::GbaForeignObjFocusTransform* transform) {
  if (transform == nullptr || !gba::valid_foreign_obj_focus(transform)) return 0;
  if (!committed_plugin(plugin_id)) return 0;
  settle_lines();
  gba::foreign_presentation_internal::set_obj_focus(transform);
  return 1;
}

int gba_mod_publish_foreign_screen_overlay(const char* plugin_id,
                                           const gba::GbaForeignScreenOverlay* overlay) {
  if (overlay == nullptr || !gba::valid_foreign_screen_overlay(overlay)) return 0;
  if (!overlay_alpha_in_range(*overlay) || !committed_plugin(plugin_id)) return 0;
  settle_lines();
  gba::foreign_presentation_internal::set_screen_overlay(overlay);
  return 1;
}

void gba_mod_clear_foreign_background(void) {
  settle_lines();
  gba::foreign_presentation_internal::set_background(nullptr);
}

void gba_mod_clear_foreign_obj_focus(void) {
  settle_lines();
  gba::foreign_presentation_internal::set_obj_focus(nullptr);
}

void gba_mod_clear_foreign_screen_overlay(void) {
  settle_lines();
  gba::foreign_presentation_internal::set_screen_overlay(nullptr);
}

}  // extern "C"
