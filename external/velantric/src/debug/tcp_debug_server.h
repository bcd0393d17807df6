// The loopback debug server: development tools drive or watch a running
// session over one TCP connection on 127.0.0.1. A client sends one request
// per line (LF, with one CR before it stripped) and receives exactly one JSON
// object per line back. The server is transport only: every request goes to
// the command dispatcher (debug/debug_commands.h), and everything a command
// can do to the session goes through the Context the session driver fills.
//
// The session driver runs it two ways: headless with `--tcp`, where the
// server runs on the session's thread and the guest on a parked game thread,
// and with `--tcp-observe`, where it runs on a background thread beside a
// windowed session and only reads, queues state requests and runs the
// extension. `stop` may be called from any thread; `run` polls its sockets
// together with an event descriptor `stop` signals (and one more the session
// may name, such as the stop signals' descriptor), so a stop wakes it in
// accept and in receive, and it closes its sockets only on its own thread.
//
// One client is served at a time. A second one that connects meanwhile gets
// a "busy" error line and is disconnected, instead of waiting unanswered. A
// long request (run_frames) asks `cancelled` between frames and stops early
// once its client has gone away or a stop was requested.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "cpu/arm_cpu.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba
struct RuntimeTraceEntry;

namespace velantric::debug {

class TcpDebugServer {
 public:
  // What the dispatcher may reach of the session. Every member may be left
  // empty; each command answers its own "not wired"/"unavailable" error
  // then. Copyable: the observe mode hands a copy to the server thread.
  struct Context {
    ArmCpuState* arm_cpu = nullptr;
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    // Runs the guest to the next frame boundary; false when it did not get there.
    std::function<bool()> step;
    // Runs one guest instruction; false when it did not run.
    std::function<bool()> step_inst;
    std::function<bool(const std::string& path, std::string& error)> savestate_save;
    std::function<bool(const std::string& path, std::string& error)> savestate_load;
    // Writes the instruction fingerprints; returns how many were written.
    std::function<uint32_t(const std::string& path)> fp_save;
    // Copies up to max of the newest runtime trace records; returns the count.
    std::function<uint32_t(RuntimeTraceEntry* out, uint32_t max)> runtime_trace;
    const uint64_t* irq_entries = nullptr;
    const uint64_t* swi_entries = nullptr;
    const uint64_t* halt_steps = nullptr;
    const uint64_t* vblank_irqs_raised = nullptr;
    const uint64_t* steps = nullptr;
    const uint64_t* cycles_elapsed = nullptr;
    const uint32_t* last_step_cycles = nullptr;
    // The session's frame counter; null: the picture unit's own.
    const uint64_t* sync_frames = nullptr;
    // The whole reply describing the dispatch misses so far.
    std::function<std::string()> misses_query;
    std::function<void()> resume;
    std::function<void()> pause;
    // The whole reply describing the run state.
    std::function<std::string()> run_status;
    // First chance at every request line; true means it wrote the reply.
    std::function<bool(const std::string& line, std::string& reply)> extension;
    // Runs `work` where it may touch the machine and the runtime's rings
    // without racing the guest (parked, or between two frames); false with
    // a message when that place could not be reached. Null: the work runs
    // directly on the server's thread.
    std::function<bool(const std::function<void()>& work, std::string& error)> with_machine;
    // Filled by the server for the client it serves: true once that client
    // went away (hung up or closed its side) or a stop was requested.
    std::function<bool()> cancelled;
  };

  // Room for the clients to be turned away while one is served.
  static constexpr int kBacklog = 8;
  static constexpr size_t kReadChunk = 4096;
  static constexpr size_t kMaxLine = 262144;

  TcpDebugServer();
  ~TcpDebugServer();
  TcpDebugServer(const TcpDebugServer&) = delete;
  TcpDebugServer& operator=(const TcpDebugServer&) = delete;

  // Listens on 127.0.0.1:port and serves one client at a time until a
  // client sends "quit" or `stop` is called (true). False, after printing
  // why, when the listener could not be set up. The context must outlive
  // the call.
  bool run(int port, const Context& context);
  // Ends a running `run` soon, and makes a later one return right after it
  // starts listening. Any thread, any number of times.
  void stop();
  // A descriptor that, once readable, ends `run` as `stop` does; the server
  // never reads or closes it. Set before `run`; -1 for none.
  void stop_when_readable(int descriptor) { outside_stop_fd_ = descriptor; }

  static constexpr const char* kBusyReply =
      "{\"ok\":false,\"error\":\"busy: another client is connected\"}\n";

 private:
  // Serves one connected client; true when it asked to quit.
  bool serve_client(int client, const Context& context);
  // Waits until `socket` is readable or a stop is signalled; false on stop.
  // Clients connecting meanwhile are turned away.
  bool wait_readable(int socket);
  // One look without waiting: true when `client` went away or a stop was
  // signalled. Clients connecting meanwhile are turned away.
  bool client_gone(int client);
  // Polls `socket` (for `events`), the listener and the stop descriptors
  // for at most `timeout_ms`; records a stop, turns away new clients, and
  // returns the socket's events.
  short poll_once(int socket, short events, int timeout_ms);

  std::atomic<bool> stop_requested_{false};
  std::atomic<int> listen_socket_{-1};
  std::atomic<int> client_socket_{-1};
  int wake_fd_ = -1;  // eventfd, readable once stop was called
  int outside_stop_fd_ = -1;
};

}  // namespace velantric::debug
