// The session side of the debug server: the parked game thread of a
// headless `--tcp` session and the callbacks the server's context reaches it
// through, the observe channel that hands a windowed session's main thread
// the state requests and machine work of a `--tcp-observe` server, the
// run-status texts and the extension chain (touch commands, then the game's
// own command hook, then the server's table).
//
// Headless, the game thread alone runs guest code while it runs (state 1 or
// 2); everything the server does to the machine waits until the thread has
// parked. Observe, the server thread hands each piece of work to the main
// thread, which carries it out between two frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cpu/arm_cpu.h"
#include "debug/tcp_debug_server.h"
#include "session/run_options.h"
#include "session/state_request.h"

namespace velantric {

// Guest steps a run or one-frame request may take without a new frame
// before the game thread parks itself.
inline constexpr uint64_t kFrameStepBudget = 2000000;
// How long a pause or a parked state operation waits for the game thread.
inline constexpr std::chrono::milliseconds kParkWait{2000};
// Slice of the parked game thread's wait.
inline constexpr std::chrono::milliseconds kParkSlice{4};

extern const char kCoreNotParked[];

struct GameThreadControl {
  static constexpr int32_t kPark = 0;
  static constexpr int32_t kRun = 1;
  static constexpr int32_t kOneFrame = 2;
  static constexpr int32_t kQuit = 3;

  std::mutex mutex;
  std::condition_variable wakeup;  // every change of state, parked, frame_done
  int32_t state = kPark;
  bool parked = true;         // written by the game thread only
  bool frame_done = false;    // a one-frame request finished
  bool frame_reached = true;  // its result: a new frame began
};

// What the game thread runs: one guest step, the counter of frames begun,
// and the step after each new frame (may be empty).
struct GameThreadWork {
  std::function<void()> guest_step;
  std::function<uint64_t()> frames_begun;
  std::function<void()> after_frame;
};

// The game thread's body; returns once the state becomes kQuit.
void game_thread_loop(GameThreadControl& control, const GameThreadWork& work);

// Runs the guest to the next frame; false when the step budget ran out first.
bool run_one_frame(GameThreadControl& control);
void resume_core(GameThreadControl& control);
// Stops a running core at its next frame boundary, waiting up to kParkWait
// (a one-frame request in flight is waited for, not cut short).
void pause_core(GameThreadControl& control);
// Ends the game thread's loop.
void quit_core(GameThreadControl& control);
// Parks the core, runs `work` while it is parked and lets a core that was
// running run on. False with kCoreNotParked when it did not park in time.
bool run_parked(GameThreadControl& control, const std::function<void()>& work, std::string& error);

struct RunStatusValues {
  uint32_t pc = 0;
  uint32_t cpsr = 0;
  uint64_t frame = 0;
  uint64_t vblank_starts = 0;
};
std::string headless_run_status(GameThreadControl& control, const RunStatusValues& values);
std::string observe_run_status(const RunStatusValues& values);

// The server's extension: touch commands first, then the game's command
// hook; false leaves the line to the server's own commands.
bool debug_extension(const RunOptions& options, const std::string& line, std::string& reply);


// The observe server of a windowed session: the debug server on a thread of
// its own, whose state requests and machine work go through the channel to
// the main thread (serve_queued_request at each frame boundary).
class ObserveServer {
 public:
  ObserveServer() = default;
  ~ObserveServer() { stop(); }
  ObserveServer(const ObserveServer&) = delete;
  ObserveServer& operator=(const ObserveServer&) = delete;

  // Starts serving `context` on 127.0.0.1:port, with its state callbacks
  // and machine guard replaced by requests on the channel.
  void start(int port, debug::TcpDebugServer::Context context);
  ObserveChannel& channel() { return channel_; }
  bool running() const { return server_ != nullptr; }
  // Fails waiting and later requests, stops the server and joins its
  // thread; nothing happens when none was started.
  void stop();

 private:
  ObserveChannel channel_;
  std::unique_ptr<debug::TcpDebugServer> server_;
  std::thread thread_;
};

}  // namespace velantric
