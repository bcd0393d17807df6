// A windowed session with the observe server: a client reads memory and the
// run status and saves a state while the game keeps running in its window;
// stepping is refused. The session runs 300 paced frames (about 5 seconds),
// long enough for the client's few requests.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "../debug/debug_client.h"
#include "guest_paths.h"
#include "session/run_game.h"
#include "session_test_util.h"
#include "window_cart_args.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;

// The session runs on the test's own thread while a second thread plays the client, and the
// replies are checked only after both have finished.
TEST(WindowObserve, ClientWatchesARunningWindow) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  session_test::NoDialogs no_dialogs;
  velantric::DialogBackend* previous = velantric::set_dialog_backend(&no_dialogs);
  const fs::path dir = session_test::scratch_dir();
  // Picked before either side starts, because the session's arguments and the client thread both
  // need the same number.
  const int port = debug_test::free_port();
  std::vector<std::string> args = window_test::windowed_cart_args(dir, "ppu_modes");
  // Each element is spelled as std::string because a braced list in a range-for must have a single
  // element type.
  for (const std::string& a : {std::string("--frames"), std::string("300"),
                               std::string("--tcp-observe"), std::to_string(port)}) {
    args.push_back(a);
  }
  const std::string state = (dir / "observed.state").string();

  struct Replies {
    std::string status, read, step, save;
  };
  // std::launch::async forces a real thread; a deferred task would not run until get(), after the
  // session had ended.
  auto client_side = std::async(std::launch::async, [&] {
    Replies r;
    debug_test::Client client;
    // Without a connection the replies stay empty, so the checks below fail instead of the client
    // thread hanging on requests.
    if (!client.connect(port)) return r;
    r.status = client.request(R"({"cmd":"run_status"})").value_or("");
    r.read = client.request(R"({"cmd":"read_iwram","addr":0,"len":0})").value_or("");
    r.step = client.request(R"({"cmd":"step"})").value_or("");
    r.save = client.request(R"({"cmd":"savestate_save","path":")" + state + "\"}").value_or("");
    client.request(R"({"cmd":"quit"})");
    return r;
  });
  const session_test::CapturedRun run =
      session_test::run_game_captured(std::move(args), velantric::RunOptions{});
  const Replies replies = client_side.get();
  // Restored before the first ASSERT, which returns on failure and would leave the global pointing
  // at the destroyed local no_dialogs.
  velantric::set_dialog_backend(previous);

  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(
      run.err.find("[velantric:runtime] windowed observe TCP on 127.0.0.1:" + std::to_string(port) +
                   " (reads, touch_*, game commands, queued savestates; no step)\n"),
      std::string::npos)
      << run.err;
  // Position 0 makes this a prefix match, since the program counter's digits vary by run.
  EXPECT_EQ(replies.status.find(R"({"ok":true,"run":"windowed","parked":false,"pc":"0x)"), 0u)
      << replies.status;
  // 50331648 is 0x03000000, where IWRAM starts; zero length gives empty data.
  EXPECT_EQ(replies.read, R"({"ok":true,"base":50331648,"len":0,"data":""})");
  EXPECT_EQ(replies.step, R"({"ok":false,"error":"step callback not wired"})");
  EXPECT_EQ(replies.save, R"({"ok":true,"saved":")" + state + "\"}");
  EXPECT_NE(run.out.find("observer_savestate_saved path=\"" + state + "\" ok=1\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::exists(state));
}

}  // namespace
