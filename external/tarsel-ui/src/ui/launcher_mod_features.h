// The Mods page's features view: every listed feature of the packages the
// mod system selects, grouped by the feature's group, each with its switch,
// and a detail pane with the feature's text, files, validation results and
// options. Also "Disable all", which switches every feature off or, when
// one refuses, none.
#pragma once

#include <cstdint>
#include <vector>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"
#include "core/tarsel_launcher_mod_provider.h"

// One row of the list: the feature's provider index and its record.
struct ModFeatureListItem {
  int32_t index;
  TarselLauncherCModFeature feature;
};

// Group, then feature name, then package id, then feature id (bytewise).
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// The features view's search: the query in the feature's texts, and for
// tier 1 or 2 in "EXPERIMENTAL" or "DEVELOPER".
bool mod_feature_matches(const char* query, const TarselLauncherCModFeature& feature);

struct ModFeatureList {
  std::vector<ModFeatureListItem> rows;  // matching rows, sorted
  int listed = 0;                        // features listed before the search
};
// This frame's rows, with the model's selected feature kept in range and
// repaired to the first sorted row (or the first listed feature when the
// search leaves none) when it is not a listed feature.
ModFeatureList mod_feature_list(LauncherModel* model);

// "Disable all": every enabled, unconcealed feature off; when one refuses,
// the ones already switched off go back on (last first) and the refusal
// goes to the status message.
void mod_disable_all_features(LauncherModel* model);
// The row checkbox: switches the feature and, once switched on, asks for
// its missing required files.
void mod_set_feature_enabled(LauncherModel* model, const TarselLauncherCModFeature& feature,
                             bool on);

void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
// The feature's status text and its validation entries.
void draw_mod_feature_diagnostics(const TarselLauncherCModProvider* provider,
                                  const LauncherTheme& theme,
                                  const TarselLauncherCModFeature& feature);
