// HostWindow: opening and closing, the view size, window size and
// full-screen modes, filters, the title, the frame-rate readout switch and
// the forwarding to the sound output. Presentation is in host_present.cpp,
// events and input in host_events.cpp.
#include "host/host_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gba/env_switch.h"
#include "host/controllers.h"
#include "host/host_audio.h"
#include "host/host_env.h"
#include "host/host_window_backend.h"
#include "host/imgui_shim.h"
#include "host/runtime_ui_announce.h"
#include "host/x_display_errors.h"

namespace velantric {

// Brings a game window up through a fixed chain of SDL and ImGui steps, then changes or reports
// its state until it is closed. The state of one opening lives in backend_, built by open_steps
// and destroyed by close, while audio_ and input_ last as long as the object. open_ becomes true
// only once the whole chain has succeeded, and the setters and getters test it before touching
// backend_, so a setting made on a closed window is dropped. Reopening starts from a fresh
// Backend, so earlier settings kept there must be applied again. A change of view size or resize
// mode goes through apply_logical_size, which keeps letterboxing and window resizability in step.
HostWindow* g_haptic_window = nullptr;

namespace {

void apply_scale_quality_hint(bool linear) {
  // SDL reads this hint when a texture is created, so it must be set before make_frame_texture;
  // textures that already exist keep their mode.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "linear" : "nearest");
}

// The view mode that decides whether the renderer letterboxes by itself.
void apply_logical_size(Backend& b) {
  // A 0x0 logical size turns SDL's letterboxing off, and the null viewport restores the full
  // output area that letterboxing may have narrowed. In the other branch the window goes back to
  // the resizability asked for at open.
  if (b.extended_view || b.resize_driven) {
    SDL_RenderSetLogicalSize(b.renderer, 0, 0);
    SDL_RenderSetViewport(b.renderer, nullptr);
    SDL_SetWindowResizable(b.window, SDL_TRUE);
  } else {
    SDL_RenderSetLogicalSize(b.renderer, b.view_w, b.view_h);
    SDL_SetWindowResizable(b.window, b.resizable ? SDL_TRUE : SDL_FALSE);
  }
}

}  // namespace

// backend_ stays null until open_steps builds it; the sound and input objects already exist then,
// because open_steps calls them unconditionally.
HostWindow::HostWindow()
    : audio_(std::make_unique<HostAudio>()), input_(std::make_unique<InputBackend>()) {}

HostWindow::~HostWindow() {
  close();
}

void HostWindow::log_display_mode(const char* tag) {
  Backend& b = *backend_;
  const int display = SDL_GetWindowDisplayIndex(b.window);
  SDL_DisplayMode mode;
  // A negative display index is tested first, so SDL_GetCurrentDisplayMode is not asked about it
  // and mode is never printed unfilled.
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return;
  std::fprintf(stderr, "host_window: %s display=%d mode=%dx%d@%dHz\n", tag, display, mode.w, mode.h,
               mode.refresh_rate);
}

// Tries accelerated with VSync, then accelerated without it, then software, and stops at the first
// renderer created. On false the window still exists and the caller must destroy it.
bool HostWindow::open_renderer() {
  Backend& b = *backend_;
  const bool vsync =
      vsync_wanted(std::getenv("VELANTRIC_VSYNC"), std::getenv("VELANTRIC_NO_VSYNC"));
  const Uint32 accelerated = SDL_RENDERER_ACCELERATED;
  // SDL's software renderer draws into the window's surface; by default SDL
  // may hand that surface to an OpenGL renderer of its own each frame (a
  // second renderer, in software too where there is no GPU). The system's
  // own window framebuffer costs a copy instead. Only the software renderer
  // draws into the surface, and the environment still decides.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  b.renderer =
      SDL_CreateRenderer(b.window, -1, accelerated | (vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
  // Retried only when VSync was asked for; without it the second call would be identical to the
  // first.
  if (b.renderer == nullptr && vsync) {
    std::fprintf(stderr,
                 "host_window: synchronized renderer unavailable; falling back to unsynchronized "
                 "presentation: %s\n",
                 SDL_GetError());
    b.renderer = SDL_CreateRenderer(b.window, -1, accelerated);
  }
  if (b.renderer == nullptr) {
    std::fprintf(stderr, "host_window: accelerated renderer failed: %s\n", SDL_GetError());
    b.renderer = SDL_CreateRenderer(b.window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (b.renderer == nullptr) {
    std::fprintf(stderr, "host_window: SDL_CreateRenderer failed: %s\n", SDL_GetError());
    return false;
  }
  // A failure is reported here only when VSync was to be off. A failure to turn it on shows in the
  // next log line, which prints the flags the renderer really has.
  if (SDL_RenderSetVSync(b.renderer, vsync ? 1 : 0) != 0 && !vsync) {
    std::fprintf(stderr, "host_window: cannot disable renderer VSync: %s\n", SDL_GetError());
  }
  SDL_RendererInfo info;
  // info is left unset when the query fails, so the flags then count as 0 and the name prints as
  // "unknown".
  const bool have_info = SDL_GetRendererInfo(b.renderer, &info) == 0;
  const Uint32 flags = have_info ? info.flags : 0;
  std::fprintf(stderr, "host_window: renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n",
               have_info && info.name != nullptr ? info.name : "unknown", flags,
               (flags & SDL_RENDERER_PRESENTVSYNC) ? "yes" : "no",
               b.resize_driven ? " (adaptive)" : "",
               b.sharp_scaler ? "sharp" : (b.linear_filter ? "linear" : "nearest"));
  return true;
}

// Builds the context, then the platform backend, then the renderer backend, and on failure undoes
// the finished steps in reverse. imgui_ready is set only when both backends are up, which is what
// close relies on before shutting them down.
bool HostWindow::open_imgui() {
  Backend& b = *backend_;
  b.imgui = imgui_create_context();
  if (b.imgui == nullptr) return false;
  if (!imgui_platform_init(b.window)) {
    std::fprintf(stderr, "host_window: ImGui SDL2 platform initialization failed\n");
    imgui_destroy_context(b.imgui);
    b.imgui = nullptr;
    return false;
  }
  if (!imgui_renderer_init(b.renderer)) {
    std::fprintf(stderr, "host_window: ImGui SDL_Renderer2 initialization failed\n");
    imgui_platform_shutdown();
    imgui_destroy_context(b.imgui);
    b.imgui = nullptr;
    return false;
  }
  b.imgui_ready = true;
  return true;
}

void HostWindow::apply_colour_profile(const char* screen) {
  Backend& b = *backend_;
  runtime::ColorSettings settings;
  // The last recognised name wins, so VELANTRIC_SCREEN overrides the caller's choice. A null or
  // unknown name leaves the earlier choice, or the default kind, in place.
  for (const char* name : {screen, static_cast<const char*>(std::getenv("VELANTRIC_SCREEN"))}) {
    runtime::ScreenKind kind;
    if (name != nullptr && runtime::screen_kind_from_name(name, kind)) settings.kind = kind;
  }
  b.colors = std::make_unique<runtime::ColorLut>(settings);
  // An identity table needs no conversion buffer. Otherwise there are three elements per pixel,
  // 240 * 160 * 3 = 115200 for the standard view; the cast comes first so that the product is
  // computed in size_t.
  if (!b.colors->identity) b.color_buffer.resize(static_cast<size_t>(b.view_w) * b.view_h * 3);
}

bool HostWindow::open(int scale, int width, int height, const char* title, const char* screen,
                      bool linear_filter, bool sharp_filter, bool resize_driven_view,
                      bool resizable) {
  // Opening an open window succeeds without looking at the new arguments.
  if (open_) return true;
  if (open_steps(scale, width, height, title, screen, linear_filter, sharp_filter,
                 resize_driven_view, resizable)) {
    return true;
  }
  // SDL keeps its error text per thread; a thread SDL did not start would
  // otherwise never give it back.
  SDL_TLSCleanup();
  return false;
}

// open_ is still false on every failure return, so close would do nothing; each failing step
// therefore releases what the earlier ones created, in reverse order, before it returns.
bool HostWindow::open_steps(int scale, int width, int height, const char* title, const char* screen,
                            bool linear_filter, bool sharp_filter, bool resize_driven_view,
                            bool resizable) {
  // 1-3. SDL's subsystems: video (required), sound, controllers and sensors.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "host_window: SDL_InitSubSystem(VIDEO) failed: %s\n", SDL_GetError());
    return false;
  }
  audio_->init();
  init_controller_subsystems();

  // 4-5. The window state.
  backend_ = std::make_unique<Backend>();
  Backend& b = *backend_;
  // A size below 1 falls back to 240x160, each dimension on its own. Any other resulting size
  // counts as an extended view, which goes without SDL's letterboxing.
  b.view_w = width < 1 ? 240 : width;
  b.view_h = height < 1 ? 160 : height;
  b.extended_view = b.view_w != 240 || b.view_h != 160;
  b.resize_driven = resize_driven_view;
  b.resizable = resizable;
  // The sharp scaler wins when both filters are requested, so the two fields never start out true
  // together.
  b.linear_filter = linear_filter && !sharp_filter;
  b.sharp_scaler = sharp_filter;
  b.window_scale = std::max(scale, 1);
  b.base_title = title != nullptr ? title : "velantric";
  b.touch_enabled = env_switch_on("VELANTRIC_TOUCH_CONTROLS");
  b.pad_visible = b.touch_enabled;
  if (parse_safe_insets(std::getenv("VELANTRIC_SAFE_INSETS"), &b.insets)) b.insets_from_env = true;

  // 6-7. The window.
  apply_scale_quality_hint(linear_filter);
  Uint32 window_flags = SDL_WINDOW_SHOWN;
  if (b.extended_view || b.resize_driven || resizable) window_flags |= SDL_WINDOW_RESIZABLE;
  // The window is the view times the scale: 240x160 at scale 3 opens at 720x480.
  b.window = SDL_CreateWindow(b.base_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              b.window_scale * b.view_w, b.window_scale * b.view_h, window_flags);
  if (b.window == nullptr) {
    std::fprintf(stderr, "host_window: SDL_CreateWindow failed: %s\n", SDL_GetError());
    backend_.reset();
    return false;
  }

  // 8. Densities.
  float dpi = 0.0f;
  const int display = SDL_GetWindowDisplayIndex(b.window);
  // A missing display, a failed query or a density under 40 dpi gives 96 dpi, which is 96 / 25.4 =
  // about 3.78 pixels per millimetre.
  if (display < 0 || SDL_GetDisplayDPI(display, &dpi, nullptr, nullptr) != 0 || dpi < 40.0f) {
    dpi = 96.0f;
  }
  b.display_px_per_mm = dpi / 25.4f;
  b.touch_px_per_mm = b.display_px_per_mm;
  float touch_dpi = 0.0f;
  // The override changes only the touch density; display_px_per_mm keeps the display's own figure.
  if (parse_touch_dpi(std::getenv("VELANTRIC_TOUCH_DPI"), &touch_dpi)) {
    b.touch_px_per_mm = touch_dpi / 25.4f;
    b.touch_density_overridden = true;
  }

  // 9-13. The renderer (no driver hint here: SDL_RENDER_DRIVER from the
  // environment chooses when set).
  if (!open_renderer()) {
    SDL_DestroyWindow(b.window);
    backend_.reset();
    return false;
  }
  log_display_mode("open");
  watch_x_display_errors();

  // 14. Present cadence.
  if (env_switch_on("VELANTRIC_PRESENT_CADENCE")) {
    b.cadence = std::make_unique<PresentCadence>(
        SDL_GetPerformanceFrequency(),
        present_cadence_dump_path(std::getenv("VELANTRIC_PRESENT_CADENCE_DUMP")));
  }

  // 15-16. Logical size and the frame texture.
  if (!b.extended_view && !b.resize_driven) {
    // Resizability needs no call here because the creation flags already set it.
    SDL_RenderSetLogicalSize(b.renderer, b.view_w, b.view_h);
  }
  // Textures belong to a renderer, so this has to follow open_renderer, and it must follow the
  // scale quality hint as well.
  b.frame_texture = make_frame_texture(b, b.view_w, b.view_h);
  if (b.frame_texture == nullptr) {
    std::fprintf(stderr, "host_window: SDL_CreateTexture failed: %s\n", SDL_GetError());
    SDL_DestroyRenderer(b.renderer);
    SDL_DestroyWindow(b.window);
    backend_.reset();
    return false;
  }
  b.frame_texture_w = b.view_w;
  b.frame_texture_h = b.view_h;

  // 17. Dear ImGui.
  if (!open_imgui()) {
    SDL_DestroyTexture(b.frame_texture);
    SDL_DestroyRenderer(b.renderer);
    SDL_DestroyWindow(b.window);
    backend_.reset();
    return false;
  }

  // 18. Controllers, sensors and the sound device.
  input_->open_devices();
  audio_->open_device();

  // 19. Colour profile.
  apply_colour_profile(screen);

  // 20.
  open_ = true;
  // The most recently opened window takes this pointer, even from one that is still open.
  g_haptic_window = this;
  return true;
}

// Teardown runs from dependants to owners: ImGui's backends before the renderer and window they
// use, textures before the renderer, and backend_ last because the other steps read it. Calling it
// twice is harmless, since open_ is false the second time.
void HostWindow::close() {
  if (!open_) return;
  Backend& b = *backend_;
  if (b.cadence) b.cadence->dump(stderr);
  audio_->close();
  input_->close_devices();
  // Another window may have taken the pointer since, and its claim must survive this close.
  if (g_haptic_window == this) g_haptic_window = nullptr;
  if (b.imgui_ready) {
    // ImGui's shutdown calls act on the current context, so this window's own context has to be
    // selected first.
    imgui_select(b.imgui);
    imgui_renderer_shutdown();
    imgui_platform_shutdown();
  }
  imgui_destroy_context(b.imgui);
  destroy_texture(b.sharp_target);
  destroy_texture(b.frame_texture);
  SDL_DestroyRenderer(b.renderer);
  SDL_DestroyWindow(b.window);
  backend_.reset();
  open_ = false;
  SDL_TLSCleanup();
}

void HostWindow::set_title(const char* title) {
  if (!open_ || title == nullptr) return;
  // Kept as well as shown, because set_fps_readout restores this text when the readout is turned
  // off.
  backend_->base_title = title;
  SDL_SetWindowTitle(backend_->window, title);
}

// Changes the size of the view, not of the window; fit_window_to_surface does the latter. The new
// texture is made before the old one is released, so a failure leaves the current view fully
// usable.
bool HostWindow::set_surface_size(int width, int height) {
  if (!open_ || width < 1 || height < 1) return false;
  Backend& b = *backend_;
  if (width == b.view_w && height == b.view_h) return true;
  // The hint is global to the process and may have been set for something else, so it is renewed
  // just before the texture is created.
  apply_scale_quality_hint(b.linear_filter);
  SDL_Texture* texture = make_frame_texture(b, width, height);
  if (texture == nullptr) {
    std::fprintf(stderr, "host_window: dynamic SDL_CreateTexture failed: %s\n", SDL_GetError());
    return false;
  }
  destroy_texture(b.frame_texture);
  destroy_texture(b.sharp_target);
  b.frame_texture = texture;
  b.frame_texture_w = width;
  b.frame_texture_h = height;
  b.last_source_w = 0;
  b.last_source_h = 0;
  b.view_w = width;
  b.view_h = height;
  b.extended_view = width != 240 || height != 160;
  apply_logical_size(b);
  if (b.colors && !b.colors->identity)
    b.color_buffer.resize(static_cast<size_t>(width) * height * 3);
  return true;
}

bool HostWindow::drawable_size(int* width, int* height) {
  // On false the outputs are left untouched, here and when no usable size is found below.
  if (!open_ || width == nullptr || height == nullptr) return false;
  // Read once per process: a forced size holds for the rest of the run.
  static int forced_w = 0;
  static int forced_h = 0;
  static const bool forced =
      parse_forced_drawable(std::getenv("VELANTRIC_FORCE_DRAWABLE"), &forced_w, &forced_h);
  if (forced) {
    *width = forced_w;
    *height = forced_h;
    return true;
  }
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(backend_->window, &w, &h);
  // The renderer's output size is a fallback for when the window reports either dimension below 1.
  if (w < 1 || h < 1) SDL_GetRendererOutputSize(backend_->renderer, &w, &h);
  if (w < 1 || h < 1) return false;
  *width = w;
  *height = h;
  return true;
}

void HostWindow::set_fullscreen(int mode) {
  if (!open_) return;
  Backend& b = *backend_;
  // Out-of-range modes go to the nearest valid one: -1 becomes 0 (windowed) and 5 becomes 2
  // (exclusive).
  mode = std::clamp(mode, 0, 2);
  if (mode == b.fullscreen) return;
  const Uint32 flags = mode == 1   ? SDL_WINDOW_FULLSCREEN_DESKTOP
                       : mode == 2 ? SDL_WINDOW_FULLSCREEN
                                   : 0;
  // A refused switch leaves the recorded mode unchanged, so asking for the same mode again makes a
  // new attempt.
  if (SDL_SetWindowFullscreen(b.window, flags) != 0) return;
  b.fullscreen = mode;
  log_display_mode(mode == 1   ? "fullscreen-borderless"
                   : mode == 2 ? "fullscreen-exclusive"
                               : "windowed");
}

int HostWindow::fullscreen() const {
  return open_ ? backend_->fullscreen : 0;
}

void HostWindow::fit_window_to_surface() {
  if (!open_ || backend_->fullscreen != 0) return;
  Backend& b = *backend_;
  SDL_SetWindowSize(b.window, b.window_scale * b.view_w, b.window_scale * b.view_h);
  SDL_SetWindowPosition(b.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void HostWindow::adjust_scale(int delta) {
  if (!open_ || backend_->fullscreen != 0) return;
  Backend& b = *backend_;
  // At scale 8 a delta of +1 clamps back to 8, and the return below then keeps the window from
  // being resized and centred again.
  const int scale = std::clamp(b.window_scale + delta, 1, 8);
  if (scale == b.window_scale) return;
  b.window_scale = scale;
  fit_window_to_surface();
}

int HostWindow::window_scale() const {
  return open_ ? backend_->window_scale : 1;
}

void HostWindow::set_linear_filter(bool on) {
  if (!open_) return;
  Backend& b = *backend_;
  b.linear_filter = on;
  // Linear filtering and the sharp scaler exclude each other. Turning linear off does not bring
  // the sharp scaler back.
  if (on) {
    b.sharp_scaler = false;
    destroy_texture(b.sharp_target);
  }
  // The quality hint would reach only textures created later, so the live texture is switched
  // directly.
  if (b.frame_texture != nullptr) SDL_SetTextureScaleMode(b.frame_texture, texture_scale_mode(on));
}

bool HostWindow::linear_filter() const {
  return open_ && backend_->linear_filter;
}

void HostWindow::set_resize_driven_view(bool on) {
  if (!open_) return;
  backend_->resize_driven = on;
  apply_logical_size(*backend_);
}

void HostWindow::set_runtime_ui(TarselRuntimeUi* ui) {
  if (!open_) return;
  backend_->runtime_ui = ui;
  // The controls flows' prompts and the controller toasts go to the menu.
  if (ui != nullptr)
    input_->set_announcer(menu_announcer(ui));
  else
    input_->set_announcer({});
}

void HostWindow::set_view_margins(unsigned left, unsigned right, unsigned top, unsigned bottom) {
  if (!open_) return;
  Backend& b = *backend_;
  b.margin_left = left;
  b.margin_right = right;
  b.margin_top = top;
  b.margin_bottom = bottom;
}

void HostWindow::set_host_overlay(void (*overlay)(HostOverlay*)) {
  if (open_) backend_->host_overlay = overlay;
}

float HostWindow::px_per_mm() const {
  return open_ ? backend_->touch_px_per_mm : kDefaultPxPerMm;
}

void HostWindow::set_presentation_anchor_top(bool on) {
  if (open_) backend_->anchor_top = on;
}

void HostWindow::set_fps_readout(bool on) {
  if (!open_) return;
  Backend& b = *backend_;
  // Repeating the current state must not restart the frame count of a running measurement.
  if (b.fps_readout == on) return;
  b.fps_readout = on;
  b.fps_frames = 0;
  b.fps_start_tick = 0;
  if (!on) SDL_SetWindowTitle(b.window, b.base_title.c_str());
}

bool HostWindow::fps_readout() const {
  return open_ && backend_->fps_readout;
}

bool HostWindow::audio_stereo() const {
  return open_ && audio_->audio_stereo();
}

void HostWindow::push_audio_block(const int16_t* samples, uint64_t count, uint32_t rate) {
  if (open_) audio_->push_audio_block(samples, count, rate);
}

void HostWindow::push_audio_block_stereo(const int16_t* frames, uint64_t count, uint32_t rate) {
  if (open_) audio_->push_audio_block_stereo(frames, count, rate);
}

void HostWindow::set_volume(int32_t percent) {
  if (open_) audio_->set_volume(percent);
}

int32_t HostWindow::volume() const {
  // A closed window reports 100 whatever was set before.
  return open_ ? audio_->volume() : 100;
}

void HostWindow::set_audio_enabled(bool enabled) {
  if (open_) audio_->set_audio_enabled(enabled);
}

bool HostWindow::audio_enabled() const {
  return open_ && audio_->audio_enabled();
}

HostAudio* HostWindow::audio() const {
  // The window keeps ownership. The object outlives close, but callers get null until the window
  // is open again.
  return open_ ? audio_.get() : nullptr;
}

}  // namespace velantric
