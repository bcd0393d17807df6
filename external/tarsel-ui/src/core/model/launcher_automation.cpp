// Scripted launcher automation (see launcher_automation.h).
#include "core/model/launcher_automation.h"

#include <SDL_opengl.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/model/launcher_capture.h"

namespace {

constexpr int kMaxCommands = 64;

// The entries of g_commands point into this buffer, which launcher_debug_init cuts up in place, so
// refilling it is only valid together with resetting g_count.
char g_script[2048];
char* g_commands[kMaxCommands];
int g_count = 0;
int g_next = 0;
// Steps still to skip. After "wait:3" the next three calls of step do nothing and the fourth runs
// the next command.
int g_wait = 0;

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Commands that need no model: these run while a background job owns it.
bool needs_no_model(const char* cmd) {
  // Has to agree with run: step may pass it a null model for these commands, so a command that
  // touches `m` must stay out of this list.
  for (const char* prefix : {"size:", "click:", "key:", "text:", "wait:", "shot:"})
    if (starts_with(cmd, prefix)) return true;
  return std::strcmp(cmd, "quit") == 0;
}

int view_by_name(const char* name) {
  // View 4 has no name here, so "view:" cannot reach it; an unknown name gives -1 and run_view
  // then leaves the model alone.
  static const struct {
    const char* name;
    int view;
  } kViews[] = {{"dashboard", 0},    {"settings", 1}, {"controller", 2}, {"netplay", 3},
                {"assist_tools", 5}, {"credits", 6},  {"lobby", 7},      {"netplay_mode", 8}};
  for (const auto& v : kViews)
    if (std::strcmp(v.name, name) == 0) return v.view;
  return -1;
}

void run_view(LauncherModel* m, const char* name) {
  const int view = view_by_name(name);
  if (view < 0) return;
  if (view == kViewNetplay) m->netplay_page_transient = 0;
  launcher_model_set_view(m, view);
}

void run_size(LauncherPlatform* p, const char* arg) {
  int w = 0, h = 0;
  if (!launcher_parse_size(arg, &w, &h) || p == nullptr || p->window == nullptr) return;
  launcher_window_resize_and_settle(p->window, w, h);
  launcher_platform_refresh_metrics(p);
}

void run_key(const char* name) {
  if (std::strcmp(name, "escape") == 0) {
    synth_key(SDLK_ESCAPE);
    return;
  }
  // Names are SDL's own key names, such as "Return" or "F5". An unknown name is logged and posts
  // no event.
  const SDL_Keycode key = SDL_GetKeyFromName(name);
  if (key == SDLK_UNKNOWN) {
    std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
    return;
  }
  synth_key(key);
}

void run_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // SDL's text event holds a fixed 32-byte buffer, terminator included, so a longer text has to be
  // spread over several "text:" commands.
  launcher_copy_text(e.text.text, sizeof e.text.text, text);
  SDL_PushEvent(&e);
}

void run_shot(LauncherPlatform* p, const char* path) {
  if (p == nullptr || p->context == nullptr) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return;
  }
  launcher_capture_png(path, p->drawable_width, p->drawable_height);
}

// Runs one command; true for "quit".
bool run(LauncherPlatform* p, LauncherModel* m, const char* cmd) {
  if (std::strcmp(cmd, "quit") == 0) return true;
  if (starts_with(cmd, "view:")) {
    run_view(m, cmd + 5);
  } else if (starts_with(cmd, "player:")) {
    // Counts from 0 and is clamped to 0..7: "player:9" selects 7, and a text that is no number
    // selects 0.
    int n = std::atoi(cmd + 7);
    m->current_player = n < 0 ? 0 : n > 7 ? 7 : n;
  } else if (starts_with(cmd, "capbtn:")) {
    launcher_model_begin_capture(m, std::atoi(cmd + 7));
  } else if (starts_with(cmd, "caphk:")) {
    launcher_model_begin_hk_capture(m, std::atoi(cmd + 6));
  } else if (starts_with(cmd, "size:")) {
    run_size(p, cmd + 5);
  } else if (starts_with(cmd, "click:")) {
    float x = 0, y = 0;
    // Both numbers are needed; "click:120" posts nothing, yet the command is used up. Fractions
    // are accepted but synth_click cuts them off.
    if (std::sscanf(cmd + 6, "%f,%f", &x, &y) == 2) synth_click(p, x, y);
  } else if (starts_with(cmd, "key:")) {
    run_key(cmd + 4);
  } else if (starts_with(cmd, "text:")) {
    run_text(cmd + 5);
  } else if (starts_with(cmd, "wait:")) {
    g_wait = std::atoi(cmd + 5);
  } else if (starts_with(cmd, "shot:")) {
    run_shot(p, cmd + 5);
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
  return false;
}

// The common step; `m` is null while a background job owns the model.
bool step(LauncherPlatform* p, LauncherModel* m) {
  // Must come before the end-of-script test below: without a script g_next and g_count are both 0,
  // and that test would close the launcher at once.
  if (g_count <= 0) return false;
  if (m != nullptr && m->action != 0) return false;
  // Waits also count down while a background job owns the model, since this comes before the model
  // check.
  if (g_wait > 0) {
    --g_wait;
    return false;
  }
  // Running off the end counts as "quit", so a script needs no closing command of its own.
  if (g_next >= g_count) return true;
  const char* cmd = g_commands[g_next];
  // g_next has not moved yet, so the same command is tried again at each step until the model is
  // back; later commands cannot overtake it.
  if (m == nullptr && !needs_no_model(cmd)) return false;
  ++g_next;
  return run(p, m, cmd);
}

}  // namespace

