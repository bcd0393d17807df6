// The launcher's window (see launcher_platform.h).
#include "core/launcher_platform.h"

#include <SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/launcher_images.h"
#include "gba/env_switch.h"

namespace {

// Exactly 1 lets this code shut SDL down; any other value leaves SDL running for whoever else uses
// it.
int s_quit_sdl = 1;

// Boot timing: -1 not decided yet, 0 off, 1 on.
int s_on = -1;
// Counter ticks per second, then the counter at the first mark and at the latest mark.
uint64_t s_freq = 0;
uint64_t s_t0 = 0;
uint64_t s_prev = 0;

// As floats these two literals round to 1.0 and 4.0, so the test in launcher_forced_scale accepts
// scales above 1 and up to and including 4.
constexpr float kMinForcedScale = 1.0000000596f;  // 1 + 2^-24
constexpr float kMaxForcedScale = 4.0000002384f;  // 4 + 2^-22

// The forced area wins before SDL is asked, so a run with the variable set gets the same layout on
// any display. On false, `out` is not filled.
bool usable_bounds(int display, LauncherRect* out) {
  if (launcher_forced_usable_bounds(out)) return true;
  SDL_Rect r;
  if (SDL_GetDisplayUsableBounds(display, &r) != 0) return false;
  *out = LauncherRect{r.x, r.y, r.w, r.h};
  return true;
}

void end_sdl_if_owned() {
  if (s_quit_sdl == 1) SDL_Quit();
}

}  // namespace

// A new window size reaches the X server asynchronously; the metrics read
// right after the request would describe the old size. Waits (at most about
// a second) until the window reports the size asked for.
void launcher_window_resize_and_settle(SDL_Window* window, int width, int height) {
  SDL_SetWindowSize(window, width, height);
  for (int i = 0; i < 200; ++i) {
    int w = 0, h = 0;
    // Without pumping, SDL would not process the resize events and the loop could keep reading a
    // stale size.
    SDL_PumpEvents();
    SDL_GetWindowSize(window, &w, &h);
    if (w == width && h == height) return;
    SDL_Delay(5);
  }
}

namespace {

// Step 8 of opening: the final size and place once the ratio is known.
void place_window(LauncherPlatform* p, int width, int height) {
  const float ratio = p->window_per_logical > 0.0f ? p->window_per_logical : 1.0f;
  LauncherRect bounds;
  LauncherRect forced;
  bool known = false;
  if (launcher_forced_usable_bounds(&forced)) {
    bounds = forced;
    known = true;
  } else {
    known = usable_bounds(SDL_GetWindowDisplayIndex(p->window), &bounds);
  }
  // With no known area there is nothing to fit or centre within, so the window is only scaled by
  // the ratio. At ratio 1 it keeps the size it was created with.
  if (!known) {
    if (ratio != 1.0f) {
      launcher_window_resize_and_settle(p->window, static_cast<int>(width * ratio),
                        static_cast<int>(height * ratio));
      SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      launcher_platform_refresh_metrics(p);
    }
    return;
  }
  LauncherBorders borders;
  // Borders that cannot be read count as zero; the reset also drops anything a failed call may
  // have written.
  if (SDL_GetWindowBordersSize(p->window, &borders.top, &borders.left, &borders.bottom,
                               &borders.right) != 0)
    borders = LauncherBorders{};
  const LauncherPlacement place = launcher_final_placement(width, height, ratio, bounds, borders);
  launcher_window_resize_and_settle(p->window, place.w, place.h);
  SDL_SetWindowPosition(p->window, place.x, place.y);
  if (place.maximise) SDL_MaximizeWindow(p->window);
  // The resize changed the window and its drawable, so the metrics read before it no longer hold.
  launcher_platform_refresh_metrics(p);
}

// Must run before SDL_Init, which reads the DPI hints while starting video. With DPI scaling off,
// Windows sizes stay in pixels, the case launcher_compute_metrics handles through the display's
// dpi. The controller hints use default priority, so a value set elsewhere at a higher priority
// stays.
void set_hints() {
  SDL_SetMainReady();
  SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
  SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "0");
  SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0", SDL_HINT_DEFAULT);
}

