/*
 * Drives the debug session's control of a game thread, its request channel and its debug commands,
 * with fake guest steps in place of emulation. A fake game runs the real thread loop on its own
 * thread, while the test thread asks for frames, pauses, resumes or parked work and checks step
 * counts and status replies. The channel tests put the asking side on a second thread, because a
 * request blocks until the serving thread answers it or the channel shuts down. The last test
 * sends the same traffic through a real TCP server and client.
 */
#include "session/debug_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "../debug/debug_client.h"
#include "gba/machine.h"

namespace {

using namespace std::chrono_literals;
using velantric::GameThreadControl;

// A game thread over a fake guest step: `frame_every` steps begin a frame
// (0: never), each step optionally slowed down.
class FakeGame {
 public:
  // The step and frame callbacks are in place before the thread starts, since the loop may use
  // them at once.
  explicit FakeGame(uint64_t frame_every, std::chrono::microseconds step_time = 0us)
      : frame_every_(frame_every), step_time_(step_time) {
    work_.guest_step = [this] {
      // Uses the value after counting, so with frame_every 40 the 40th step is the one that begins
      // a frame.
      const uint64_t n = ++steps;
      if (step_time_ != 0us) std::this_thread::sleep_for(step_time_);
      if (frame_every_ != 0 && n % frame_every_ == 0) ++frames;
    };
    work_.frames_begun = [this] { return frames.load(); };
    thread_ = std::thread([this] { velantric::game_thread_loop(control, work_); });
  }
  // The thread works on this object's members, so it has to be told to quit and joined before they
  // are destroyed.
  ~FakeGame() {
    velantric::quit_core(control);
    thread_.join();
  }

  std::string status() { return velantric::headless_run_status(control, {}); }

