// The netplay pages on a real display, over the fake netplay host: the mode
// choice, the Netplay page with lobbies, players online and server chat,
// and a room with seats, spectators and chat lines holding emoji and a
// flag. Each screenshot is compared with its golden picture in golden/
// (pictures that were looked at); a small share of pixels may differ, for
// the rasterisers of different Mesa drivers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../gpio/cart_port.h"
#include "../launcher_netplay/fake_netplay_host.h"
#include "../resolve/temp_dir.h"
#include "core/launcher_images.h"
#include "core/model/launcher_model.h"
#include "launcher_gui_run.h"
#include "ui/tarsel_launcher.h"

namespace {

using gpio_test::ScopedEnv;

FakeNetplayHost* g_host = nullptr;

// Where P2's memory-card icon sits in the PLAYSTATION room at 1100 x 880.
constexpr const char* kGuestCardIcon = "158,215";

void offer_netplay(TarselLauncherCHostConfig* host) {
  host->netplay_enabled = 1;
  host->netplay = g_host->table();
}

struct NetplayRun {
  int result = -1;
  std::string log;
};

void offer_playstation_netplay(TarselLauncherCHostConfig* host) {
  offer_netplay(host);
  host->console_title = "PLAYSTATION";
  host->console_id = "psx";
  host->media_noun = "Disc";
}

NetplayRun run_netplay(const TempDir& dir, const std::string& script,
                       void (*adjust_host)(TarselLauncherCHostConfig*) = offer_netplay) {
  const std::string rom = dir.file("game.gba");
  std::ofstream(rom) << std::string(4096, 'r');
  LauncherRun run;
  launcher_copy_text(run.settings.player_name, sizeof run.settings.player_name, "Ana");
  run_launcher(dir, script, &run, nullptr, rom.c_str(), nullptr, adjust_host);
  return {run.result, run.log};
}

void expect_golden(const std::string& shot, const char* name, const std::string& log) {
  SCOPED_TRACE(log);
  expect_matches_golden(shot, name);
}

class launcher_netplay_gui : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = &host_;
    host_.connected = 1;
    host_.lobbies = {FakeNetplayHost::lobby("srv:1", "Ana's Lobby", 1, 2, 0, 24),
                     FakeNetplayHost::lobby("srv:2", "Night race \xF0\x9F\x8F\x81", 2, 4, 1, -1),
                     FakeNetplayHost::lobby("lan:192.0.2.9:7777", "Cafe", 1, 2, 0, 61)};
    FakeNetplayHost::copy(host_.lobbies[0].country, 4, "DE");
    host_.lobbies[1].kind = 1;
    host_.lobbies[1].spectators_allowed = 1;
    host_.lobbies[1].spectator_seats = 4;
    host_.lobbies[1].spectators = 1;
    host_.lobbies[2].latency_estimated = 1;
    host_.online = {FakeNetplayHost::player("Ana", "acc-ana", 1),
                    FakeNetplayHost::player("Bea \xF0\x9F\x98\x80", "acc-bea"),
                    FakeNetplayHost::player("Cid", "acc-cid")};
    FakeNetplayHost::copy(host_.online[1].country, 4, "FR");
    host_.online[1].in_room = 1;
    host_.online[1].hosting = 1;
    host_.server_chat = {FakeNetplayHost::line("", "", "Bea joined the server", 1, 0, 1),
                         FakeNetplayHost::line("Bea", "acc-bea", "anyone up for a race?", 2)};
  }
  void TearDown() override { g_host = nullptr; }
  TempDir dir_;
  FakeNetplayHost host_;
};

}  // namespace

TEST_F(launcher_netplay_gui, ModePageShowsTheTwoCards) {
  const std::string shot = shot_path("netplay_mode.png");
  const NetplayRun run =
      run_netplay(dir_, "size:1100x880;view:netplay_mode;wait:4;shot:" + shot + ";quit");
  EXPECT_EQ(run.result, 1) << run.log;
  expect_golden(shot, "netplay_mode.png", run.log);
  // The flag sheet made at build time lies beside the program.
  EXPECT_EQ(run.log.find("no flag sheet"), std::string::npos) << run.log;
}

