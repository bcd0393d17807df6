// File pickers (see launcher_picker.h).
#include "ui/launcher_picker.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/launcher_pickers.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_game_file.h"
#include "ui/imgui_compat.h"

// State of the one built-in browser. Opening replaces it as a whole and finishing resets it, so
// nothing carries over from one pick to the next.
BuiltinPickerState g_picker;
// Raised when a native picker was offered but failed. ui_pick does not read it, so the next pick
// tries the native one again.
bool g_native_picker_failed = false;

namespace {

namespace fs = std::filesystem;

// Receives the native picker's path. The callback gets a pointer to it, so a path that must
// outlast the next native pick has to be copied.
char g_pick_buf[512];

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// The error_code form makes an unreadable or malformed path count as no file instead of throwing
// into the drawing code; is_folder does the same.
bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// Folds A to Z only. Other bytes stay as they are, so accented letters still compare by case.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

void set_status(const char* text) {
  launcher_copy_text(g_picker.status, sizeof g_picker.status, text);
}

// A null table gives an empty list, which builtin_picker_matches takes as "show everything".
std::vector<std::string> collect(const char* const* patterns, int count) {
  std::vector<std::string> list;
  for (int i = 0; patterns != nullptr && i < count; ++i)
    if (patterns[i] != nullptr) list.emplace_back(patterns[i]);
  return list;
}

// The starting folder of the browser, and a file to preselect.
void choose_start(const LauncherModel* m, const PickRequest& r) {
  std::string start;
  std::error_code ec;
  const char* appimage = std::getenv("TARSEL_APPIMAGE_PATH");
  const char* home = std::getenv("HOME");
  // The first usable place wins: the path asked for, the selected game, the AppImage's folder,
  // HOME, then the working directory. A stale path is passed over rather than shown as an error.
  if (is_file(r.initial_path) || is_folder(r.initial_path)) {
    start = r.initial_path;
  } else if (m != nullptr && m->rom_selected && is_file(m->rom_path)) {
    start = m->rom_path;
  } else if (has_text(appimage) && is_folder(fs::path(appimage).parent_path().string())) {
    start = fs::path(appimage).parent_path().string();
  } else if (home != nullptr) {
    start = home;
  } else {
    start = fs::current_path(ec).string();
  }
  // A file opens its folder with the file filled in as the selection. Folder picks take the folder
  // alone, as they have no name box.
  if (is_file(start)) {
    if (g_picker.kind != kPickFolder)
      launcher_copy_text(g_picker.selection, sizeof g_picker.selection,
                         fs::absolute(start, ec).string().c_str());
    start = fs::path(start).parent_path().string();
  }
  // Also covers a bare name such as "game.bin": its parent path is empty, which is no folder, so
  // the working directory is used.
  if (!is_folder(start)) start = fs::current_path(ec).string();
  launcher_copy_text(g_picker.folder, sizeof g_picker.folder, start.c_str());
  g_picker.focus_name = true;
}

// Recognises "C:\a", "\\host\a" and "/a" on every platform, independent of what the local path
// rules call absolute. "C:a" has no separator after the colon and counts as relative.
bool absolute_name(const std::string& name) {
  const bool drive = name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) &&
                     name[1] == ':' && (name[2] == '/' || name[2] == '\\');
  const bool share = name.size() >= 2 && (name[0] == '/' || name[0] == '\\') &&
                     (name[1] == '/' || name[1] == '\\');
  return drive || share || (!name.empty() && name[0] == '/');
}

