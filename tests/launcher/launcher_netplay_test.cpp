// The launcher's netplay services: UDP port probes (on the loopback
// interface only), endpoint texts, and the model's side of the host's
// netplay operations, driven by a fake operation table.
#include "core/flow/launcher_model_init.h"
#include "core/flow/launcher_netplay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/launcher_udp.h"
#include "core/model/launcher_model.h"
#include "core/model/launcher_model_ops.h"
#include "launcher_test_util.h"

static_assert(offsetof(TarselLauncherCNetplayCallbacks, accept_launch_record) ==
              offsetof(TarselLauncherCNetplayCallbacks, context) + 118 * sizeof(void*));
static_assert(offsetof(TarselLauncherCNetplayLaunch, session) == 140);

namespace {

// A UDP socket bound to 127.0.0.1 for as long as it lives; port 0 lets the
// system choose.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(uint16_t port = 0) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      socklen_t len = sizeof addr;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin_port);
    }
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

uint16_t free_port() {
  LoopbackSocket s;
  return s.port();
}

}  // namespace

TEST(launcher_udp_ports, ProbeSeesAPortHeldOnLoopback) {
  const uint16_t port = free_port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(launcher_udp_port_available(port), 1);
  {
    LoopbackSocket held(port);
    ASSERT_EQ(held.port(), port);
    EXPECT_EQ(launcher_udp_port_available(port), 0);
    EXPECT_NE(launcher_udp_find_free_port(port, 1), port);
  }
  EXPECT_EQ(launcher_udp_port_available(port), 1);
  for (uint32_t bad : {0u, 65536u, 70000u}) EXPECT_EQ(launcher_udp_port_available(bad), 0) << bad;
}

TEST(launcher_udp_ports, FindFreePortStaysInRange) {
  const int found = launcher_udp_find_free_port(65534, 32);
  EXPECT_TRUE(found == -1 || found == 65534 || found == 65535) << found;
  const uint16_t port = free_port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(launcher_udp_find_free_port(port, 1), port);
  const int fallback = launcher_udp_find_free_port(0, 0);
  EXPECT_TRUE(fallback == -1 || (fallback >= 7777 && fallback <= 7808)) << fallback;
}

TEST(launcher_udp_ports, GuestBindNeedsSixteenBytes) {
  if (launcher_udp_find_free_port(7778, 32) < 0)
    GTEST_SKIP() << "ports 7778 to 7809 are all in use";
  char small[15];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
  EXPECT_EQ(small[0], '#');
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 16), -1);
  char buffer[16];
  ASSERT_EQ(launcher_udp_prepare_guest_bind(buffer, sizeof buffer), 0);
  const std::string text = buffer;
  ASSERT_EQ(text.substr(0, 8), "0.0.0.0:");
  const int port = std::stoi(text.substr(8));
  EXPECT_GE(port, 7778);
  EXPECT_LE(port, 7809);
}

TEST(launcher_endpoints, Port) {
  struct Case {
    const char* text;
    int port;
  };
  const Case cases[] = {
      {"192.168.1.5", 7777}, {"pc1:", 7777},  {"pc1:0", 7777},  {"pc1:70000", 7777},
      {"[::1]:7000", 7000},  {"::1", 1},      {nullptr, 7777},  {"", 7777},
      {"pc1:12ab", 12},      {"pc1:x", 7777}, {"pc1:-5", 7777}, {"pc1:99999999999999999999", 7777},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text != nullptr ? c.text : "(null)");
}

TEST(launcher_endpoints, SetPort) {
  struct Case {
    const char* text;
    size_t size;
    int port;
    int result;
    const char* after;
  };
  const std::string long_host(70, 'h');
  const std::string long_text = long_host + ":1";
  const Case cases[] = {
      {"", 32, 7800, 0, "0.0.0.0:7800"},
      {":7777", 32, 7801, 0, "0.0.0.0:7801"},
      {"pc1:1", 32, 2, 0, "pc1:2"},
      {"pc1", 32, 9, 0, "pc1:9"},
      {"[::1]:7000", 32, 7001, 0, "[::1]:7001"},
      {"pc1:1", 32, 0, -1, "pc1:1"},
      {"pc1:1", 32, 65536, -1, "pc1:1"},
      {"pc1:1", 3, 5, -1, "pc1:1"},
      {"pc1:1", 6, 7777, -1, "pc1:7"},
      {long_text.c_str(), 96, 5, 0, nullptr},
  };
  for (const Case& c : cases) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s", c.text);
    EXPECT_EQ(launcher_endpoint_set_port(buffer, c.size, c.port), c.result) << c.text;
    const std::string expected = c.after != nullptr ? c.after : std::string(63, 'h') + ":5";
    EXPECT_EQ(std::string(buffer), expected) << c.text;
  }
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 32, 5), -1);
}

