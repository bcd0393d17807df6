// The game session's window: one SDL window with a 2D renderer, a streaming
// texture that receives every frame as RGB888, and a Dear ImGui context for
// everything drawn over the picture (the game's overlay, the window's chrome,
// the in-game menu). It owns the sound output (HostAudio) and the input side
// (InputBackend) and forwards their members.
//
// The session opens it after the machine is built, presents each frame from
// its present hook at vertical blank, pumps it for input and closes it at
// shutdown. Every call comes from the session's guest thread, the one thread
// that owns SDL here. Every operation but `open` does nothing (or returns its
// default) while the window is closed.
#pragma once

#include <cstdint>
#include <memory>

#include "host/host_input.h"
#include "host/host_overlay.h"
#include "host/presentation.h"

struct TarselRuntimeUi;

namespace velantric {

struct Backend;
class HostAudio;
class InputBackend;

class HostWindow {
 public:
  HostWindow();
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // The window layer is built in.
  static bool is_available() { return true; }

  // True at once when already open. `width` x `height` is the view (240 x 160
  // below 1); the window is `scale` times that.
  bool open(int scale, int width, int height, const char* title, const char* screen,
            bool linear_filter, bool sharp_filter, bool resize_driven_view, bool resizable);
  void close();
  bool is_open() const { return open_; }

  void set_title(const char* title);
  bool set_surface_size(int width, int height);
  bool drawable_size(int* width, int* height);
  // Width or height 0 is the view size.
  void present(const uint8_t* rgb, unsigned width, unsigned height);
  void present(const uint8_t* rgb) { present(rgb, 0, 0); }
  void set_fullscreen(int mode);
  int fullscreen() const;
  void fit_window_to_surface();
  void adjust_scale(int delta);
  int window_scale() const;
  void set_linear_filter(bool on);
  bool linear_filter() const;
  void set_resize_driven_view(bool on);
  void set_runtime_ui(TarselRuntimeUi* ui);
  void set_view_margins(unsigned left, unsigned right, unsigned top, unsigned bottom);
  void set_host_overlay(void (*overlay)(HostOverlay*));
  float px_per_mm() const;
  void set_presentation_anchor_top(bool on);
  bool wait_for_foreground();
  void set_fps_readout(bool on);
  bool fps_readout() const;

  // Touch: the game's touch policy and claims, the pad mode (1 or more: the
  // pad shows unless [Touch] says otherwise) and mouse touch emulation; the
  // folder whose config.ini holds [Touch] (read at once); the pad's
  // visibility, which a change saves.
  void configure_touch(bool game_policy, uint32_t claims, int32_t pad_mode, bool emulation);
  void set_touch_config_dir(const char* directory);
  bool touch_pad_visible() const;
  void set_touch_pad_visible(bool visible);

  // Drains every pending event through the input side; `quit` when the
  // window is closed.
  HostInput pump();
  // Lets SDL pump its queue without handling events (long guest stretches).
  void service_events();

  // Input: the controls and hotkeys of the configuration folder, player
  // two's held buttons (key-input bit order, active-high) and the motors.
  void load_input_config(const char* directory, bool assist_tools, int32_t multiplier);
  uint16_t player_two_buttons() const;
  void rumble(int player, uint16_t low, uint16_t high, uint32_t ms);
  void haptic_pulse(int ms, float strength);

  // Sound output: blocks at the sound unit's rate.
  bool audio_stereo() const;
  void push_audio_block(const int16_t* samples, uint64_t count, uint32_t rate);
  void push_audio_block_stereo(const int16_t* frames, uint64_t count, uint32_t rate);
  // Percent, 0-100; 100 while closed.
  void set_volume(int32_t percent);
  int32_t volume() const;
  void set_audio_enabled(bool enabled);
  bool audio_enabled() const;
  // The sound output while the window is open, else null.
  HostAudio* audio() const;

  // The window's state, for the window's own parts and tests.
  Backend* backend() const { return backend_.get(); }
  // The input side, for the window's own parts and tests.
  InputBackend& input() const { return *input_; }

 private:
  bool open_steps(int scale, int width, int height, const char* title, const char* screen,
                  bool linear_filter, bool sharp_filter, bool resize_driven_view, bool resizable);
  void log_display_mode(const char* tag);
  bool open_renderer();
  bool open_imgui();
  void apply_colour_profile(const char* screen);

  bool open_ = false;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<HostAudio> audio_;
  std::unique_ptr<InputBackend> input_;
};

// Asks the next pump of the open window to open the in-game menu; returns
// whether a request was already pending. Callable from any thread.
bool host_request_settings_menu();

// The open window, for the haptic functions. The player-controls functions
// reach the input side through g_controls_backend (host/controllers.h).
extern HostWindow* g_haptic_window;

}  // namespace velantric
