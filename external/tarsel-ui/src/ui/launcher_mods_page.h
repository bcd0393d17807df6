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

#include "core/launcher_model.h"
#include "core/launcher_theme.h"
#include "core/tarsel_launcher_mod_provider.h"

// The view-4 body.
void draw_mods_view(LauncherModel* model, const LauncherTheme& theme);
void draw_rom_patch(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);

// Whether the provider has the five feature operations the features view
// needs.
bool mod_features_offered(const TarselLauncherCModProvider* provider);
// The provider's archive extension and description, or the built-in ones
// when it gives none.
const char* mod_archive_extension(const TarselLauncherCModProvider* provider);
const char* mod_archive_description(const TarselLauncherCModProvider* provider);
// The Install button of both views: "Install <extension>", a file pick and
// `install`, with the outcome in the status message.
void draw_mod_install_button(LauncherModel* model);
void mod_install_package(LauncherModel* model, const char* path);

// Whether `query` occurs in `haystack`, both folded to lower case byte by
// byte (ASCII letters only); an empty query is found everywhere.
bool mod_text_contains(const std::string& haystack, const char* query);
// The packages view's search: the query in the package's name, id, author
// and description.
bool mod_text_matches(const char* query, const TarselLauncherCModPackage& package);

// The packages view's option search: the package's search over a copy
// whose name is the option's label and whose description is the option's
// description and group.
bool mod_package_option_matches(const char* query, const TarselLauncherCModPackage& package,
                                const TarselLauncherCModOption& option);

// Manifest links are opened only as web addresses ("http://" or
// "https://"); anything else is shown as plain text.
bool mod_link_openable(const char* url);
// One piece of an author line: plain text when `url` is empty, else a link.
struct ModAuthorPiece {
  std::string text;
  std::string url;
};
// The author text cut into plain text and links: from the start, the
// openable link whose name occurs earliest (the earlier link on a tie)
// becomes a link, the text before it plain text, and so on to the end.
std::vector<ModAuthorPiece> mod_author_pieces(const char* author,
                                              const TarselLauncherCModAuthorLink* links,
                                              int link_count);
// "by: " and the pieces on one line; nothing for an empty author.
void draw_linkified_mod_author(const char* author, const TarselLauncherCModAuthorLink* links,
                               int link_count, const LauncherTheme& theme);
// "Source: " and a link labelled with the source label or "Project page".
void draw_mod_source_line(const char* label, const char* url, const LauncherTheme& theme);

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
