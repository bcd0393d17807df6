// UDP port probes on BSD sockets and the endpoint texts. A probe binds the
// loopback address, as everything else this program listens on does; it
// never opens the port on every interface, even for a moment.
#include "core/launcher_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultPort = 7777;

// Set once the sockets library is started. BSD sockets need no start-up, so
// the first probe only records it.
bool g_sockets_started = false;

bool valid_port(long port) {
  return port >= 1 && port <= 65535;
}

}  // namespace

extern "C" int launcher_udp_port_available(uint32_t port) {
  if (!valid_port(port)) return 0;
  g_sockets_started = true;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return bound ? 1 : 0;
}

extern "C" int launcher_udp_find_free_port(int start, int count) {
  if (count < 1) count = 32;
  if (!valid_port(start)) start = kDefaultPort;
  for (int i = 0; i < count && start + i <= 65535; ++i)
    if (launcher_udp_port_available(static_cast<uint32_t>(start + i))) return start + i;
  return -1;
}

extern "C" int launcher_udp_prepare_guest_bind(char* buffer, size_t size) {
  // Port 7777 is the default host port and is never offered to a guest.
  int chosen = -1;
  for (int port = 7778; port <= 7809 && chosen < 0; ++port)
    if (launcher_udp_port_available(static_cast<uint32_t>(port))) chosen = port;
  if (chosen < 0 || buffer == nullptr || size < 16) return -1;
  const int n = std::snprintf(buffer, size, "0.0.0.0:%d", chosen);
  return n <= 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

extern "C" int launcher_endpoint_port(const char* text) {
  if (text == nullptr || text[0] == '\0') return kDefaultPort;
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr || colon[1] == '\0') return kDefaultPort;
  const long port = std::strtol(colon + 1, nullptr, 10);
  return valid_port(port) ? static_cast<int>(port) : kDefaultPort;
}

extern "C" int launcher_endpoint_set_port(char* buffer, size_t size, int port) {
  if (size < 4 || buffer == nullptr || !valid_port(port)) return -1;
  const char* colon = std::strrchr(buffer, ':');
  const size_t length =
      colon != nullptr ? static_cast<size_t>(colon - buffer) : std::strlen(buffer);
  char host[64];
  std::snprintf(host, sizeof host, "%.*s", static_cast<int>(length < 63 ? length : 63), buffer);
  const int n = std::snprintf(buffer, size, "%s:%d", host[0] != '\0' ? host : "0.0.0.0", port);
  return n <= 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}
