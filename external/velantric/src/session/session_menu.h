// The windowed session's in-game settings menu: the descriptor handed to the
// standard pages (title, theme, capabilities and view modes from the game's
// run options), the session's and the game's rows, and the six callbacks
// through which the menu reads and changes the window's settings. Ids the
// session does not handle go to the game's menu callbacks.
//
// The window session creates one when its window opens and destroys it at
// shutdown, after detaching it from the window. The callbacks keep their
// state in the session's SessionUiState. The menu's changes to the window
// (full screen, scale, filter, sound, volume, frame-rate readout) and to the
// session's slot, assist, resolution and gyro settings act at once; a
// view-mode change is left for the view geometry to apply at the next frame,
// and saves, loads and rewinds are queued for the next pump step. Main
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "host/runtime_ui.h"
#include "session/run_options.h"
#include "session/session_ui_state.h"

namespace velantric {

class HostWindow;

// The six callbacks of the menu descriptor; `context` is a SessionUiState.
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

// Appends the session's own rows (resolution, gyro, assist tools, state slot
// and actions, frame-rate readout) for the game of `state.options`; the
// state slot row ends at `state.max_state_slot`.
void append_session_rows(const SessionUiState& state, std::vector<TarselRuntimeUiItem>& rows);

class SessionMenu {
 public:
  SessionMenu() = default;
  ~SessionMenu();
  SessionMenu(const SessionMenu&) = delete;
  SessionMenu& operator=(const SessionMenu&) = delete;

  // Builds the rows and the menu over the session's `ui` state and attaches
  // it to the open `window`; false when the model could not be made.
  // `view_mode` is the view the session starts with. `ui` outlives the menu.
  bool create(HostWindow& window, const RunOptions& options, int32_t view_mode,
              SessionUiState& ui);
  // Detaches the menu from the window and frees it.
  void destroy();

  TarselRuntimeUi* menu() const { return menu_; }
  // The callbacks' state (the one given to create).
  SessionUiState& state() { return *state_; }
  // True once after the menu chose another view mode.
  bool take_view_mode_change(int32_t* view_mode);

 private:
  SessionUiState* state_ = nullptr;
  TarselRuntimeUi* menu_ = nullptr;
  std::vector<TarselRuntimeUiItem> rows_;
};

}  // namespace velantric
