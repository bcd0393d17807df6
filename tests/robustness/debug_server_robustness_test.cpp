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
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "../debug/debug_client.h"
#include "../debug/json_check.h"
#include "debug/debug_commands.h"
#include "debug/tcp_debug_server.h"
#include "gba/machine.h"
#include "host/stop_signals.h"
#include "runtime/arm_cpu.h"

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

// Seeded: 300 connections to a server over a real machine, each sending a
// few mutated request lines in pieces of random size (one in ten also an
// unterminated line past the limit). Every line gets exactly one reply,
// each one JSON object in valid UTF-8, and the server takes the next
// connection afterwards.
TEST(DebugServerRobustness, MutatedRequestLinesOverTheConnection) {
  gba::Machine machine;
  ArmCpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  TcpDebugServer::Context c;
  c.bus = &machine.bus();
  c.ppu = &machine.ppu();
  c.arm_cpu = &cpu;
  c.step = [] { return true; };
  c.savestate_save = [](const std::string& path, std::string& error) {
    error = "refused " + path;
    return false;
  };
  c.savestate_load = c.savestate_save;
  const std::vector<std::string> seeds = {
      "ping",
      R"({"cmd":"run_frames","n":2,"keyinput":1023})",
      R"({"cmd":"read_iwram","addr":"0x3007FF0","len":16})",
      R"({"cmd":"read_ewram","addr":"0x2000000","len":8})",
      R"({"cmd":"write_mem","addr":"0x02000010","hex":"a1b2"})",
      R"({"cmd":"read_io","addr":67109120,"len":4})",
      R"({"cmd":"registers"})",
      R"({"cmd":"state_hash"})",
      R"({"cmd":"savestate_save","path":"café\x.state"})",
      R"({"cmd":"savestate_load","path":"slot1.state"})",
  };
  const std::string alphabet = "\"\\:{},0123456789xXabcdefn \r\t\x01\x7f\x80\xc3\xa9\xed\xff";
  const int port = debug_test::free_port();
  RunningServer running(port, c);
  std::mt19937 rng(83);
  constexpr int kConnections = 300;
  int lines_sent = 0, too_long = 0;
  for (int round = 0; round < kConnections; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bytes;
    int lines = 0;
    const int count = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < count; ++k) {
      std::string line = seeds[rng() % seeds.size()];
      for (int e = 0, edits = static_cast<int>(rng() % 5); e < edits; ++e) {
        const size_t at = rng() % (line.size() + 1);
        const char ch = alphabet[rng() % alphabet.size()];
        switch (rng() % 3) {
          case 0: line.insert(line.begin() + static_cast<long>(at), ch); break;
          case 1:
            if (at < line.size()) line.erase(at, 1 + rng() % 3);
            break;
          default:
            if (at < line.size()) line[at] = ch;
            break;
        }
      }
      if (line.find("quit") != std::string::npos) continue;
      bytes += line + (rng() % 4 == 0 ? "\r\n" : "\n");
      ++lines;
    }
    const bool overlong = rng() % 10 == 0;
    if (overlong) bytes += std::string(TcpDebugServer::kMaxLine + 10, 'a');
    debug_test::Client client;
    ASSERT_TRUE(client.connect(port));
    for (size_t at = 0; at < bytes.size();) {
      const size_t piece = std::min(bytes.size() - at, size_t{1} + rng() % 700);
      ASSERT_TRUE(client.send(bytes.substr(at, piece)));
      at += piece;
    }
    for (int k = 0; k < lines; ++k) {
      const std::string reply = client.read_line().value_or("<none>");
      ASSERT_TRUE(debug_test::valid_json_object(reply)) << reply;
    }
    if (overlong) {
      EXPECT_EQ(client.read_line(), R"({"ok":false,"error":"line too long"})");
      EXPECT_TRUE(client.closed_by_peer());
      ++too_long;
    }
    lines_sent += lines;
  }
  debug_test::Client last;
  ASSERT_TRUE(last.connect(port));
  EXPECT_EQ(last.request("ping"), kPingReply);
  std::printf("debug server mutation pass: %d connections, %d request lines, %d over-long lines\n",
              kConnections, lines_sent, too_long);
}

}  // namespace
