// The features view (see launcher_mod_features.h).
#include "ui/launcher_mod_features.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/launcher_mod_filters.h"
#include "core/launcher_mod_preparation.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_mod_options.h"
#include "ui/launcher_mod_resources.h"
#include "ui/launcher_mod_text.h"
#include "ui/launcher_mod_widgets.h"

namespace {

using namespace mod_text;

// Draws the features view as a toolbar, a grouped list and a detail pane, and carries out the
// switches behind them. A frame runs in that order: the toolbar may change the search text or
// switch features, then the rows are read from the provider, and the list may move the selection
// the detail pane reads. The model's provider index `mod_selected_feature` ties list and pane
// together, and its status text carries errors back to the toolbar. Switching goes straight to the
// provider; a feature that was switched on leads on to the prompts for its missing files.
constexpr const char* kTierExperimental =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if "
    "something looks wrong.";
constexpr const char* kTierDeveloper =
    "A work-in-progress instrument rather than a player feature. Released builds do not include "
    "it -- you are seeing it because this is a local build.";

// Gate for the three tier helpers below. They treat whatever is not 1 as the developer tier, so an
// untiered feature must not reach them.
bool tiered(const TarselLauncherCModFeature& f) {
  return f.maturity == 1 || f.maturity == 2;
}

const char* tier_word(const TarselLauncherCModFeature& f) {
  return f.maturity == 1 ? "EXPERIMENTAL" : "DEVELOPER";
}

const char* tier_text(const TarselLauncherCModFeature& f) {
  return f.maturity == 1 ? kTierExperimental : kTierDeveloper;
}

const LauncherColor& tier_colour(const TarselLauncherCModFeature& f, const LauncherTheme& t) {
  return f.maturity == 1 ? t.warn : t.eyebrow;
}

// Takes the text as an argument, unlike mod_note_error, which asks the provider at the time of the
// call. "Disable all" needs this because it makes further provider calls between the refusal and
// the message.
void note_error_text(LauncherModel* m, const char* error) {
  launcher_copy_text(m->status_text, sizeof m->status_text,
                     has_text(error) ? error : tarsel::kModOperationFailed);
}

const char* provider_error(const TarselLauncherCModProvider* p) {
  return p->error != nullptr ? p->error(p->context) : nullptr;
}

// ---- Toolbar -------------------------------------------------------------------

void draw_toolbar(LauncherModel* m, const LauncherTheme& t) {
  // Runs before mod_feature_list in the frame, so the rows already reflect a "Disable all" click
  // or a changed search text.
  draw_mod_install_button(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Disable all"))) mod_disable_all_features(m);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300.0f);
  ImGui::InputTextWithHint("##mod_search", tr("Search features, groups, packages..."),
                           m->mod_search, sizeof m->mod_search);
  if (has_text(m->status_text)) coloured_wrapped(t.warn, m->status_text);
  ImGui::Spacing();
}

// ---- List ----------------------------------------------------------------------

void draw_feature_row(LauncherModel* m, const ModFeatureListItem& row, const LauncherTheme& t) {
  const TarselLauncherCModFeature& f = row.feature;
  // Both ids are pushed because a feature id identifies a feature only within its package. Without
  // the package scope, equal feature ids from two packages would share widget ids.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  // A copy for the checkbox to flip. The row's record is left as read, so the list shows the
  // result when it is read again next frame.
  bool on = f.enabled != 0;
  if (ImGui::Checkbox("##enabled", &on)) mod_set_feature_enabled(m, f, on);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s %s", f.enabled ? tr("Disable") : tr("Enable"), f.name);
  ImGui::SameLine();
  if (f.needs_attention) {
    coloured(t.warn, "!");
    if (has_text(f.status) && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
    ImGui::SameLine();
  }
  if (tiered(f)) {
    coloured(tier_colour(f, t), f.maturity == 1 ? "EXP" : "DEV");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", tr(tier_word(f)), tr(tier_text(f)));
    ImGui::SameLine();
  }
  char label[320];
  // Two lines in one selectable: the name, then the package name (or its id) with the version
  // after two spaces, e.g. "Fog" over "Base pack  1.2". Longer text is cut at 319 bytes. The label
  // also feeds the widget id, but the pushed ids keep rows with equal labels apart.
  std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name,
                has_text(f.package_name) ? f.package_name : f.package_id,
                has_text(f.version) ? "  " : "", f.version);
  // Selection is by provider index, not by position in the sorted rows, so it survives a change of
  // search or order.
  if (ImGui::Selectable(label, row.index == m->mod_selected_feature, 0, ImVec2(0.0f, 44.0f)))
    m->mod_selected_feature = row.index;
  ImGui::PopID();
  ImGui::PopID();
}

void draw_feature_list(LauncherModel* m, const ModFeatureList& list, const LauncherTheme& t) {
  const bool searching = has_text(m->mod_search);
  size_t i = 0;
  // Each pass takes one run of rows with the same group. With groups A, A, B the first pass covers
  // rows 0 to 1 and the second row 2. This relies on the sort by group; unsorted rows would show a
  // group's header more than once.
  while (i < list.rows.size()) {
    const char* group = list.rows[i].feature.group;
    size_t end = i;
    while (end < list.rows.size() && std::strcmp(list.rows[end].feature.group, group) == 0) ++end;
    // An unnamed group and one really named "General" can show the same heading; the different
    // scope ids let them open and close separately.
    ImGui::PushID(has_text(group) ? group : "##general");
    // Forces the header open on each frame of a search, so a group the player collapsed cannot
    // hide a match.
    if (searching) ImGui::SetNextItemOpen(true);
    if (ImGui::CollapsingHeader(has_text(group) ? group : tr("General"),
                                ImGuiTreeNodeFlags_DefaultOpen))
      for (size_t r = i; r < end; ++r) draw_feature_row(m, list.rows[r], t);
    ImGui::PopID();
    i = end;
  }
  // `listed` counts features before the search, which tells an unsuccessful search from having
  // nothing to list.
  if (list.rows.empty())
    coloured(t.text_dim,
             tr(list.listed > 0 ? "No matching features." : "No mod features installed."));
}

// ---- Detail pane ---------------------------------------------------------------

void draw_camera_section(LauncherModel* m, const TarselLauncherCModFeature& f,
                         const LauncherTheme& t) {
  ImGui::Separator();
  ImGui::Spacing();
  coloured(t.accent, tr("3D camera controls"));
  wrapped(f.enabled ? tr("This mod adds live camera input. Review the current right-stick and "
                         "keyboard bindings before playing.")
                    : tr("Enable this feature to expose its camera bindings on the Controller "
                         "page."));
  // The button is not drawn at all while the feature is off, because the left side of the &&
  // decides first.
  if (f.enabled && ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
  ImGui::Spacing();
}

void draw_feature_options(LauncherModel* m, const TarselLauncherCModFeature& f,
                          const LauncherTheme& t) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  ImGui::Spacing();
  ImGui::Separator();
  // Lives for one frame, so the headings are worked out anew from the first option each time.
  ModOptionGroups groups;
  for (int i = 0; i < f.option_count; ++i) {
    TarselLauncherCModOption o{};
    // An unreadable option is skipped before its group is looked at, so it cannot leave a heading
    // with nothing under it.
    if (p->feature_option_get(p->context, f.package_id, f.id, i, &o) == 0) continue;
    if (const char* heading = groups.next(o.group, tr("Configuration")))
      draw_mod_option_heading(heading, t);
    draw_mod_feature_option(m, f, o);
  }
}

void draw_feature_detail(LauncherModel* m, const ModFeatureList& list, const LauncherTheme& t) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  TarselLauncherCModFeature f{};
  // The `listed` test comes first because it also covers a missing provider: mod_feature_list
  // returns zero listed when the provider or its read operations are null, and feature_get is then
  // not called. The record is read afresh since the list may have just moved the selection.
  if (list.listed < 1 || p->feature_get(p->context, m->mod_selected_feature, &f) == 0 ||
      !launcher_mod_feature_listed(p, &f)) {
    coloured(t.text_dim, tr("Install or select a feature to configure it."));
    return;
  }
  coloured(t.eyebrow, f.name);
  if (tiered(f)) {
    ImGui::SameLine();
    coloured(tier_colour(f, t), tr(tier_word(f)));
  }
  if (has_text(f.group)) {
    ImGui::SameLine();
    coloured(t.text_dim, f.group);
  }
  char from[320];
  std::snprintf(from, sizeof from, "%s %s%s%s", tr("From"),
                has_text(f.package_name) ? f.package_name : f.package_id,
                has_text(f.version) ? " " : "", f.version);
  coloured(t.text_dim, from);
  draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, t);
  draw_mod_source_line(f.source_label, f.source_url, t);
  if (tiered(f)) {
    coloured_wrapped(tier_colour(f, t), tr(tier_text(f)));
    ImGui::Spacing();
  }
  if (has_text(f.description)) wrapped(f.description);
  ImGui::Spacing();
  if (f.camera_controls) draw_camera_section(m, f, t);
  draw_mod_feature_files(m, f.package_id, f.id, t);
  draw_mod_feature_diagnostics(p, t, f);
  if (f.option_count >= 1) draw_feature_options(m, f, t);
}

}  // namespace

