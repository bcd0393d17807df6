// The netplay pages' rules over the fake netplay host: the host's error
// codes, the network settings file, the room snapshot and the host's Play
// steps, the match settings' ranges and the seat-swap cool-down, and the
// dialogs' rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../launcher/launcher_test_util.h"
#include "core/flow/launcher_model_init.h"
#include "core/flow/launcher_setup.h"
#include "core/launcher_moderation.h"
#include "core/model/launcher_game_file.h"
#include "fake_netplay_host.h"
#include "ui/np_lobby.h"
#include "ui/np_pages.h"

namespace {

// The cases drive the netplay page functions on a real LauncherModel whose host table is the
// fake's. Set-up fills in a host with netplay enabled and builds the model; a case then scripts
// the fake or edits model fields, calls the function under test and checks the model's fields, the
// status text and the recorded calls. The suite names below are aliases of this one fixture, so
// they differ only in how the cases are grouped. The swap clock and the mod plan sit at file
// scope, because the plain function pointers that read them cannot capture test locals.
class NetplayModel : public LauncherFolder {
 protected:
  void SetUp() override {
    // The override hides the base version, so the base set-up has to be called by hand, and first.
    LauncherFolder::SetUp();
    host_.game_title = "VASK";
    host_.console_title = "GAME BOY ADVANCE";
    host_.console_id = "gba";
    host_.netplay_enabled = 1;
    // Set before init(), because the model is initialised from host_.
    host_.netplay = fake_.table();
    init();
  }
  // Swaps in a new model while settings_, host_ and fake_ keep their state. Tests use it to drop
  // edited model fields or to apply a changed host_. Pointers taken earlier from m() or status()
  // are stale afterwards.
  void init() {
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), &settings_, &host_, nullptr);
  }
  LauncherModel* m() { return model_.get(); }
  // Points into the current model's buffer, so it shows whatever the last call left there.
  const char* status() { return m()->np.netplay_status; }

  // Members are destroyed in reverse order, so the fake, host_ and settings_ outlive the model
  // that was initialised with pointers to them.
  FakeNetplayHost fake_;
  TarselLauncherCHostConfig host_{};
  TarselLauncherCSettings settings_{};
  std::unique_ptr<LauncherModel> model_;
};

using launcher_netplay_errors = NetplayModel;
using launcher_netplay_settings_file = NetplayModel;
using launcher_netplay_snapshot = NetplayModel;
using launcher_netplay_match_settings = NetplayModel;
using launcher_netplay_dialog_rules = NetplayModel;

}  // namespace