namespace {

// A host's netplay operations, answering from fields the test sets.
struct FakeNetplay {
  int max_players = -1;
  int rollback_default = -1;
  int in_room = 0;
  int room_rollback = 0;
  int input_delay = 0;
  const char* player_name = "Ada";
  std::vector<int> notified;
};

FakeNetplay* g_fake = nullptr;

FakeNetplay& fake(void* context) {
  return *static_cast<FakeNetplay*>(context);
}

TarselLauncherCNetplayCallbacks table_for(FakeNetplay* f) {
  TarselLauncherCNetplayCallbacks t{};
  t.context = f;
  t.default_player_name = [](void* c) { return fake(c).player_name; };
  t.lobby_url = [](void*) { return "lobby.example:1"; };
  t.max_players = [](void* c, int) { return fake(c).max_players; };
  t.rollback_default = [](void* c, int) { return fake(c).rollback_default; };
  t.in_room = [](void* c) { return fake(c).in_room; };
  t.room_rollback = [](void* c) { return fake(c).room_rollback; };
  t.input_delay = [](void* c) { return fake(c).input_delay; };
  return t;
}

}  // namespace

class launcher_netplay_interface : public LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    g_fake = &fake_;
    host_.console_title = "GAME BOY ADVANCE";
    host_.netplay_enabled = 1;
    host_.netplay_pages_notify = [](int active) { g_fake->notified.push_back(active); };
  }
  void TearDown() override {
    g_fake = nullptr;
    LauncherFolder::TearDown();
  }
  void init(const TarselLauncherCNetplayCallbacks* table) {
    host_.netplay = table;
    launcher_model_init(m(), nullptr, &host_, nullptr);
  }
  LauncherModel* m() { return model_.get(); }

  FakeNetplay fake_;
  TarselLauncherCHostConfig host_{};
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(launcher_netplay_interface, NetplayNeedsTheFlagAndTheTable) {
  init(nullptr);
  EXPECT_EQ(m()->netplay_on, 0);
  TarselLauncherCNetplayCallbacks table = table_for(&fake_);
  host_.netplay_enabled = 0;
  init(&table);
  EXPECT_EQ(m()->netplay_on, 0);
  host_.netplay_start = 1;
  init(&table);
  EXPECT_EQ(m()->view, kViewDashboard);
  EXPECT_TRUE(fake_.notified.empty());
}

TEST_F(launcher_netplay_interface, RoomMaxPlayers) {
  EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);
  TarselLauncherCNetplayCallbacks table = table_for(&fake_);
  struct Case {
    int player_count;
    bool has_max_players;
    int answer;
    int expected;
  };
  const Case cases[] = {
      {1, false, 0, 2}, {2, true, 12, 8}, {2, true, 1, 2}, {2, true, 3, 3}, {2, true, 2, 2}};
  host_.console_title = "PLAYSTATION";
  for (const Case& c : cases) {
    host_.player_count = c.player_count;
    table.max_players = c.has_max_players ? table_for(&fake_).max_players : nullptr;
    fake_.max_players = c.answer;
    init(&table);
    EXPECT_EQ(launcher_model_netplay_room_max_players(m(), 1), c.expected) << c.answer;
    EXPECT_EQ(m()->room_max_players, c.expected) << c.answer;
  }
  // Seven players stay seven when the host has no opinion.
  host_.player_count = 7;
  fake_.max_players = 1;
  init(&table);
  EXPECT_EQ(m()->room_max_players, 7);
}

