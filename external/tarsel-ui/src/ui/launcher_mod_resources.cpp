// Mod feature resources (see launcher_mod_resources.h).
#include "ui/launcher_mod_resources.h"

#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "ui/imgui_compat.h"
#include "ui/launcher_folder_url.h"
#include "ui/launcher_mod_options.h"
#include "ui/launcher_mod_text.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_picker.h"

namespace {

using namespace mod_text;

// `format` with the resource's label into the status message.
void status_with_label(LauncherModel* m, const char* format, const char* label) {
  // A translated format must keep exactly the one %s that the label fills.
  std::snprintf(m->status_text, sizeof m->status_text, tr(format), label);
}

// The three operations are needed together: clear_resource calls resource_set without a check of
// its own and relies on this gate in draw_mod_feature_files.
bool resources_offered(const TarselLauncherCModProvider* p) {
  return p != nullptr && p->resource_count != nullptr && p->resource_get != nullptr &&
         p->resource_set != nullptr;
}

// A valid resource wins whatever else is set. Otherwise a required one, or one with a path that is
// not valid, is a warning, and an optional one left empty is merely dim.
const LauncherColor& summary_colour(const TarselLauncherCModResource& r, const LauncherTheme& t) {
  if (r.valid) return t.eyebrow;
  if (r.required || has_text(r.path)) return t.warn;
  return t.text_dim;
}

const char* pick_label(const TarselLauncherCModResource& r) {
  const bool change = has_text(r.path);
  if (mod_resource_is_folder(r)) return change ? "Change folder" : "Select folder";
  return change ? "Change file" : "Select file";
}

void clear_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                    const TarselLauncherCModResource& r) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  // Clearing is a resource_set with an empty path, so the provider can refuse it like any other
  // selection.
  if (p->resource_set(p->context, package_id, feature_id, r.id, "") != 0)
    status_with_label(m, "%s selection cleared. Changes apply on PLAY.", r.label);
  else
    mod_note_error(m);
}

// Both ways to fail, building the URL and opening it, leave their text in `error` and share the
// message at the end. SDL_OpenURL gives 0 on success.
void open_resource_folder(LauncherModel* m, const TarselLauncherCModResource& r) {
  std::string url;
  std::string error;
  if (launcher_directory_url(r.path, &url, &error)) {
    if (SDL_OpenURL(url.c_str()) == 0) {
      status_with_label(m, "%s opened.", r.label);
      return;
    }
    const char* sdl = SDL_GetError();
    error = has_text(sdl) ? sdl : tr("The system folder opener failed.");
  }
  std::snprintf(m->status_text, sizeof m->status_text, tr("Could not open folder: %s"),
                error.c_str());
}

void draw_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                   const TarselLauncherCModResource& r, const LauncherTheme& t) {
  // The button labels repeat from resource to resource, so the resource's id keeps their widget
  // ids apart.
  ImGui::PushID(r.id);
  char title[160];
  std::snprintf(title, sizeof title, "%s%s%s", r.label, r.required ? "" : " ",
                r.required ? "" : tr("(optional)"));
  ImGui::TextUnformatted(title);
  if (has_text(r.description)) wrapped(r.description);
  coloured(summary_colour(r, t), has_text(r.summary) ? r.summary : tr("Not selected"));
  const bool has_path = has_text(r.path);
  if (has_path) {
    coloured(t.text_dim, path_file_name(r.path));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
  }
  // Passes an empty callback: a pick made here stands alone and does not lead on to the next
  // missing file.
  if (ImGui::Button(tr(pick_label(r)))) pick_mod_feature_resource(m, package_id, feature_id, r, {});
  // A required resource can be changed but not cleared.
  if (!r.required && has_path) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Clear selection"))) clear_resource(m, package_id, feature_id, r);
  }
  if (mod_resource_is_folder(r) && has_path) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Open folder"))) open_resource_folder(m, r);
  }
  ImGui::Spacing();
  ImGui::PopID();
}

}  // namespace