TEST_F(launcher_netplay_errors, EveryCodeOfTheTable) {
  // Pairs each code with the full status text. The last row is a code unknown to the table: it has
  // to appear letter for letter, which shows it is treated as text and not as a format string.
  const struct {
    const char* code;
    const char* status;
  } cases[] = {
      {"password_invalid",
       "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints",
       "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
      {"host_relay_spectators",
       "A match carried by the host can't include spectators. Remove them and press Play again."},
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready",
       "Lobby server is outdated (ready gate). Retry Play, or redeploy tarsel-net-server main."},
      {"connect_timeout_ice",
       "Online connection timed out. Allow the game through your firewall, then rejoin and "
       "retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still "
       "in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"transport_unavailable",
       "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch",
       "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
      {"peer_needs_mods",
       "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or "
       "turn the mod off."},
      {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
      {"local_not_ready", "Cannot start yet: select your copy of the game first."},
      {"peer_needs_files",
       "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of "
       "another game)."},
      {"need_mods",
       "This lobby needs mods you do not have. Open Mods to see which, install them, then join "
       "again."},
      {"mod_offer_too_large",
       "Too many mods installed to announce to the lobby. Remove some and try again."},
      {"cooldown", "Matchmaking: Cooldown For Declining"},
      {"%s%n%s", "Lobby error: %s%n%s"},
  };
  for (const auto& c : cases) {
    // Replaces the whole queue, so each pass holds exactly one code.
    fake_.errors = {c.code};
    np_ingest_last_error(m(), fake_.table());
    EXPECT_STREQ(status(), c.status) << c.code;
    // An empty queue shows that the code was cleared after being read; otherwise the same error
    // would come up again on the next call.
    EXPECT_TRUE(fake_.errors.empty()) << c.code;
  }
  // Relay texts take the host's reachability flag.
  fake_.relay_reachable = 1;
  // Only a part of the sentence is compared here, the part that belongs to a reachable relay.
  fake_.errors = {"relay_unavailable"};
  np_ingest_last_error(m(), fake_.table());
  EXPECT_NE(std::strstr(status(), "A guest has no connection to you yet"), nullptr) << status();
  // The matchmaker's own text, when it has one.
  fake_.matchmaking_error = "Declined twice";
  // The matchmaker's text replaces the words after "Matchmaking: "; the cooldown row above had an
  // empty text and so got the default words.
  fake_.errors = {"cooldown"};
  np_ingest_last_error(m(), fake_.table());
  EXPECT_STREQ(status(), "Matchmaking: Declined twice");
  // No code: nothing changes and nothing is cleared.
  fake_.calls.clear();
  // The queue is empty by now, and calls was cleared just before, so a clear_error line could only
  // come from this call.
  np_ingest_last_error(m(), fake_.table());
  EXPECT_STREQ(status(), "Matchmaking: Declined twice");
  EXPECT_FALSE(fake_.called("clear_error"));
}

TEST_F(launcher_netplay_errors, CooldownWithoutTheMatchmakerOperation) {
  // A null operation has to give the same default words as an empty text, so the pointer must be
  // tested before it is called.
  fake_.mutable_table()->matchmaking_error = nullptr;
  fake_.errors = {"cooldown"};
  np_ingest_last_error(m(), fake_.table());
  EXPECT_STREQ(status(), "Matchmaking: Cooldown For Declining");
}

TEST_F(launcher_netplay_errors, RejectedNamesReopenTheirDialogs) {
  // Gives the model a name to lose: the rejection empties the stored name so that the player has
  // to enter another.
  launcher_copy_text(m()->settings.player_name, sizeof m()->settings.player_name, "Bad");
  fake_.errors = {"name_rejected"};
  np_ingest_last_error(m(), fake_.table());
  EXPECT_STREQ(m()->np.name_error, "That name can't be used. Please pick another one.");
  EXPECT_STREQ(m()->settings.player_name, "");
  EXPECT_EQ(m()->np.name_dialog_open, 1);
  EXPECT_EQ(m()->np.name_prompted, 1);
  // The second rejection goes to the host dialog in the same way. Both messages belong to their
  // dialogs, which is why the status line is still empty at the end.
  fake_.errors = {"lobby_name_rejected"};
  np_ingest_last_error(m(), fake_.table());
  EXPECT_STREQ(m()->np.room_name_error, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_EQ(m()->np.host_dialog_open, 1);
  EXPECT_STREQ(status(), "");
}

TEST_F(launcher_netplay_errors, ConnectingLineTurnsIntoUnreachableThenGoes) {
  m()->np.lobby_source = 2;
  // With connected still 0, one refresh asks for the connection and for the lobby list, and shows
  // the waiting text.
  np_refresh_lobby_list(m());
  EXPECT_TRUE(fake_.called("connect"));
  EXPECT_TRUE(fake_.called("request_lobbies"));
  EXPECT_STREQ(status(), "Connecting to lobby server\xE2\x80\xA6");
  // While the host is still connecting, the waiting text must stay as it is.
  fake_.connecting = 1;
  np_update_connection_status(m());
  EXPECT_STREQ(status(), "Connecting to lobby server\xE2\x80\xA6");
  // Neither connecting nor connected means that the attempt has ended, so the waiting text becomes
  // the failure text.
  fake_.connecting = 0;
  np_update_connection_status(m());
  EXPECT_STREQ(status(), "Could not reach lobby server.");
  // Requested again, then the host reports connected.
  np_refresh_lobby_list(m());
  // A connection wipes the waiting text of the second request, and no lobby row is selected, which
  // -1 stands for.
  fake_.connected = 1;
  np_update_connection_status(m());
  EXPECT_STREQ(status(), "");
  EXPECT_EQ(m()->selected_lobby_row, -1);
}

TEST_F(launcher_netplay_settings_file, WriteAndReadBack) {
  launcher_copy_text(m()->lobby_url_edit, sizeof m()->lobby_url_edit, "lobby.example:9000");
  // This chosen address is the one saved as preferred_ip; the address shown on the page is used
  // only when no choice is set.
  launcher_copy_text(m()->np.host_address_selected, sizeof m()->np.host_address_selected,
                     "192.0.2.7");
  launcher_copy_text(m()->host_port_text, sizeof m()->host_port_text, "7788");
  np_save_network_settings(m());
  EXPECT_EQ(read("work/saves/netplay/network settings"),
            "lobby_url=lobby.example:9000\npreferred_ip=192.0.2.7\npreferred_port=7788\n");
  // A new model drops the fields edited above, so the values checked next are not leftovers.
  init();
  np_load_network_settings(m());
  EXPECT_STREQ(m()->lobby_url_edit, "lobby.example:9000");
  // The one preferred_ip line fills both the address shown and the remembered choice.
  EXPECT_STREQ(m()->host_address_text, "192.0.2.7");
  EXPECT_STREQ(m()->np.host_address_selected, "192.0.2.7");
  EXPECT_STREQ(m()->host_port_text, "7788");
  // Nothing selected: the address shown is written; a value holding a line
  // break is not written at all.
  m()->np.host_address_selected[0] = '\0';
  launcher_copy_text(m()->host_address_text, sizeof m()->host_address_text, "198.51.100.2");
  // Written as it stands, this value would add a second line, "preferred_port=1", and so change
  // another setting. The whole lobby_url line is left out instead.
  launcher_copy_text(m()->lobby_url_edit, sizeof m()->lobby_url_edit, "a\npreferred_port=1");
  np_save_network_settings(m());
  // The file is rewritten in full, so the lobby_url line of the first save is gone too.
  EXPECT_EQ(read("work/saves/netplay/network settings"),
            "preferred_ip=198.51.100.2\npreferred_port=7788\n");
}

TEST_F(launcher_netplay_settings_file, OddLinesAreSkipped) {
  // Nothing has been saved yet in this test, so the folder is made before the file is written into
  // it.
  std::filesystem::create_directories(path("work/saves/netplay"));
  // The key and its equals sign take 10 characters and the value 320, so the line has 330
  // characters before its line break.
  const std::string long_line = "lobby_url=" + std::string(320, 'x') + "\n";
  // The lines after the long one have, in order: no value, no equals sign, an unknown key, a key
  // in the wrong case and a space before the equals sign. The last two are good ones.
  write("work/saves/netplay/network settings",
        long_line + "preferred_port=\n" + "preferred_ip\n" + "other=1\n" + "Preferred_port=5\n" +
            "lobby_url =no\n" + "preferred_port=7790\r\n" + "lobby_url=ok.example\n");
  np_load_network_settings(m());
  EXPECT_STREQ(m()->lobby_url_edit, "ok.example");
  // The carriage return before the line break must not end up in the port text.
  EXPECT_STREQ(m()->host_port_text, "7790");
  // The only preferred_ip line had no value, so the address keeps its starting text.
  EXPECT_STREQ(m()->host_address_text, "Detecting...");
}

TEST_F(launcher_netplay_snapshot, SeatsSpectatorsAndLinkedRooms) {
  fake_.room_player_limit = 3;
  fake_.room_kind = 1;
  fake_.spectators_enabled = 1;
  fake_.spectator_seats = 2;
  // With the first spectator slot at 8 and two seats, the spectator slots are 8 and 9.
  fake_.spectator_first = 8;
  // Slot 8 less the first slot 8 gives spectator seat 0.
  TarselLauncherCNetplayMember watcher = FakeNetplayHost::member(8, "Watcher", "w");
  watcher.is_spectator = 1;
  // Slot 11 would be spectator seat 3, beyond the two there are, so this member is not placed.
  TarselLauncherCNetplayMember outside = FakeNetplayHost::member(11, "Far", "f");
  outside.is_spectator = 1;
  TarselLauncherCNetplayMember missing = FakeNetplayHost::member(2, "Cid", "c");
  // Ready by its flag, yet known to lack a mod, so this guest still counts among those who are not
  // ready.
  missing.mods_known = 1;
  missing.missing_mods = 1;
  fake_.members = {FakeNetplayHost::member(0, "Ana", "a", 1, 1, 1),
                   FakeNetplayHost::member(1, "Bea", "b", 0),
                   missing,
                   FakeNetplayHost::member(9, "Nine", "n"),
                   watcher,
                   outside};
  LobbySnapshot s;
  np_lobby_snapshot(m(), fake_.table(), &s);
  EXPECT_EQ(s.seat_count, 3);
  EXPECT_EQ(m()->np.room_seats, 3);
  // Ana, Bea and Cid are counted. The member in slot 9 is not marked as a spectator and sits
  // beyond the three seats, so it is counted in neither group.
  EXPECT_EQ(s.seated, 3);
  EXPECT_EQ(s.linked, 0);  // three seats are never linked
  EXPECT_EQ(s.spectator_count, 2);
  EXPECT_EQ(s.spectator_occupied[0], 1);
  EXPECT_STREQ(s.spectators[0].name, "Watcher");
  EXPECT_EQ(s.spectator_occupied[1], 0);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(s.seat_occupied[i], 0) << i;  // slot 9 is not placed
  // Bea has not set the ready flag and Cid lacks a mod.
  EXPECT_EQ(s.not_ready, 2);
  EXPECT_STREQ(s.not_ready_names, "Bea, Cid");
  // The model has no game file in this test, and that reason is given before the two guests who
  // are not ready.
  EXPECT_EQ(s.needs_game_file, 1);
  EXPECT_EQ(np_play_blocked_reason(s), std::string("Select your copy of the game first"));

  // The room kind is unchanged; going from three seats to four is what makes the rooms linked.
  fake_.room_player_limit = 4;
  np_lobby_snapshot(m(), fake_.table(), &s);
  EXPECT_EQ(s.linked, 1);
  // One seat is too few for a match, so the count falls back to 2.
  fake_.room_player_limit = 1;
  // The earlier snapshots stored their seat count here, so it is reset to keep an old number from
  // standing in.
  m()->np.room_seats = 0;
  fake_.spectator_first = 0;  // no spectator seats
  // The same snapshot object is filled again, so the spectator seat that was occupied before must
  // be emptied and not merely left out of the count.
  np_lobby_snapshot(m(), fake_.table(), &s);
  EXPECT_EQ(s.seat_count, 2);
  EXPECT_EQ(s.spectator_count, 0);
  EXPECT_EQ(s.spectator_occupied[0], 0);
}

TEST_F(launcher_netplay_snapshot, HostPlayStepsChooseDelayAndPrediction) {
  // Each row gives the rollback switch, two guests' latencies and the values expected. The rise
  // from 33 to 34 is the edge where the delay goes from 4 to 5, and 600 meets the upper limit of
  // 20. In the rollback rows the prediction is the delay plus 4, for example 7 and 11.
  const struct {
    int rollback;
    int latencies[2];
    int delay;
    int prediction;  // -1: not sent
  } cases[] = {
      {1, {0, 0}, 4, 8},     {0, {0, 120}, 7, -1},  {0, {0, 0}, 4, -1},  {1, {80, 10}, 7, 11},
      {1, {250, 0}, 10, 14}, {0, {600, 0}, 20, -1}, {0, {33, 0}, 4, -1}, {0, {34, 0}, 5, -1},
  };
  for (const auto& c : cases) {
    fake_.calls.clear();
    // The host's own latency of 900 must not count: with both guests at 0 the delay is still 4.
    fake_.members = {FakeNetplayHost::member(0, "Me", "me", 1, 1, 1, 900),
                     FakeNetplayHost::member(1, "A", "a", 1, 0, 0, c.latencies[0]),
                     FakeNetplayHost::member(2, "B", "b", 1, 0, 0, c.latencies[1])};
    m()->rollback = static_cast<uint8_t>(c.rollback);
    np_host_play(m());
    const std::string at = std::to_string(c.latencies[0]) + "/" + std::to_string(c.latencies[1]);
    EXPECT_TRUE(fake_.called("set_rollback " + std::to_string(c.rollback))) << at;
    EXPECT_TRUE(fake_.called("set_input_delay " + std::to_string(c.delay))) << at;
    EXPECT_EQ(m()->match_input_delay, c.delay) << at;
    // With rollback off no prediction is sent. The two lines looked for are those that delays 4
    // and 7 would have given.
    if (c.prediction >= 0)
      EXPECT_TRUE(fake_.called("set_input_prediction " + std::to_string(c.prediction))) << at;
    else
      EXPECT_EQ(fake_.count("set_input_prediction 8") + fake_.count("set_input_prediction 11"), 0)
          << at;
    // No mods are missing in these rows, so the host announces itself ready before the start is
    // checked.
    EXPECT_TRUE(fake_.called("set_mods_ready 1")) << at;
    EXPECT_TRUE(fake_.called("start_match")) << at;
    EXPECT_STREQ(status(), "Starting match\xE2\x80\xA6") << at;
  }
  // A manual delay is kept; a refused start is reported.
  fake_.calls.clear();
  // Marks the delay as chosen by hand, so the latencies of the last row no longer decide it.
  m()->np.manual_delay = 1;
  m()->match_input_delay = 12;
  m()->rollback = 1;
  // Any missing mod turns the announcement into set_mods_ready 0; the count itself is not sent.
  fake_.missing_mods = 2;
  fake_.start_answer = 1;
  np_host_play(m());
  // The hand-set 12 is not sent again by Play, but the prediction still follows it: 12 plus 4
  // gives 16.
  EXPECT_FALSE(fake_.called("set_input_delay 12"));
  EXPECT_TRUE(fake_.called("set_input_prediction 16"));
  EXPECT_TRUE(fake_.called("set_mods_ready 0"));
  EXPECT_STREQ(status(),
               "Could not start lobby (need at least two players, or server rejected start).");
}

namespace {

// Seconds read by the swap cool-down through fake_clock; a test moves time forward by adding to
// it, with no waiting.
double s_now = 1000.0;
double fake_clock() {
  return s_now;
}

}  // namespace

TEST_F(launcher_netplay_match_settings, ManualValuesAreClampedAndSent) {
  // The two settings share the lower limit 2 but not the upper one: a typed 25 becomes a delay of
  // 20 and a prediction of 16, while 9 passes unchanged.
  const struct {
    int typed, delay, prediction;
  } cases[] = {{1, 2, 2}, {25, 20, 16}, {9, 9, 9}, {-5, 2, 2}};
  for (const auto& c : cases) {
    fake_.calls.clear();
    np_set_manual_input_delay(m(), c.typed);
    np_set_manual_input_prediction(m(), c.typed);
    EXPECT_EQ(m()->match_input_delay, c.delay) << c.typed;
    EXPECT_EQ(m()->match_input_prediction, c.prediction) << c.typed;
    // The host must be told the limited value, not the one that was typed.
    EXPECT_TRUE(fake_.called("set_input_delay " + std::to_string(c.delay))) << c.typed;
    EXPECT_TRUE(fake_.called("set_input_prediction " + std::to_string(c.prediction))) << c.typed;
  }
}

TEST_F(launcher_netplay_match_settings, KeepMySeatDeclinesNewRequestsForThirtySeconds) {
  // Installed before the first request, so that the cool-down starts and ends on the same clock.
  np_set_clock_for_tests(fake_clock);
  char name[64];
  int slot = -1;
  fake_.swap_pending = 1;
  ASSERT_TRUE(np_swap_request_pending(m(), name, sizeof name, &slot));
  EXPECT_STREQ(name, "Bea");
  EXPECT_EQ(slot, 1);
  // Declined at 1000.0, which starts a cool-down lasting until 1030.0.
  np_answer_swap(m(), false);
  EXPECT_TRUE(fake_.called("answer_swap 0"));
  // Removes the player's own refusal, so the next "answer_swap 0" can only be the automatic one.
  fake_.calls.clear();
  // At 1029.0 one second is left: the new request is declined at once and never shown.
  s_now += 29.0;
  fake_.swap_pending = 1;
  EXPECT_FALSE(np_swap_request_pending(m(), name, sizeof name, &slot));
  EXPECT_TRUE(fake_.called("answer_swap 0"));
  EXPECT_GT(np_swap_cooldown_left(), 0.0);
  // At 1030.5 the request is shown again, so the automatic refusal at 1029.0 did not start another
  // thirty seconds.
  s_now += 1.5;
  fake_.swap_pending = 1;
  EXPECT_TRUE(np_swap_request_pending(m(), name, sizeof name, &slot));
  np_answer_swap(m(), true);
  EXPECT_TRUE(fake_.called("answer_swap 1"));
  // Accepting leaves no cool-down behind.
  EXPECT_EQ(np_swap_cooldown_left(), 0.0);
  // The clock is set without a model, so it would outlast this test and freeze time for later
  // ones.
  np_set_clock_for_tests(nullptr);
}

TEST_F(launcher_netplay_dialog_rules, CreateLobbyNeedsAPortAndAnAddress) {
  // A good address is set first, so only the port decides the results in the loop.
  launcher_copy_text(m()->host_address_text, sizeof m()->host_address_text, "192.0.2.1");
  // A port must be plain digits from 1 to 65535. The last three rows are refused although a
  // lenient number parser would read them: "007777", "-1" and " 7777".
  const struct {
    const char* port;
    bool ok;
  } ports[] = {{"65536", false}, {"0", false}, {"77a7", false},   {"", false},   {"7777", true},
               {"65535", true},  {"1", true},  {"007777", false}, {"-1", false}, {" 7777", false}};
  for (const auto& p : ports) {
    launcher_copy_text(m()->host_port_text, sizeof m()->host_port_text, p.port);
    EXPECT_EQ(np_create_lobby_allowed(m()), p.ok) << "'" << p.port << "'";
  }
  launcher_copy_text(m()->host_port_text, sizeof m()->host_port_text, "7777");
  // The two words are what the page shows in place of an address, so they must not be taken for
  // one; the port is good here.
  for (const char* address : {"Detecting...", "Unavailable", ""}) {
    launcher_copy_text(m()->host_address_text, sizeof m()->host_address_text, address);
    EXPECT_FALSE(np_create_lobby_allowed(m())) << address;
  }
}

// A disc that cannot go online stops Host Lobby with the disc check's own
// words, and with the general advice when the check gave none.
TEST_F(launcher_netplay_dialog_rules, HostLobbyWithoutAGoodDiscTellsWhy) {
  // A disc console whose disc check found nothing usable.
  LauncherSystemProfile disc_console = *m()->profile;
  disc_console.disc_identity = [](const LauncherModel*, TarselLauncherCDiscIdentity*) {
    return false;
  };
  m()->profile = &disc_console;
  launcher_copy_text(m()->settings.player_name, sizeof m()->settings.player_name, "Ana");
  // Checks the condition the rest of the test rests on: the disc check must already fail before
  // hosting is tried.
  ASSERT_EQ(launcher_model_netplay_disc_ok(m()), 0);
  np_begin_host_lobby(m());
  EXPECT_STREQ(status(), "Mount the supported .cue dump before hosting.");
  // Once the check has left its own warning, that text replaces the general advice, both in the
  // status line and in np_disc_hint.
  launcher_copy_text(m()->disc_track_warning, sizeof m()->disc_track_warning,
                     "Track 2 is missing from the .cue sheet.");
  np_begin_host_lobby(m());
  EXPECT_STREQ(status(), "Track 2 is missing from the .cue sheet.");
  EXPECT_STREQ(np_disc_hint(m(), "fallback"), "Track 2 is missing from the .cue sheet.");
  // Without a model there is no warning to read, so the caller's fallback comes back.
  EXPECT_STREQ(np_disc_hint(nullptr, "fallback"), "fallback");
}

TEST_F(launcher_netplay_dialog_rules, ReportReasonsAndPortTexts) {
  // An index outside the list, 9 or -1, falls back to the harassment reason instead of reading
  // past the table.
  EXPECT_STREQ(np_report_reason_label(9), "Harassment");
  EXPECT_STREQ(np_report_reason_code(9), "harassment");
  EXPECT_STREQ(np_report_reason_code(-1), "harassment");
  EXPECT_STREQ(np_report_reason_code(6), "other");
  EXPECT_STREQ(np_report_reason_label(3), "Sexual content");
  EXPECT_STREQ(np_report_reason_code(3), "sexual_content");
  char text[160];
  // The first argument picks the wording: a LAN lobby asks for a different port, an online one
  // speaks of trying again.
  np_port_in_use_text(true, "7777", text, sizeof text);
  EXPECT_STREQ(text, "Port 7777 is already in use. Choose a different port for this LAN lobby.");
  np_port_in_use_text(false, "7777", text, sizeof text);
  EXPECT_STREQ(text, "No free UDP port near 7777. Try again.");
  // create_room answering -4 gives the text of the room kind.
  launcher_copy_text(m()->host_address_text, sizeof m()->host_address_text, "127.0.0.1");
  launcher_copy_text(m()->host_port_text, sizeof m()->host_port_text, "7777");
  fake_.create_answer = -4;
  fake_.connected = 1;
  // The online pass gets its text from the -4 that create_room answers.
  for (int lan : {0, 1}) {
    m()->np.hosting_lan = static_cast<uint8_t>(lan);
    char error[160] = "";
    EXPECT_FALSE(np_create_lobby(m(), error, sizeof error));
    char expected[160];
    // Built by the function checked above, so this loop tests only that the right wording is
    // chosen for the room kind.
    np_port_in_use_text(lan != 0, "7777", expected, sizeof expected);
    // A LAN room whose port is taken stops before create_room with the same text.
    EXPECT_STREQ(error, expected) << lan;
  }
  // Created: the room state is set and the settings file written.
  fake_.create_answer = 0;
  fake_.connected = 0;
  m()->np.hosting_lan = 0;
  // More seats than a room can have; the created room ends up with 2.
  m()->room_max_players = 9;
  // Holds an old message on purpose, since a successful creation must empty it.
  char error[160] = "old";
  ASSERT_TRUE(np_create_lobby(m(), error, sizeof error));
  EXPECT_STREQ(error, "");
  EXPECT_EQ(m()->in_room_flag, 1);
  EXPECT_EQ(m()->np.room_seats, 2);
  EXPECT_TRUE(std::filesystem::exists(path("work/saves/netplay/network settings")));
  EXPECT_NE(m()->room_address[0], '\0');
}

TEST_F(launcher_netplay_dialog_rules, BlockedPlayersAreNeverListedIgnoredOnesAre) {
  // The moderation functions take no model, so their list is shared by all tests in the process.
  tarsel_moderation_load(path("program").c_str());
  // Level 2 blocks, level 1 ignores and level 0, used at the end, removes the entry.
  tarsel_moderation_set("blocked-id", "Troll", 2);
  tarsel_moderation_set("ignored-id", "Noisy", 1);
  EXPECT_FALSE(np_online_row_shown(FakeNetplayHost::player("Troll", "blocked-id")));
  EXPECT_TRUE(np_online_row_shown(FakeNetplayHost::player("Noisy", "ignored-id")));
  EXPECT_TRUE(tarsel_moderation_is_ignored("ignored-id"));
  // The player's own row is shown even under a blocked id, and a guest without an account id has
  // nothing to be blocked by.
  EXPECT_TRUE(np_online_row_shown(FakeNetplayHost::player("Me", "blocked-id", 1)));
  EXPECT_TRUE(np_online_row_shown(FakeNetplayHost::player("Guest", "")));
  // Chat: ignored senders are hidden, system lines and own lines never.
  EXPECT_FALSE(np_chat_line_shown(FakeNetplayHost::line("Noisy", "ignored-id", "hi", 1)));
  EXPECT_FALSE(np_chat_line_shown(FakeNetplayHost::line("Troll", "blocked-id", "hi", 2)));
  // The sender's id is an ignored one here as well, so it is the system mark that keeps the line
  // visible.
  EXPECT_TRUE(np_chat_line_shown(FakeNetplayHost::line("Sys", "ignored-id", "joined", 3, 0, 1)));
  EXPECT_TRUE(np_chat_line_shown(FakeNetplayHost::line("Me", "ignored-id", "hi", 4, 1)));
  // Takes both entries out of the shared list, so that later tests do not hide these ids.
  tarsel_moderation_set("blocked-id", "", 0);
  tarsel_moderation_set("ignored-id", "", 0);
}

namespace {

using launcher_netplay_page_ops = NetplayModel;

}  // namespace

TEST_F(launcher_netplay_page_ops, HostAddressesAreListedOnceAndChosen) {
  // One address has a label, one has none, and the third record is left empty.
  TarselLauncherCNetplayHostAddress a{}, b{}, empty{};
  FakeNetplayHost::copy(a.address, sizeof a.address, "192.0.2.1");
  FakeNetplayHost::copy(a.label, sizeof a.label, "Wi-Fi");
  FakeNetplayHost::copy(b.address, sizeof b.address, "198.51.100.4");
  // Four records give two entries: the empty one is skipped and the repeated one is listed once.
  fake_.addresses = {a, empty, a, b};
  launcher_copy_text(m()->np.host_address_selected, sizeof m()->np.host_address_selected,
                     "198.51.100.4");
  // The remembered address is the second entry and stays chosen, so the order of the list does not
  // override it.
  np_refresh_host_ip(m());
  ASSERT_EQ(m()->np.host_address_count, 2);
  EXPECT_STREQ(m()->np.host_addresses[1].address, "198.51.100.4");
  EXPECT_STREQ(m()->host_address_text, "198.51.100.4");
  // A remembered address that is gone: the first one.
  launcher_copy_text(m()->np.host_address_selected, sizeof m()->np.host_address_selected, "x");
  // "x" is not in the list, so the first entry replaces it both on the page and as the choice.
  np_refresh_host_ip(m());
  EXPECT_STREQ(m()->host_address_text, "192.0.2.1");
  EXPECT_STREQ(m()->np.host_address_selected, "192.0.2.1");
  // No addresses and no local address: "Unavailable", the choice kept.
  fake_.addresses.clear();
  np_refresh_host_ip(m());
  EXPECT_EQ(m()->np.host_address_count, 0);
  EXPECT_STREQ(m()->host_address_text, "Unavailable");
  EXPECT_STREQ(m()->np.host_address_selected, "192.0.2.1");
  EXPECT_FALSE(np_create_lobby_allowed(m()));
  // The host's local address stands in.
  fake_.mutable_table()->local_address = [](void*, char* out, int size) {
    // This operation was null until now. With the address list still empty, its answer becomes the
    // single entry, under a general label.
    FakeNetplayHost::copy(out, static_cast<size_t>(size), "10.1.2.3");
    return 1;
  };
  np_refresh_host_ip(m());
  ASSERT_EQ(m()->np.host_address_count, 1);
  EXPECT_STREQ(m()->np.host_addresses[0].label, "Local network");
  EXPECT_STREQ(m()->host_address_text, "10.1.2.3");
}

TEST_F(launcher_netplay_page_ops, JoiningTheSelectedLobby) {
  // The LAN lobby reports a maximum of 0, which joining turns into 2 seats. Its id without the
  // "lan:" prefix becomes the room address.
  fake_.lobbies = {FakeNetplayHost::lobby("srv:1", "Open", 1, 4),
                   FakeNetplayHost::lobby("srv:2", "Locked", 1, 2, 1),
                   FakeNetplayHost::lobby("lan:192.0.2.9:7777", "Cafe", 1, 0)};
  // Rows -1 and 7 have no lobby to join, -3 has a text of its own and 5 stands for any other
  // refusal. After a join, the server lobby leaves in_room_flag at 0, while the LAN lobby sets it
  // at once.
  const struct {
    int row;
    int answer;
    const char* status;
    int in_room_flag;
    const char* address;
    int seats;
  } cases[] = {
      {-1, 0, "Select a lobby from the server list.", 0, "", 0},
      {7, 0, "Selected lobby is no longer available.", 0, "", 0},
      {0, -3,
       "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.",
       0, "", 0},
      {0, 5, "Could not join lobby.", 0, "", 0},
      {0, 0, "", 0, "", 4},
      {2, 0, "", 1, "192.0.2.9:7777", 2},
  };
  for (const auto& c : cases) {
    m()->selected_lobby_row = c.row;
    // Resets what a join may change, so a result cannot come from the row before. The room address
    // is not reset, and the one row that fills it comes last.
    m()->np.netplay_status[0] = '\0';
    m()->in_room_flag = 0;
    m()->np.room_seats = 0;
    fake_.join_answer = c.answer;
    np_join_selected(m());
    EXPECT_STREQ(status(), c.status) << c.row << " " << c.answer;
    EXPECT_EQ(m()->in_room_flag, c.in_room_flag) << c.row;
    EXPECT_STREQ(m()->room_address, c.address) << c.row;
    EXPECT_EQ(m()->np.room_seats, c.seats) << c.row;
  }
  // A locked lobby asks for its password first.
  fake_.calls.clear();
  // An old password must not be offered for another lobby, so opening the dialog has to empty this
  // field.
  launcher_copy_text(m()->np.join_password, sizeof m()->np.join_password, "old");
  m()->selected_lobby_row = 1;
  np_join_selected(m());
  EXPECT_EQ(m()->np.join_dialog_open, 1);
  EXPECT_STREQ(m()->np.join_password, "");
  EXPECT_FALSE(fake_.called("join_room srv:2 [] bind"));
}

TEST_F(launcher_netplay_page_ops, SettledMatchLaunchesOnlyWithAGameFile) {
  // The fake leaves this operation null; here it reports a settled match with seat 1 every time it
  // is asked.
  fake_.mutable_table()->launch_record = [](void*, TarselLauncherCNetplayLaunch* out) {
    out->valid = 1;
    out->seat = 1;
    return 1;
  };
  fake_.mutable_table()->launch_done = [](void* c) {
    // Writes to calls directly because record() is private to the fake.
    static_cast<FakeNetplayHost*>(c)->calls.push_back("launch_done");
  };
  // The refusal is also logged to stderr, so the output is captured around this one call and
  // compared in full.
  testing::internal::CaptureStderr();
  np_try_launch(m());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "netplay: launch refused: no verified ROM selected\n");
  EXPECT_STREQ(status(), "Cannot start: select your ROM first.");
  // The settled match is reported as done even though it was refused, and action stays 0, so the
  // launcher does not close.
  EXPECT_TRUE(fake_.called("launch_done"));
  EXPECT_EQ(m()->action, 0);
  // With a game file the record is handed over and the window closes.
  const std::string rom = write("game.gba", std::string(2048, 'g'));
  // The new model starts without the refusal text, while the fake keeps the two operations set
  // above.
  init();
  launcher_model_set_rom(m(), rom.c_str());
  // The launch below can only succeed if the file is accepted, so the test stops here when it is
  // not.
  ASSERT_EQ(launcher_model_can_launch(m()), 1);
  np_try_launch(m());
  EXPECT_EQ(m()->action, 1);
  // The record the host gave is copied into the settings, seat included.
  EXPECT_EQ(m()->settings.netplay_launch.valid, 1u);
  EXPECT_EQ(m()->settings.netplay_launch.seat, 1);
}

TEST_F(launcher_netplay_page_ops, RoomRoutingFollowsTheHost) {
  launcher_model_set_view(m(), kViewNetplay);
  // The host says it is in a room, which is enough to move from the netplay page to the lobby.
  fake_.in_room = 1;
  np_route_room(m());
  EXPECT_EQ(m()->view, kViewLobby);
  // These three are set as a room would leave them, so the checks below can see that leaving
  // resets each one.
  m()->np.room_settings_open = 1;
  m()->lobby_list_requested = 1;
  m()->in_room_flag = 1;
  fake_.in_room = 0;
  np_route_room(m());
  EXPECT_EQ(m()->view, kViewNetplay);
  EXPECT_EQ(m()->np.room_settings_open, 0);
  EXPECT_EQ(m()->in_room_flag, 0);
  // Back at 0, so the lobby list can be asked for again after the room.
  EXPECT_EQ(m()->lobby_list_requested, 0);
  // Without the host's answer the room flag decides.
  fake_.mutable_table()->in_room = nullptr;
  // With no operation to ask, the model's own flag is taken as the answer and the lobby opens.
  m()->in_room_flag = 1;
  np_route_room(m());
  EXPECT_EQ(m()->view, kViewLobby);
}

TEST_F(launcher_netplay_page_ops, ChatSendTrimsRestoresAndKeepsFailedText) {
  // Copies the operations as they are now; a later change to the table does not reach this object.
  const ChatPanelIo io{fake_.table()->context, fake_.table()->room_chat_send,
                       fake_.table()->room_chat_count, fake_.table()->room_chat_get};
  char edit[256] = "   hello there  ";
  // The three leading and two trailing spaces are cut before sending, and the edit field is
  // emptied after the host has accepted the text.
  EXPECT_TRUE(np_chat_send(m(), io, edit, "Chat is not available in this room."));
  EXPECT_TRUE(fake_.called("room_chat_send hello there"));
  EXPECT_STREQ(edit, "");
  launcher_copy_text(edit, sizeof edit, "     ");
  fake_.calls.clear();
  // Only spaces are left after trimming to nothing, so the send is refused before the host is
  // called.
  EXPECT_FALSE(np_chat_send(m(), io, edit, "x"));
  EXPECT_TRUE(fake_.calls.empty());
  fake_.mutable_table()->room_chat_send = [](void*, const char*) { return 1; };
  // Made after the operation was replaced, so it carries the failing one. Sending needs neither
  // the count nor the get operation, which are null here.
  const ChatPanelIo failing{fake_.table()->context, fake_.table()->room_chat_send, nullptr,
                            nullptr};
  launcher_copy_text(edit, sizeof edit, "hi");
  EXPECT_FALSE(np_chat_send(m(), failing, edit, "Chat is not available in this room."));
  // The text stays in the field so that the player can send it again.
  EXPECT_STREQ(edit, "hi");
  EXPECT_STREQ(status(), "Chat is not available in this room.");
}

namespace {

// A mod provider whose features need files: resources by (package, feature).
struct FakeResources {
  struct Entry {
    const char* package;
    const char* feature;
    const char* id;
    const char* label;
    int required;
    int valid;
  };
  std::vector<Entry> entries;
  // The pointers refer into entries, so the result is good only until that list is changed.
  std::vector<const Entry*> of(const char* package, const char* feature) const {
    std::vector<const Entry*> list;
    for (const Entry& e : entries)
      if (std::strcmp(e.package, package) == 0 && std::strcmp(e.feature, feature) == 0)
        list.push_back(&e);
    return list;
  }
};

TarselLauncherCModProvider resource_provider(FakeResources* r) {
  TarselLauncherCModProvider p{};
  // Only the pointer is kept, so the resources must outlive the provider.
  p.context = r;
  p.resource_count = [](void* c, const char* package, const char* feature) {
    return static_cast<int>(static_cast<FakeResources*>(c)->of(package, feature).size());
  };
  p.resource_get = [](void* c, const char* package, const char* feature, int index,
                      TarselLauncherCModResource* out) {
    // Builds the same filtered list as the count does, so an index below the count always finds
    // its entry.
    const auto list = static_cast<FakeResources*>(c)->of(package, feature);
    if (index < 0 || index >= static_cast<int>(list.size())) return 0;
    *out = {};
    FakeNetplayHost::copy(out->id, sizeof out->id, list[index]->id);
    FakeNetplayHost::copy(out->label, sizeof out->label, list[index]->label);
    out->required = list[index]->required;
    out->valid = list[index]->valid;
    return 1;
  };
  return p;
}

// At file scope because the plan operations are plain function pointers and cannot capture a
// test's local list.
std::vector<TarselLauncherCNetplayModPlanEntry> s_plan;

}  // namespace

TEST_F(launcher_netplay_snapshot, FilesLobbyModsStillNeed) {
  FakeResources resources;
  // Only the first entry is reported later: the second is optional, the third repeats its label,
  // the fourth is already valid and the fifth belongs to a package that is not installed.
  resources.entries = {{"pack", "music", "bgm", "Other game ROM", 1, 0},
                       {"pack", "music", "opt", "Optional art", 0, 0},
                       {"pack", "maps", "bgm2", "Other game ROM", 1, 0},
                       {"pack", "maps", "disc", "Soundtrack disc", 1, 1},
                       {"more", "skins", "pal", "Palette file", 1, 0}};
  TarselLauncherCModProvider provider = resource_provider(&resources);
  host_.mod_provider = &provider;
  // The provider was added after set-up, so the model is built again with it.
  init();
  TarselLauncherCNetplayModPlanEntry installed{}, absent{};
  FakeNetplayHost::copy(installed.package_id, sizeof installed.package_id, "pack");
  FakeNetplayHost::copy(installed.name, sizeof installed.name, "Pack");
  // The empty item between the commas must be skipped without ending the list, or "maps" would be
  // lost.
  FakeNetplayHost::copy(installed.feature_ids, sizeof installed.feature_ids, "music,,maps");
  installed.installed = 1;
  FakeNetplayHost::copy(absent.package_id, sizeof absent.package_id, "more");
  FakeNetplayHost::copy(absent.feature_ids, sizeof absent.feature_ids, "skins");
  s_plan = {installed, absent};
  fake_.mutable_table()->mod_plan_count = [](void*) { return static_cast<int>(s_plan.size()); };
  fake_.mutable_table()->mod_plan_get = [](void*, int i, TarselLauncherCNetplayModPlanEntry* out) {
    if (i < 0 || i >= static_cast<int>(s_plan.size())) return 0;
    *out = s_plan[static_cast<size_t>(i)];
    return 1;
  };
  // Required and not valid, each label once, only of installed entries.
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m(), fake_.table());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].feature_id, "music");
  EXPECT_EQ(files[0].package_name, "Pack");
  // These describe another player's files, so local validity does not count and the valid
  // soundtrack disc is listed. The repeated and the optional labels are left out, and "broken" has
  // no slash, so it is skipped.
  EXPECT_EQ(lobby_files_labels(m(), "pack/maps;pack/music;broken;more/skins"),
            "Other game ROM, Soundtrack disc, Palette file");
  // A guest who misses files is counted with their labels.
  TarselLauncherCNetplayMember guest = FakeNetplayHost::member(1, "Bea", "b");
  // The same pair as for mods: the missing count is given together with the mark that the guest's
  // state is known.
  guest.mods_known = 1;
  guest.missing_files = 1;
  FakeNetplayHost::copy(guest.files, sizeof guest.files, "more/skins");
  fake_.members = {FakeNetplayHost::member(0, "Ana", "a", 1, 1, 1), guest};
  LobbySnapshot s;
  np_lobby_snapshot(m(), fake_.table(), &s);
  EXPECT_EQ(s.need_files, 1);
  EXPECT_STREQ(s.need_files_text, "Bea (Palette file)");
  // The local player's own missing files are held apart from the guests', so both texts can be
  // shown.
  EXPECT_EQ(s.local_missing, 1);
  EXPECT_STREQ(s.local_missing_text, "Other game ROM");
  // The provider is local to this test while host_ lives on in the fixture, so the pointer is
  // taken back before the provider goes.
  host_.mod_provider = nullptr;
}

TEST_F(launcher_netplay_snapshot, ModFilesDialogOpensOnlyWhenTheListGrows) {
  LobbyMissingFile a{"pack", "music", "Pack", {}}, b{"pack", "maps", "Pack", {}};
  FakeNetplayHost::copy(a.resource.id, sizeof a.resource.id, "bgm");
  FakeNetplayHost::copy(b.resource.id, sizeof b.resource.id, "bgm2");
  // No model is passed, so the function remembers the last list itself and the order of these
  // calls matters. An empty list gives 0, a list with a new file 1, and a list with nothing new
  // -1.
  EXPECT_EQ(lobby_files_seen_update({}), 0);
  EXPECT_EQ(lobby_files_seen_update({a}), 1);
  EXPECT_EQ(lobby_files_seen_update({a}), -1);  // dismissed with Later: stays closed
  EXPECT_EQ(lobby_files_seen_update({a, b}), 1);
  // One file has been dealt with and the other was already seen, so the shorter list does not open
  // the dialog.
  EXPECT_EQ(lobby_files_seen_update({b}), -1);
  EXPECT_EQ(lobby_files_seen_update({}), 0);
}
