// HostWindow::present: upload, colour profile, layout, scaling, the overlay
// phase, the present call and the frame-rate readout.
#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/imgui_shim.h"
#include "host/runtime_ui_render.h"
#include "host/touch_hub.h"

namespace velantric {

namespace {

// Step 2: the upload size for a new frame size, with a texture to match.
UploadSize settle_upload_size(Backend& b, int width, int height) {
  // The struct starts zeroed, so if the query fails the limits passed on below are 0.
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(b.renderer, &info);
  UploadSize up = fit_upload_size(width, height, info.max_texture_width, info.max_texture_height);
  // The condition is tested again after each halving, so the loop also ends when the reduced size
  // equals the texture already held, and nothing is allocated then.
  while (up.width != b.frame_texture_w || up.height != b.frame_texture_h) {
    SDL_Texture* texture = make_frame_texture(b, up.width, up.height);
    if (texture != nullptr) {
      // The old texture goes only once its replacement exists, so the throw below leaves the held
      // texture and its recorded size as they were. The sharp target goes with it and copy_sharp
      // builds a new one on demand.
      destroy_texture(b.frame_texture);
      destroy_texture(b.sharp_target);
      b.frame_texture = texture;
      b.frame_texture_w = up.width;
      b.frame_texture_h = up.height;
      break;
    }
    if (up.width == 1 && up.height == 1) {
      throw std::runtime_error("cannot allocate presentation texture");
    }
    // Each side halves on its own and stops at 1: a refused 1920x1080 is retried as 960x540, then
    // 480x270. Only a refused 1x1 gives up.
    up.width = std::max(up.width / 2, 1);
    up.height = std::max(up.height / 2, 1);
  }
  // These hold the source size, not the upload size, because present compares incoming frames with
  // them to decide whether to come here at all. A throw above skips them, so the next frame of
  // that size tries again.
  b.last_source_w = width;
  b.last_source_h = height;
  std::fprintf(stderr, "host_window: render surface logical=%dx%d internal=%ux%u upload=%dx%d\n",
               b.view_w, b.view_h, static_cast<unsigned>(width), static_cast<unsigned>(height),
               up.width, up.height);
  return up;
}

// Resize-driven wins when both flags are set.
PresentViewMode view_mode(const Backend& b) {
  if (b.resize_driven) return PresentViewMode::kResizeDriven;
  return b.extended_view ? PresentViewMode::kExtended : PresentViewMode::kNative;
}

// Steps 7-9: the picture rectangle of this frame.
void log_pad_layout(const PadLayout& p) {
  std::fprintf(stderr,
               "host_window: touch pad dpad=%.0f,%.0f r=%.0f a=%.0f,%.0f b=%.0f,%.0f "
               "radius=%.0f l=%.0f,%.0f r=%.0f,%.0f select=%.0f,%.0f start=%.0f,%.0f "
               "toggle=%.0f,%.0f %.0fx%.0f\n",
               p.dpad_x, p.dpad_y, p.dpad_reach, p.a_x, p.a_y, p.b_x, p.b_y, p.a_radius, p.l.x,
               p.l.y, p.r.x, p.r.y, p.select.x, p.select.y, p.start.x, p.start.y, p.toggle.x,
               p.toggle.y, p.toggle.width, p.toggle.height);
}

// Measures the output, computes the picture rectangle and stores both in the Backend. It has to
// run before picture_covers_output, copy_picture and the overlay phase, which read the stored
// values, and before touches are mapped, since those are scaled by the stored drawable size.
void settle_layout(Backend& b) {
  int out_w = 0;
  int out_h = 0;
  const PresentViewMode mode = view_mode(b);
  // The resize-driven view is measured by the window's size. The other modes use the renderer's
  // output size and fall back to the window's size only when that query fails.
  if (mode == PresentViewMode::kResizeDriven) {
    SDL_GetWindowSize(b.window, &out_w, &out_h);
  } else if (SDL_GetRendererOutputSize(b.renderer, &out_w, &out_h) != 0) {
    SDL_GetWindowSize(b.window, &out_w, &out_h);
  }
  PresentationLayout layout = compute_presentation_layout(mode, out_w, out_h, b.view_w, b.view_h);
  // In the native view copy_picture ignores this rectangle and lets the renderer place the
  // picture, so moving the rectangle there would part it from what is on screen.
  if (b.anchor_top && mode != PresentViewMode::kNative) {
    anchor_layout_top(layout, out_w, out_h, b.insets.top);
  }
  // Runs only when the output or the rectangle changed, which keeps the extra queries and the log
  // line out of ordinary frames.
  if (out_w != b.drawable_w || out_h != b.drawable_h || !(layout == b.layout)) {
    int rw = 0, rh = 0, ww = 0, wh = 0, lw = 0, lh = 0;
    SDL_GetRendererOutputSize(b.renderer, &rw, &rh);
    SDL_GetWindowSize(b.window, &ww, &wh);
    SDL_Rect viewport;
    SDL_RenderGetViewport(b.renderer, &viewport);
    SDL_RenderGetLogicalSize(b.renderer, &lw, &lh);
    std::fprintf(stderr,
                 "host_window: presentation drawable=%dx%d output=%dx%d window=%dx%d "
                 "viewport=%d,%d %dx%d logical=%dx%d layout=%d,%d %dx%d\n",
                 out_w, out_h, rw, rh, ww, wh, viewport.x, viewport.y, viewport.w, viewport.h,
                 b.view_w, b.view_h, layout.x, layout.y, layout.width, layout.height);
    // Stored before the pad is logged, because compute_pad_layout reads the size and the rectangle
    // from the Backend.
    b.drawable_w = out_w;
    b.drawable_h = out_h;
    b.layout = layout;
    if (b.touch_enabled) log_pad_layout(compute_pad_layout(b));
  }
  b.layout.integer_scale = layout.integer_scale;
  // Step 10.
  if (touch_routing_on(b)) publish_touch_presentation(b);
}

// Step 11, sharp scaler: renders through an integer prescale; false when it
// does not apply or a step fails.
bool copy_sharp(Backend& b, int width, int height) {
  // The prescale is for a frame of exactly the view's size shown at an uneven factor. A 240x160
  // view in a 720x480 rectangle has integer_scale 3 and is left to the plain copy, whose pixels
  // are already equal in size there.
  if (!b.sharp_scaler || width != b.view_w || height != b.view_h || b.layout.integer_scale != 0) {
    return false;
  }
  int tw = 0;
  int th = 0;
  if (!sharp_target_size(width, height, b.layout, &tw, &th)) return false;
  // The target is kept between frames and rebuilt only when the wanted size changes or there is
  // none.
  if (b.sharp_target == nullptr || b.sharp_w != tw || b.sharp_h != th) {
    destroy_texture(b.sharp_target);
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(b.renderer, &info);
    // A limit of 0 counts as no limit.
    if ((info.max_texture_width > 0 && tw > info.max_texture_width) ||
        (info.max_texture_height > 0 && th > info.max_texture_height)) {
      // A failing target is attempted again on later frames, so the flag keeps the message to one
      // line until a target has been created successfully.
      if (!b.sharp_fallback_reported) {
        std::fprintf(stderr,
                     "host_window: sharp scaler target %dx%d exceeds renderer limit %dx%d; using "
                     "nearest fallback\n",
                     tw, th, info.max_texture_width, info.max_texture_height);
        b.sharp_fallback_reported = true;
      }
      return false;
    }
    b.sharp_target =
        SDL_CreateTexture(b.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, tw, th);
    if (b.sharp_target == nullptr) {
      if (!b.sharp_fallback_reported) {
        std::fprintf(stderr,
                     "host_window: sharp scaler target creation failed: %s; using nearest "
                     "fallback\n",
                     SDL_GetError());
        b.sharp_fallback_reported = true;
      }
      return false;
    }
    // Cleared on success, so a later failure, for instance after a resize, is reported again.
    b.sharp_fallback_reported = false;
    b.sharp_w = tw;
    b.sharp_h = th;
    // The target is copied opaquely, without mixing in what lies under it. Linear filtering
    // applies to the second step only, from the enlarged copy to the final rectangle.
    SDL_SetTextureBlendMode(b.sharp_target, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(b.sharp_target, SDL_ScaleModeLinear);
  }
  // The first step has to repeat whole pixels, so the frame texture is switched to nearest for
  // this copy. Its configured filter is put back before the result is examined, because the plain
  // copy in copy_picture relies on it if this one fails.
  SDL_SetTextureScaleMode(b.frame_texture, SDL_ScaleModeNearest);
  // The chain stops at the first failing call, which can leave the sharp target bound;
  // copy_picture rebinds the window before its own copy.
  const bool ok = SDL_SetRenderTarget(b.renderer, b.sharp_target) == 0 &&
                  SDL_RenderCopy(b.renderer, b.frame_texture, nullptr, nullptr) == 0 &&
                  SDL_SetRenderTarget(b.renderer, nullptr) == 0;
  SDL_SetTextureScaleMode(b.frame_texture, texture_scale_mode(b.linear_filter));
  if (!ok) return false;
  const SDL_Rect dst{b.layout.x, b.layout.y, b.layout.width, b.layout.height};
  return SDL_RenderCopy(b.renderer, b.sharp_target, nullptr, &dst) == 0;
}

// Draws the frame by one of three routes: the whole logical view in native mode, the sharp
// prescale where it applies, or a direct scaled copy into the layout rectangle.
void copy_picture(Backend& b, int width, int height) {
  if (view_mode(b) == PresentViewMode::kNative) {
    SDL_RenderCopy(b.renderer, b.frame_texture, nullptr, nullptr);
    return;
  }
  // A rectangle without area draws nothing.
  if (b.layout.width < 1 || b.layout.height < 1) return;
  if (copy_sharp(b, width, height)) return;
  // Undoes a render target that a failed copy_sharp may have left bound; without this the picture
  // would land in that texture instead of the window.
  SDL_SetRenderTarget(b.renderer, nullptr);
  const SDL_Rect dst{b.layout.x, b.layout.y, b.layout.width, b.layout.height};
  SDL_RenderCopy(b.renderer, b.frame_texture, nullptr, &dst);
}

// Whether this frame's opaque picture will cover every output pixel, so
// that clearing first would only be painted over. In the native view the
// renderer letterboxes by itself: its viewport must be the whole view.
bool picture_covers_output(const Backend& b) {
  // A true result makes present skip its clear, so a doubtful case must answer false: a needless
  // clear costs a little time, but a missing one leaves stale pixels in the bars.
  const PresentationLayout& l = b.layout;
  if (l.x != 0 || l.y != 0 || l.width != b.drawable_w || l.height != b.drawable_h ||
      l.width < 1 || l.height < 1) {
    return false;
  }
  // Outside the native view the picture is drawn into exactly this rectangle, so the test above is
  // enough. The native test below cross-multiplies in 64 bits instead of dividing: for a 240x160
  // view, 1200x800 gives 192000 on both sides, while 1280x800 gives 204800 against 192000 and
  // needs the clear.
  if (view_mode(b) != PresentViewMode::kNative) return true;
  // Only an output of the view's exact shape is filled edge to edge.
  if (int64_t{l.width} * b.view_h != int64_t{l.height} * b.view_w) return false;
  SDL_Rect viewport;
  SDL_RenderGetViewport(b.renderer, &viewport);
  return viewport.x == 0 && viewport.y == 0 && viewport.w == b.view_w && viewport.h == b.view_h;
}

// SdlOverlay's canvas: the window's renderer with alpha blending.
class RendererCanvas final : public OverlayCanvas {
 public:
  explicit RendererCanvas(SDL_Renderer* renderer) : renderer_(renderer) {}
  // Unpacks each colour from its low byte upwards as red, green, blue and alpha. There is no
  // texture, so the coordinates stay zero and the vertex colours alone paint the triangles.
  void triangles(const OverlayVertex* v, int count, const int* indices, int index_count) override {
    vertices_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const OverlayColor c = v[i].color;
      vertices_[i].position = SDL_FPoint{v[i].x, v[i].y};
      vertices_[i].color = SDL_Color{static_cast<Uint8>(c), static_cast<Uint8>(c >> 8),
                                     static_cast<Uint8>(c >> 16), static_cast<Uint8>(c >> 24)};
      vertices_[i].tex_coord = SDL_FPoint{0.0f, 0.0f};
    }
    // Set on each draw, since overlay_phase leaves the renderer with blending off at its end and
    // translucent shapes would otherwise overwrite the picture.
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer_, nullptr, vertices_.data(), count, indices, index_count);
  }
  void fill_rect(float x, float y, float w, float h, OverlayColor c) override {
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(c), static_cast<Uint8>(c >> 8),
                           static_cast<Uint8>(c >> 16), static_cast<Uint8>(c >> 24));
    const SDL_FRect rect{x, y, w, h};
    SDL_RenderFillRectF(renderer_, &rect);
  }

