// The debug server and the stop signals used by a careless or hostile
// client: a second client while one is served, a client that hangs up in the
// middle of a long run of frames, numbers too large for 64 bits, bytes that
// are not UTF-8 in a request, and the signals that end a headless session
// (SIGHUP included) reaching a server waiting in poll.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "../debug/debug_client.h"
#include "debug/debug_commands.h"
#include "debug/tcp_debug_server.h"
#include "host/stop_signals.h"

namespace {

using velantric::debug::TcpDebugServer;
using namespace std::chrono_literals;

constexpr char kPingReply[] = R"({"ok":true,"who":"velantric_native"})";

// The server on its own thread, stopped and joined at the end.
class RunningServer {
 public:
  RunningServer(int port, TcpDebugServer::Context context, int stop_fd = -1)
      : context_(std::move(context)) {
    server.stop_when_readable(stop_fd);
    result_ = std::async(std::launch::async, [this, port] { return server.run(port, context_); });
  }
  ~RunningServer() {
    server.stop();
    if (result_.valid()) result_.wait();
  }
  // True when run returned within `limit`.
  bool ended_within(std::chrono::milliseconds limit) {
    return result_.wait_for(limit) == std::future_status::ready;
  }
  TcpDebugServer server;

 private:
  TcpDebugServer::Context context_;
  std::future<bool> result_;
};

// A step callback that counts frames and takes a few milliseconds each.
TcpDebugServer::Context slow_steps(std::atomic<uint64_t>& steps) {
  TcpDebugServer::Context c;
  c.step = [&steps] {
    std::this_thread::sleep_for(2ms);
    ++steps;
    return true;
  };
  return c;
}

TEST(DebugServerRobustness, ASecondClientIsToldTheServerIsBusy) {
  const int port = debug_test::free_port();
  RunningServer running(port, {});
  debug_test::Client first;
  ASSERT_TRUE(first.connect(port));
  EXPECT_EQ(first.request("ping"), kPingReply);
  for (int i = 0; i < 3; ++i) {
    debug_test::Client second;
    ASSERT_TRUE(second.connect(port));
    EXPECT_EQ(second.read_line(), R"({"ok":false,"error":"busy: another client is connected"})");
    EXPECT_TRUE(second.closed_by_peer());
  }
  // The first is still served, and once it leaves the next one is.
  EXPECT_EQ(first.request("ping"), kPingReply);
  first.close();
  debug_test::Client next;
  ASSERT_TRUE(next.connect(port));
  EXPECT_EQ(next.request("ping"), kPingReply);
}

TEST(DebugServerRobustness, ARunOfFramesEndsWhenItsClientGoesAway) {
  std::atomic<uint64_t> steps{0};
  const int port = debug_test::free_port();
  RunningServer running(port, slow_steps(steps));
  {
    debug_test::Client client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.send("{\"cmd\":\"run_frames\",\"n\":1000000}\n"));
    const auto started = std::chrono::steady_clock::now();
    while (steps.load() < 5 && std::chrono::steady_clock::now() - started < 5s) {
      std::this_thread::sleep_for(1ms);
    }
  }
  const uint64_t at_hang_up = steps.load();
  std::this_thread::sleep_for(300ms);
  // At most the frame in flight when the client hung up.
  EXPECT_LE(steps.load(), at_hang_up + 2);
  debug_test::Client next;
  ASSERT_TRUE(next.connect(port));
  EXPECT_EQ(next.request("ping"), kPingReply);
}

TEST(DebugServerRobustness, RunFramesRefusesCountsThatWrap) {
  std::atomic<uint64_t> steps{0};
  const TcpDebugServer::Context c = slow_steps(steps);
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {R"({"cmd":"run_frames","n":18446744073709551618})", R"({"ok":false,"error":"n too large"})"},
      {R"({"cmd":"run_frames","n":"0x10000000000000002"})", R"({"ok":false,"error":"n too large"})"},
      {R"({"cmd":"run_frames","n":1000001})", R"({"ok":false,"error":"n too large"})"},
      {R"({"cmd":"run_frames","n":2})", R"({"ok":true,"frames":2,"frame":0})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    std::string reply;
    bool quit = false;
    velantric::debug::dispatch_command(c, k.line, reply, quit);
    EXPECT_EQ(reply, k.reply);
  }
  EXPECT_EQ(steps.load(), 2u);
}

// Well-formed UTF-8 goes through; every other byte from 0x80 up is escaped.
TEST(DebugServerRobustness, RepliesAreAlwaysValidUtf8) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82\xAC \xF0\x9F\x8E\xAE", "\xE2\x82\xAC \xF0\x9F\x8E\xAE"},
      {"a\xFFz", "a\\u00ffz"},
      {"\xC3", "\\u00c3"},                                     // cut short
      {"\xC0\xAF", "\\u00c0\\u00af"},                          // overlong
      {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},               // surrogate
      {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},    // past U+10FFFF
      {"\xE2\x82" "A", "\\u00e2\\u0082A"},
      {"q\"b\\\x01", "q\\\"b\\\\\\u0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(velantric::debug::json_escaped(c.text), c.escaped);
  }
  // A path echoed back by a reply.
  TcpDebugServer::Context context;
  context.savestate_save = [](const std::string&, std::string&) { return true; };
  std::string reply;
  bool quit = false;
  velantric::debug::dispatch_command(context, "{\"cmd\":\"savestate_save\",\"path\":\"s\xFE.st\"}",
                                     reply, quit);
  EXPECT_EQ(reply, R"({"ok":true,"saved":"s\u00fe.st"})");
}

TEST(DebugServerRobustness, EachStopSignalWakesAServerWaitingInPoll) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    velantric::install_stop_signals();
    const int fd = velantric::stop_signal_descriptor();
    ASSERT_GE(fd, 0);
    pollfd idle{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&idle, 1, 0), 0);
    {
      std::atomic<uint64_t> steps{0};
      const int port = debug_test::free_port();
      RunningServer running(port, slow_steps(steps), fd);
      debug_test::Client client;
      ASSERT_TRUE(client.connect(port));
      ASSERT_TRUE(client.send("{\"cmd\":\"run_frames\",\"n\":1000000}\n"));
      std::this_thread::sleep_for(50ms);
      std::raise(sig);  // the process goes on: only a request
      EXPECT_TRUE(velantric::stop_requested());
      EXPECT_TRUE(running.ended_within(2s));
      const std::string reply = client.read_line().value_or("");
      EXPECT_EQ(reply.find(R"({"ok":false,"frames":)"), 0u) << reply;
    }
    velantric::remove_stop_signals();
  }
}

}  // namespace