// The first key that differs decides, so features of one group end up next to each other as
// draw_feature_list needs. Equal items give false, which the sort requires of its comparison.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
  const TarselLauncherCModFeature& x = a.feature;
  const TarselLauncherCModFeature& y = b.feature;
  for (auto pair : {std::make_pair(x.group, y.group), std::make_pair(x.name, y.name),
                    std::make_pair(x.package_id, y.package_id), std::make_pair(x.id, y.id)}) {
    const int order = std::strcmp(pair.first, pair.second);
    if (order != 0) return order < 0;
  }
  return false;
}

// Builds one text from the feature's fields and searches that; an empty query matches every
// feature. The tier word is added as written in the code, before tr, so the search finds
// "EXPERIMENTAL" whatever the badge displays.
bool mod_feature_matches(const char* query, const TarselLauncherCModFeature& f) {
  if (!has_text(query)) return true;
  std::string haystack = f.name;
  for (const char* part :
       {f.id, f.group, f.author, f.description, f.package_name, f.package_id, f.status}) {
    // The space keeps neighbouring fields apart: "Fog" and "gate" become "Fog gate", not
    // "Foggate".
    haystack += ' ';
    haystack += part;
  }
  if (tiered(f)) {
    haystack += ' ';
    haystack += tier_word(f);
  }
  return mod_text_contains(haystack, query);
}