int launcher_debug_command_count() {
  return g_count;
}
const char* launcher_debug_command(int index) {
  return index >= 0 && index < g_count ? g_commands[index] : "";
}

extern "C" {

void launcher_debug_init(void) {
  g_count = g_next = g_wait = 0;
  g_script[0] = '\0';
  const char* script = std::getenv("XZQ_SCRIPT");
  if (script == nullptr || script[0] == '\0') return;
  launcher_copy_text(g_script, sizeof g_script, script);
  char* save = nullptr;
  // Runs of ";" collapse, and no command can contain one. Only leading spaces are dropped: in
  // "view:lobby ;quit" the first command keeps its trailing space and matches no view.
  for (char* piece = strtok_r(g_script, ";", &save); piece != nullptr && g_count < kMaxCommands;
       piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ') ++piece;
    if (*piece != '\0') g_commands[g_count++] = piece;
  }
  if (g_count > 0) std::fprintf(stderr, "[dbg] script: %d commands\n", g_count);
}

int launcher_debug_active(void) {
  return g_count > 0;
}

bool launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
  if (m == nullptr) return launcher_debug_step_pending(p);
  const bool close = step(p, m);
  // step does nothing more while the model's action is not 0, so this also stops the script.
  if (close) m->action = 2;
  return close;
}

bool launcher_debug_step_pending(LauncherPlatform* p) {
  return step(p, nullptr);
}

bool launcher_capture_png(const char* path, int width, int height) {
  if (path == nullptr || width <= 0 || height <= 0) return false;
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<unsigned char> rgba(row * static_cast<size_t>(height));
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * 3 * static_cast<size_t>(height));
  // Rows must come back without padding for the offsets below to hold; an alignment of 8, for
  // example, would pad rows of odd width.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  for (int y = 0; y < height; ++y) {
    // OpenGL's first row is the bottom one and PNG's the top one, so rows are flipped: at height
    // 720, output row 0 comes from row 719.
    const unsigned char* src = rgba.data() + row * static_cast<size_t>(height - 1 - y);
    unsigned char* dst = rgb.data() + static_cast<size_t>(width) * 3 * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x) {
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  std::vector<unsigned char> png;
  // The encoder hands its output over through this callback, so the PNG is complete in memory
  // before the file is opened, and a failed encoding leaves an existing file untouched.
  const auto append = [](void* out, void* data, int size) {
    auto* bytes = static_cast<unsigned char*>(data);
    static_cast<std::vector<unsigned char>*>(out)->insert(
        static_cast<std::vector<unsigned char>*>(out)->end(), bytes, bytes + size);
  };
  bool ok = false;
  if (stbi_write_png_to_func(append, &png, width, height, 3, rgb.data(), width * 3) != 0) {
    if (std::FILE* f = std::fopen(path, "wb")) {
      ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
      // Buffered data may fail to reach the disk only on closing, so that result counts too.
      // fclose stands first in the test so that it runs even after a short write.
      ok = std::fclose(f) == 0 && ok;
    }
  }
  if (ok) {
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  } else {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
  }
  return ok;
}

// Posts motion, press and release in that order, so the pointer is already in place when the press
// is handled. The events are only queued here and take effect when the main loop polls them.
void synth_click(LauncherPlatform* p, float x, float y) {
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  Uint32 window_id = 0;
  if (p != nullptr && p->window != nullptr) {
    SDL_WarpMouseInWindow(p->window, ix, iy);
    window_id = SDL_GetWindowID(p->window);
  }
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = window_id;
  motion.motion.x = ix;
  motion.motion.y = iy;
  SDL_PushEvent(&motion);
  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.windowID = window_id;
  press.button.button = SDL_BUTTON_LEFT;
  press.button.state = SDL_PRESSED;
  press.button.clicks = 1;
  press.button.x = ix;
  press.button.y = iy;
  SDL_PushEvent(&press);
  SDL_Event release = press;
  release.type = SDL_MOUSEBUTTONUP;
  release.button.state = SDL_RELEASED;
  SDL_PushEvent(&release);
}

void synth_key(SDL_Keycode key) {
  SDL_Event down{};
  down.type = SDL_KEYDOWN;
  down.key.state = SDL_PRESSED;
  down.key.keysym.sym = key;
  // The scancode is derived from the key through the current keyboard layout, so handlers that
  // read either field see a matching pair.
  down.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  SDL_PushEvent(&down);
  SDL_Event up = down;
  up.type = SDL_KEYUP;
  up.key.state = SDL_RELEASED;
  SDL_PushEvent(&up);
}

const char* launcher_i18n_language(void) {
  return "en";
}

const char* launcher_i18n_text(const char* text) {
  // Hands back the caller's own pointer, not a copy, so the result lives as long as the argument;
  // null becomes an empty text.
  return text != nullptr ? text : "";
}

}  // extern "C"
