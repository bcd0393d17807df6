// The Mods page (see launcher_mods_page.h).
#include "ui/launcher_mods_page.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/launcher_mod_filters.h"
#include "core/launcher_mod_preparation.h"
#include "core/model/launcher_rom_patch.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_dialogs.h"
#include "ui/launcher_mod_features.h"
#include "ui/launcher_mod_options.h"
#include "ui/launcher_mod_text.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_picker.h"

namespace {

using namespace mod_text;

// Draws the Mods page anew on every frame from the model and the provider's C function table, and
// sends a change to the provider as soon as a control reports it. draw_mods_view draws the ROM
// patch box and the load errors, then hands over either to the features view or to
// draw_mod_packages. In the packages view, mod_package_rows must run before the list and the
// detail pane, because it repairs mod_selected_package, the index both of them read. Provider
// calls here return 0 for failure, and failed changes go through mod_note_error. Operations the
// provider leaves null either hide their control or count as a failure.
constexpr const char* kDefaultExtension = ".zip";
constexpr const char* kDefaultDescription = "Mod package";
constexpr const char* kInstalled = "Package installed. Changes apply when you press PLAY.";

void set_status(LauncherModel* m, const char* text) {
  launcher_copy_text(m->status_text, sizeof m->status_text, text);
}

// A link, or the same text plain when its address is not a web address.
void link_or_text(const char* label, const char* url, const LauncherTheme& t) {
  // The address check comes before the link is made, so nothing but an http or https address
  // reaches SDL_OpenURL.
  if (!mod_link_openable(url)) {
    coloured(t.text_dim, label);
    return;
  }
  if (tarsel_ui::text_link(label)) SDL_OpenURL(url);
  // The tooltip belongs to the link just drawn and shows where it leads. The address passes
  // through "%s", since a percent sign in it would otherwise be read as a format.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
}

// ---- ROM patch box and load errors ---------------------------------------------

void pick_rom_patch(LauncherModel* m) {
  ui_pick_file(m, tr("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, tr("ROM patches"),
               [m](const char* path) {
                 // A null path means the dialog was cancelled, and the current patch then stays as
                 // it is. The callback holds the model pointer, so the model must still exist when
                 // the dialog answers.
                 if (path != nullptr) launcher_model_set_rom_patch(m, path);
               });
}

void draw_load_errors(LauncherModel* m, const LauncherTheme& t) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p->load_error_count == nullptr || p->load_error_get == nullptr) return;
  const int count = p->load_error_count(p->context);
  if (count < 1) return;
  char header[128];
  // The translated text serves as the format string, so a translation of either form must keep
  // exactly one %d. A count of 1 picks the singular form, 2 or more the plural.
  std::snprintf(
      header, sizeof header,
      tr(count == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"),
      count);
  // ImGui derives the header's identity from its text, so a changed count makes a new header that
  // starts open again, even if the player had closed the old one.
  if (ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen)) {
    coloured_wrapped(t.text_dim,
                     tr("These packages are not installed. Fix the manifest and restart the "
                        "launcher, or check the package with the package validation tool."));
    for (int i = 0; i < count; ++i) {
      TarselLauncherCModDiagnostic d{};
      // An entry that cannot be read is skipped, so fewer messages than the header's count may
      // appear.
      if (p->load_error_get(p->context, i, &d) == 0) continue;
      coloured_wrapped(t.warn, d.message);
      if (has_text(d.code)) wrapped(d.code);
    }
    ImGui::Spacing();
  }
  ImGui::Separator();
  ImGui::Spacing();
}

// ---- Installed packages --------------------------------------------------------

