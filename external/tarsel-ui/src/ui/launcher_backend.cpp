// The launcher's main loop (see launcher_backend.h).
#include "ui/launcher_backend.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include "core/launcher_automation.h"

namespace {

// Frames are paced by the swap interval where the driver honours it; this
// short pause keeps a driver that does not from spinning.
constexpr Uint32 kFramePauseMs = 5;

void handle_events(LauncherPlatform* p, LauncherModel* m) {
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    if (e.type == SDL_QUIT) m->action = 2;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) m->action = 2;
  }
  if (p->quit) m->action = 2;
}

void clear_to(const LauncherPlatform* p, const LauncherColor& c) {
  glViewport(0, 0, p->drawable_width, p->drawable_height);
  glClearColor(c.r, c.g, c.b, c.a);
  glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  if (p == nullptr || m == nullptr) return 0;
  launcher_boot_timing_mark("tui:backend_run:begin");
  const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  const LauncherColor background = (theme != nullptr ? *theme : fallback).background;
  launcher_debug_init();
  bool first_frame = true;
  while (m->action == 0) {
    handle_events(p, m);
    if (m->action != 0) break;
    launcher_platform_refresh_metrics(p);
    clear_to(p, background);
    launcher_debug_step(p, m);
    launcher_platform_present(p);
    if (first_frame) launcher_boot_timing_mark("tui:first_swap");
    first_frame = false;
    SDL_Delay(kFramePauseMs);
  }
  launcher_boot_timing_mark("tui:action_requested");
  launcher_boot_timing_mark("tui:backend_closed");
  return m->action == 1 ? 1 : m->action == 3 ? 3 : 0;
}
