// A netplay host for tests: a netplay operation table whose answers come
// from a scripted room state (lobbies, players online, room members, chat
// lines, error codes, sign-in and automatch states) and which records every
// call it gets as one line of text ("name arg arg..."). No network: the
// state is plain data the test sets. Used by the unit tests here and by the
// launcher window tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/tarsel_launcher_c.h"

// The table's operations work on plain data: captureless lambdas turn the context pointer back
// into this object, then return a scripted field, copy out a list entry or add a line to calls.
// Plain reads such as connected or lobby_get leave no line. Some setters also write back, as
// set_input_delay does to input_delay, while others, such as set_rollback, only record. A test
// sets the fields, runs the code under test over table(), then checks called(), count() or the
// changed fields. Operations that build() leaves out stay null until a test fills them through
// mutable_table().
class FakeNetplayHost {
 public:
  // ---- Scripted state ----------------------------------------------------
  std::string lobby_url = "lobby.example:7000";
  // The zero defaults here describe a host that is not connected and outside any room, so a test
  // sets just the fields its case needs.
  int connected = 0;
  int connecting = 0;
  int in_room = 0;
  int is_host = 0;
  int room_player_limit = 0;
  int room_kind = 0;
  int linked_rooms_offered = 0;
  int spectators_enabled = 0;
  int spectator_seats = 0;
  int spectator_first = 0;
  int rollback = 1;
  int input_delay = 6;
  int input_prediction = 10;
  int relay_reachable = 0;
  int missing_mods = 0;
  // Returned unchanged by start_match after the call is recorded; join_answer and create_answer
  // work the same way, with zero as the accepted case in the tests.
  int start_answer = 0;
  int launch_ready = 0;
  int join_answer = 0;
  int create_answer = 0;
  int sign_in_offered = 0;
  int sign_in_state = 0;
  std::string account_name;
  int automatch_offered = 1;
  int automatch_state = 0;
  int queue_count = 1;
  std::string matchmaking_error;
  // Stays set until answer_swap clears it, so a test has to set it again for each new request.
  int swap_pending = 0;
  std::string swap_name = "Bea";
  int swap_slot = 1;
  int guest_cards = 1;  // guest_cards_allowed answers this
  std::vector<TarselLauncherCNetplayLobby> lobbies;
  std::vector<TarselLauncherCNetplayPlayer> online;
  std::vector<TarselLauncherCNetplayMember> members;
  std::vector<TarselLauncherCNetplayChatLine> server_chat;
  std::vector<TarselLauncherCNetplayChatLine> room_chat;
  std::vector<TarselLauncherCNetplayHostAddress> addresses;
  // clear_error drops the front, so with two codes queued the second is answered after the first
  // has been cleared.
  std::deque<std::string> errors;  // last_error answers the front
  // Grows until the test clears it. Clear it between cases, or a line left from an earlier case
  // can satisfy called().
  std::vector<std::string> calls;

  FakeNetplayHost() { build(); }
  // A copied table would still carry the context of the source object, and its answers would come
  // from the wrong host.
  FakeNetplayHost(const FakeNetplayHost&) = delete;
  FakeNetplayHost& operator=(const FakeNetplayHost&) = delete;

  const TarselLauncherCNetplayCallbacks* table() const { return &table_; }
  // Gives the same table as table(), so code holding that pointer meets an operation that a test
  // replaces or sets to null here.
  TarselLauncherCNetplayCallbacks* mutable_table() { return &table_; }

  // Compares whole lines, arguments included: "set_input_delay 7" does not match a recorded
  // "set_input_delay 70".
  bool called(const std::string& line) const {
    for (const std::string& c : calls)
      if (c == line) return true;
    return false;
  }
  int count(const std::string& line) const {
    int n = 0;
    // Each comparison adds 1 or 0, so repeated identical calls are counted separately.
    for (const std::string& c : calls) n += c == line;
    return n;
  }

