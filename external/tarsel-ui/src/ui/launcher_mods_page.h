// The Mods page (view 4): the ROM patch box for hosts that offer patches,
// then, when the host hands the launcher a mod provider, the panel of
// packages that failed to load, the switch between the features view and
// the installed-packages view, and the chosen view. Every change goes to
// the mod system through the provider table at once, on the interface
// thread; installing and removing change the packages folder, the rest only
// the pending selection that PLAY commits.
#pragma once

#include <string>
#include <vector>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"
#include "core/tarsel_launcher_mod_provider.h"
#include "ui/launcher_mod_widgets.h"

// The view-4 body.
void draw_mods_view(LauncherModel* model, const LauncherTheme& theme);
void draw_rom_patch(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);

// The provider's archive extension and description, or the built-in ones
// when it gives none.
const char* mod_archive_extension(const TarselLauncherCModProvider* provider);
const char* mod_archive_description(const TarselLauncherCModProvider* provider);
// The Install button's work on the picked file: the provider's `install`,
// with the outcome in the status message.
void mod_install_package(LauncherModel* model, const char* path);

// The packages view's search: the query in the package's name, id, author
// and description.
bool mod_text_matches(const char* query, const TarselLauncherCModPackage& package);

// The packages view's option search: the package's search over a copy
// whose name is the option's label and whose description is the option's
// description and group.
bool mod_package_option_matches(const char* query, const TarselLauncherCModPackage& package,
                                const TarselLauncherCModOption& option);

// A package row of the installed-packages list.
struct ModPackageRow {
  int index;
  TarselLauncherCModPackage package;
};
// The listed packages that match the search text, in provider order, with
// the selection repaired: a selected package that is not listed gives way
// to the first listed one (one hidden only by the search stays selected).
std::vector<ModPackageRow> mod_package_rows(LauncherModel* model);
// Removes a package version; on success the selection moves up one row.
void mod_remove_package(LauncherModel* model, const TarselLauncherCModPackage& package);