// Ends the pick, or leaves a status text and keeps the browser open. An existing target takes two
// presses: the first arms the overwrite, the second goes through.
void act_save() {
  const std::string name = g_picker.selection;
  // A name such as "saves/" ends in a separator and has no file part, so it is refused like an
  // empty one.
  if (name.empty() || fs::path(name).filename().empty()) {
    set_status(tr("Type a file name to save as."));
    return;
  }
  // A relative name lands in the folder on show: "a.srm" in "/home/u" becomes "/home/u/a.srm".
  const fs::path target = absolute_name(name) ? fs::path(name) : fs::path(g_picker.folder) / name;
  const fs::path parent =
      target.has_parent_path() ? target.parent_path() : fs::path(g_picker.folder);
  // Folders are not created, so a typed subfolder must already exist.
  if (!is_folder(parent.string())) {
    set_status(tr("That folder does not exist."));
    return;
  }
  std::error_code ec;
  if (!fs::exists(target, ec) || g_picker.overwrite_armed) {
    builtin_picker_finish(target.string().c_str());
    return;
  }
  g_picker.overwrite_armed = true;
  set_status(tr("That file already exists. Press Overwrite to replace it."));
}

struct PickerEntry {
  std::string path;
  bool is_dir;
};

// Reads the disk anew on each call, and the browser calls it each frame, so changes in the folder
// show without a refresh.
std::vector<PickerEntry> list_folder() {
  std::vector<PickerEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(g_picker.folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    // A message already standing, such as the one for a mistyped folder, is not overwritten by
    // this general one.
    if (g_picker.status[0] == '\0') set_status(tr("Unable to open this folder."));
    return entries;
  }
  for (const fs::directory_entry& e : it) {
    // An entry with its own error, or a link whose target is gone, is left out without ending the
    // listing.
    std::error_code type_ec;
    const fs::file_status st = e.status(type_ec);
    if (type_ec || !fs::exists(st)) continue;
    const bool dir = fs::is_directory(st);
    if (g_picker.kind == kPickFolder && !dir) continue;
    // The patterns apply to files only; folders stay listed so the user can walk through them.
    if (!dir && !builtin_picker_matches(e.path().string().c_str())) continue;
    entries.push_back({e.path().string(), dir});
  }
  // Folders come first, then names by letter regardless of ASCII case.
  std::sort(entries.begin(), entries.end(), [](const PickerEntry& a, const PickerEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return lower(fs::path(a.path).filename().string()) <
           lower(fs::path(b.path).filename().string());
  });
  return entries;
}

}  // namespace

// Only sets the state up; the browser appears when its contents are drawn. A pick still open is
// dropped here without its callback being called.
void open_builtin_picker(LauncherModel* m, PickRequest r) {
  g_picker = BuiltinPickerState{};
  g_picker.open = true;
  g_picker.kind = r.kind;
  g_picker.embedded = r.embedded;
  g_picker.patterns = std::move(r.patterns);
  g_picker.filter_label = std::move(r.filter_label);
  g_picker.on_pick = std::move(r.on_pick);
  const char* fallback = r.kind == kPickFolder ? "Select folder"
                         : r.kind == kPickSave ? "Save file"
                                               : "Select file";
  launcher_copy_text(g_picker.title, sizeof g_picker.title,
                     r.title.empty() ? fallback : r.title.c_str());
  // Comes last: it reads the kind set above and fills the folder and selection, which the reset
  // would otherwise wipe.
  choose_start(m, r);
}

// With a native picker the callback has run by the time this returns; with the built-in browser it
// runs in a later frame. Callers must be ready for both.
void ui_pick(LauncherModel* m, PickRequest r) {
  if (!launcher_native_file_picker_available()) {
    open_builtin_picker(m, std::move(r));
    return;
  }
  // These pointers lead into the strings of r, so r must stay in place until the native call is
  // over.
  std::vector<const char*> patterns;
  for (const std::string& p : r.patterns) patterns.push_back(p.c_str());
  const char* title = r.title.empty() ? nullptr : r.title.c_str();
  const char* label = r.filter_label.empty() ? nullptr : r.filter_label.c_str();
  const int count = static_cast<int>(patterns.size());
  const char* const* list = patterns.empty() ? nullptr : patterns.data();
  // Stands for "no answer", so a kind not handled below falls through to the built-in browser.
  int result = -1;
  if (r.kind == kPickFolder)
    result = launcher_try_pick_folder(title, g_pick_buf, sizeof g_pick_buf);
  else if (r.kind == kPickSave)
    result = launcher_try_pick_save_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
  else if (r.kind == kPickOpen)
    result = launcher_try_pick_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
  // 1 is a chosen path and 0 a cancel, passed on as null. Other results mean the picker did not
  // work, and the same request goes to the built-in browser.
  if (result == 1 || result == 0) {
    if (r.on_pick) r.on_pick(result == 1 ? g_pick_buf : nullptr);
    return;
  }
  g_native_picker_failed = true;
  open_builtin_picker(m, std::move(r));
}

