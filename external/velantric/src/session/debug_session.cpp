/*
 * Lets a debug server's thread work on the emulated machine without racing the thread that runs
 * it. Headless, callers post a state under one mutex, and the game thread answers through its
 * parked flag and frame results, with a single condition variable announcing both directions.
 * Guest code runs with the mutex released, so a posted state takes effect between frames or when
 * the step budget runs out. Windowed, the server thread instead queues its requests on a channel,
 * and shutting down has to release those requests before the thread can be joined.
 */
#include "session/debug_session.h"

#include <cstdio>

#include "host/touch_commands.h"

namespace velantric {

const char kCoreNotParked[] = "core not parked (running/wedged) \xE2\x80\x94 pause first";

namespace {

using Lock = std::unique_lock<std::mutex>;

// Waits, with `lock` held on the control's mutex, until the state is not
// kPark; in slices, so a lost wake-up costs one slice at most.
int32_t wait_for_work(GameThreadControl& control, Lock& lock) {
  while (control.state == GameThreadControl::kPark) {
    control.wakeup.wait_until(lock, std::chrono::steady_clock::now() + kParkSlice);
  }
  return control.state;
}

// Runs guest steps until a new frame begins or the budget is spent.
bool run_to_next_frame(const GameThreadWork& work) {
  // Read before the first step, so any change of the counter means that a frame began during this
  // call.
  const uint64_t before = work.frames_begun();
  for (uint64_t i = 0; i < kFrameStepBudget; ++i) {
    work.guest_step();
    if (work.frames_begun() != before) return true;
  }
  return false;
}

// With `lock` held: asks a running core to stop and waits for the game
// thread to park; true when it did within kParkWait.
bool park_locked(GameThreadControl& control, Lock& lock) {
  // Only a free run is turned into a park. A one-frame request parks by itself when it finishes,
  // and a quit must not be overwritten.
  if (control.state == GameThreadControl::kRun) control.state = GameThreadControl::kPark;
  control.wakeup.notify_all();
  // Waiting releases the mutex, which the game thread needs in order to set the flag. The test is
  // on `parked`, not on `state`, because `state` already reads kPark while the last frame is still
  // running.
  return control.wakeup.wait_for(lock, kParkWait, [&] { return control.parked; });
}

}  // namespace

void game_thread_loop(GameThreadControl& control, const GameThreadWork& work) {
  for (;;) {
    int32_t mode;
    {
      Lock lock(control.mutex);
      // Set only here, between two runs and under the mutex, so whoever sees it true knows that no
      // guest step is in progress.
      control.parked = control.state == GameThreadControl::kPark;
      if (control.parked) control.wakeup.notify_all();
      mode = wait_for_work(control, lock);
      // Leaving the wait to run: no longer parked, so a pause that comes
      // now waits for the next frame boundary.
      control.parked = false;
    }
    if (mode == GameThreadControl::kQuit) return;

    // The mutex is free during the frame, so other threads can post a pause or a quit meanwhile.
    // `mode` keeps what this pass was started for, even if `state` changes.
    const bool reached = run_to_next_frame(work);
    if (reached && work.after_frame) work.after_frame();
    Lock lock(control.mutex);
    if (mode == GameThreadControl::kOneFrame) {
      control.frame_reached = reached;
      control.frame_done = true;
    }
    // A frame request ends parked; a run that cannot reach a frame parks
    // itself. A quit that came in meanwhile stands.
    if ((mode == GameThreadControl::kOneFrame || !reached) &&
        control.state != GameThreadControl::kQuit) {
      control.state = GameThreadControl::kPark;
    }
    control.wakeup.notify_all();
  }
}

bool run_one_frame(GameThreadControl& control) {
  Lock lock(control.mutex);
  // After a quit no game thread is left to answer, and the wait below would not end.
  if (control.state == GameThreadControl::kQuit) return false;
  // Cleared in the same locked section that posts the request, so the result of an earlier frame
  // cannot satisfy the wait.
  control.frame_done = false;
  control.state = GameThreadControl::kOneFrame;
  control.wakeup.notify_all();
  // This wait has no time limit; it relies on the game thread finishing its steps or on quit_core
  // setting the flag.
  control.wakeup.wait(lock, [&] { return control.frame_done; });
  return control.frame_reached;
}

void resume_core(GameThreadControl& control) {
  Lock lock(control.mutex);
  if (control.state != GameThreadControl::kQuit) control.state = GameThreadControl::kRun;
  control.wakeup.notify_all();
}

void pause_core(GameThreadControl& control) {
  Lock lock(control.mutex);
  // The result is dropped: after a timeout the call returns anyway, and the posted kPark still
  // stops the core at its next boundary.
  park_locked(control, lock);
}

void quit_core(GameThreadControl& control) {
  Lock lock(control.mutex);
  control.state = GameThreadControl::kQuit;
  // Releases a caller blocked in run_one_frame.
  control.frame_done = true;
  control.frame_reached = false;
  control.wakeup.notify_all();
}

// `work` runs with the control's mutex held, so it must not call functions that lock the same
// control, such as resume_core; the mutex is not recursive.
bool run_parked(GameThreadControl& control, const std::function<void()>& work, std::string& error) {
  Lock lock(control.mutex);
  // Noted before park_locked changes it, as it decides whether the core runs on afterwards.
  const int32_t before = control.state;
  if (!park_locked(control, lock)) {
    error = kCoreNotParked;
    return false;
  }
  // The game thread waits for the mutex before it runs again, so the work
  // has the machine to itself.
  work();
  // Parking gave up the mutex for a while, so a quit may have arrived; the second test keeps it
  // from being turned back into a run.
  if (before == GameThreadControl::kRun && control.state == GameThreadControl::kPark) {
    control.state = GameThreadControl::kRun;
    control.wakeup.notify_all();
  }
  return true;
}

std::string headless_run_status(GameThreadControl& control, const RunStatusValues& values) {
  int32_t state;
  bool parked;
  {
    // Both values are copied under one lock so that they belong together. "paused" with "parked"
    // false means a pause was posted but the current frame has not ended.
    Lock lock(control.mutex);
    state = control.state;
    parked = control.parked;
  }
  const char* run = state == GameThreadControl::kRun        ? "running"
                    : state == GameThreadControl::kOneFrame ? "stepping"
                    : state == GameThreadControl::kQuit     ? "quit"
                                                            : "paused";
  char text[256];
  std::snprintf(text, sizeof text,
                "{\"ok\":true,\"run\":\"%s\",\"parked\":%s,\"pc\":\"0x%08X\",\"cpsr\":\"0x%08X\","
                "\"frame\":%llu,\"vblank_starts\":%llu}",
                run, parked ? "true" : "false", values.pc, values.cpsr,
                static_cast<unsigned long long>(values.frame),
                static_cast<unsigned long long>(values.vblank_starts));
  return text;
}

std::string observe_run_status(const RunStatusValues& values) {
  char text[256];
  std::snprintf(text, sizeof text,
                "{\"ok\":true,\"run\":\"windowed\",\"parked\":false,\"pc\":\"0x%08X\","
                "\"frame\":%llu,\"vblank_starts\":%llu}",
                values.pc, static_cast<unsigned long long>(values.frame),
                static_cast<unsigned long long>(values.vblank_starts));
  return text;
}

bool debug_extension(const RunOptions& options, const std::string& line, std::string& reply) {
  if (touch_tcp_command(line, reply)) return true;
  if (options.debug_command == nullptr) return false;
  // Collected apart from `reply`, so output from a hook that then declines the line is discarded.
  std::string text;
  // Captures nothing and reaches the string through `ctx`, which lets it pass as a plain function
  // pointer.
  auto append = [](void* ctx, const char* bytes, size_t length) {
    static_cast<std::string*>(ctx)->append(bytes, length);
  };
  if (!options.debug_command(line.c_str(), append, &text)) return false;
  reply = std::move(text);
  return true;
}

void ObserveServer::start(int port, debug::TcpDebugServer::Context context) {
  // A second start while a server exists changes nothing; its port and context are ignored.
  if (server_) return;
  // Builds the save and the load callback from one body. Each call fills its own request and reads
  // the error back from it once queue_request returns.
  auto state_request = [this](bool save) {
    return [this, save](const std::string& path, std::string& error) {
      QueuedStateRequest request;
      request.save = save;
      request.path = path;
      const bool ok = queue_request(channel_, request);
      error = request.error;
      return ok;
    };
  };
  context.savestate_save = state_request(true);
  context.savestate_load = state_request(false);
  context.with_machine = [this](const std::function<void()>& work, std::string& error) {
    QueuedStateRequest request;
    request.work = work;
    const bool ok = queue_request(channel_, request);
    error = request.error;
    return ok;
  };
  server_ = std::make_unique<debug::TcpDebugServer>();
  // The thread holds a bare pointer to the server, so `server_` must outlive it; stop() joins
  // before it resets.
  thread_ = std::thread(
      [server = server_.get(), port, context = std::move(context)] { server->run(port, context); });
  std::fprintf(stderr,
               "[velantric:runtime] windowed observe TCP on 127.0.0.1:%d (reads, touch_*, game "
               "commands, queued savestates; no step)\n",
               port);
}

void ObserveServer::stop() {
  if (!server_) return;
  // The channel goes first: a server thread waiting there for the main thread would otherwise
  // never get back to notice the stop, and the join would hang.
  shut_down_channel(channel_);
  server_->stop();
  if (thread_.joinable()) thread_.join();
  // Also makes running() false and a repeated stop, such as the destructor's, do nothing.
  server_.reset();
}

}  // namespace velantric