 private:
  // Borrowed from the window; the canvas must not outlive it.
  SDL_Renderer* renderer_;
  // Scratch space reused by successive triangles calls, so a later batch that fits needs no new
  // allocation.
  std::vector<SDL_Vertex> vertices_;
};

// The menu's toast shows while the menu is closed too (a controller that
// went missing is announced during play).
bool menu_visible(const Backend& b) {
  return tarsel_runtime_ui_is_open(b.runtime_ui) || tarsel_runtime_ui_toast_visible(b.runtime_ui);
}

// When this is false the frame skips the whole overlay phase, including the Dear ImGui frame and
// the switching of the renderer's logical size.
bool overlay_phase_wanted(const Backend& b) {
  return menu_visible(b) || b.host_overlay != nullptr || b.touch_enabled || b.game_touch_policy ||
         b.touch_emulation;
}

// Step 12: the game's overlay and the chrome over the picture, in drawable
// pixels, then the in-game menu (drawn with Dear ImGui only).
void overlay_phase(Backend& b) {
  // Remembers the renderer's logical size and viewport, then turns both off so that overlay
  // coordinates are plain output pixels. Each path through this function has to reach the restore
  // at the end, or the next native frame would be drawn unscaled.
  int logical_w = 0;
  int logical_h = 0;
  SDL_RenderGetLogicalSize(b.renderer, &logical_w, &logical_h);
  SDL_Rect viewport;
  SDL_RenderGetViewport(b.renderer, &viewport);
  SDL_RenderSetLogicalSize(b.renderer, 0, 0);
  SDL_RenderSetViewport(b.renderer, nullptr);
  const uint32_t now = SDL_GetTicks();
  OverlayState state;
  state.drawable_width = b.drawable_w;
  state.drawable_height = b.drawable_h;
  state.layout = b.layout;
  state.view_width = b.view_w;
  state.view_height = b.view_h;
  state.px_per_mm = b.touch_px_per_mm;
  state.insets = b.insets;
  // Taken from the touch clock because touches are stamped with it in submit_hub_event, so ages
  // computed against down_ms use one time base.
  const ChromeInputs chrome = gather_chrome_inputs(b, touch_clock_ms());
  const bool menu_open = tarsel_runtime_ui_is_open(b.runtime_ui) != 0;
  // The chrome goes into the background draw list, which Dear ImGui puts beneath its windows, so
  // the menu covers it. Drawing has to stay between the begin and end calls.
  if (b.imgui_ready) {
    imgui_begin_frame(b.imgui);
    ImGuiOverlay overlay(state, now, ImGui::GetBackgroundDrawList());
    draw_host_chrome(chrome, overlay, menu_open);
    if (menu_visible(b)) tarsel_runtime_ui_render_imgui(b.runtime_ui);
    imgui_end_frame();
  } else {
    RendererCanvas canvas(b.renderer);
    SdlOverlay overlay(state, now, canvas);
    draw_host_chrome(chrome, overlay, menu_open);
  }
  // Setting a logical size makes SDL work out the viewport again, so the saved viewport is put
  // back only when no logical size was in use.
  if (logical_w > 0 && logical_h > 0) {
    SDL_RenderSetLogicalSize(b.renderer, logical_w, logical_h);
  } else {
    SDL_RenderSetViewport(b.renderer, &viewport);
  }
  SDL_SetRenderDrawBlendMode(b.renderer, SDL_BLENDMODE_NONE);
}