// Reads all features once per frame, counts the listed ones, keeps those matching the search and
// then settles the selection. A selected feature that is listed but hidden by the search stays
// selected, so the detail pane does not jump while the player types.
ModFeatureList mod_feature_list(LauncherModel* m) {
  ModFeatureList list;
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr || p->feature_count == nullptr || p->feature_get == nullptr) return list;
  const int n = p->feature_count(p->context);
  if (n < 1) {
    m->mod_selected_feature = 0;
    return list;
  }
  // Pulls the index back after features have gone: with 5 left, a selection of 9 becomes 4. A
  // negative index passes here but matches no feature below, so it is repaired at the end.
  if (m->mod_selected_feature >= n) m->mod_selected_feature = n - 1;
  int first_listed = -1;
  bool selected_listed = false;
  for (int i = 0; i < n; ++i) {
    ModFeatureListItem row{i, {}};
    if (p->feature_get(p->context, i, &row.feature) == 0) continue;
    if (!launcher_mod_feature_listed(p, &row.feature)) continue;
    ++list.listed;
    if (first_listed < 0) first_listed = i;
    if (i == m->mod_selected_feature) selected_listed = true;
    if (mod_feature_matches(m->mod_search, row.feature)) list.rows.push_back(row);
  }
  // Must come before the repair below, which takes the front row as the first one on screen.
  std::stable_sort(list.rows.begin(), list.rows.end(), mod_feature_less);
  // Example: features 2 and 4 are listed and 3 is selected. If the search leaves only 4, the
  // selection becomes 4; if it leaves none, it becomes 2.
  if (list.listed > 0 && !selected_listed)
    m->mod_selected_feature = list.rows.empty() ? first_listed : list.rows.front().index;
  return list;
}