// Builds the request without a callback, so the caller has to set on_pick before handing it to
// ui_pick.
PickRequest rom_pick_request(LauncherModel* m, const char* title, const char* const* patterns,
                             int count, const char* filter_label, bool embedded) {
  PickRequest r;
  r.kind = kPickOpen;
  r.title = has_text(title) ? title : "Select game file";
  r.patterns = collect(patterns, count);
  if (filter_label != nullptr) r.filter_label = filter_label;
  r.embedded = embedded;
  // Used only when no selected game exists on disk. With neither, initial_path stays empty and
  // choose_start decides.
  const char* hint = std::getenv("TARSEL_DISC_HINT");
  if (m != nullptr && m->rom_selected && is_file(m->rom_path))
    r.initial_path = m->rom_path;
  else if (has_text(hint) && is_file(hint))
    r.initial_path = hint;
  return r;
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded) {
  PickRequest r = rom_pick_request(m, title, patterns, count, filter_label, embedded);
  // Keeps the bare model pointer, so the model must outlive a browser that is still open.
  r.on_pick = [m](const char* path) {
    if (path != nullptr) launcher_model_set_rom(m, path);
  };
  ui_pick(m, std::move(r));
}

void request_bios_picker(LauncherModel* m, const char* title, bool embedded) {
  PickRequest r;
  r.kind = kPickOpen;
  r.title = has_text(title) ? title : "Select BIOS file";
  // The model's patterns replace the default ones rather than adding to them, and bring their own
  // label or a general one.
  if (m != nullptr && m->bios_patterns != nullptr && m->bios_pattern_count > 0) {
    r.patterns = collect(m->bios_patterns, m->bios_pattern_count);
    r.filter_label = has_text(m->bios_filter_label) ? m->bios_filter_label : "BIOS image";
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.filter_label = "BIOS image (.bin .rom)";
  }
  // The browser opens in the chosen BIOS's folder, else beside the program
  // (where the build's open BIOS lies), with no file named: a BIOS pick never
  // starts on the game's file.
  const std::string folder = m != nullptr && m->settings.bios_path[0] != '\0'
                                 ? fs::path(m->settings.bios_path).parent_path().string()
                                 : std::string(launcher_program_dir());
  // A BIOS stored as a bare file name has an empty parent, so "." stands in. An unusable start
  // path would send choose_start on to the selected game.
  r.initial_path = is_folder(folder) ? folder : std::string(".");
  r.embedded = embedded;
  r.on_pick = [m](const char* path) {
    if (path != nullptr) launcher_model_request_bios_path(m, path);
  };
  ui_pick(m, std::move(r));
}

void ui_pick_file(LauncherModel* m, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, std::function<void(const char*)> on_pick) {
  PickRequest r;
  r.kind = kPickOpen;
  if (title != nullptr) r.title = title;
  r.patterns = std::move(patterns);
  if (filter_label != nullptr) r.filter_label = filter_label;
  r.on_pick = std::move(on_pick);
  ui_pick(m, std::move(r));
}