// Step 13, timed when present cadence is on.
void present_now(Backend& b) {
  // Without a cadence recorder the present call is made untimed. Otherwise the two counter
  // readings enclose that call alone, not the drawing before it.
  if (!b.cadence) {
    SDL_RenderPresent(b.renderer);
    return;
  }
  const int64_t start = static_cast<int64_t>(SDL_GetPerformanceCounter());
  SDL_RenderPresent(b.renderer);
  const int64_t end = static_cast<int64_t>(SDL_GetPerformanceCounter());
  // No compositor timing on this platform: refresh 0, dwm_hz 0.
  const std::string line = b.cadence->record(start, end, 0, b.fullscreen != 0);
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

// Step 14.
void update_fps_readout(Backend& b) {
  // Averages over windows of at least half a second and writes the result to the title: 30 frames
  // in 500 ms give 30 * 1000 / 500 = 60.0.
  if (!b.fps_readout) return;
  const uint32_t now = SDL_GetTicks();
  // The first window starts at the first counted frame, so the time spent starting up does not
  // lower the first reading.
  if (b.fps_frames == 0 && b.fps_start_tick == 0) b.fps_start_tick = now;
  ++b.fps_frames;
  // Unsigned subtraction stays correct when the tick counter wraps.
  const uint32_t elapsed = now - b.fps_start_tick;
  if (elapsed < 500) return;
  char title[192];
  std::snprintf(title, sizeof title, "%s \xE2\x80\x94 %.1f fps", b.base_title.c_str(),
                b.fps_frames * 1000.0 / elapsed);
  SDL_SetWindowTitle(b.window, title);
  b.fps_frames = 0;
  b.fps_start_tick = now;
}

}  // namespace

