// The game window's state record, shared by the window's source files (open
// and close, presentation, events) and by tests that look inside a
// window. Not for the session or the game: they use HostWindow.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/color_lut.h"
#include "host/host_chrome.h"
#include "host/host_input.h"
#include "host/host_touch.h"
#include "host/overlay.h"

struct ImGuiContext;
struct TarselRuntimeUi;

namespace velantric {

class InputBackend;

// The pixels per millimetre of a 96 dpi display.
inline constexpr float kDefaultPxPerMm = 96.0f / 25.4f;

struct Backend {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* frame_texture = nullptr;  // RGB24, streaming, upload size
  int frame_texture_w = 0;
  int frame_texture_h = 0;
  int last_source_w = 0;  // 0 forces a new size check
  int last_source_h = 0;
  std::vector<uint8_t> downsample;
  SDL_Texture* sharp_target = nullptr;  // ARGB8888 render target
  int sharp_w = 0;
  int sharp_h = 0;
  bool sharp_fallback_reported = false;

  int view_w = 240;
  int view_h = 160;
  bool extended_view = false;
  bool resize_driven = false;
  bool resizable = false;
  bool linear_filter = false;
  bool sharp_scaler = false;
  int window_scale = 1;
  int fullscreen = 0;  // 0 windowed, 1 borderless desktop, 2 exclusive

  int drawable_w = 0;  // output size of the current layout
  int drawable_h = 0;
  PresentationLayout layout;
  float display_px_per_mm = kDefaultPxPerMm;
  float touch_px_per_mm = kDefaultPxPerMm;
  bool touch_density_overridden = false;
  OverlayInsets insets;
  bool insets_from_env = false;
  uint32_t margin_left = 0;
  uint32_t margin_right = 0;
  uint32_t margin_top = 0;
  uint32_t margin_bottom = 0;
  bool anchor_top = false;
  void (*host_overlay)(HostOverlay*) = nullptr;

  ImGuiContext* imgui = nullptr;
  bool imgui_ready = false;
  TarselRuntimeUi* runtime_ui = nullptr;
  // Touch guard of a menu opened by touch: fingers still down from the
  // opening gesture, and until when mouse events (SDL's copies of them) are
  // held back.
  int32_t menu_guard_fingers = 0;
  uint32_t mouse_suppress_until = 0;

  std::unique_ptr<runtime::ColorLut> colors;
  std::vector<uint8_t> color_buffer;

  std::string base_title = "velantric";
  bool fps_readout = false;
  uint32_t fps_start_tick = 0;
  uint32_t fps_frames = 0;

  // Touch settings (host_touch.h).
  bool touch_enabled = false;
  bool pad_visible = false;
  bool game_touch_policy = false;
  bool touch_emulation = false;
  uint32_t touch_claims = 0;
  bool pad_visibility_saved = false;  // from [Touch] or the player
  TogglePlace toggle;
  std::string touch_config_dir;  // where [Touch] is read and written
  std::array<TouchSlot, kTouchSlotCount> touch_slots{};

  std::unique_ptr<PresentCadence> cadence;

  // Makes the frame textures after open; tests replace it to see how
  // presentation copes when the renderer runs out of textures.
  SDL_Texture* (*create_texture)(SDL_Renderer*, Uint32, int, int, int) = SDL_CreateTexture;
};

inline SDL_ScaleMode texture_scale_mode(bool linear) {
  return linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
}

inline void destroy_texture(SDL_Texture*& texture) {
  if (texture != nullptr) SDL_DestroyTexture(texture);
  texture = nullptr;
}

// A streaming RGB24 texture for frames of that size, with the window's
// filter; null when the renderer cannot make one.
inline SDL_Texture* make_frame_texture(Backend& b, int width, int height) {
  SDL_Texture* texture = b.create_texture(b.renderer, SDL_PIXELFORMAT_RGB24,
                                          SDL_TEXTUREACCESS_STREAMING, width, height);
  if (texture != nullptr) SDL_SetTextureScaleMode(texture, texture_scale_mode(b.linear_filter));
  return texture;
}

// Routes one SDL event of a pump through the input side's stages and Dear
// ImGui into `input`.
void host_handle_event(Backend& b, InputBackend& controls, const SDL_Event& event,
                       HostInput& input);

// The touch share of the pump's general stage: fingers, the emulated
// mouse's buttons, the Back keys; true when it consumed the event.
bool touch_stage(Backend& b, const SDL_Event& event);

// The in-game menu's share of the pump: the touch guard (stage 2) and the
// menu routing (stage 4), each true when it consumed the event.
bool menu_guard_stage(Backend& b, const SDL_Event& event, uint32_t now);
bool menu_stage(Backend& b, const SDL_Event& event);
// The menu input a key or controller button event maps to, or -1.
int menu_input_of(const SDL_Event& event);
// Opens the attached, closed menu for a touch, a host action or a request,
// keeping the fingers that opened it away from it.
void open_menu_from_touch(Backend& b, uint32_t now);
// Atomically reads and clears the settings-menu request flag.
bool take_settings_menu_request();

// What the chrome draws from this frame.
ChromeInputs gather_chrome_inputs(const Backend& b, uint32_t now_ms);

}  // namespace velantric
