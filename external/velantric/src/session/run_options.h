// What the game's program entry tells the session driver about the game: its
// names and digests, the view geometry it supports, and the callbacks through
// which the session reaches the game layer. Every callback is a plain function
// pointer; null means the game does not offer that feature, and every reader
// tests for null before calling. Callbacks run on the thread that runs the
// guest and must not keep the pointers they are handed beyond the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gba/rom_header.h"

namespace gba {
class GbaBus;
}  // namespace gba

// One row of the in-game settings menu (defined with the menu model).
struct TarselRuntimeUiItem;

namespace velantric {

// Defined by the host layer and the local two-console session; the run
// options only pass pointers to them.
class HostOverlay;
struct LocalLinkFrame;
struct TouchEvent;
struct Gesture;
struct TouchPointSnapshot;
struct TouchPresentation;

// The view the picture unit renders: width = 240 + left + right,
// height = 160 + top + bottom.
struct ViewGeometry {
  uint32_t width = 240;
  uint32_t margin_left = 0;
  uint32_t margin_right = 0;
  uint32_t height = 160;
  uint32_t margin_top = 0;
  uint32_t margin_bottom = 0;
};

// Built fresh for every call of `widescreen_frame`.
struct ExtendedViewFrameInfo {
  uint64_t frame = 0;  // picture unit's frame count
  uint32_t view_width = 240;
  uint32_t margin_left = 0;
  uint32_t margin_right = 0;
  uint32_t view_height = 160;
  uint32_t margin_top = 0;
  uint32_t margin_bottom = 0;
  const uint8_t* io = nullptr;  // the I/O registers from 0x04000000
  uint64_t io_size = 1024;
  uint64_t state_epoch = 0;  // changes whenever a saved state is loaded
};

// What the vertical-blank input hook hands to the game's touch handler.
struct TouchInputFrame {
  uint64_t frame = 0;
  uint16_t keyinput = 0x03FF;  // current KEYINPUT, active-low
  uint32_t margin_left = 0;
  uint32_t margin_right = 0;
  uint32_t margin_top = 0;
  uint32_t margin_bottom = 0;
  const TouchPresentation* presentation = nullptr;  // the touch hub's current one
  float px_per_mm = 0.0f;
  float px_per_logical = 0.0f;
  bool pad_visible = false;
  const TouchEvent* events = nullptr;
  size_t event_count = 0;
  const Gesture* gestures = nullptr;
  size_t gesture_count = 0;
  const TouchPointSnapshot* pointers = nullptr;
  size_t pointer_count = 0;
};

// The frame handed to the game's present decorator: a writable RGB888 copy
// owned by the caller for the duration of the call.
struct PresentFrame {
  gba::GbaBus* bus = nullptr;  // the machine that produced the frame
  int32_t console = -1;        // -1 for the session's own frame, else the console index
  uint8_t* pixels = nullptr;   // 3 bytes per pixel, rows top to bottom
  uint32_t stride = 0;         // row stride in pixels
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t scale = 1;  // internal-resolution factor, 1 at native resolution
  int32_t margin_left = 0;
  int32_t margin_top = 0;
};

// The game's local co-op callbacks.
struct LocalLinkHooks {
  bool (*wanted)() = nullptr;                // the game wants a co-op frame now
  bool (*frame)(LocalLinkFrame*) = nullptr;  // one linked frame; false ends the session
  void (*finished)() = nullptr;
  bool (*partnerKeepsSave)() = nullptr;
  bool (*shareView)() = nullptr;
  void (*bindConsole)(int console) = nullptr;  // -1 = none
};

// Everything a netplay provider needs to boot this game.
struct GbaNetplayBoot {
  std::vector<uint8_t> bios;
  std::vector<uint8_t> rom;
  std::string expected_rom_sha1;
  std::string title;   // the run options' title, or "GBA"
  std::string screen;  // colour-profile name
  int32_t scale = 3;
  int32_t fullscreen = 0;
  int32_t volume = 100;
  int32_t internal_resolution = 1;
  std::optional<int32_t> frame_limit;  // only when a frame limit was given
  bool linear_filter = false;
  bool sharp_filter = false;
  bool affine_filter = false;
  SaveConfiguration save_config;
  std::string save_path;
  std::string program_dir;
  std::string rom_path;
  std::string bios_path;
};

struct NetplayProvider {
  uint8_t active = 0;  // a netplay session is waiting to boot
  // Boots the session; returns the process exit code.
  int (*boot)(NetplayProvider* self, GbaNetplayBoot* boot) = nullptr;
};

// Append callback used by the game's text producers.
using TextAppendFn = void (*)(void* ctx, const char* text, size_t len);

struct RunOptions {
  const LocalLinkHooks* local_link = nullptr;
  std::shared_ptr<NetplayProvider> netplay_provider;
  const char* title = nullptr;
  const char* expected_rom_sha1 = nullptr;
  uint32_t expected_rom_crc32 = 0;
  const char* game_id = nullptr;
  uint8_t widescreen_supported = 0;
  void (*view_margins)(ViewGeometry* io, int drawable_w, int drawable_h) = nullptr;
  bool (*hd_affine_policy)(int, int) = nullptr;
  uint16_t max_view_width = 240;
  uint16_t resize_max_view_width = 240;
  uint16_t view_height = 160;
  uint8_t resize_view_supported = 0;
  uint8_t view_density_default = 0;
  float view_density_factor = 0.3f;
  void (*presentation_hint)(uint8_t* out) = nullptr;  // writes two bytes
  uint8_t suspend_supported = 0;
  uint8_t window_option = 0;
  uint8_t window_resizable = 0;
  uint8_t fps_readout_default = 0;
  uint8_t assist_tools = 0;
  uint8_t assist_tools_default = 0;
  uint8_t replay_capture_default = 0;
  uint8_t fast_forward_default = 0;
  uint8_t state_slots = 9;
  uint8_t rewind_seconds = 0;
  uint8_t rewind_interval = 15;
  void (*widescreen_init)(uint32_t margin_left, uint32_t margin_right) = nullptr;
  void (*widescreen_frame)(const ExtendedViewFrameInfo*) = nullptr;
  uint16_t (*touch_handler)(const TouchInputFrame*, int picture_width) = nullptr;
  uint32_t touch_claims = 0;
  int32_t touch_param = -1;
  void (*host_overlay)(HostOverlay*) = nullptr;
  void (*present_decorate)(const PresentFrame*) = nullptr;
  bool (*present_decorate_active)() = nullptr;
  void (*bug_report)(const char* save_path) = nullptr;
  bool (*debug_command)(const char* line, TextAppendFn append, void* ctx) = nullptr;
  void (*diagnostics_writer)(TextAppendFn append, void* ctx) = nullptr;
  uint8_t solar_supported = 0;
  uint32_t (*solar_provider)() = nullptr;  // light level; only the low byte counts
  const TarselRuntimeUiItem* menu_items = nullptr;
  size_t menu_item_count = 0;
  bool (*menu_get)(const char* id, int* out) = nullptr;
  bool (*menu_set)(const char* id, int value) = nullptr;
  bool (*menu_action)(const char* id) = nullptr;
  bool (*menu_enabled)(const char* id) = nullptr;
  bool (*menu_get_text)(const char* id, char* buf, size_t cap) = nullptr;
  bool (*menu_set_text)(const char* id, const char* text) = nullptr;
  uint8_t menu_touch_layout = 0;
  float gyro_calibration = 1.0f;
  const char* launcher_subtitle = nullptr;
  const char* config_file = nullptr;
  const char* config_ini_name = nullptr;
  const char* keybinds_ini_name = nullptr;
  const char* rom_cfg_name = nullptr;
  const char* bios_cfg_name = nullptr;
  const char* save_path = nullptr;
  uint8_t rom_patching = 0;
  const void* rom_patch_info = nullptr;
  const char* launcher_rom_sha1 = nullptr;
  const void* rom_patch_info2 = nullptr;
  const char* edition_label = nullptr;
  const char* edition_description = nullptr;
  void (*edition_chosen)(int on) = nullptr;
  const char* edition_rom_sha1 = nullptr;
  uint8_t extended_view_selectable = 1;
  uint8_t resize_view_selectable = 0;
  uint8_t gyro_supported = 0;
  uint8_t sharp_filter_supported = 0;
  uint8_t sharp_filter_default = 0;
  uint8_t affine_filter_supported = 0;
  uint8_t affine_filter_default = 0;
  uint16_t default_view_width = 0;
  const char* const* view_width_choices = nullptr;
  const uint16_t* view_width_values = nullptr;
  int32_t view_width_choice_count = 0;
  const void* launcher_extra = nullptr;
};

}  // namespace velantric

namespace velantric {

// Values the session derives from the run options.

// Window title: the game's title, or "velantric" when it has none.
const char* window_title(const RunOptions& options);
// Widest extended view: values below 241 mean 240; never more than 1280.
uint32_t effective_max_view_width(const RunOptions& options);
// Tallest resize-driven or density view, clamped to 160..864.
uint32_t effective_view_height(const RunOptions& options);
// Minimum logical-pixel size factor of the density view, at least 0.05.
float effective_view_density_factor(const RunOptions& options);
// Save-state slots: 0 means 9, values above 10 mean 10.
int effective_state_slots(const RunOptions& options);
// Guest frames between rewind points: 0 is taken as 1.
int effective_rewind_interval(const RunOptions& options);
// Points of the rewind ring: ceil(seconds * 60 / interval) + 1, or 0 when
// rewind is off.
size_t rewind_ring_capacity(const RunOptions& options);
// The game's gyro calibration, or 1.0 when it is not a positive finite number.
float effective_gyro_calibration(const RunOptions& options);
// A netplay provider is present and has a session waiting.
bool netplay_active(const RunOptions& options);

}  // namespace velantric