// These attributes apply to the window and context created next, so the call belongs after
// SDL_Init and before SDL_CreateWindow. No depth buffer is asked for.
void request_gl_33_core() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
}

}  // namespace

// ---- Pure rules ---------------------------------------------------------------

bool launcher_parse_size(const char* text, int* width, int* height) {
  int w = 0, h = 0;
  // Both numbers must be read and be positive: "1280x720" passes, "1280" and "0x720" fail. Text
  // after the second number is ignored. The outputs are written only on success.
  if (text == nullptr || std::sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
  *width = w;
  *height = h;
  return true;
}

bool launcher_forced_usable_bounds(LauncherRect* out) {
  int w = 0, h = 0;
  if (!launcher_parse_size(std::getenv("XZQ_FORCE_USABLE_BOUNDS"), &w, &h)) return false;
  *out = LauncherRect{0, 0, w, h};
  return true;
}

float launcher_forced_scale() {
  const char* text = std::getenv("XZQ_FORCE_SCALE");
  if (text == nullptr || text[0] == '\0') return 0.0f;
  char* end = nullptr;
  const float scale = std::strtof(text, &end);
  // The negated comparisons also reject NaN, which a plain "scale <= min" test would let through.
  // Text without a leading number leaves `end` at `text` and gives 0, meaning not forced.
  if (end == text || !(scale > kMinForcedScale) || !(scale <= kMaxForcedScale)) return 0.0f;
  return scale;
}

void launcher_initial_window_size(int width, int height, const LauncherRect* usable, int* out_width,
                                  int* out_height) {
  *out_width = width;
  *out_height = height;
  // The outputs already hold the request, so bad sizes, an unknown area or one too small for the
  // 64-unit allowance return it unchanged.
  if (width < 1 || height < 1 || usable == nullptr || usable->w < 65 || usable->h < 65) return;
  const int room_w = usable->w - 64;
  const int room_h = usable->h - 64;
  if (width <= room_w && height <= room_h) return;
  // The smaller factor makes both sides fit. A request of 1280x800 on a usable 1024x768 has room
  // for 960x704, so the factor is min(0.75, 0.88) and the window becomes 960x600.
  const float factor = std::min(static_cast<float>(room_w) / static_cast<float>(width),
                                static_cast<float>(room_h) / static_cast<float>(height));
  if (!(factor > 0.0f && factor < 1.0f)) return;
  int w = static_cast<int>(static_cast<float>(width) * factor);
  int h = static_cast<int>(static_cast<float>(height) * factor);
  // The minimums of 820 and 600 apply only where they fit beside the allowance (820 + 64 = 884,
  // 600 + 64 = 664). They may change the proportions: 1600x900 on 1000x700 scales to a height of
  // 526, which is raised to 600.
  if (usable->w >= 884) w = std::max(w, 820);
  if (usable->h >= 664) h = std::max(h, 600);
  w = std::min(w, room_w);
  h = std::min(h, room_h);
  *out_width = w >= 1 ? w : width;
  *out_height = h >= 1 ? h : height;
}

// Takes the scale from the drawable-to-window ratio, else from the dpi against 96, and lets a
// forced scale replace either. A 1280-wide window with a 2560-wide drawable has scale 2, keeps
// 1280 logical units and a window ratio of 1. A 1920x1080 window with an equal drawable at 144 dpi
// has scale 1.5, a logical size of 1280x720 and a window ratio of 1.5.
LauncherMetrics launcher_compute_metrics(int w, int h, int dw, int dh, float dpi, float forced) {
  float scale = (dw > 0 && w > 0) ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
  // Taking the larger value keeps a display below 96 dpi from shrinking the interface.
  if (!(scale > 1.001f) && dpi > 0.0f) scale = std::max(dpi / 96.0f, scale);
  if (!(scale > 0.0f)) scale = 1.0f;
  const bool is_forced = forced > 0.0f;
  if (is_forced) scale = forced;
  LauncherMetrics m;
  m.logical_width = w;
  m.logical_height = h;
  m.ui_scale = scale;
  if (!(scale > 1.0f) || w <= 0) return m;
  // When the drawable is denser than the window, window coordinates already are logical units, and
  // dividing again would apply the scale twice. A forced scale divides the drawable in every case.
  if (is_forced || dw == w) {
    const int lw = static_cast<int>(static_cast<float>(dw) / scale);
    const int lh = static_cast<int>(static_cast<float>(dh) / scale);
    if (lw <= 0) return m;
    m.logical_width = lw;
    m.logical_height = lh;
  }
  m.window_per_logical = static_cast<float>(w) / static_cast<float>(m.logical_width);
  return m;
}

LauncherPlacement launcher_final_placement(int width, int height, float ratio,
                                           const LauncherRect& b, const LauncherBorders& e) {
  // The margin is 16 logical units on each side. For 1280x720 at ratio 1.5 on 1920x1040 with a top
  // border of 30, the margin is 48 and the room 1872x962; the target of 1920x1080 exceeds it, so
  // the window is cut to 1872x962, maximised and placed at (24, 54).
  const int margin = 2 * static_cast<int>(16.0f * ratio);
  const int room_w = b.w - margin - e.left - e.right;
  const int room_h = b.h - margin - e.top - e.bottom;
  const int target_w = static_cast<int>(static_cast<float>(width) * ratio);
  const int target_h = static_cast<int>(static_cast<float>(height) * ratio);
  LauncherPlacement p;
  p.w = target_w;
  p.h = target_h;
  if (room_w > 0 && room_h > 0 && (target_w > room_w || target_h > room_h)) {
    p.w = std::min(room_w, target_w);
    p.h = std::min(room_h, target_h);
    p.maximise = true;
  }
  // Negative free space arises when the bounds leave no room and the size was not cut. The left
  // edge then stays at the border, and the maximum below does the same for the top, keeping the
  // title bar reachable.
  int free_w = b.w - e.left - p.w - e.right;
  if (free_w < -1) free_w = 0;
  p.x = b.x + e.left + free_w / 2;
  p.y = std::max(b.y + e.top, b.y + e.top + (b.h - e.top - p.h - e.bottom) / 2);
  return p;
}

// Returning to -1 makes the next mark read the environment again and start a new time origin.
void launcher_boot_timing_reset() {
  s_on = -1;
  s_freq = s_t0 = s_prev = 0;
}

// ---- The window -------------------------------------------------------------

extern "C" {

// Set this before opening, because the failure paths of launcher_platform_open consult it as well
// as the close.
void launcher_platform_set_quit_sdl(int quit) {
  s_quit_sdl = quit;
}

// The order matters: hints, SDL_Init, GL attributes, window, context, metrics, then the final
// placement, which needs the ratio from the metrics. A failure after SDL_Init undoes the earlier
// steps in reverse and leaves both handles null.
bool launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
  if (p == nullptr) return false;
  *p = LauncherPlatform{};
  launcher_boot_timing_mark("tui:platform_open:begin");
  set_hints();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  SDL_version v;
  SDL_GetVersion(&v);
  std::fprintf(stderr, "[launcher] SDL runtime %u.%u.%u (%s)\n", v.major, v.minor, v.patch,
               SDL_GetRevision());
  request_gl_33_core();

  int w = width, h = height;
  if (width >= 1 && height >= 1) {
    LauncherRect usable;
    // No window exists yet, so display 0 stands in; place_window later asks for the display the
    // window is really on.
    const bool known = usable_bounds(0, &usable);
    launcher_initial_window_size(width, height, known ? &usable : nullptr, &w, &h);
  }
  const float forced = launcher_forced_scale();
  if (forced > 0.0f) {
    // Starts from the requested size and not the fitted one: 1280x800 forced to 2 opens at
    // 2560x1600, which the metrics divide back to 1280x800 logical units.
    w = static_cast<int>(static_cast<float>(width) * forced);
    h = static_cast<int>(static_cast<float>(height) * forced);
  }
  // Both variables must be present for a hidden window; their values do not matter.
  const bool hidden =
      std::getenv("XZQ_SCRIPT") != nullptr && std::getenv("XZQ_TEST_HIDDEN") != nullptr;
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  flags |= hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  p->window = SDL_CreateWindow(title != nullptr ? title : "Launcher", SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (p->window == nullptr) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    end_sdl_if_owned();
    return false;
  }
  p->context = SDL_GL_CreateContext(p->window);
  if (p->context == nullptr) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    end_sdl_if_owned();
    return false;
  }
  SDL_GL_MakeCurrent(p->window, p->context);
  SDL_GL_SetSwapInterval(1);
  if (!hidden) SDL_RaiseWindow(p->window);
  launcher_platform_refresh_metrics(p);
  if (width >= 1 && height >= 1) place_window(p, width, height);
  launcher_boot_timing_mark("tui:platform_open:window+gl_ready");
  return true;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (p == nullptr || p->window == nullptr) return;
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(p->window, &w, &h);
  SDL_GL_GetDrawableSize(p->window, &dw, &dh);
  p->drawable_width = dw;
  p->drawable_height = dh;
  float dpi = 0.0f;
  const float pixel_scale =
      (dw > 0 && w > 0) ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
  // The dpi is asked for only when the drawable is no denser than the window, with the same 1.001
  // threshold as launcher_compute_metrics. A failed query leaves 0, meaning unknown.
  if (!(pixel_scale > 1.001f) &&
      SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(p->window), nullptr, &dpi, nullptr) != 0)
    dpi = 0.0f;
  const LauncherMetrics m = launcher_compute_metrics(w, h, dw, dh, dpi, launcher_forced_scale());
  p->logical_width = m.logical_width;
  p->logical_height = m.logical_height;
  p->ui_scale = m.ui_scale;
  p->window_per_logical = m.window_per_logical;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (p == nullptr || p->window == nullptr || path == nullptr || path[0] == '\0') return;
  int w = 0, h = 0;
  unsigned char* pixels = launcher_image_load_rgba(path, &w, &h);
  if (pixels == nullptr) return;
  // The surface borrows `pixels` without copying them, so they may be freed only after the
  // surface. The masks put red in the lowest byte, which on a little-endian machine matches RGBA
  // byte order.
  SDL_Surface* icon =
      SDL_CreateRGBSurfaceFrom(pixels, w, h, 32, w * 4, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u);
  if (icon != nullptr) {
    SDL_SetWindowIcon(p->window, icon);
    SDL_FreeSurface(icon);
  }
  launcher_image_free(pixels);
}