void draw_package_row(LauncherModel* m, const ModPackageRow& row, bool feature_aware,
                      const LauncherTheme& t) {
  const TarselLauncherCModPackage& pkg = row.package;
  char label[196];
  // With features offered, the enabled state is left out of the row, just as the detail pane then
  // leaves out its Enabled box.
  if (feature_aware)
    std::snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
  else
    std::snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version,
                  pkg.enabled ? tr("[enabled]") : tr("[disabled]"));
  // The provider's index keeps rows apart for ImGui when two packages show the same name and
  // version. It is not the position in the filtered list: if the search hides packages 0 and 1,
  // the first visible row still has index 2, and that is what a click stores as the selection.
  ImGui::PushID(row.index);
  if (ImGui::Selectable(label, row.index == m->mod_selected_package, 0, ImVec2(0.0f, 52.0f)))
    m->mod_selected_package = row.index;
  if (pkg.needs_attention) coloured(t.warn, pkg.status);
  ImGui::PopID();
}

// The controls below the package's texts share one row: each after the first
// goes on the same line.
void next_on_row(bool* row_started) {
  // SameLine is held back for the first control, whichever it turns out to be, so the row starts
  // on a fresh line even when the Enabled box or the version list is absent.
  if (*row_started) ImGui::SameLine();
  *row_started = true;
}

void draw_version_combo(LauncherModel* m, const TarselLauncherCModPackage& pkg, bool* row_started) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p->version_count == nullptr || p->version_get == nullptr || p->select == nullptr) return;
  const int count = p->version_count(p->context, pkg.id);
  // With fewer than two versions there is nothing to switch between, so no list is drawn and
  // row_started stays untouched for the next control.
  if (count < 2) return;
  next_on_row(row_started);
  ImGui::SetNextItemWidth(170.0f);
  if (ImGui::BeginCombo("##mod_version", pkg.version)) {
    for (int i = 0; i < count; ++i) {
      TarselLauncherCModVersion v{};
      if (p->version_get(p->context, pkg.id, i, &v) == 0) continue;
      ImGui::PushID(i);
      // Selectable returns true only on the frame of the click, and the && then calls `select`
      // just that once. A result of 0 is reported as an error.
      if (ImGui::Selectable(v.version, v.selected != 0) &&
          p->select(p->context, pkg.id, v.version) == 0)
        mod_note_error(m);
      if (v.selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select an installed version (rollback)"));
}

void draw_remove_button(LauncherModel* m, const TarselLauncherCModPackage& pkg, bool* row_started) {
  if (!pkg.removable) return;
  next_on_row(row_started);
  const bool asked = ImGui::Button(tr("Remove"));
  // Runs on every frame, not only when the button was pressed, because an open dialog has to be
  // submitted again each frame. Once it returns true, the EndPopup at the end must be reached, so
  // nothing in between may return early.
  if (!begin_confirmation(tr("Remove mod package?"), asked)) return;
  char text[320];
  // A translation must keep both %s in this order: the name, then the version.
  std::snprintf(text, sizeof text, tr("Remove %s %s from this installation?"), pkg.name,
                pkg.version);
  // A fixed width: the dialog sizes itself to its text.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  if (ImGui::Button(tr("Cancel"), ImVec2(110.0f, 0.0f))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (ImGui::Button(tr("Remove"), ImVec2(110.0f, 0.0f))) {
    // Removes the version shown in the detail pane. Other installed versions of the package are
    // not named in the call.
    mod_remove_package(m, pkg);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// The options a package declares itself, with the search text applied and
// group headings ("General" for an empty group once a named one came).
void draw_package_options(LauncherModel* m, const TarselLauncherCModPackage& pkg,
                          const LauncherTheme& t) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p->option_get == nullptr) return;
  // Remembers the group between options to decide when a heading is due. Options that fail to load
  // or miss the search are skipped before `next` is asked, so a group with no visible option gets
  // no heading.
  ModOptionGroups groups;
  for (int i = 0; i < pkg.option_count; ++i) {
    TarselLauncherCModOption o{};
    if (p->option_get(p->context, pkg.id, i, &o) == 0) continue;
    if (!mod_package_option_matches(m->mod_search, pkg, o)) continue;
    if (const char* heading = groups.next(o.group, tr("General")))
      draw_mod_option_heading(heading, t);
    // The option's id scopes the widget's ImGui identity, so two options with the same label do
    // not react to each other's clicks.
    ImGui::PushID(o.id);
    // Stays empty when the provider has no choice_get. Otherwise it refers to `pkg` and `o` by
    // reference, so it must not be kept beyond this pass of the loop.
    ModChoiceFetch fetch;
    if (p->choice_get != nullptr)
      fetch = [p, &pkg, &o](int index, TarselLauncherCModChoice* out) {
        return p->choice_get(p->context, pkg.id, o.id, index, out);
      };
    char value[kModValueSize] = {};
    // The widget returns true when the player changed the option and leaves the new value as text
    // in `value`. A provider without set_option is treated like one that refused the change.
    if (draw_mod_option_widget(o, fetch, value) &&
        (p->set_option == nullptr || p->set_option(p->context, pkg.id, o.id, value) == 0))
      mod_note_error(m);
    ImGui::PopID();
  }
}

void draw_package_detail(LauncherModel* m, bool feature_aware, const LauncherTheme& t) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  TarselLauncherCModPackage pkg{};
  // The package is read again by index instead of being taken from the filtered rows, so a
  // selected package that the search hides still shows its details. The call relies on
  // draw_mod_packages having checked that package_get is not null.
  if (p->package_get(p->context, m->mod_selected_package, &pkg) == 0 ||
      !launcher_mod_package_listed(p, &pkg)) {
    coloured(t.text_dim, tr("Install or select a package to configure it."));
    return;
  }
  coloured(t.eyebrow, pkg.name);
  ImGui::SameLine();
  coloured(t.text_dim, pkg.version);
  draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, t);
  if (has_text(pkg.description)) wrapped(pkg.description);
  draw_mod_source_line(pkg.source_label, pkg.source_url, t);
  if (has_text(pkg.license)) {
    char licence[96];
    std::snprintf(licence, sizeof licence, tr("License: %s"), pkg.license);
    coloured(t.text_dim, licence);
  }
  ImGui::Spacing();
  bool row_started = false;
  if (!feature_aware) {
    next_on_row(&row_started);
    // A local copy filled from the provider on each frame. The box therefore shows the provider's
    // state on the next frame, not merely what was clicked.
    bool on = pkg.enabled != 0;
    if (ImGui::Checkbox(tr("Enabled"), &on) &&
        (p->enable == nullptr || p->enable(p->context, pkg.id, on ? 1 : 0) == 0))
      mod_note_error(m);
  }
  draw_version_combo(m, pkg, &row_started);
  draw_remove_button(m, pkg, &row_started);
  ImGui::Separator();
  if (!feature_aware && pkg.option_count >= 1) draw_package_options(m, pkg, t);
}

}  // namespace

