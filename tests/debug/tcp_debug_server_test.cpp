/*
 * Runs the debug server on real loopback sockets and checks its transport: how bytes are cut into
 * lines, the line limit, and how run ends. RunningServer starts run on a second thread, and the
 * test talks to it through a client that retries its connection until the server listens. Every
 * reply read has a time limit, and the destructor stops the server and waits for run, so a failed
 * assertion does not leave the thread behind.
 */
#include "debug/tcp_debug_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "debug_client.h"

using velantric::debug::TcpDebugServer;

namespace {

constexpr char kPingReply[] = R"({"ok":true,"who":"velantric_native"})";
constexpr char kUnknown[] = R"({"ok":false,"error":"unknown command"})";

// The server running on its own thread; stopped and joined at the end of
// the test whatever happened.
class RunningServer {
 public:
  explicit RunningServer(int port, TcpDebugServer::Context context = {})
      : context_(std::move(context)) {
    // The async policy forces a thread at once; a deferred task would not run until waited for,
    // and the client would never connect. It is started in the body because it uses context_,
    // which must be built first.
    result_ = std::async(std::launch::async, [this, port] { return server.run(port, context_); });
  }
  ~RunningServer() {
    server.stop();
    // The result may already have been taken, which leaves the future without a state to wait on.
    // Waiting comes before the members that the thread uses are destroyed.
    if (result_.valid()) result_.wait();
  }
  // run's result, or nothing when it did not return within `limit`.
  std::optional<bool> result(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (result_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    // Taking the value empties the future, so result must not be called again once it has returned
    // one.
    return result_.get();
  }

  TcpDebugServer server;

 private:
  TcpDebugServer::Context context_;
  std::future<bool> result_;
};

TEST(DebugTransport, LineFramingAndOrder) {
  const int port = debug_test::free_port();
  RunningServer running(port);
  debug_test::Client client;
  ASSERT_TRUE(client.connect(port));

  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"CR LF", "ping\r\n", {kPingReply}},
      {"LF alone", "ping\n", {kPingReply}},
      {"empty line", "\n", {kUnknown}},
      {"CR LF of an empty line", "\r\n", {kUnknown}},
      {"two in one packet", "{\"cmd\":\"ping\"}\nnothing\n", {kPingReply, kUnknown}},
  };
  // All rows share one connection, so a missing or extra reply would also upset the rows after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client.send(c.bytes));
    for (const std::string& want : c.replies) EXPECT_EQ(client.read_line(), want);
  }

  // One request split over packets is answered once, when its LF arrives.
  for (const char* piece : {"{\"cmd\"", ":\"pi", "ng\"}"}) {
    ASSERT_TRUE(client.send(piece));
    // The pause makes it likely that each piece arrives in a receive of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(client.send("\nping\n"));
  EXPECT_EQ(client.read_line(), kPingReply);
  EXPECT_EQ(client.read_line(), kPingReply);
}

TEST(DebugTransport, LineLimit) {
  const int port = debug_test::free_port();
  RunningServer running(port);
  {
    // Exactly the limit without a line feed: still served.
    debug_test::Client client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.send(std::string(TcpDebugServer::kMaxLine, 'a')));
    ASSERT_TRUE(client.send("\nping\n"));
    EXPECT_EQ(client.read_line(), kUnknown);
    EXPECT_EQ(client.read_line(), kPingReply);
  }
  {
    // One byte more: refused and closed.
    debug_test::Client client;
    ASSERT_TRUE(client.connect(port));
    // No line feed is sent: the refusal must come from the length alone.
    ASSERT_TRUE(client.send(std::string(TcpDebugServer::kMaxLine + 1, 'a')));
    EXPECT_EQ(client.read_line(), R"({"ok":false,"error":"line too long"})");
    EXPECT_TRUE(client.closed_by_peer());
  }
  // The server accepts the next client.
  debug_test::Client next;
  ASSERT_TRUE(next.connect(port));
  EXPECT_EQ(next.request("ping"), kPingReply);
}

TEST(DebugTransport, QuitEndsRun) {
  const int port = debug_test::free_port();
  RunningServer running(port);
  debug_test::Client client;
  ASSERT_TRUE(client.connect(port));
  EXPECT_EQ(client.request(R"({"cmd":"quit"})"), R"({"ok":true,"bye":true})");
  EXPECT_EQ(running.result(), std::optional<bool>(true));
  // The listener is gone with it.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = debug_test::loopback(port);
  // A refused connection shows that run closed its listening socket before it returned.
  EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
}

TEST(DebugTransport, StopWakesRunPromptly) {
  constexpr auto kPrompt = std::chrono::seconds(1);
  {
    SCOPED_TRACE("waiting in accept");
    const int port = debug_test::free_port();
    RunningServer running(port);
    debug_test::Client probe;  // proves it listens, then leaves
    ASSERT_TRUE(probe.connect(port));
    EXPECT_EQ(probe.request("ping"), kPingReply);
    probe.close();
    // Gives the server time to notice that the probe has left and to go back to accept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running.server.stop();
    EXPECT_EQ(running.result(kPrompt), std::optional<bool>(true));
  }
  {
    SCOPED_TRACE("idle client connected");
    const int port = debug_test::free_port();
    RunningServer running(port);
    debug_test::Client client;
    ASSERT_TRUE(client.connect(port));
    EXPECT_EQ(client.request("ping"), kPingReply);
    running.server.stop();
    EXPECT_EQ(running.result(kPrompt), std::optional<bool>(true));
    // Stopping must also close the client's connection, not just leave it idle.
    EXPECT_TRUE(client.closed_by_peer());
  }
  {
    SCOPED_TRACE("stop before run");
    TcpDebugServer server;
    // A stop that comes first must be remembered, and a second one must do no harm; run then
    // returns true at once. The server is declared before the future, whose destructor waits for
    // the task, so it outlives the run.
    server.stop();
    server.stop();
    auto result = std::async(std::launch::async, [&] {
      return server.run(debug_test::free_port(), TcpDebugServer::Context{});
    });
    ASSERT_EQ(result.wait_for(kPrompt), std::future_status::ready);
    EXPECT_TRUE(result.get());
  }
}

TEST(DebugTransport, PortInUse) {
  const int port = debug_test::free_port();
  RunningServer first(port);
  debug_test::Client client;
  // A completed connection proves that the first server holds the port before the second tries to
  // bind it.
  ASSERT_TRUE(client.connect(port));

  TcpDebugServer second;
  testing::internal::CaptureStderr();
  // Called on the test's own thread, since a failed bind has to return false without waiting.
  const bool ok = second.run(port, TcpDebugServer::Context{});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "tcp_debug_server: bind 127.0.0.1:" + std::to_string(port) + " failed\n");
}

}  // namespace