void launcher_platform_present(LauncherPlatform* p) {
  if (p != nullptr && p->window != nullptr) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
  if (p == nullptr) return;
  // The context goes before its window, and clearing both handles lets the other functions here
  // ignore a closed platform.
  if (p->context != nullptr) SDL_GL_DeleteContext(p->context);
  if (p->window != nullptr) SDL_DestroyWindow(p->window);
  p->context = nullptr;
  p->window = nullptr;
  // If SDL stays up, a window opened later would otherwise inherit the 3.3 core request.
  SDL_GL_ResetAttributes();
  end_sdl_if_owned();
}

void launcher_boot_timing_mark(const char* mark) {
  // The first call decides once and sets the time origin, so its own line shows about 0 ms. A zero
  // frequency switches timing off, since it is the divisor below.
  if (s_on < 0) {
    s_on = velantric::env_switch_on("XZQ_BOOT_TIMING") ? 1 : 0;
    if (s_on == 1) {
      s_freq = SDL_GetPerformanceFrequency();
      if (s_freq == 0) s_on = 0;
      s_t0 = s_prev = SDL_GetPerformanceCounter();
    }
  }
  if (s_on != 1) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  // Ticks times 1000 over the frequency gives milliseconds: 250,000 ticks at 10,000,000 per second
  // are 25.0 ms.
  const double delta = static_cast<double>(now - s_prev) * 1000.0 / static_cast<double>(s_freq);
  const double total = static_cast<double>(now - s_t0) * 1000.0 / static_cast<double>(s_freq);
  s_prev = now;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", delta, total,
               mark != nullptr && mark[0] != '\0' ? mark : "?");
  std::fflush(stderr);
}

}  // extern "C"
