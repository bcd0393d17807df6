// One way for every part of the launcher to ask for a file or a folder: a
// pick request goes to the desktop's own dialog first and, when the desktop
// has none or it cannot run, to the launcher's built-in browser drawn in its
// window. The answer reaches the requester through the request's callback
// (the built-in browser answers frames later): the chosen path, or null when
// the player cancelled. Interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

enum PickKind : int32_t { kPickOpen = 0, kPickSave = 1, kPickFolder = 2 };

struct PickRequest {
  int32_t kind = kPickOpen;
  std::string title;
  std::vector<std::string> patterns;  // empty: any file
  std::string filter_label;
  std::string initial_path;
  bool embedded = false;  // drawn inside the setup wizard
  std::function<void(const char*)> on_pick;

  PickRequest() = default;
  PickRequest(PickRequest&&) = default;
  PickRequest& operator=(PickRequest&&) = default;
  PickRequest(const PickRequest&) = delete;
  PickRequest& operator=(const PickRequest&) = delete;
};

struct BuiltinPickerState {
  bool open = false;
  bool embedded = false;
  bool focus_name = false;
  int32_t kind = kPickOpen;
  char title[96] = "Select file";
  char folder[1024] = {};
  char selection[1024] = {};
  char status[256] = {};
  bool overwrite_armed = false;
  std::vector<std::string> patterns;
  std::string filter_label;
  std::function<void(const char*)> on_pick;
};

extern BuiltinPickerState g_picker;
// Set once a desktop dialog failed to run; stays set for the process.
extern bool g_native_picker_failed;

// The pattern list the game-file pickers get: the host's, else the
// profile's.
struct RomPatterns {
  const char* const* list = nullptr;
  int count = 0;
  const char* label = nullptr;
};
RomPatterns rom_patterns(const LauncherModel* model);

void ui_pick(LauncherModel* model, PickRequest request);
void open_builtin_picker(LauncherModel* model, PickRequest request);
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns,
                             int count, const char* filter_label, bool embedded);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns,
                        int count, const char* filter_label, bool embedded);
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_label, std::function<void(const char*)> on_pick);
void ui_pick_folder(LauncherModel* model, const char* title,
                    std::function<void(const char*)> on_pick);

// Whether a file name passes the open browser's patterns ("*", "*.*" and ""
// match everything, "*.ext" any name ending so in any letter case, other
// patterns the whole name).
bool builtin_picker_matches(const char* path);
// Closes the browser, then hands `path` (or null) to its callback.
void builtin_picker_finish(const char* path);
// The browser's action button: finishes, or explains on the status line.
void builtin_picker_act();
// One frame of the open browser; `in_popup`: close the popup on finishing.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme,
                                      bool in_popup);