// Works in two passes: read every record, then switch. A record that cannot be read ends the
// operation before anything has been switched off.
void mod_disable_all_features(LauncherModel* m) {
  const TarselLauncherCModProvider* p = m != nullptr ? m->mod_provider : nullptr;
  if (p == nullptr || p->feature_count == nullptr || p->feature_get == nullptr ||
      p->feature_enable == nullptr)
    return;
  const int n = p->feature_count(p->context);
  std::vector<TarselLauncherCModFeature> features(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    if (p->feature_get(p->context, i, &features[static_cast<size_t>(i)]) == 0) {
      mod_note_error(m);
      return;
    }
  }
  // Points into `features`, which must not grow or shrink from here on. It holds just the features
  // this call switched off, so the rollback does not turn on one that was off before.
  std::vector<const TarselLauncherCModFeature*> switched;
  for (const TarselLauncherCModFeature& f : features) {
    if (!f.enabled || launcher_mod_feature_concealed(p, &f)) continue;
    if (p->feature_enable(p->context, f.package_id, f.id, 0) != 0) {
      switched.push_back(&f);
      continue;
    }
    const char* error = provider_error(p);
    // Copied before the rollback, since the enable calls below may replace the provider's error
    // text.
    const std::string refusal = has_text(error) ? error : "";
    for (auto it = switched.rbegin(); it != switched.rend(); ++it)
      p->feature_enable(p->context, (*it)->package_id, (*it)->id, 1);
    note_error_text(m, refusal.empty() ? provider_error(p) : refusal.c_str());
    return;
  }
  launcher_copy_text(m->status_text, sizeof m->status_text,
                     tr("All mod features disabled. Changes apply on PLAY."));
}

// A refusal, or a provider without the operation, goes to the status text and ends here, so the
// file prompts open only for a feature that really was switched on.
void mod_set_feature_enabled(LauncherModel* m, const TarselLauncherCModFeature& f, bool on) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr || p->feature_enable == nullptr ||
      p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0) == 0) {
    mod_note_error(m);
    return;
  }
  if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
}

void draw_mod_features(LauncherModel* m, const LauncherTheme& t) {
  if (m == nullptr || !mod_features_offered(m->mod_provider)) return;
  draw_toolbar(m, t);
  const ModFeatureList list = mod_feature_list(m);
  if (ImGui::BeginChild("##mod_feature_list", ImVec2(330.0f, 0.0f), true))
    draw_feature_list(m, list, t);
  // ImGui requires EndChild even when BeginChild gave false, so it stays outside the if.
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("##mod_feature_detail", ImVec2(0.0f, 0.0f), true))
    draw_feature_detail(m, list, t);
  ImGui::EndChild();
}

void draw_mod_feature_diagnostics(const TarselLauncherCModProvider* p, const LauncherTheme& t,
                                  const TarselLauncherCModFeature& f) {
  // Comes before the provider check, so the status text appears even when the provider has no
  // diagnostic operations.
  if (has_text(f.status)) {
    ImGui::Spacing();
    coloured(f.needs_attention ? t.warn : t.text_dim, f.status);
  }
  if (p == nullptr || p->diagnostic_count == nullptr || p->diagnostic_get == nullptr) return;
  const int count = p->diagnostic_count(p->context, f.package_id, f.id);
  if (count < 1) return;
  ImGui::Spacing();
  coloured(t.accent, tr("Validation"));
  ImGui::Separator();
  for (int i = 0; i < count; ++i) {
    TarselLauncherCModDiagnostic d{};
    if (p->diagnostic_get(p->context, f.package_id, f.id, i, &d) == 0) continue;
    ImGui::PushID(i);
    coloured_wrapped(d.severity == 2 ? t.warn : t.text_dim, d.message);
    char line[320];
    if (has_text(d.code)) {
      std::snprintf(line, sizeof line, tr("Resource: %s"), d.code);
      coloured(t.text_dim, line);
    }
    if (has_text(d.other_feature)) {
      // The separator depends on the package: "pack" and "fog" give "pack / fog", an empty package
      // gives just "fog". A translation of the format must keep its three %s.
      std::snprintf(line, sizeof line, tr("Also involved: %s%s%s"), d.other_package,
                    has_text(d.other_package) ? " / " : "", d.other_feature);
      coloured(t.text_dim, line);
    }
    ImGui::PopID();
  }
}
