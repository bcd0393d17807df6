/*
 * Ties the settings menu to a running windowed session. SessionMenu::create fills the shared
 * SessionUiState, collects the session's rows and then the game's, and hands both to the menu
 * library with six callbacks and that state as their context. A callback finds its setting by
 * comparing the row's id with a chain of strings, then reads or changes the window or the state,
 * and passes an id it does not know to the game's own callback. An id therefore has to be spelled
 * alike in the row, the getter, the setter and the gating test. Saves, loads, rewinds and view
 * changes are left in the state as requests for other code to pick up.
 */
#include "session/session_menu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/host_window.h"

namespace velantric {

namespace {

// Standard pages the session offers: linear filter, sound switch and
// volume, Resume, full screen and window scale; save and load state in the
// System section unless the game groups them under its assist tools.
constexpr uint64_t kCapabilitiesWithAssist = 0x1C20;
// This is the set above plus 0x6000. It is used when append_session_rows adds no save and load
// rows of its own, so a change to one side needs the other.
constexpr uint64_t kCapabilitiesWithoutAssist = 0x7C20;
constexpr uint64_t kWindowCapabilities =
    TARSEL_RUNTIME_UI_STD_FULLSCREEN | TARSEL_RUNTIME_UI_STD_WINDOW_SCALE;

// The cast is unchecked: the context must be the pointer create stored in the descriptor. Null
// passes through, and the callbacks test for it.
SessionUiState* state_of(void* context) {
  return static_cast<SessionUiState*>(context);
}

// A row without an id matches nothing here, so it falls through to the game's callbacks.
bool is(const TarselRuntimeUiItem* item, const char* id) {
  return item->id != nullptr && std::strcmp(item->id, id) == 0;
}

// An id shorter than the prefix fails, because its terminator differs from the prefix's next
// character.
bool begins_with(const TarselRuntimeUiItem* item, const char* prefix) {
  return item->id != nullptr && std::strncmp(item->id, prefix, std::strlen(prefix)) == 0;
}

// ---- The session's rows -----------------------------------------------------

constexpr const char* kResolutionLabels[16] = {
    "1x",  "2x",  "3x",  "4x",  "5x (experimental)",  "6x (experimental)",
    "7x (experimental)",  "8x (experimental)",  "9x (experimental)",  "10x (experimental)",
    "11x (experimental)", "12x (experimental)", "13x (experimental)", "14x (experimental)",
    "15x (experimental)", "16x (experimental)"};

// The values run from 1 to 16 in steps of 1, one for each of the 16 labels; runtime_ui_set clamps
// to the same bounds.
constexpr TarselRuntimeUiItem kResolutionRow = {
    "graphics.resolution_scale",
    "Display",
    "Resolution scale",
    "Up to 4x is recommended. Higher scales are experimental and may run very slowly.",
    TARSEL_RUNTIME_UI_CHOICE,
    1,
    16,
    1,
    kResolutionLabels,
    16,
    nullptr};

// The row counts in percent while the setting is a factor: 25 stands for 0.25 and 400 for 4.0. The
// getter multiplies by 100 and rounds, the setter divides and clamps to the same two ends.
constexpr TarselRuntimeUiItem kGyroRow = {"input.gyro_sensitivity",
                                          "Motion",
                                          "Gyro sensitivity",
                                          "Adjust phone or controller motion steering.",
                                          TARSEL_RUNTIME_UI_RANGE,
                                          25,
                                          400,
                                          25,
                                          nullptr,
                                          0,
                                          nullptr};

// Menu section shared by the assist rows and, with assist tools on, by the slot, save and load
// rows. It is display text, and the gating goes by id instead.
constexpr const char* kAssistPath = "Assist Tools";

// The rows the assist switch enables and disables when the game gates its
// assist tools; the switch itself stays enabled.
bool assist_gated_row(const TarselRuntimeUiItem* item) {
  // The prefix test below would catch the switch too, and once turned off it could not be turned
  // on again from the menu.
  if (is(item, "assist.enabled")) return false;
  // The slot, save and load rows have "system." ids, so they are named one by one; system.resume
  // stays outside the gate.
  return begins_with(item, "assist.") || is(item, "system.state_slot") ||
         is(item, "system.save_state") || is(item, "system.load_state");
}

// Queues a slot save or load for the next pump step and closes the menu.
int queue_and_close(SessionUiState& s, int32_t* pending, int32_t value) {
  *pending = value;
  // The request holds the slot number of this moment, so choosing another slot later does not
  // redirect it.
  tarsel_runtime_ui_close(s.menu);
  return 1;
}

// Gives the game's callbacks an empty string in place of a null id.
const char* id_of(const TarselRuntimeUiItem* item) {
  return item->id ? item->id : "";
}

}  // namespace

// Builds a bit set in which 1, the native view, is present for every game. A wide mode needs a
// maximum above 240, since exactly 240 would add no width. With a fixed wide view of 426 and no
// adaptive view the result is 1 | 2 = 3.
uint32_t session_menu_view_modes(const RunOptions& o) {
  uint32_t modes = 1;
  if (o.extended_view_selectable && o.max_view_width > 240) modes |= 2;
  // The adaptive view has to be supported as well as selectable, and it has a maximum width of its
  // own.
  if (o.resize_view_selectable && o.resize_view_supported && o.resize_max_view_width > 240)
    modes |= 4;
  return modes;
}

// Returns 1 with the value stored, or 0 when nobody answers for the row. The resolution and gyro
// settings sit behind optional pointers; when one is null its test fails and the id goes on to the
// game.
int runtime_ui_get(void* context, const TarselRuntimeUiItem* item, int* value) {
  SessionUiState* s = state_of(context);
  // No window means no answer, even for rows whose value lives in the session state.
  if (!s || !item || !value || !s->window) return 0;
  HostWindow& w = *s->window;
  if (is(item, "display.fullscreen")) {
    *value = w.fullscreen();
  } else if (is(item, "display.window_scale")) {
    *value = w.window_scale();
  } else if (is(item, "display.view_mode")) {
    *value = s->view_mode;
  } else if (is(item, "graphics.linear_filter")) {
    *value = w.linear_filter() ? 1 : 0;
  } else if (is(item, "audio.enabled")) {
    *value = w.audio_enabled() ? 1 : 0;
  } else if (is(item, "audio.volume")) {
    *value = w.volume();
  } else if (is(item, "display.fps_readout")) {
    *value = w.fps_readout() ? 1 : 0;
  } else if (is(item, "graphics.resolution_scale") && s->resolution_scale) {
    *value = *s->resolution_scale;
  } else if (is(item, "system.state_slot")) {
    *value = s->state_slot;
  } else if (is(item, "assist.enabled")) {
    *value = s->assist_enabled ? 1 : 0;
  } else if (is(item, "assist.fast_forward")) {
    *value = s->fast_forward_on ? 1 : 0;
  } else if (is(item, "assist.fast_forward_speed")) {
    *value = s->fast_forward_speed;
  } else if (is(item, "input.gyro_sensitivity") && s->gyro_sensitivity) {
    *value = static_cast<int>(std::lround(*s->gyro_sensitivity * 100.0f));
  } else {
    const RunOptions* o = s->options;
    return o && o->menu_get && o->menu_get(id_of(item), value) ? 1 : 0;
  }
  return 1;
}

// Mirrors runtime_ui_get. An accepted value may still be clamped, and the result is 1 all the
// same; the next read shows what was stored.
int runtime_ui_set(void* context, const TarselRuntimeUiItem* item, int value) {
  SessionUiState* s = state_of(context);
  if (!s || !item || !s->window) return 0;
  HostWindow& w = *s->window;
  if (is(item, "display.fullscreen")) {
    w.set_fullscreen(value);
  } else if (is(item, "display.window_scale")) {
    // adjust_scale is given a difference, so the row's absolute value is converted: from scale 3,
    // choosing 5 passes +2.
    w.adjust_scale(value - w.window_scale());
  } else if (is(item, "display.view_mode")) {
    s->view_mode = value;
    // Raised for take_view_mode_change. Two choices made before it is called come out as one
    // change, with the later mode.
    s->view_mode_changed = true;
  } else if (is(item, "graphics.linear_filter")) {
    w.set_linear_filter(value != 0);
  } else if (is(item, "audio.enabled")) {
    w.set_audio_enabled(value != 0);
  } else if (is(item, "audio.volume")) {
    w.set_volume(value);
  } else if (is(item, "display.fps_readout")) {
    w.set_fps_readout(value != 0);
  } else if (is(item, "graphics.resolution_scale") && s->resolution_scale) {
    *s->resolution_scale = std::clamp(value, 1, 16);
  } else if (is(item, "system.state_slot")) {
    // Keeps the slot between 1 and the session's highest: with a maximum of 10, 0 becomes 1 and 12
    // becomes 10.
    s->state_slot = value < 1 ? 1 : std::min(value, s->max_state_slot);
  } else if (is(item, "assist.enabled")) {
    s->assist_enabled = value != 0;
    // Fast-forward must not go on running once its row may be disabled. Turning assist on again
    // does not bring it back.
    if (!s->assist_enabled) s->fast_forward_on = false;
  } else if (is(item, "assist.fast_forward")) {
    s->fast_forward_on = value != 0;
  } else if (is(item, "assist.fast_forward_speed")) {
    // Same bounds as the speed row in append_session_rows; change them together.
    s->fast_forward_speed = std::clamp(value, 2, 10);
  } else if (is(item, "input.gyro_sensitivity") && s->gyro_sensitivity) {
    *s->gyro_sensitivity = std::clamp(static_cast<float>(value) / 100.0f, 0.25f, 4.0f);
  } else {
    const RunOptions* o = s->options;
    return o && o->menu_set && o->menu_set(id_of(item), value) ? 1 : 0;
  }
  return 1;
}

// Returns 1 when the action was taken. Unlike the getter and setter it needs no window, as it
// touches just the state and the menu.
int runtime_ui_action(void* context, const TarselRuntimeUiItem* item) {
  SessionUiState* s = state_of(context);
  if (!s || !item) return 0;
  if (is(item, "system.resume")) {
    tarsel_runtime_ui_close(s->menu);
    return 1;
  }
  // Saving, loading and rewinding wait for the next pump step, which also
  // checks the assist switch.
  if (is(item, "system.save_state")) return queue_and_close(*s, &s->pending_save_slot, s->state_slot);
  if (is(item, "system.load_state")) return queue_and_close(*s, &s->pending_load_slot, s->state_slot);
  if (is(item, "assist.rewind")) {
    // A flag rather than a count: activating it twice before it is picked up asks for one rewind.
    s->pending_rewind = true;
    tarsel_runtime_ui_close(s->menu);
    return 1;
  }
  const RunOptions* o = s->options;
  return o && o->menu_action && o->menu_action(id_of(item)) ? 1 : 0;
}

// With no state or row the answer is 1, so a row stays usable unless something disables it.
int runtime_ui_enabled(void* context, const TarselRuntimeUiItem* item) {
  SessionUiState* s = state_of(context);
  if (!s || !item) return 1;
  // The window scale can be changed only while a window exists and is not full screen.
  if (is(item, "display.window_scale")) return s->window && s->window->fullscreen() == 0;
  // A gated row is settled here, and the game is not asked about it.
  if (s->assist_gated && assist_gated_row(item)) return s->assist_enabled ? 1 : 0;
  const RunOptions* o = s->options;
  // The session's other rows get here too, so the game's callback must return non-zero for ids it
  // does not know, or those rows are disabled.
  if (o && o->menu_enabled) return o->menu_enabled(id_of(item)) ? 1 : 0;
  return 1;
}

// The session has no text rows, so every request goes to the game. The check on buffer and
// capacity guarantees the game room for at least a terminator.
int runtime_ui_get_text(void* context, const TarselRuntimeUiItem* item, char* buffer,
                        size_t capacity) {
  SessionUiState* s = state_of(context);
  if (!s || !item || !buffer || capacity == 0) return 0;
  const RunOptions* o = s->options;
  return o && o->menu_get_text && o->menu_get_text(id_of(item), buffer, capacity) ? 1 : 0;
}

// An empty text is a valid value and is passed on; null is refused.
int runtime_ui_set_text(void* context, const TarselRuntimeUiItem* item, const char* text) {
  SessionUiState* s = state_of(context);
  if (!s || !item || !text) return 0;
  const RunOptions* o = s->options;
  return o && o->menu_set_text && o->menu_set_text(id_of(item), text) ? 1 : 0;
}

// Reads state.options without a check, so it must be set first. Rows are added after whatever the
// vector already holds.
void append_session_rows(const SessionUiState& state, std::vector<TarselRuntimeUiItem>& rows) {
  const RunOptions& o = *state.options;
  const bool assist = o.assist_tools != 0;
  // The getter and setter handle this row only while the state's resolution_scale pointer is set;
  // otherwise its id reaches the game's callbacks.
  if (o.hd_affine_policy != nullptr) rows.push_back(kResolutionRow);
  if (o.gyro_supported != 0) rows.push_back(kGyroRow);
  if (assist) {
    rows.push_back(tarsel_runtime_ui_row("assist.enabled", kAssistPath, "Assist Tools",
                                         "Enable save states, fast-forward, and rewind.",
                                         TARSEL_RUNTIME_UI_TOGGLE));
  }
  // Present with or without assist tools, just under another section. The upper end is read now,
  // so max_state_slot must be final before the menu is built.
  rows.push_back(tarsel_runtime_ui_row(
      "system.state_slot", assist ? kAssistPath : "System", "State slot",
      "Slot used by Save state and Load state (slots 1-9 also have function-key shortcuts).",
      TARSEL_RUNTIME_UI_RANGE, 1, state.max_state_slot));
  if (assist) {
    rows.push_back(tarsel_runtime_ui_row("system.save_state", kAssistPath, "Save state",
                                         "Save the current position to this slot.",
                                         TARSEL_RUNTIME_UI_ACTION));
    rows.push_back(tarsel_runtime_ui_row("system.load_state", kAssistPath, "Load state",
                                         "Restore the selected state slot.",
                                         TARSEL_RUNTIME_UI_ACTION));
    rows.push_back(tarsel_runtime_ui_row("assist.fast_forward", kAssistPath, "Fast-forward",
                                         "Run without the normal frame limiter until switched off.",
                                         TARSEL_RUNTIME_UI_TOGGLE));
    rows.push_back(
        tarsel_runtime_ui_row("assist.fast_forward_speed", kAssistPath, "Fast-forward speed",
                              "Target emulation multiplier while Fast-forward is active.",
                              TARSEL_RUNTIME_UI_RANGE, 2, 10));
    // Offered only when the run keeps some rewind time.
    if (o.rewind_seconds > 0) {
      rows.push_back(tarsel_runtime_ui_row("assist.rewind", kAssistPath, "Rewind 1 second",
                                           "Return to an earlier point kept in temporary memory.",
                                           TARSEL_RUNTIME_UI_ACTION));
    }
  }
  rows.push_back(tarsel_runtime_ui_row("display.fps_readout", "Display", "Show FPS",
                                       "Presents-per-second in the window title bar.",
                                       TARSEL_RUNTIME_UI_TOGGLE));
}

// destroy writes through the stored state and its window, so both must still exist here unless the
// menu was destroyed earlier.
SessionMenu::~SessionMenu() {
  destroy();
}

bool SessionMenu::create(HostWindow& window, const RunOptions& options, int32_t view_mode,
                         SessionUiState& ui) {
  // Must come before state_ changes: destroy detaches the old menu through the old state's window.
  destroy();
  state_ = &ui;
  // The state is filled before the rows are built, because append_session_rows reads its options.
  ui.window = &window;
  ui.options = &options;
  ui.view_mode = view_mode;
  // Drops a change left over from an earlier menu, which would otherwise be reported as new.
  ui.view_mode_changed = false;
  // The rows live in a member because the descriptor points into this array; they must not be
  // added to while the menu exists.
  rows_.clear();
  append_session_rows(ui, rows_);
  if (options.menu_items != nullptr)
    rows_.insert(rows_.end(), options.menu_items, options.menu_items + options.menu_item_count);

  TarselRuntimeUiStandardDesc d{};
  d.title = window_title(options);
  d.subtitle = "Game Boy Advance runtime settings";
  // Comes back as the context argument of each callback.
  d.context = &ui;
  d.get_value = runtime_ui_get;
  d.set_value = runtime_ui_set;
  d.activate = runtime_ui_action;
  d.is_enabled = runtime_ui_enabled;
  d.get_text = runtime_ui_get_text;
  d.set_text = runtime_ui_set_text;
  d.theme = "gba";
  d.touch_layout = options.menu_touch_layout ? 1 : 0;
  d.view_modes = session_menu_view_modes(options);
  // The view-mode row needs a real choice: view_modes of 1 is native alone and leaves the bit out,
  // 3 or 7 sets it.
  d.capabilities = (options.assist_tools ? kCapabilitiesWithAssist : kCapabilitiesWithoutAssist) |
                   kWindowCapabilities | (d.view_modes != 1 ? TARSEL_RUNTIME_UI_STD_VIEW_MODE : 0);
  d.extra_items = rows_.empty() ? nullptr : rows_.data();
  d.extra_item_count = rows_.size();
  menu_ = tarsel_runtime_ui_create_standard(&d);
  ui.menu = menu_;
  // On failure the window was given nothing and ui.menu is null, so a later destroy does nothing.
  if (menu_ == nullptr) return false;
  window.set_runtime_ui(menu_);
  return true;
}

void SessionMenu::destroy() {
  if (menu_ == nullptr) return;
  // Detached before it is freed, so the window is not left with a dangling pointer.
  if (state_->window != nullptr) state_->window->set_runtime_ui(nullptr);
  tarsel_runtime_ui_destroy(menu_);
  menu_ = nullptr;
  state_->menu = nullptr;
}

// Reading clears the flag. A null argument still uses up the change.
bool SessionMenu::take_view_mode_change(int32_t* view_mode) {
  if (state_ == nullptr || !state_->view_mode_changed) return false;
  state_->view_mode_changed = false;
  if (view_mode) *view_mode = state_->view_mode;
  return true;
}

}  // namespace velantric