// ---- Shared pieces -------------------------------------------------------------

bool mod_features_offered(const TarselLauncherCModProvider* p) {
  // All five must be present, since a single missing one switches the page to the packages view
  // and brings back the Enabled box and the package's own options there.
  return p != nullptr && p->feature_count != nullptr && p->feature_get != nullptr &&
         p->feature_option_get != nullptr && p->feature_enable != nullptr &&
         p->feature_set_option != nullptr;
}

const char* mod_archive_extension(const TarselLauncherCModProvider* p) {
  // Accepts a null provider as well as a null or empty extension; both give the built-in one.
  return p != nullptr && has_text(p->archive_extension) ? p->archive_extension : kDefaultExtension;
}

const char* mod_archive_description(const TarselLauncherCModProvider* p) {
  return p != nullptr && has_text(p->archive_description) ? p->archive_description
                                                          : kDefaultDescription;
}

void mod_install_package(LauncherModel* m, const char* path) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  // A missing provider or a missing `install` ends in the same error path as a failed install.
  // Only a non-zero result sets the success message.
  if (p != nullptr && p->install != nullptr && p->install(p->context, path) != 0)
    set_status(m, tr(kInstalled));
  else
    mod_note_error(m);
}

// The folder the last package was installed from, for this window's life.
std::string g_last_install_folder;

