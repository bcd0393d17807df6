// The launcher's window: an SDL2 window with an OpenGL 3.3 core context,
// the user-interface scale and logical size derived from it, presenting,
// the window icon and boot-timing marks.
//
// The window life cycle opens and closes the platform; the main loop
// refreshes the metrics and presents each frame; automation resizes the
// window and refreshes the metrics. The sizing and metric rules are also
// available as pure functions so they can be checked without a display.
// Interface thread only.
#pragma once

#include <SDL.h>

#include <cstdint>

struct LauncherPlatform {
  SDL_Window* window;
  SDL_GLContext context;
  int32_t logical_width;
  int32_t logical_height;
  int32_t drawable_width;
  int32_t drawable_height;
  float ui_scale;
  float window_per_logical;  // window coordinates per logical unit
  uint8_t quit;              // set by the main loop when the window is to close
};

extern "C" {
void launcher_platform_set_quit_sdl(int quit);
bool launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
// Asks for a new window size and waits (bounded) until the window has it.
void launcher_window_resize_and_settle(SDL_Window* window, int width, int height);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
void launcher_platform_present(LauncherPlatform* platform);
void launcher_platform_close(LauncherPlatform* platform);
// Prints "[boot-timing]" lines to standard error when XZQ_BOOT_TIMING is
// set to anything not starting with "0" (decided on the first call).
void launcher_boot_timing_mark(const char* mark);
}

// ---- The sizing and metric rules --------------------------------------------

struct LauncherRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// A "<w>x<h>" text with both numbers positive.
bool launcher_parse_size(const char* text, int* width, int* height);
// XZQ_FORCE_USABLE_BOUNDS as an area at the origin, when it is well formed.
bool launcher_forced_usable_bounds(LauncherRect* out);
// XZQ_FORCE_SCALE when it lies in (1, 4]; 0 otherwise.
float launcher_forced_scale();

// The first window size for a requested size on a usable area (null when
// none is known), before any forced scale.
void launcher_initial_window_size(int width, int height, const LauncherRect* usable, int* out_width,
                                  int* out_height);

struct LauncherMetrics {
  int logical_width = 0;
  int logical_height = 0;
  float ui_scale = 1.0f;
  float window_per_logical = 1.0f;
};
// The metrics of a window of w x h with a drawable of dw x dh on a display
// of `dpi` (0 when unknown); `forced` is the forced scale or 0.
LauncherMetrics launcher_compute_metrics(int w, int h, int dw, int dh, float dpi, float forced);

struct LauncherPlacement {
  int w = 0;
  int h = 0;
  int x = 0;
  int y = 0;
  bool maximise = false;
};
struct LauncherBorders {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
};
// Where the window goes once its ratio is known: the requested logical size
// times the ratio, kept inside the usable bounds less the borders and a
// margin.
LauncherPlacement launcher_final_placement(int width, int height, float ratio,
                                           const LauncherRect& bounds,
                                           const LauncherBorders& borders);

// Starts boot timing afresh, as if no mark had been made (tests).
void launcher_boot_timing_reset();
