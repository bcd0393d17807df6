// The widgets the Mods page and its features view both draw with: the
// Install button, the author line with its links, the source line, and the
// two checks both views make (whether the provider offers features, and the
// search's text match). The Mods page (launcher_mods_page.cpp) defines them;
// the features view (launcher_mod_features.cpp) reaches them through this
// header instead of the page's own, so the page includes the view and never
// the other way round.
#pragma once

#include <string>
#include <vector>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"
#include "core/tarsel_launcher_mod_provider.h"

// Whether the provider has the five feature operations the features view
// needs.
bool mod_features_offered(const TarselLauncherCModProvider* provider);
// The Install button of both views: "Install <extension>", a file pick and
// `install`, with the outcome in the status message.
void draw_mod_install_button(LauncherModel* model);
// Whether `query` occurs in `haystack`, both folded to lower case byte by
// byte (ASCII letters only); an empty query is found everywhere.
bool mod_text_contains(const std::string& haystack, const char* query);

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