// Where the install dialog starts: the folder of the last install, else the
// program's "mods/examples" folder, else its "mods" folder, else the
// program's own folder; never the selected game file.
std::string install_start_folder() {
  // The overloads taking an error_code report failure as false instead of throwing, so a folder
  // deleted since the last install simply falls through to the next candidate.
  std::error_code ec;
  if (!g_last_install_folder.empty() && std::filesystem::is_directory(g_last_install_folder, ec))
    return g_last_install_folder;
  // SDL allocates this string and may return null. It is copied into `program` before SDL_free
  // releases it.
  char* base = SDL_GetBasePath();
  const std::filesystem::path program = base != nullptr ? base : "";
  SDL_free(base);
  for (const std::filesystem::path& folder : {program / "mods" / "examples", program / "mods"}) {
    // Without a program path, "mods/examples" would be looked up relative to the working
    // directory, so an empty one is ruled out. The final return then gives an empty string.
    if (!program.empty() && std::filesystem::is_directory(folder, ec)) return folder.string();
  }
  return program.string();
}

void draw_mod_install_button(LauncherModel* m) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  char label[96];
  std::snprintf(label, sizeof label, "%s %s", tr("Install"), mod_archive_extension(p));
  if (!ImGui::Button(label)) return;
  char pattern[64];
  // An extension of ".zip" becomes the pattern "*.zip", so the extension must include its dot.
  std::snprintf(pattern, sizeof pattern, "*%s", mod_archive_extension(p));
  PickRequest request;
  request.kind = kPickOpen;
  request.title = tr("Install Mod Package");
  request.patterns = {pattern};
  request.filter_label = mod_archive_description(p);
  request.initial_path = install_start_folder();
  request.on_pick = [m](const char* path) {
    if (path == nullptr) return;
    // The folder is remembered before the install is tried, so the next dialog starts there even
    // after a failed install. For "/packs/a.zip" it is "/packs".
    g_last_install_folder = std::filesystem::path(path).parent_path().string();
    mod_install_package(m, path);
  };
  ui_pick(m, std::move(request));
}

