/*
 * Accepts TCP connections on the loopback address, cuts the received bytes into lines and sends
 * back what dispatch_command answers. Control runs from run to serve_client, and both block in
 * wait_readable, which loops over poll_once. That one poll also watches for stops and for
 * newcomers, so a wait on either socket handles both. The sticky stop_requested_ flag ties the
 * threads together: stop or poll_once sets it, and the loops test it before going on.
 */
#include "debug/tcp_debug_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "debug/debug_commands.h"

namespace velantric::debug {

namespace {

// The exchange leaves -1 behind, so a second call on the same slot closes nothing.
void close_swapped(std::atomic<int>& slot) {
  const int handle = slot.exchange(-1);
  if (handle >= 0) ::close(handle);
}

// One blocking send of the whole reply, repeated until every byte is out.
bool send_all(int socket, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it the send could raise
    // SIGPIPE and end the process.
    const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A listening IPv4 socket on 127.0.0.1:port, or -1 after printing why.
int open_listener(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::fputs("tcp_debug_server: socket() failed\n", stderr);
    return -1;
  }
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The range test must come before bind because the cast above keeps 16 bits: 65537 would
  // otherwise bind port 1.
  if (port < 1 || port > 65535 ||
      ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "tcp_debug_server: bind 127.0.0.1:%d failed\n", port);
    ::close(s);
    return -1;
  }
  if (::listen(s, TcpDebugServer::kBacklog) != 0) {
    std::fputs("tcp_debug_server: listen failed\n", stderr);
    ::close(s);
    return -1;
  }
  return s;
}

}  // namespace

TcpDebugServer::TcpDebugServer() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TcpDebugServer::~TcpDebugServer() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void TcpDebugServer::stop() {
  // The flag is set before the descriptor is written, so a poll woken by the write already finds
  // it set. Nothing drains the descriptor, so later polls wake at once too.
  stop_requested_.exchange(true);
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
}

short TcpDebugServer::poll_once(int socket, short events, int timeout_ms) {
  const int listener = listen_socket_.load();
  // poll skips negative descriptors, which covers an unset stop descriptor and the listener slot
  // when the listener itself is being waited on.
  pollfd fds[4] = {{socket, events, 0}, {wake_fd_, POLLIN, 0}, {outside_stop_fd_, POLLIN, 0},
                   {socket == listener ? -1 : listener, POLLIN, 0}};
  // Without an event descriptor a stop is noticed within the timeout.
  if (wake_fd_ < 0 && timeout_ms < 0) timeout_ms = 50;
  const int r = ::poll(fds, 4, timeout_ms);
  // An interrupted poll reports no events, so wait_readable tests the flag and polls again; other
  // failures look like a socket error and end the wait.
  if (r < 0) return errno == EINTR ? 0 : POLLERR;
  if ((fds[2].revents & POLLIN) != 0) stop_requested_.exchange(true);
  // A newcomer is turned away only while the served client is quiet: one
  // that just hung up makes room for it instead.
  if ((fds[3].revents & POLLIN) != 0 && fds[0].revents == 0) {
    // The newcomer's socket is non-blocking, so the busy reply cannot stall the served client.
    const int other = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (other >= 0) {
      send_all(other, kBusyReply);
      ::close(other);
    }
  }
  return fds[0].revents;
}

bool TcpDebugServer::wait_readable(int socket) {
  for (;;) {
    if (stop_requested_.load()) return false;
    const short events = poll_once(socket, POLLIN, -1);
    if (stop_requested_.load()) return false;
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) return true;
  }
}

bool TcpDebugServer::client_gone(int client) {
  // POLLIN is not requested, so unread requests do not count as leaving.
  const short events = poll_once(client, POLLRDHUP, 0);
  return stop_requested_.load() || (events & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool TcpDebugServer::run(int port, const Context& context) {
  const int listener = open_listener(port);
  if (listener < 0) return false;
  std::printf("native: tcp_debug_server listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  // Must precede the first wait, since poll_once takes the listener from this field.
  listen_socket_.exchange(listener);

  bool quit = false;
  while (!quit && !stop_requested_.load()) {
    if (!wait_readable(listener)) break;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    client_socket_.exchange(client);
    quit = serve_client(client, context);
    close_swapped(client_socket_);
  }
  close_swapped(listen_socket_);
  return true;
}

bool TcpDebugServer::serve_client(int client, const Context& shared) {
  // A private copy lets cancelled capture this client without changing the caller's context.
  Context context = shared;
  context.cancelled = [this, client] { return client_gone(client); };
  std::string buffer;
  std::string reply;
  char chunk[kReadChunk];
  for (;;) {
    if (!wait_readable(client)) return false;
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));

    // Every complete line gets its reply, in order.
    size_t start = 0;
    // With "a\r\nb\nc" buffered, this answers "a" and "b", and start ends at 5, so the erase below
    // keeps "c" for the next chunk.
    for (size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', start)) {
      size_t end = lf;
      if (end > start && buffer[end - 1] == '\r') --end;
      bool quit = false;
      dispatch_command(context, std::string_view(buffer).substr(start, end - start), reply, quit);
      reply.push_back('\n');
      if (!send_all(client, reply)) return false;
      if (quit) return true;
      start = lf + 1;
    }
    buffer.erase(0, start);
    // Measures just the unfinished tail: 262144 bytes are still kept, one more drops the client.
    if (buffer.size() > kMaxLine) {
      send_all(client, "{\"ok\":false,\"error\":\"line too long\"}\n");
      return false;
    }
  }
}

}  // namespace velantric::debug