  // Record helpers.
  static TarselLauncherCNetplayLobby lobby(const char* id, const char* name, int players, int max,
                                           int locked = 0, int latency = 30) {
    // Zeroes the fields that are not set below, so a record never carries leftover memory into a
    // test.
    TarselLauncherCNetplayLobby l{};
    copy(l.id, sizeof l.id, id);
    copy(l.name, sizeof l.name, name);
    l.players = players;
    l.max_players = max;
    l.locked = locked;
    l.latency_ms = latency;
    return l;
  }
  // By default a ready guest who is neither the host nor the local player and shows no latency.
  static TarselLauncherCNetplayMember member(int slot, const char* name, const char* account,
                                             int ready = 1, int host = 0, int self = 0,
                                             int latency = 0) {
    TarselLauncherCNetplayMember p{};
    p.slot = slot;
    copy(p.name, sizeof p.name, name);
    copy(p.account_id, sizeof p.account_id, account);
    p.ready = ready;
    p.is_host = host;
    p.is_self = self;
    p.latency_ms = latency;
    return p;
  }
  static TarselLauncherCNetplayPlayer player(const char* name, const char* account, int self = 0) {
    TarselLauncherCNetplayPlayer p{};
    copy(p.name, sizeof p.name, name);
    copy(p.account_id, sizeof p.account_id, account);
    p.is_self = self;
    return p;
  }
  static TarselLauncherCNetplayChatLine line(const char* sender, const char* account,
                                             const char* text, int serial, int self = 0,
                                             int system = 0) {
    TarselLauncherCNetplayChatLine l{};
    copy(l.sender, sizeof l.sender, sender);
    copy(l.sender_account_id, sizeof l.sender_account_id, account);
    copy(l.text, sizeof l.text, text);
    // Derives the id from the serial, so serial 3 gives "m3" and lines with different serials have
    // different ids.
    std::snprintf(l.message_id, sizeof l.message_id, "m%d", serial);
    l.serial = serial;
    l.is_self = self;
    l.is_system = system;
    return l;
  }
  // Cuts text that is too long to size - 1 characters and still ends it with a null; a null text
  // becomes an empty string.
  static void copy(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
  }

 private:
  // Valid because build() stores this object itself as the context.
  static FakeNetplayHost* self(void* c) { return static_cast<FakeNetplayHost*>(c); }
  void record(const std::string& line) { calls.push_back(line); }
  template <typename Record>
  static int get(const std::vector<Record>& list, int index, Record* out) {
    // A null target or an index outside the list answers 0 and leaves the target untouched; the
    // checks come before the cast, so a negative index never becomes a huge size_t.
    if (out == nullptr || index < 0 || index >= static_cast<int>(list.size())) return 0;
    *out = list[static_cast<size_t>(index)];
    return 1;
  }