bool mod_text_contains(const std::string& haystack, const char* query) {
  if (query == nullptr || query[0] == '\0') return true;
  auto fold = [](std::string s) {
    // tolower is defined only for unsigned char values and EOF, so bytes above 127, as in UTF-8
    // text, need the cast where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return fold(haystack).find(fold(query)) != std::string::npos;
}

bool mod_text_matches(const char* query, const TarselLauncherCModPackage& pkg) {
  if (query == nullptr || query[0] == '\0') return true;
  // The fields are joined with spaces so that a match cannot run straight from one into the next.
  // A name "Sky" followed by the id "box" gives "Sky box", which "skybox" does not match but "sky
  // box" does.
  std::string haystack = pkg.name;
  for (const char* part : {pkg.id, pkg.author, pkg.description}) {
    haystack += ' ';
    haystack += part;
  }
  return mod_text_contains(haystack, query);
}

bool mod_package_option_matches(const char* query, const TarselLauncherCModPackage& pkg,
                                const TarselLauncherCModOption& option) {
  if (!has_text(query)) return true;
  // The copy keeps the package's id and author, so a query found in either of those shows all of
  // its options. The package's own name and description are overwritten and do not count here.
  TarselLauncherCModPackage probe = pkg;
  launcher_copy_text(probe.name, sizeof probe.name, option.label);
  const std::string text = std::string(option.description) + " " + option.group;
  launcher_copy_text(probe.description, sizeof probe.description, text.c_str());
  return mod_text_matches(query, probe);
}

bool mod_link_openable(const char* url) {
  return url != nullptr &&
         (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

std::vector<ModAuthorPiece> mod_author_pieces(const char* author,
                                              const TarselLauncherCModAuthorLink* links,
                                              int link_count) {
  std::vector<ModAuthorPiece> pieces;
  if (!has_text(author)) return pieces;
  const std::string text = author;
  // At most eight links are looked at, and a null list counts as none, whatever link_count says.
  const int count = links == nullptr ? 0 : std::min(link_count, 8);
  size_t p = 0;
  // For "Ann and Bob" with links for Bob and Ann, the first pass finds Bob at 8 and Ann at 0, so
  // Ann becomes a link and p moves to 3. The second pass finds only Bob, adds " and " as plain
  // text and then the link, and p reaches 11, the end.
  while (p < text.size()) {
    size_t best = std::string::npos;
    int best_link = -1;
    for (int i = 0; i < count; ++i) {
      const TarselLauncherCModAuthorLink& l = links[i];
      // An empty name would be found at p itself and move p forward by nothing, so the loop would
      // never end.
      if (!has_text(l.name) || !has_text(l.url) || !mod_link_openable(l.url)) continue;
      const size_t at = text.find(l.name, p);
      // The strict < decides ties by list order, not by length: with "Ann" listed before "Ann
      // Lee", the author "Ann Lee" gives a link "Ann" and the plain text " Lee".
      if (at != std::string::npos && (best == std::string::npos || at < best)) {
        best = at;
        best_link = i;
      }
    }
    if (best_link < 0) {
      pieces.push_back({text.substr(p), ""});
      break;
    }
    if (best > p) pieces.push_back({text.substr(p, best - p), ""});
    pieces.push_back({links[best_link].name, links[best_link].url});
    p = best + std::strlen(links[best_link].name);
  }
  return pieces;
}

void draw_linkified_mod_author(const char* author, const TarselLauncherCModAuthorLink* links,
                               int link_count, const LauncherTheme& t) {
  if (!has_text(author)) return;
  coloured(t.text_dim, tr("by: "));
  for (const ModAuthorPiece& piece : mod_author_pieces(author, links, link_count)) {
    // Zero spacing joins the pieces seamlessly; the spaces between names are already part of the
    // plain pieces.
    ImGui::SameLine(0.0f, 0.0f);
    if (piece.url.empty())
      coloured(t.text_dim, piece.text.c_str());
    else
      link_or_text(piece.text.c_str(), piece.url.c_str(), t);
  }
}

void draw_mod_source_line(const char* label, const char* url, const LauncherTheme& t) {
  if (!has_text(url)) return;
  coloured(t.text_dim, tr("Source: "));
  ImGui::SameLine(0.0f, 0.0f);
  link_or_text(has_text(label) ? label : tr("Project page"), url, t);
}

std::vector<ModPackageRow> mod_package_rows(LauncherModel* m) {
  std::vector<ModPackageRow> rows;
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr || p->package_count == nullptr || p->package_get == nullptr) return rows;
  const int count = p->package_count(p->context);
  int first_listed = -1;
  bool selected_listed = false;
  for (int i = 0; i < count; ++i) {
    ModPackageRow row{i, {}};
    if (p->package_get(p->context, i, &row.package) == 0) continue;
    if (!launcher_mod_package_listed(p, &row.package)) continue;
    if (first_listed < 0) first_listed = i;
    // Noted before the search filter below, so typing a query never moves the selection. If
    // packages 1 and 3 are listed and 0 is selected, the selection becomes 1; with none listed it
    // is left alone.
    if (i == m->mod_selected_package) selected_listed = true;
    if (!mod_text_matches(m->mod_search, row.package)) continue;
    rows.push_back(row);
  }
  if (!selected_listed && first_listed >= 0) m->mod_selected_package = first_listed;
  return rows;
}

void mod_remove_package(LauncherModel* m, const TarselLauncherCModPackage& pkg) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr || p->remove == nullptr || p->remove(p->context, pkg.id, pkg.version) == 0) {
    mod_note_error(m);
    return;
  }
  // Stops at 0 so the index never turns negative. The row above may be a package that is not
  // listed; mod_package_rows corrects that when the list is next built.
  if (m->mod_selected_package > 0) --m->mod_selected_package;
}