// Copies what the chrome needs out of the Backend and the hub, so drawing works on a snapshot.
// With touch routing off, the pad, pressed buttons and touch points keep their defaults.
ChromeInputs gather_chrome_inputs(const Backend& b, uint32_t now_ms) {
  ChromeInputs in;
  in.host_overlay = b.host_overlay;
  in.px_per_mm = b.touch_px_per_mm;
  in.touch_enabled = b.touch_enabled;
  in.pad_visible = b.pad_visible;
  in.game_touch_policy = b.game_touch_policy;
  in.touch_emulation = b.touch_emulation;
  in.claims = b.touch_claims;
  in.menu_attached = b.runtime_ui != nullptr;
  in.now_ms = now_ms;
  if (!touch_routing_on(b)) return in;
  in.pad = compute_pad_layout(b);
  in.pressed = active_touch_buttons(b);
  for (const TouchSlot& s : b.touch_slots) {
    if (s.in_use && s.toggle_touch) in.toggle_pressed = true;
  }
  TouchHub& hub = TouchHub::instance();
  // Read from the hub because configure_touch changes its timing with the game's claims.
  in.long_press_ms = hub.gesture_config().long_press_ms;
  // Fingers on the pad or the toggle are not submitted to the hub, so they yield no points here.
  for (const TouchPointSnapshot& p : hub.points()) {
    ChromeTouchPoint point;
    point.x = p.dx;
    point.y = p.dy;
    point.down_ms = p.down_ms;
    // A point that moved or already long-pressed will not open the menu.
    point.consumed = p.moved || p.long_pressed;
    in.points.push_back(point);
  }
  return in;
}