TEST_F(launcher_netplay_gui, NetplayPageListsLobbiesPlayersAndChat) {
  const std::string shot = shot_path("netplay_lobbies.png");
  const NetplayRun run =
      run_netplay(dir_, "size:1100x880;view:netplay;wait:6;shot:" + shot +
                            ";click:715,176;wait:2;quit");  // then Join on the first row
  EXPECT_EQ(run.result, 1) << run.log;
  expect_golden(shot, "netplay_lobbies.png", run.log);
  EXPECT_TRUE(host_.called("join_room srv:1 [] bind"));
  EXPECT_TRUE(host_.called("request_lobbies"));
  EXPECT_TRUE(host_.called("set_player_name Ana"));
  EXPECT_TRUE(host_.called("first_open_hook_1 1"));
}

TEST_F(launcher_netplay_gui, RoomShowsSeatsSpectatorsAndChat) {
  host_.in_room = 1;
  host_.is_host = 1;
  host_.room_player_limit = 2;
  host_.spectators_enabled = 1;
  host_.spectator_seats = 2;
  host_.spectator_first = 2;
  TarselLauncherCNetplayMember watcher = FakeNetplayHost::member(2, "Cid", "acc-cid", 1);
  watcher.is_spectator = 1;
  host_.members = {FakeNetplayHost::member(0, "Ana", "acc-ana", 1, 1, 1),
                   FakeNetplayHost::member(1, "Bea \xF0\x9F\x98\x80", "acc-bea", 1, 0, 0, 42),
                   watcher};
  FakeNetplayHost::copy(host_.members[1].country, 4, "FR");
  host_.room_chat = {
      FakeNetplayHost::line("", "", "Cid is watching", 1, 0, 1),
      FakeNetplayHost::line("Bea", "acc-bea", "gg \xF0\x9F\x98\x80\xF0\x9F\x8E\xAE", 2),
      FakeNetplayHost::line("Ana", "acc-ana",
                            "hi from \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA \xF0\x9F\x91\x8B", 3, 1)};
  const std::string shot = shot_path("netplay_room.png");
  const NetplayRun run =
      run_netplay(dir_, "size:1100x880;view:netplay;wait:6;shot:" + shot +
                            ";click:647,247;wait:2;click:971,818;wait:2;"  // Kick, PLAY
                            // An emoji typed into the chat reaches the host as it was typed.
                            "click:840,745;wait:2;text:hi \xF0\x9F\x98\x80;wait:2;key:return;"
                            "wait:2;quit");
  EXPECT_EQ(run.result, 1) << run.log;
  expect_golden(shot, "netplay_room.png", run.log);
  EXPECT_TRUE(host_.called("kick 1"));
  EXPECT_TRUE(host_.called("set_input_delay 4"));  // 42 ms with rollback
  EXPECT_TRUE(host_.called("start_match"));
  EXPECT_TRUE(host_.called("room_chat_send hi \xF0\x9F\x98\x80")) << run.log;
}

// A PLAYSTATION room: P2's memory-card icon and the line saying their card is
// slot 2 for everyone, and the members' BIOS agreement. The host's click on
// the icon turns guest cards off.
TEST_F(launcher_netplay_gui, PlaystationRoomShowsTheGuestCardAndTheBios) {
  host_.in_room = 1;
  host_.is_host = 1;
  host_.room_player_limit = 2;
  TarselLauncherCNetplayMember ana = FakeNetplayHost::member(0, "Ana", "acc-ana", 1, 1, 1);
  ana.bios_known = 1;
  ana.has_retail_bios = 1;
  TarselLauncherCNetplayMember bea = FakeNetplayHost::member(1, "Bea", "acc-bea", 1, 0, 0, 30);
  bea.bios_known = 1;
  bea.can_bring_memcard = 1;
  bea.has_slot1_memcard = 1;
  bea.offers_memcard = 1;
  host_.members = {ana, bea};
  const std::string shot = shot_path("netplay_room_playstation.png");
  const NetplayRun run = run_netplay(dir_,
                                     "size:1100x880;view:netplay;wait:6;shot:" + shot +
                                         ";click:" + kGuestCardIcon + ";wait:2;quit",
                                     offer_playstation_netplay);
  EXPECT_EQ(run.result, 1) << run.log;
  expect_golden(shot, "netplay_room_playstation.png", run.log);
  EXPECT_TRUE(host_.called("set_memory_card 0 -1"));  // this player has no card set up
  EXPECT_TRUE(host_.called("set_guest_cards_allowed 0"));
}