// ---- The page ------------------------------------------------------------------

void draw_rom_patch(LauncherModel* m, const LauncherTheme& t) {
  if (ImGui::BeginChild("##rom_patch", ImVec2(0.0f, 170.0f), true)) {
    eyebrow_tracked(tr("ROM PATCH"));
    const float avail = ImGui::GetContentRegionAvail().x;
    bool on = m->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
    // Places the two buttons at the right edge: their widths of 95 and 70 plus the gap of 8 make
    // 173, so with 400 available Browse starts at 227. A change to either width must be made here
    // as well.
    ImGui::SameLine(avail - 95.0f - 70.0f - 8.0f);
    if (ImGui::Button(tr("Browse..."), ImVec2(95.0f, 28.0f))) pick_rom_patch(m);
    ImGui::SameLine(0.0f, 8.0f);
    // Held in a variable because Clear can empty the path between BeginDisabled and EndDisabled;
    // testing the path again could leave the pair unbalanced.
    const bool has_path = has_text(m->settings.rom_patch_path);
    if (!has_path) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Clear"), ImVec2(70.0f, 28.0f))) launcher_model_clear_rom_patch(m);
    if (!has_path) ImGui::EndDisabled();
    char shown[384];
    elide_left(has_path ? m->settings.rom_patch_path : tr("No patch selected"),
               ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    coloured(t.text_dim, shown);
    if (has_path && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
    if (has_text(m->rom_patch_note)) wrapped(m->rom_patch_note);
    if (has_text(m->rom_patch_status)) coloured(t.accent, m->rom_patch_status);
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stands outside the
  // condition, as it does for the list and detail panes.
  ImGui::EndChild();
}

void draw_mod_packages(LauncherModel* m, const LauncherTheme& t) {
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr || p->package_count == nullptr || p->package_get == nullptr) return;
  const bool feature_aware = mod_features_offered(p);
  draw_mod_install_button(m);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300.0f);
  ImGui::InputTextWithHint("##mod_search", tr("Search mods and options..."), m->mod_search,
                           sizeof m->mod_search);
  if (has_text(m->status_text)) {
    ImGui::SameLine();
    coloured(t.warn, m->status_text);
  }
  ImGui::Spacing();
  // Built after the search box, so a typed letter filters the list in the same frame, and before
  // the panes, so both see the repaired selection.
  const std::vector<ModPackageRow> rows = mod_package_rows(m);
  if (ImGui::BeginChild("##mod_list", ImVec2(300.0f, 0.0f), true)) {
    for (const ModPackageRow& row : rows) draw_package_row(m, row, feature_aware, t);
    if (rows.empty()) coloured(t.text_dim, tr("No matching packages."));
  }
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("##mod_detail", ImVec2(0.0f, 0.0f), true))
    draw_package_detail(m, feature_aware, t);
  ImGui::EndChild();
}

void draw_mods_view(LauncherModel* m, const LauncherTheme& t) {
  if (m->rom_patch_offered) {
    draw_rom_patch(m, t);
    if (m->mod_provider != nullptr) ImGui::Dummy(ImVec2(0.0f, 8.0f));
  }
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr) return;
  draw_load_errors(m, t);
  if (mod_features_offered(p)) {
    // The radio buttons write to this copy, so a click on the first already shows the second as
    // unselected in the same frame.
    int mode = m->mods_mode;
    if (ImGui::RadioButton(tr("Features"), &mode, 0)) m->mods_mode = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(tr("Installed packages"), &mode, 1)) m->mods_mode = 1;
    ImGui::Spacing();
    if (m->mods_mode == 0) {
      draw_mod_features(m, t);
      return;
    }
  } else {
    // Without feature support the packages view is the only one, so a mode left at 0 is corrected
    // in the model too.
    m->mods_mode = 1;
  }
  draw_mod_packages(m, t);
}