  // Waits (at most 20 s) until the status reply begins with `prefix`.
  bool wait_status(const std::string& prefix) {
    for (int i = 0; i < 2000; ++i) {
      if (status().rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  GameThreadControl control;
  std::atomic<uint64_t> steps{0};
  std::atomic<uint64_t> frames{0};

 private:
  uint64_t frame_every_;
  std::chrono::microseconds step_time_;
  velantric::GameThreadWork work_;
  std::thread thread_;
};

// Ends at the comma, so it matches as a prefix whatever pc, cpsr and frame numbers follow.
constexpr char kPausedParked[] = R"({"ok":true,"run":"paused","parked":true,)";

TEST(DebugSession, IdleCoreNeverRuns) {
  FakeGame game(10);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(game.steps, 0u);
  EXPECT_EQ(game.status(),
            R"({"ok":true,"run":"paused","parked":true,"pc":"0x00000000","cpsr":"0x00000000",)"
            R"("frame":0,"vblank_starts":0})");
}

TEST(DebugSession, FrameRequests) {
  FakeGame game(1000);
  EXPECT_TRUE(velantric::run_one_frame(game.control));
  // The core stops on the very step that begins the frame. Another 1000 steps bring the second
  // request to 2000, with none lost or added between them.
  EXPECT_EQ(game.steps, 1000u);
  EXPECT_TRUE(velantric::run_one_frame(game.control));
  EXPECT_EQ(game.steps, 2000u);
  EXPECT_TRUE(game.wait_status(kPausedParked));
}

TEST(DebugSession, NeverVBlankCoreParksItself) {
  {
    SCOPED_TRACE("one-frame request");
    FakeGame game(0);
    EXPECT_FALSE(velantric::run_one_frame(game.control));
    // With no frame ever beginning, the step budget ends the request, which then reports false
    // instead of blocking for good.
    EXPECT_EQ(game.steps, velantric::kFrameStepBudget);
    EXPECT_TRUE(game.wait_status(kPausedParked));
  }
  {
    SCOPED_TRACE("running");
    FakeGame game(0);
    velantric::resume_core(game.control);
    // Nobody asks for a pause here; the budget alone parks the running core.
    EXPECT_TRUE(game.wait_status(kPausedParked));
    EXPECT_EQ(game.steps, velantric::kFrameStepBudget);
  }
}

TEST(DebugSession, PauseWaitsForAFrameRequest) {
  // Forty steps of at least 1 ms each leave about 40 ms in which the pause can arrive in
  // mid-frame.
  FakeGame game(40, 1000us);
  auto frame =
      std::async(std::launch::async, [&] { return velantric::run_one_frame(game.control); });
  while (game.steps == 0) std::this_thread::sleep_for(1ms);
  velantric::pause_core(game.control);
  // The request was not cut short: its frame began and the core is parked.
  EXPECT_EQ(game.steps, 40u);
  EXPECT_TRUE(frame.get());
  EXPECT_TRUE(game.wait_status(kPausedParked));
}

TEST(DebugSession, ParkedWorkLetsARunningCoreRunOn) {
  FakeGame game(100, 10us);
  velantric::resume_core(game.control);
  ASSERT_TRUE(game.wait_status(R"({"ok":true,"run":"running","parked":false,)"));
  std::string error;
  uint64_t seen_a = 0;
  uint64_t seen_b = 0;
  // Two readings 20 ms apart inside the work would differ if the core still stepped; at 10
  // microseconds a step it would get through many.
  EXPECT_TRUE(velantric::run_parked(
      game.control,
      [&] {
        seen_a = game.steps;
        std::this_thread::sleep_for(20ms);
        seen_b = game.steps;
      },
      error));
  EXPECT_EQ(seen_a, seen_b);  // nothing ran while the work did
  const uint64_t after = game.steps;
  // The core was running before the work, so it must go back to running by itself, without another
  // resume.
  EXPECT_TRUE(game.wait_status(R"({"ok":true,"run":"running",)"));
  std::this_thread::sleep_for(20ms);
  EXPECT_GT(game.steps, after);
}

TEST(DebugSession, ParkedWorkFailsOnAWedgedCore) {
  // One step that takes longer than the park wait: the core cannot park.
  std::atomic<bool> release{false};
  std::atomic<bool> stepping{false};
  GameThreadControl control;
  velantric::GameThreadWork work;
  work.guest_step = [&] {
    // Tells the test that the step has begun; the step then stays in its loop until release is
    // set.
    stepping = true;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  work.frames_begun = [&] { return release ? uint64_t{1} : uint64_t{0}; };
  std::thread thread([&] { velantric::game_thread_loop(control, work); });
  velantric::resume_core(control);
  // Only once the step is under way is the core wedged (on a busy machine
  // the thread may not have started it yet after any fixed wait).
  while (!stepping) std::this_thread::sleep_for(1ms);
  std::string error;
  bool ran = false;
  EXPECT_FALSE(velantric::run_parked(
      control, [&] { ran = true; }, error));
  // The work must not be run late or halfway: on failure it is skipped and the error says why.
  EXPECT_FALSE(ran);
  EXPECT_EQ(error, velantric::kCoreNotParked);
  // Release comes before quit and join, because the thread cannot see the quit request while it is
  // stuck inside the step.
  release = true;
  velantric::quit_core(control);
  thread.join();
}

TEST(DebugSession, ObserveChannel) {
  velantric::ObserveChannel channel;
  velantric::QueuedStateRequest first;
  first.save = true;
  first.path = "slot.state";
  auto waiting =
      std::async(std::launch::async, [&] { return velantric::queue_request(channel, first); });
  // Looks under the channel's lock until the first request is visible, so the second one is sure
  // to meet a pending request.
  while (true) {
    std::lock_guard<std::mutex> lock(channel.mutex);
    if (channel.pending != nullptr) break;
  }
  velantric::QueuedStateRequest second;
  EXPECT_FALSE(velantric::queue_request(channel, second));
  EXPECT_EQ(second.error, "another request pending");

  // The main thread carries the first one out.
  testing::internal::CaptureStdout();
  // The handler fills in the same request object the waiting thread passed, so its failure shows
  // up both in the printed ok=0 and in the waiter's result.
  velantric::serve_queued_request(channel, [](velantric::QueuedStateRequest& r) {
    r.ok = false;
    r.error = "disk full";
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "observer_savestate_saved path=\"slot.state\" ok=0\n");
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(first.error, "disk full");

  // Machine work runs on the serving thread.
  velantric::QueuedStateRequest work;
  std::thread::id ran_on;
  work.work = [&] { ran_on = std::this_thread::get_id(); };
  auto queued =
      std::async(std::launch::async, [&] { return velantric::queue_request(channel, work); });
  // The other thread may not have queued its request yet, so serving is repeated until the answer
  // is there; a round with nothing pending does nothing.
  while (true) {
    velantric::serve_queued_request(channel, [](velantric::QueuedStateRequest&) {});
    if (queued.wait_for(1ms) == std::future_status::ready) break;
  }
  EXPECT_TRUE(queued.get());
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // Shutting down fails the waiting request and every later one.
  velantric::QueuedStateRequest load;
  auto stuck =
      std::async(std::launch::async, [&] { return velantric::queue_request(channel, load); });
  // The request must already be waiting when the channel shuts down; otherwise this would test a
  // late request, which comes further down.
  while (true) {
    std::lock_guard<std::mutex> lock(channel.mutex);
    if (channel.pending != nullptr) break;
  }
  velantric::shut_down_channel(channel);
  EXPECT_FALSE(stuck.get());
  EXPECT_EQ(load.error, "shutting down");
  velantric::QueuedStateRequest late;
  EXPECT_FALSE(velantric::queue_request(channel, late));
  EXPECT_EQ(late.error, "shutting down");
}

// The game's command hook of these tests: takes lines holding "game_cmd".
bool game_command(const char* line, velantric::TextAppendFn append, void* ctx) {
  if (std::strstr(line, "\"game_cmd\"") == nullptr) return false;
  // 20 is the length of the reply text without a terminating zero.
  append(ctx, R"({"ok":true,"game":1})", 20);
  return true;
}

TEST(DebugSession, ExtensionOrder) {
  velantric::RunOptions options;
  options.debug_command = game_command;
  std::string reply;
  // Touch first, even for a line the game would take too.
  EXPECT_TRUE(
      velantric::debug_extension(options, R"({"cmd":"touch_nothing","x":"game_cmd"})", reply));
  EXPECT_NE(reply.find("unknown touch command"), std::string::npos) << reply;
  reply.clear();
  EXPECT_TRUE(velantric::debug_extension(options, R"({"cmd":"game_cmd"})", reply));
  EXPECT_EQ(reply, R"({"ok":true,"game":1})");
  // Filled beforehand to show that a line nobody takes returns false and leaves the reply as it
  // was.
  reply = "untouched";
  EXPECT_FALSE(velantric::debug_extension(options, R"({"cmd":"ping"})", reply));
  EXPECT_EQ(reply, "untouched");
  // Without a game hook the same line that was taken above goes unhandled.
  options.debug_command = nullptr;
  EXPECT_FALSE(velantric::debug_extension(options, R"({"cmd":"game_cmd"})", reply));
}

}  // namespace

namespace {

TEST(DebugSession, ObserveServerQueuesWorkForTheMainThread) {
  const int port = debug_test::free_port();
  velantric::ObserveServer observe;
  velantric::debug::TcpDebugServer::Context context;
  gba::Machine machine;
  machine.bus().iwram[0] = 0x5A;
  context.bus = &machine.bus();
  testing::internal::CaptureStderr();
  observe.start(port, context);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("windowed observe TCP on 127.0.0.1:" +
                                                        std::to_string(port)),
            std::string::npos);

  debug_test::Client client;
  ASSERT_TRUE(client.connect(port));
  // The read blocks until the main thread serves it, so it is sent from another thread while this
  // one does the serving.
  auto read = std::async(std::launch::async, [&] {
    return client.request(R"({"cmd":"read_iwram","addr":0,"len":1})");
  });
  // The main thread's frame boundaries serve it.
  while (read.wait_for(1ms) != std::future_status::ready) {
    velantric::serve_queued_request(observe.channel(), [](velantric::QueuedStateRequest&) {});
  }
  // The base is 0x03000000 in decimal, the start of IWRAM, and the data is the byte 0x5A written
  // above.
  EXPECT_EQ(read.get(), R"({"ok":true,"base":50331648,"len":1,"data":"5a"})");

  // Unwired in observe mode: the steps.
  EXPECT_EQ(client.request(R"({"cmd":"run_frames","n":1})"),
            R"({"ok":false,"error":"step callback not wired"})");

  // A request still waiting when the window closes fails.
  auto load = std::async(std::launch::async, [&] {
    return client.request(R"({"cmd":"savestate_load","path":"x.state"})");
  });
  while (true) {
    std::lock_guard<std::mutex> lock(observe.channel().mutex);
    if (observe.channel().pending != nullptr) break;
  }
  // Stopping answers the pending load with an error, so the client gets a reply instead of waiting
  // for a main thread that no longer serves.
  observe.stop();
  EXPECT_EQ(load.get(), R"({"ok":false,"error":"shutting down"})");
}

}  // namespace
