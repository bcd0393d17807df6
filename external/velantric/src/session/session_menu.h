// The windowed session's in-game settings menu: the descriptor handed to the
// standard pages (title, theme, capabilities and view modes from the game's
// run options), the session's and the game's rows, and the six callbacks
// through which the menu reads and changes the window's settings. Ids the
// session does not handle go to the game's menu callbacks.
//
// The window session creates one when its window opens and destroys it at
// shutdown, after detaching it from the window. The menu's changes to the
// window (full screen, scale, filter, sound, volume, frame-rate readout) act
// at once; a view-mode change is left for the view geometry to apply at the
// next frame. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "host/runtime_ui.h"
#include "session/run_options.h"

namespace velantric {

class HostWindow;

// What the menu's callbacks read and change. The session's own save-state,
// assist and motion settings join it with the hotkey requests they share.
struct SessionMenuState {
  HostWindow* window = nullptr;
  TarselRuntimeUi* menu = nullptr;
  const RunOptions* options = nullptr;
  int32_t view_mode = 0;  // 0 native, 1 fixed wide, 2 follows the window
  bool view_mode_changed = false;
};

// The six callbacks of the menu descriptor; `context` is a SessionMenuState.
int runtime_ui_get(void* context, const TarselRuntimeUiItem* item, int* value);
int runtime_ui_set(void* context, const TarselRuntimeUiItem* item, int value);
int runtime_ui_action(void* context, const TarselRuntimeUiItem* item);
int runtime_ui_enabled(void* context, const TarselRuntimeUiItem* item);
int runtime_ui_get_text(void* context, const TarselRuntimeUiItem* item, char* buffer,
                        size_t capacity);
int runtime_ui_set_text(void* context, const TarselRuntimeUiItem* item, const char* text);

// The view modes the "View mode" row offers besides native (bit 1 fixed
// wide, bit 2 adaptive), from the game's options.
uint32_t session_menu_view_modes(const RunOptions& options);

// Appends the session's own rows (state slot and actions, assist tools,
// resolution, gyro, frame-rate readout) for `state`. They come with the
// session's hotkey state; until then the session adds none.
void append_session_rows(const SessionMenuState& state, std::vector<TarselRuntimeUiItem>& rows);

class SessionMenu {
 public:
  SessionMenu() = default;
  ~SessionMenu();
  SessionMenu(const SessionMenu&) = delete;
  SessionMenu& operator=(const SessionMenu&) = delete;

  // Builds the rows and the menu and attaches it to the open `window`;
  // false when the model could not be made. `view_mode` is the view the
  // session starts with.
  bool create(HostWindow& window, const RunOptions& options, int32_t view_mode);
  // Detaches the menu from the window and frees it.
  void destroy();

  TarselRuntimeUi* menu() const { return state_.menu; }
  SessionMenuState& state() { return state_; }
  // True once after the menu chose another view mode.
  bool take_view_mode_change(int32_t* view_mode);

 private:
  SessionMenuState state_;
  std::vector<TarselRuntimeUiItem> rows_;
};

}  // namespace velantric