  void build() {
    TarselLauncherCNetplayCallbacks& t = table_;
    // Sets every operation to null first. Those not assigned below, such as local_address,
    // launch_record and mod_plan_count, stand for a host that does not offer them.
    t = {};
    t.context = this;
    // The pointer belongs to the string and can go stale once set_lobby_url changes it.
    t.lobby_url = [](void* c) { return self(c)->lobby_url.c_str(); };
    t.set_lobby_url = [](void* c, const char* url) {
      self(c)->record(std::string("set_lobby_url ") + url);
      self(c)->lobby_url = url;
    };
    t.connect = [](void* c) { self(c)->record("connect"); };
    t.connected = [](void* c) { return self(c)->connected; };
    t.connecting = [](void* c) { return self(c)->connecting; };
    t.poll = [](void* c) { self(c)->record("poll"); };
    t.set_player_name = [](void* c, const char* name) {
      self(c)->record(std::string("set_player_name ") + name);
    };
    t.request_lobbies = [](void* c) { self(c)->record("request_lobbies"); };
    t.lobby_count = [](void* c) { return static_cast<int>(self(c)->lobbies.size()); };
    t.lobby_get = [](void* c, int i, TarselLauncherCNetplayLobby* out) {
      return get(self(c)->lobbies, i, out);
    };
    t.host_address = [](void* c, int i, TarselLauncherCNetplayHostAddress* out) {
      return get(self(c)->addresses, i, out);
    };
    t.create_room = [](void* c, const char* name, char* endpoint, const char* password,
                       const TarselLauncherCSettings*, int lan, int max) {
      // The brackets make an empty password visible. Name Den, endpoint E, password pw, lan 0 and
      // max 4 give "create_room Den E [pw] lan=0 max=4".
      self(c)->record(std::string("create_room ") + name + " " + endpoint + " [" + password +
                      "] lan=" + std::to_string(lan) + " max=" + std::to_string(max));
      return self(c)->create_answer;
    };
    t.join_room = [](void* c, const TarselLauncherCNetplayLobby* lobby, const char* password,
                     const char* bind) {
      // Records only whether a bind address was given; null and an empty string both count as
      // "nobind".
      self(c)->record(std::string("join_room ") + lobby->id + " [" + password + "] " +
                      (bind != nullptr && bind[0] != '\0' ? "bind" : "nobind"));
      return self(c)->join_answer;
    };
    t.leave_room = [](void* c) {
      self(c)->record("leave_room");
      // Only the room flag changes; members and is_host keep their scripted values.
      self(c)->in_room = 0;
    };
    t.in_room = [](void* c) { return self(c)->in_room; };
    t.is_host = [](void* c) { return self(c)->is_host; };
    t.member_count = [](void* c) { return static_cast<int>(self(c)->members.size()); };
    t.member_get = [](void* c, int i, TarselLauncherCNetplayMember* out) {
      return get(self(c)->members, i, out);
    };
    t.move_member = [](void* c, int from, int to) {
      // The move is recorded but members is not reordered, so a test that needs the new seating
      // sets it itself.
      self(c)->record("move_member " + std::to_string(from) + " " + std::to_string(to));
      return 0;
    };
    t.kick = [](void* c, int slot) { self(c)->record("kick " + std::to_string(slot)); };
    t.set_mods_ready = [](void* c, int ready) {
      self(c)->record("set_mods_ready " + std::to_string(ready));
    };
    t.start_match = [](void* c, const TarselLauncherCSettings*) {
      self(c)->record("start_match");
      return self(c)->start_answer;
    };
    t.launch_ready = [](void* c) { return self(c)->launch_ready; };
    t.last_error = [](void* c) {
      // The text lives in the queue's front entry, so a caller has to copy it before clear_error
      // removes that entry.
      return self(c)->errors.empty() ? "" : self(c)->errors.front().c_str();
    };
    t.clear_error = [](void* c) {
      self(c)->record("clear_error");
      // The check matters because pop_front on an empty deque is undefined behaviour.
      if (!self(c)->errors.empty()) self(c)->errors.pop_front();
    };
    t.input_delay = [](void* c) { return self(c)->input_delay; };
    t.set_input_delay = [](void* c, int frames) {
      self(c)->record("set_input_delay " + std::to_string(frames));
      self(c)->input_delay = frames;
    };
    t.room_player_limit = [](void* c) { return self(c)->room_player_limit; };
    t.room_rollback = [](void* c) { return self(c)->rollback; };
    // Only recorded: room_rollback goes on answering the scripted value.
    t.set_rollback = [](void* c, int on) { self(c)->record("set_rollback " + std::to_string(on)); };
    t.input_prediction = [](void* c) { return self(c)->input_prediction; };
    t.set_input_prediction = [](void* c, int frames) {
      self(c)->record("set_input_prediction " + std::to_string(frames));
      self(c)->input_prediction = frames;
    };
    t.linked_rooms_offered = [](void* c) { return self(c)->linked_rooms_offered; };
    t.room_kind = [](void* c) { return self(c)->room_kind; };
    t.missing_mod_count = [](void* c) { return self(c)->missing_mods; };
    t.swap_request = [](void* c, char* name, int size, int* slot) {
      // Without a pending request the name and slot are left as the caller had them.
      if (self(c)->swap_pending == 0) return 0;
      std::snprintf(name, static_cast<size_t>(size), "%s", self(c)->swap_name.c_str());
      *slot = self(c)->swap_slot;
      return 1;
    };
    t.answer_swap = [](void* c, int accept) {
      self(c)->record("answer_swap " + std::to_string(accept));
      // Accepting and declining both end the request.
      self(c)->swap_pending = 0;
    };
    t.spectators_enabled = [](void* c) { return self(c)->spectators_enabled; };
    t.spectator_seat_count = [](void* c) { return self(c)->spectator_seats; };
    t.spectator_first_slot = [](void* c, int) { return self(c)->spectator_first; };
    t.room_chat_send = [](void* c, const char* text) {
      // The text is not appended to room_chat; a test that wants it shown adds the line itself.
      self(c)->record(std::string("room_chat_send ") + text);
      return 0;
    };
    t.room_chat_count = [](void* c) { return static_cast<int>(self(c)->room_chat.size()); };
    t.room_chat_get = [](void* c, int i, TarselLauncherCNetplayChatLine* out) {
      return get(self(c)->room_chat, i, out);
    };
    t.online_count = [](void* c) { return static_cast<int>(self(c)->online.size()); };
    t.online_get = [](void* c, int i, TarselLauncherCNetplayPlayer* out) {
      return get(self(c)->online, i, out);
    };
    t.server_chat_send = [](void* c, const char* text) {
      self(c)->record(std::string("server_chat_send ") + text);
      return 0;
    };
    t.server_chat_count = [](void* c) { return static_cast<int>(self(c)->server_chat.size()); };
    t.server_chat_get = [](void* c, int i, TarselLauncherCNetplayChatLine* out) {
      return get(self(c)->server_chat, i, out);
    };
    t.name_rejected = [](void*, const char* name) {
      // Just this exact spelling is refused, so any other name passes.
      return std::strcmp(name, "Rejected") == 0 ? 1 : 0;
    };
    t.sign_in_offered = [](void* c) { return self(c)->sign_in_offered; };
    t.sign_in = [](void* c) {
      self(c)->record("sign_in");
      return 0;
    };
    t.sign_in_state = [](void* c) { return self(c)->sign_in_state; };
    t.account_name = [](void* c) { return self(c)->account_name.c_str(); };
    t.report_message = [](void* c, const char* const* ids, int count, const char* reason,
                          const char* note) {
      // Only the first id is recorded, and with a count of 0 the id list is not read at all.
      self(c)->record(std::string("report_message ") + (count > 0 ? ids[0] : "") + " " + reason +
                      " " + note);
      return 0;
    };
    t.set_blocked_ids = [](void* c, const char* ids) {
      self(c)->record(std::string("set_blocked_ids ") + ids);
    };
    t.set_lobby_source = [](void* c, int source) {
      self(c)->record("set_lobby_source " + std::to_string(source));
    };
    t.automatch_offered = [](void* c) { return self(c)->automatch_offered; };
    t.queue_count = [](void* c) { return self(c)->queue_count; };
    t.join_queue = [](void* c, const TarselLauncherCNetplayQueue*) {
      self(c)->record("join_queue");
      return 0;
    };
    t.leave_queue = [](void* c) { self(c)->record("leave_queue"); };
    t.automatch_state = [](void* c) { return self(c)->automatch_state; };
    t.matchmaking_error = [](void* c) { return self(c)->matchmaking_error.c_str(); };
    t.relay_reachable = [](void* c) { return self(c)->relay_reachable; };
    t.first_open_hook_1 = [](void* c, int one) {
      self(c)->record("first_open_hook_1 " + std::to_string(one));
    };
    t.first_open_hook_2 = [](void* c, int one) {
      self(c)->record("first_open_hook_2 " + std::to_string(one));
    };
    // Leaves no line in calls, unlike the other setters here.
    t.set_can_launch = [](void*, int) {};
    t.set_memory_card = [](void* c, int available, int offer) {
      self(c)->record("set_memory_card " + std::to_string(available) + " " + std::to_string(offer));
    };
    t.guest_cards_allowed = [](void* c) { return self(c)->guest_cards; };
    t.set_guest_cards_allowed = [](void* c, int on) {
      // Only recorded; guest_cards keeps the answer the test gave it.
      self(c)->record("set_guest_cards_allowed " + std::to_string(on));
    };
  }

  // Part of this object, so pointers from table() are valid only while the fake lives.
  TarselLauncherCNetplayCallbacks table_{};
};
