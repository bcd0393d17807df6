// Files and folders a mod feature needs from the player (its resources):
// the pane titled "Files" in the features view, which shows each resource
// and lets the player pick, clear or open it, and the prompts that ask for
// every missing required resource in turn once a feature is switched on.
// The provider checks and remembers each chosen path; the launcher copies
// nothing. Needs the provider's three resource operations; without them
// nothing here shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"
#include "core/tarsel_launcher_mod_provider.h"

// The resource's comma-separated patterns, empty pieces dropped, nothing
// trimmed.
std::vector<std::string> mod_resource_patterns(const char* patterns);
// Exactly "directory" or "folder" make a folder; any other kind is a file.
bool mod_resource_is_folder(const TarselLauncherCModResource& resource);

// What became of a pick: the chosen path (null when cancelled) and whether
// the provider accepted it.
using ModResourcePicked = std::function<void(const char* path, bool accepted)>;

// Opens the folder or file picker for the resource; a chosen path goes to
// `resource_set` and the outcome to the status message, then `done` (when
// given) learns what happened.
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const TarselLauncherCModResource& resource, ModResourcePicked done);
// Asks for the first required resource without a path at or after `first`;
// each accepted pick asks for the next one, a cancelled one names the
// resource in the status message and stops.
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id,
                                  const char* feature_id, int first);

// The pane titled "Files" for one feature.
void draw_mod_feature_files(LauncherModel* model, const char* package_id, const char* feature_id,
                            const LauncherTheme& theme);