// Takes tightly packed rows of three bytes per pixel. The order is fixed: upload, layout, clear,
// picture, overlay, present; each drawing step paints over the one before.
void HostWindow::present(const uint8_t* rgb, unsigned width, unsigned height) {
  if (!open_ || rgb == nullptr) return;
  Backend& b = *backend_;
  // A zero width or height stands for the view's own, each side separately.
  const int w = width == 0 ? b.view_w : static_cast<int>(width);
  const int h = height == 0 ? b.view_h : static_cast<int>(height);
  UploadSize up{b.frame_texture_w, b.frame_texture_h};
  if (w != b.last_source_w || h != b.last_source_h) up = settle_upload_size(b, w, h);
  const uint8_t* image = rgb;
  // From here on image may point into a buffer owned by the Backend, which stays valid until the
  // upload below has read it.
  if (up.width != w || up.height != h) {
    downsample_nearest(rgb, w, h, up.width, up.height, b.downsample);
    image = b.downsample.data();
  }
  // Mapped after the downsample, so only pixels that will be uploaded are converted, and into a
  // separate buffer, because the caller's frame is read-only. An identity profile skips the pass.
  if (b.colors && !b.colors->identity) {
    b.color_buffer.resize(static_cast<size_t>(up.width) * up.height * 3);
    b.colors->map_rgb888(image, b.color_buffer.data(), up.width, up.height);
    image = b.color_buffer.data();
  }
  SDL_UpdateTexture(b.frame_texture, nullptr, image, up.width * 3);
  settle_layout(b);
  if (!picture_covers_output(b)) {
    SDL_SetRenderDrawColor(b.renderer, 7, 11, 20, 255);
    SDL_RenderClear(b.renderer);
  }
  copy_picture(b, w, h);
  if (overlay_phase_wanted(b)) overlay_phase(b);
  present_now(b);
  update_fps_readout(b);
}

}  // namespace velantric
