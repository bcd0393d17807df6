// The catalogue's life cycle as the session driver and the launcher use it:
// initialise (scan the mods folder, read and validate the stored selection),
// commit before play (check the cartridge, settle required files, write the
// selection, freeze what play sees), and the activation pass that switches
// the committed features on. Plus the plain entry points, the option values
// feature code reads and the foreign presentation layers plugins publish.
//
// Everything runs on the main thread; the record has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "gba/foreign_layers.h"

struct TarselLauncherCModProvider;

namespace velantric {

// Starts the catalogue over from the defaults for `game_id` and the
// cartridge digest `rom_sha1` (40 lower-case hexadecimal digits).
bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& rom_sha1, std::string* error);
// The commit before play; `interactive` asks for missing required files with
// the open-file dialog. True also when nothing was initialised.
bool mod_runtime_commit_impl(const std::filesystem::path& rom_path, bool interactive,
                             std::string* error);
bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error);
// Resets everything mods switch on, then runs the committed plugins.
void mod_runtime_activate_plugins();
// The committed path of a required asset, or null.
const char* mod_runtime_required_asset_path(const std::string& package_id,
                                            const std::string& asset_id);
// The launcher's table of catalogue operations (core/tarsel_launcher_mod_provider.h).
const TarselLauncherCModProvider* mod_runtime_launcher_provider();
// How many version folders the last initialisation could not read. When it
// failed on them the launcher still opens its Mods page, which lists them.
size_t mod_runtime_load_error_count();

}  // namespace velantric

extern "C" {

int gba_mod_runtime_initialize_c(const char* root, const char* game_id, const char* rom_sha1);
int gba_mod_runtime_commit_c(const char* rom_path);
void gba_mod_runtime_activate_plugins_c(void);
const char* gba_mod_runtime_last_error_c(void);
const TarselLauncherCModProvider* gba_mod_runtime_launcher_provider_c(void);
const char* gba_mod_required_asset_path(const char* package_id, const char* asset_id);

// Committed option values: the text, or null. The pointer stays valid until
// the value is set again or the committed values are rebuilt.
const char* gba_mod_option_value(const char* package_id, const char* feature_id,
                                 const char* option_id);
// Stores the value in the committed values and the selection and writes
// `state.toml`; 1 when the file was written.
int gba_mod_set_option_value(const char* package_id, const char* feature_id, const char* option_id,
                             const char* value);

// Presentation layers of a committed plugin, handed to the picture unit by
// pointer. The publisher keeps the records alive while published.
int gba_mod_publish_foreign_background(const char* plugin_id, const uint16_t* pixels);
int gba_mod_publish_foreign_obj_focus(const char* plugin_id,
                                      const gba::GbaForeignObjFocusTransform* transform);
int gba_mod_publish_foreign_screen_overlay(const char* plugin_id,
                                           const gba::GbaForeignScreenOverlay* overlay);
void gba_mod_clear_foreign_background(void);
void gba_mod_clear_foreign_obj_focus(void);
void gba_mod_clear_foreign_screen_overlay(void);

}  // extern "C"