TEST_F(launcher_netplay_interface, RelayErrorTexts) {
  struct Case {
    const char* code;
    int reachable;
    const char* starts;
  };
  const Case cases[] = {
      {"ice_not_connected", 0, "Couldn't start: not every player"},
      {"host_relay_unproven", 1, "Couldn't start through the host: a guest hasn't"},
      {"host_relay_spectators", 0, "A match carried by the host can't include spectators."},
      {"relay_unavailable", 1, "Couldn't start through the host. A guest has no connection"},
      {"relay_unavailable", 0, "Couldn't start through the host. A guest can't reach your port"},
      {"need_players", 0, nullptr},
      {"", 1, nullptr},
      {nullptr, 1, nullptr},
  };
  for (const Case& c : cases) {
    const char* text = launcher_model_relay_error_text(c.code, c.reachable);
    const char* code = c.code != nullptr ? c.code : "(null)";
    if (c.starts == nullptr) {
      EXPECT_EQ(text, nullptr) << code;
    } else {
      ASSERT_NE(text, nullptr) << code;
      EXPECT_EQ(std::string(text).rfind(c.starts, 0), 0u) << code << ": " << text;
    }
  }
}

TEST_F(launcher_netplay_interface, InitPresetsTheNetplayFields) {
  TarselLauncherCNetplayCallbacks table = table_for(&fake_);
  fake_.rollback_default = 0;
  init(&table);
  EXPECT_EQ(m()->netplay_on, 1);
  EXPECT_STREQ(m()->settings.player_name, "Ada");
  EXPECT_STREQ(m()->room_name_edit, "Ada's Lobby");
  EXPECT_STREQ(m()->lobby_url_edit, "lobby.example:1");
  EXPECT_STREQ(m()->host_port_text, "7777");
  EXPECT_STREQ(m()->host_address_text, "Detecting...");
  EXPECT_STREQ(m()->join_address_text, "127.0.0.1");
  EXPECT_STREQ(m()->join_port_text, "7777");
  EXPECT_EQ(m()->selected_lobby_row, -1);
  EXPECT_EQ(m()->match_input_delay, 6);
  EXPECT_EQ(m()->match_input_prediction, 10);
  EXPECT_EQ(m()->rollback, 0);
  EXPECT_EQ(m()->view, kViewDashboard);
  EXPECT_TRUE(fake_.notified.empty());

  // The saved name wins over the host's; no name, no room name.
  TarselLauncherCSettings settings{};
  std::snprintf(settings.player_name, sizeof settings.player_name, "Saved");
  host_.netplay = &table;
  launcher_model_init(m(), &settings, &host_, nullptr);
  EXPECT_STREQ(m()->settings.player_name, "Saved");
  fake_.player_name = nullptr;
  fake_.rollback_default = -1;
  init(&table);
  EXPECT_STREQ(m()->settings.player_name, "");
  EXPECT_STREQ(m()->room_name_edit, "");
  EXPECT_EQ(m()->rollback, 1);
}

TEST_F(launcher_netplay_interface, NetplayStartOpensTheNetplayPage) {
  TarselLauncherCNetplayCallbacks table = table_for(&fake_);
  host_.netplay_start = 1;
  host_.netplay_room_name = "10.0.0.2:7777";
  struct Case {
    int in_room;
    int delay;
    uint8_t in_room_flag;
    const char* address;
    int expected_delay;
  };
  const Case cases[] = {
      {0, 9, 0, "", 6}, {1, 9, 1, "10.0.0.2:7777", 9}, {1, 1, 1, "10.0.0.2:7777", 6}};
  for (const Case& c : cases) {
    fake_.notified.clear();
    fake_.in_room = c.in_room;
    fake_.input_delay = c.delay;
    init(&table);
    EXPECT_EQ(m()->view, kViewNetplay);
    EXPECT_EQ(fake_.notified, std::vector<int>{1});
    EXPECT_EQ(m()->netplay_active, 1);
    EXPECT_EQ(m()->lobby_list_requested, 1);
    EXPECT_EQ(m()->in_room_flag, c.in_room_flag) << c.in_room;
    EXPECT_STREQ(m()->room_address, c.address);
    EXPECT_EQ(m()->match_input_delay, c.expected_delay);
  }
  // In a room the host names no address for: neither flag nor address.
  host_.netplay_room_name = "";
  fake_.in_room = 1;
  init(&table);
  EXPECT_EQ(m()->in_room_flag, 0);
  EXPECT_STREQ(m()->room_address, "");
}
