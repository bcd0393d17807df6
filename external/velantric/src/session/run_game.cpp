/*
 * Hosts a game session from construction to exit code, and works out the starting picture width.
 * run_game wraps a Session in a lambda and runs it on a thread with a guest-sized stack, or on the
 * calling thread if that one cannot start. After start(), Session::run takes one of two routes:
 * the debug server, which does its own shutdown, or main_loop() followed by shut_down(). The
 * runtime hooks are global, so they are emptied on the way out. compute_initial_view touches no
 * session state and hands its messages back as text.
 */
#include "session/run_game.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "host/stop_signals.h"
#include "mods/mod_state.h"
#include "runtime/dispatch.h"
#include "runtime/fatal_exit.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
#include "session/game_session.h"
#include "session/guest_stack_thread.h"
#include "session/runtime_rumble.h"

namespace velantric {

namespace game_session {

const char* env(const char* name) {
  return std::getenv(name);
}

// Gives "bin" for an argv[0] of "bin/game", and "." for a bare "game", a null argv[0] or an empty
// argument list.
std::string parent_folder_or_dot(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    const std::filesystem::path parent = std::filesystem::path(argv[0]).parent_path();
    if (!parent.empty()) return parent.string();
  }
  return ".";
}

namespace {

// Installs empty runtime hooks when the session ends, however it ends, so
// the runtime never calls into a finished session.
struct ClearRuntimeHooks {
  ~ClearRuntimeHooks() {
    runtime_set_frame_present_hook({});
    runtime_set_host_service_hook({});
    set_runtime_rumble_target({});
    runtime_set_vblank_input_hook({});
    runtime_set_frame_start_hook({});
    g_runtime_ram_dispatch_hook = nullptr;
    g_runtime_force_interp_hook = nullptr;
  }
};

}  // namespace

int Session::run() {
  // Declared before start() so that its destructor also runs after a failed start or an exception.
  ClearRuntimeHooks clear_hooks;
  const int rc = start();
  if (rc != 0) return rc;
  // SIGINT, SIGTERM and SIGHUP end the loop (or the headless debug server)
  // like closing the window does, so the shutdown still writes the save and
  // the reports.
  install_stop_signals();
  if (args_.tcp_port > 0) {
    // run_debug_server writes the save and the reports itself, so shut_down() is not called on
    // this route.
    const int code = run_debug_server();
    remove_stop_signals();
    return code;
  }
  {
    // A host-side fault in the loop ends the process through the same
    // shutdown, with exit status 1; whatever way the loop is left, the
    // session is forgotten there.
    runtime_set_fatal_shutdown(&Session::shut_down_after_fault, this);
    // Unregisters when this block closes, before the shut_down() below, so a fault during that
    // shutdown does not start it a second time.
    struct Forget {
      ~Forget() { runtime_set_fatal_shutdown(nullptr, nullptr); }
    } forget;
    main_loop();
  }
  const int code = shut_down();
  remove_stop_signals();
  return code;
}

void Session::shut_down_after_fault(void* session, uint32_t pc) {
  std::fprintf(stderr,
               "[velantric:runtime] runtime fault at pc=0x%08X: ending the session (the save and "
               "the reports are written)\n",
               pc);
  static_cast<Session*>(session)->shut_down();
}

// The machine, the cartridge digest and the session's counters as the
// save-state container reads and restores them.
debug::SnapshotContext Session::snapshot_context() {
  debug::SnapshotContext ctx;
  ctx.machine = &machine_;
  // Borrowed from the member string, so the context must not outlive the session or a change to
  // rom_sha1_.
  ctx.rom_sha1 = rom_sha1_.c_str();
  ctx.steps = &steps_;
  ctx.cycles = &g_runtime_cycles;
  ctx.frames = &ppu_->frame_counter;
  ctx.mods = &debug::global_mod_state_registry();
  return ctx;
}

}  // namespace game_session

InitialView compute_initial_view(int32_t view_width, const RunOptions& options,
                                 const char* env_view_width, const char* env_widescreen,
                                 bool ws_wip, bool quiet) {
  InitialView v;
  int64_t width = view_width;
  char line[256];
  // A set VELANTRIC_VIEW_WIDTH wins even when it is invalid: the widescreen variable is then not
  // consulted and view_width stands.
  if (env_view_width != nullptr) {
    char* end = nullptr;
    const long long parsed = std::strtoll(env_view_width, &end, 10);
    if (end != env_view_width && *end == '\0' && parsed >= 240 && parsed <= INT32_MAX) {
      width = parsed;
    } else if (!quiet) {
      std::snprintf(line, sizeof line,
                    "[velantric:runtime] ignoring invalid VELANTRIC_VIEW_WIDTH='%s' (expected >= "
                    "240)\n",
                    env_view_width);
      v.note += line;
    }
  } else if (env_widescreen != nullptr) {
    char* end = nullptr;
    const long long n = std::strtoll(env_widescreen, &end, 10);
    // The upper bound keeps the result inside int32_t: the largest n, 1073741703, gives
    // 2147483646. An n of 40 gives 320.
    if (end != env_widescreen && *end == '\0' && n >= 0 && n < 1073741704LL) width = 240 + 2 * n;
  }
  v.asked = static_cast<int32_t>(width);
  uint32_t limit = options.max_view_width < 241 ? 240u : options.max_view_width;
  limit = std::min<uint32_t>(limit, 1280);
  if (ws_wip) limit = 1280;
  v.limit = limit;
  // The floor comes before the unsigned cast below, so a negative width becomes 240 rather than a
  // huge value.
  v.requested = width < 241 ? 240 : static_cast<int32_t>(width);
  const uint32_t effective = std::min<uint32_t>(limit, static_cast<uint32_t>(v.requested));
  // An odd spare pixel goes to the right: a width of 301 gives margins of 30 and 31.
  v.geometry.margin_left = effective / 2 - 120;
  v.geometry.margin_right = effective - v.geometry.margin_left - 240;
  v.geometry.width = effective;
  v.geometry.height = 160;
  if (!quiet) {
    if (!ws_wip && effective == 240 && v.asked != 240 && options.max_view_width < 241) {
      std::snprintf(line, sizeof line,
                    "[velantric:runtime] extended view requested at %dx160, but this game has not "
                    "opted in; rendering faithful 240x160\n",
                    v.asked);
      v.note += line;
    } else if (effective < static_cast<uint32_t>(v.requested)) {
      std::snprintf(line, sizeof line,
                    "[velantric:runtime] requested view %dx160 exceeds this game's validated "
                    "maximum; clamping to %ux160\n",
                    v.requested, effective);
      v.note += line;
    }
  }
  return v;
}

int run_game(int argc, char** argv, const RunOptions& options) {
  int rc = 1;
  // Catches inside the body, since an exception cannot unwind from one thread into another. rc is
  // shared by reference and must be read only after the body has finished.
  auto body = [&] {
    try {
      game_session::Session session(argc, argv, options);
      rc = session.run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[velantric:runtime] %s\n", e.what());
      rc = 1;
    }
  };
  const size_t stack = std::max(kGuestThreadStackBytes, guest_stack_bytes_for_present_in_place());
  if (!run_on_thread_with_stack(stack, body)) {
    std::fprintf(stderr,
                 "[velantric:runtime] could not start the guest thread; running on the main "
                 "thread\n");
    body();
  }
  return rc;
}

}  // namespace velantric