// Sends no patterns or label, since only folders can be chosen.
void ui_pick_folder(LauncherModel* m, const char* title, std::function<void(const char*)> on_pick) {
  PickRequest r;
  r.kind = kPickFolder;
  if (title != nullptr) r.title = title;
  r.on_pick = std::move(on_pick);
  ui_pick(m, std::move(r));
}

// Compares the file name alone, without ASCII case. "*.gb" accepts "Game.GB" but not "game.gbc",
// as the text after the star must end the name. A star further in is an ordinary character.
bool builtin_picker_matches(const char* path) {
  if (g_picker.patterns.empty()) return true;
  const std::string name = lower(fs::path(path != nullptr ? path : "").filename().string());
  for (const std::string& raw : g_picker.patterns) {
    const std::string p = lower(raw);
    if (p.empty() || p == "*" || p == "*.*") return true;
    if (p[0] == '*') {
      const std::string tail = p.substr(1);
      // The length test comes first, because the subtraction would wrap around for a name shorter
      // than the tail.
      if (name.size() >= tail.size() &&
          name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    } else if (p == name) {
      return true;
    }
  }
  return false;
}

// The callback is moved out and the state reset before the call, so a callback may open the next
// browser without having it wiped afterwards. The path is copied first because it may point into
// the state being reset.
void builtin_picker_finish(const char* path) {
  std::function<void(const char*)> callback = std::move(g_picker.on_pick);
  const std::string chosen = path != nullptr ? path : "";
  g_picker = BuiltinPickerState{};
  if (callback) callback(path != nullptr ? chosen.c_str() : nullptr);
}

// The browser's main button. A choice that passes its checks ends the pick; one that fails leaves
// the browser open with a status text. For opening, a file must exist and match the patterns,
// since its name can also be typed.
void builtin_picker_act() {
  if (g_picker.kind == kPickFolder) {
    if (is_folder(g_picker.folder)) {
      const std::string folder = g_picker.folder;
      builtin_picker_finish(folder.c_str());
    } else {
      set_status(tr("Open an existing folder first."));
    }
  } else if (g_picker.kind == kPickSave) {
    act_save();
  } else if (is_file(g_picker.selection) && builtin_picker_matches(g_picker.selection)) {
    const std::string selection = g_picker.selection;
    builtin_picker_finish(selection.c_str());
  } else if (!g_picker.filter_label.empty()) {
    std::snprintf(g_picker.status, sizeof g_picker.status,
                  tr("Select an existing file matching: %s"), g_picker.filter_label.c_str());
  } else {
    set_status(tr("Select an existing file of the right type."));
  }
}

// Draws one frame and works straight on the g_picker buffers. The caller supplies the window or
// popup around it and says which through in_popup.
void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& t, bool in_popup) {
  using tarsel_ui::to_vec4;
  const auto dim = [&](const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.text_dim));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
  };
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.accent));
  ImGui::TextUnformatted(g_picker.title);
  ImGui::PopStyleColor();
  dim(tr("Built-in browser (no desktop file-picker service required)"));
  if (!g_picker.filter_label.empty())
    dim((std::string(tr("Showing: ")) + g_picker.filter_label).c_str());
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500.0f);
  // Enter only updates the message. No separate step opens the folder, because the listing below
  // reads this same buffer.
  if (ImGui::InputText("##builtin_picker_directory", g_picker.folder, sizeof g_picker.folder,
                       ImGuiInputTextFlags_EnterReturnsTrue))
    set_status(is_folder(g_picker.folder) ? ""
                                          : tr("That folder does not exist or cannot be opened."));
  if (ImGui::Button(tr("Up"), ImVec2(82.0f, 30.0f))) {
    // A single relative name has an empty parent, and then Up leaves the folder alone.
    const std::string parent = fs::path(g_picker.folder).parent_path().string();
    if (!parent.empty()) {
      launcher_copy_text(g_picker.folder, sizeof g_picker.folder, parent.c_str());
      // The selection named a file in the folder being left, so it goes along with the old
      // message.
      g_picker.selection[0] = g_picker.status[0] = '\0';
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Home"), ImVec2(82.0f, 30.0f))) {
    // Without HOME set the button does nothing.
    if (const char* home = std::getenv("HOME")) {
      launcher_copy_text(g_picker.folder, sizeof g_picker.folder, home);
      g_picker.selection[0] = g_picker.status[0] = '\0';
    }
  }
  // Taken after the folder box and the Up and Home buttons, so their change shows in the same
  // frame. It is a copy, so a click that changes the folder does not disturb the loop.
  const std::vector<PickerEntry> entries = list_folder();
  if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(0.0f, 300.0f), true)) {
    for (const PickerEntry& e : entries) {
      const std::string name = fs::path(e.path).filename().string();
      // ImGui hides what follows "##" but uses it for the ID, so the full path keeps entries apart
      // while only the name shows.
      const std::string label = (e.is_dir ? "[Folder] " + name : name) + "##" + e.path;
      const bool selected = !e.is_dir && e.path == g_picker.selection;
      if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
        if (e.is_dir) {
          launcher_copy_text(g_picker.folder, sizeof g_picker.folder, e.path.c_str());
          // Entering a folder drops the file chosen in the previous one.
          g_picker.selection[0] = '\0';
        } else {
          launcher_copy_text(g_picker.selection, sizeof g_picker.selection, e.path.c_str());
        }
        g_picker.status[0] = '\0';
      }
    }
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stands outside the
  // condition.
  ImGui::EndChild();
  if (g_picker.kind != kPickFolder) {
    ImGui::TextUnformatted(g_picker.kind == kPickSave ? tr("Save as") : tr("File"));
    ImGui::SetNextItemWidth(-1.0f);
    // Set once per opening by choose_start and cleared here, so the name box does not take the
    // focus back later.
    if (g_picker.focus_name) {
      ImGui::SetKeyboardFocusHere();
      g_picker.focus_name = false;
    }
    // An edited name is a new target, so an overwrite armed for the old one no longer counts.
    if (ImGui::InputText("##builtin_picker_selected", g_picker.selection,
                         sizeof g_picker.selection))
      g_picker.overwrite_armed = false;
  }
  if (g_picker.status[0] != '\0') {
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.warn));
    ImGui::TextUnformatted(g_picker.status);
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  const char* action = g_picker.kind == kPickFolder ? "Use this folder"
                       : g_picker.kind == kPickSave
                           ? (g_picker.overwrite_armed ? "Overwrite" : "Save here")
                           : "Use selected file";
  bool finished = false;
  if (ImGui::Button(tr(action), ImVec2(180.0f, 34.0f))) {
    builtin_picker_act();
    // A successful action resets the state, so a closed state means the pick is over. If the
    // callback opened another browser, open is true again and the popup stays up for it.
    finished = !g_picker.open;
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(110.0f, 34.0f))) {
    // Cancelling also runs the callback, with null, so callers hear of each outcome.
    builtin_picker_finish(nullptr);
    finished = true;
  }
  // Closing applies to the popup being drawn, so contents embedded in an ordinary window skip it.
  if (finished && in_popup) ImGui::CloseCurrentPopup();
}

// The model's own patterns win over the profile's, and the set is taken whole, with count and
// label from the same source. The pointers are borrowed, so the result lasts as long as the model
// or profile behind it. Without patterns the result is empty.
RomPatterns rom_patterns(const LauncherModel* m) {
  if (m->rom_patterns != nullptr && m->rom_pattern_count > 0)
    return {m->rom_patterns, m->rom_pattern_count, m->rom_filter_label};
  if (m->profile != nullptr && m->profile->file_patterns != nullptr &&
      m->profile->file_pattern_count > 0)
    return {m->profile->file_patterns, m->profile->file_pattern_count,
            m->profile->file_filter_label};
  return {};
}