// Splits at commas and drops empty pieces: "*.bin,,*.iso" gives two patterns. Spaces are kept, so
// "a, b" yields "a" and " b". The terminator is handled like a comma before the loop ends,
// otherwise the last pattern would be lost.
std::vector<std::string> mod_resource_patterns(const char* patterns) {
  std::vector<std::string> list;
  if (patterns == nullptr) return list;
  const char* start = patterns;
  for (const char* c = patterns;; ++c) {
    if (*c != ',' && *c != '\0') continue;
    if (c > start) list.emplace_back(start, static_cast<size_t>(c - start));
    if (*c == '\0') break;
    start = c + 1;
  }
  return list;
}

// Accepts two spellings of the folder kind, compared exactly; every other kind is picked as a
// file.
bool mod_resource_is_folder(const TarselLauncherCModResource& r) {
  return std::strcmp(r.kind, "directory") == 0 || std::strcmp(r.kind, "folder") == 0;
}

void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const TarselLauncherCModResource& r, ModResourcePicked done) {
  if (m == nullptr || m->mod_provider == nullptr || m->mod_provider->resource_set == nullptr)
    return;
  // The ids and the label are copied into strings because the answer may arrive after the caller's
  // record is gone. The model and the provider are held as plain pointers and must outlive the
  // open picker.
  auto answer = [m, provider = m->mod_provider, package = std::string(package_id),
                 feature = std::string(feature_id), id = std::string(r.id),
                 label = std::string(r.label), done = std::move(done)](const char* path) {
    bool accepted = false;
    // A null path means nothing was picked: the provider is not called and the status text stays
    // as it was.
    if (path != nullptr) {
      accepted = provider->resource_set(provider->context, package.c_str(), feature.c_str(),
                                        id.c_str(), path) != 0;
      if (accepted)
        status_with_label(m, "%s verified. Changes apply on PLAY.", label.c_str());
      else
        mod_note_error(m);
    }
    // Runs after the status text is set, so the callback can replace that message, as the prompt
    // for missing files does when nothing was picked.
    if (done) done(path, accepted);
  };
  if (mod_resource_is_folder(r)) {
    ui_pick_folder(m, r.label, std::move(answer));
    return;
  }
  ui_pick_file(m, r.label, mod_resource_patterns(r.patterns),
               has_text(r.pattern_description) ? r.pattern_description : nullptr,
               std::move(answer));
}

// Asks for one file at a time. It opens a picker for the first missing required resource from
// `first` on, and the picker's callback continues after it. With resources 1 and 2 missing, it
// asks for 1 and, once that is accepted, starts again at 2. A cancelled or refused pick ends the
// chain.
void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id,
                                  int first) {
  if (m == nullptr || !resources_offered(m->mod_provider)) return;
  const TarselLauncherCModProvider* p = m->mod_provider;
  const int count = p->resource_count(p->context, package_id, feature_id);
  for (int i = first; i < count; ++i) {
    TarselLauncherCModResource r{};
    if (p->resource_get(p->context, package_id, feature_id, i, &r) == 0) continue;
    // A resource that already has a path is not asked for again, even if it is not valid; the
    // Files section shows that state.
    if (!r.required || has_text(r.path)) continue;
    pick_mod_feature_resource(
        m, package_id, feature_id, r,
        [m, package = std::string(package_id), feature = std::string(feature_id), i,
         label = std::string(r.label)](const char* path, bool accepted) {
          // A refused path matches neither branch, so the provider's error set by the picker's
          // answer stays visible.
          if (accepted)
            prompt_missing_mod_resources(m, package.c_str(), feature.c_str(), i + 1);
          else if (path == nullptr)
            status_with_label(m, "%s not selected. Select it under Files before PLAY.",
                              label.c_str());
        });
    // Leaves after opening one picker; going on would open another before this one is answered.
    return;
  }
}

void draw_mod_feature_files(LauncherModel* m, const char* package_id, const char* feature_id,
                            const LauncherTheme& t) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  // Also covers a null provider, so the calls below need no check of their own.
  if (!resources_offered(p)) return;
  const int count = p->resource_count(p->context, package_id, feature_id);
  // Returns before the separator and heading, so a feature without resources adds nothing to the
  // pane.
  if (count <= 0) return;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  coloured(t.accent, tr("Files"));
  for (int i = 0; i < count; ++i) {
    TarselLauncherCModResource r{};
    if (p->resource_get(p->context, package_id, feature_id, i, &r) == 0) continue;
    draw_resource(m, package_id, feature_id, r, t);
  }
}
