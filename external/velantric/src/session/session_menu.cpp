#include "session/session_menu.h"

#include <cstring>

#include "host/host_window.h"

namespace velantric {

namespace {

// Standard pages the session offers: linear filter, sound switch and
// volume, Resume, full screen and window scale; save and load state in the
// System section unless the game groups them under its assist tools.
constexpr uint64_t kCapabilitiesWithAssist = 0x1C20;
constexpr uint64_t kCapabilitiesWithoutAssist = 0x7C20;
constexpr uint64_t kWindowCapabilities =
    TARSEL_RUNTIME_UI_STD_FULLSCREEN | TARSEL_RUNTIME_UI_STD_WINDOW_SCALE;

SessionMenuState* state_of(void* context) {
  return static_cast<SessionMenuState*>(context);
}

bool is(const TarselRuntimeUiItem* item, const char* id) {
  return item->id != nullptr && std::strcmp(item->id, id) == 0;
}

const char* id_of(const TarselRuntimeUiItem* item) {
  return item->id ? item->id : "";
}

}  // namespace

uint32_t session_menu_view_modes(const RunOptions& o) {
  uint32_t modes = 1;
  if (o.extended_view_selectable && o.max_view_width > 240) modes |= 2;
  if (o.resize_view_selectable && o.resize_view_supported && o.resize_max_view_width > 240)
    modes |= 4;
  return modes;
}

int runtime_ui_get(void* context, const TarselRuntimeUiItem* item, int* value) {
  SessionMenuState* s = state_of(context);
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
  } else {
    const RunOptions* o = s->options;
    return o && o->menu_get && o->menu_get(id_of(item), value) ? 1 : 0;
  }
  return 1;
}

int runtime_ui_set(void* context, const TarselRuntimeUiItem* item, int value) {
  SessionMenuState* s = state_of(context);
  if (!s || !item || !s->window) return 0;
  HostWindow& w = *s->window;
  if (is(item, "display.fullscreen")) {
    w.set_fullscreen(value);
  } else if (is(item, "display.window_scale")) {
    w.adjust_scale(value - w.window_scale());
  } else if (is(item, "display.view_mode")) {
    s->view_mode = value;
    s->view_mode_changed = true;
  } else if (is(item, "graphics.linear_filter")) {
    w.set_linear_filter(value != 0);
  } else if (is(item, "audio.enabled")) {
    w.set_audio_enabled(value != 0);
  } else if (is(item, "audio.volume")) {
    w.set_volume(value);
  } else if (is(item, "display.fps_readout")) {
    w.set_fps_readout(value != 0);
  } else {
    const RunOptions* o = s->options;
    return o && o->menu_set && o->menu_set(id_of(item), value) ? 1 : 0;
  }
  return 1;
}

int runtime_ui_action(void* context, const TarselRuntimeUiItem* item) {
  SessionMenuState* s = state_of(context);
  if (!s || !item) return 0;
  if (is(item, "system.resume")) {
    tarsel_runtime_ui_close(s->menu);
    return 1;
  }
  // Saving, loading and rewinding are queued for the pump step with the
  // session's hotkey state; until then they reach the game like any id.
  const RunOptions* o = s->options;
  return o && o->menu_action && o->menu_action(id_of(item)) ? 1 : 0;
}

int runtime_ui_enabled(void* context, const TarselRuntimeUiItem* item) {
  SessionMenuState* s = state_of(context);
  if (!s || !item) return 1;
  if (is(item, "display.window_scale")) return s->window && s->window->fullscreen() == 0;
  const RunOptions* o = s->options;
  if (o && o->menu_enabled) return o->menu_enabled(id_of(item)) ? 1 : 0;
  return 1;
}

int runtime_ui_get_text(void* context, const TarselRuntimeUiItem* item, char* buffer,
                        size_t capacity) {
  SessionMenuState* s = state_of(context);
  if (!s || !item || !buffer || capacity == 0) return 0;
  const RunOptions* o = s->options;
  return o && o->menu_get_text && o->menu_get_text(id_of(item), buffer, capacity) ? 1 : 0;
}

int runtime_ui_set_text(void* context, const TarselRuntimeUiItem* item, const char* text) {
  SessionMenuState* s = state_of(context);
  if (!s || !item || !text) return 0;
  const RunOptions* o = s->options;
  return o && o->menu_set_text && o->menu_set_text(id_of(item), text) ? 1 : 0;
}

void append_session_rows(const SessionMenuState&, std::vector<TarselRuntimeUiItem>&) {}

SessionMenu::~SessionMenu() {
  destroy();
}

bool SessionMenu::create(HostWindow& window, const RunOptions& options, int32_t view_mode) {
  destroy();
  state_ = SessionMenuState{};
  state_.window = &window;
  state_.options = &options;
  state_.view_mode = view_mode;
  rows_.clear();
  append_session_rows(state_, rows_);
  if (options.menu_items != nullptr)
    rows_.insert(rows_.end(), options.menu_items, options.menu_items + options.menu_item_count);

  TarselRuntimeUiStandardDesc d{};
  d.title = window_title(options);
  d.subtitle = "Game Boy Advance runtime settings";
  d.context = &state_;
  d.get_value = runtime_ui_get;
  d.set_value = runtime_ui_set;
  d.activate = runtime_ui_action;
  d.is_enabled = runtime_ui_enabled;
  d.get_text = runtime_ui_get_text;
  d.set_text = runtime_ui_set_text;
  d.theme = "gba";
  d.touch_layout = options.menu_touch_layout ? 1 : 0;
  d.view_modes = session_menu_view_modes(options);
  d.capabilities = (options.assist_tools ? kCapabilitiesWithAssist : kCapabilitiesWithoutAssist) |
                   kWindowCapabilities | (d.view_modes != 1 ? TARSEL_RUNTIME_UI_STD_VIEW_MODE : 0);
  d.extra_items = rows_.empty() ? nullptr : rows_.data();
  d.extra_item_count = rows_.size();
  state_.menu = tarsel_runtime_ui_create_standard(&d);
  if (state_.menu == nullptr) return false;
  window.set_runtime_ui(state_.menu);
  return true;
}

void SessionMenu::destroy() {
  if (state_.menu == nullptr) return;
  if (state_.window != nullptr) state_.window->set_runtime_ui(nullptr);
  tarsel_runtime_ui_destroy(state_.menu);
  state_.menu = nullptr;
}

bool SessionMenu::take_view_mode_change(int32_t* view_mode) {
  if (!state_.view_mode_changed) return false;
  state_.view_mode_changed = false;
  if (view_mode) *view_mode = state_.view_mode;
  return true;
}

}  // namespace velantric
