// The netplay port probe binds the loopback address only, like every other
// listener of the program: bind is wrapped here to see the address asked for.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "core/launcher_udp.h"

namespace {

std::atomic<bool> g_watching{false};
std::vector<uint32_t> g_bound;  // IPv4 addresses asked for while watching

}  // namespace

// Every bind in this test program comes here first.
extern "C" int bind(int fd, const sockaddr* addr, socklen_t length) {
  if (g_watching.load() && addr != nullptr && addr->sa_family == AF_INET) {
    g_bound.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr));
  }
  return static_cast<int>(::syscall(SYS_bind, fd, addr, length));
}

namespace {

TEST(PortProbe, BindsTheLoopbackAddressOnly) {
  g_bound.clear();
  g_watching = true;
  launcher_udp_port_available(7777);
  launcher_udp_find_free_port(7790, 3);
  char buffer[32];
  launcher_udp_prepare_guest_bind(buffer, sizeof buffer);
  g_watching = false;
  ASSERT_FALSE(g_bound.empty());
  for (const uint32_t address : g_bound) EXPECT_EQ(address, uint32_t{INADDR_LOOPBACK});
}

}  // namespace
