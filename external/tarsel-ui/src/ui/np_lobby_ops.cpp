// The room page's rules (see np_lobby.h): the snapshot of the seats, the
// files lobby mods still need, the host's Play steps, the match settings'
// ranges and the seat-swap cool-down.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/flow/launcher_netplay.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_model_ops.h"
#include "ui/np_lobby.h"

namespace {

constexpr double kSwapCooldownSeconds = 30.0;

double steady_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Read through a pointer so np_set_clock_for_tests can put another clock in place; every cool-down
// calculation goes through it, so the end time and "now" share one scale.
double (*s_clock)() = steady_now;
// An absolute time on s_clock's scale, 0.0 when no refusal has started a cool-down. It is shared
// by the whole process, not kept per room.
double s_swap_cooldown_end = 0.0;

// Appends `piece` after `separator` (when the text is not empty), cut to
// the buffer.
void append(char* out, size_t size, const char* separator, const char* piece) {
  const size_t used = std::strlen(out);
  // A full buffer is left as it is. Otherwise snprintf cuts and terminates: with size 10 and 7
  // characters used, appending "Bob" after ", " stores just the ", ".
  if (used + 1 >= size) return;
  std::snprintf(out + used, size - used, "%s%s", used > 0 ? separator : "", piece);
}

// Calls `visit` with each required resource of a package's feature.
template <typename Visit>
void each_required_resource(const TarselLauncherCModProvider* p, const std::string& package,
                            const std::string& feature, Visit visit) {
  if (p == nullptr || p->resource_count == nullptr || p->resource_get == nullptr) return;
  const int count = p->resource_count(p->context, package.c_str(), feature.c_str());
  for (int i = 0; i < count; ++i) {
    TarselLauncherCModResource r{};
    // A failed lookup skips that one resource and the walk goes on with the next index.
    if (p->resource_get(p->context, package.c_str(), feature.c_str(), i, &r) == 0) continue;
    r.label[sizeof r.label - 1] = '\0';
    if (r.required != 0) visit(r);
  }
}

bool listed(const std::vector<std::string>& labels, const char* label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Needs the spectator range to be set in the snapshot first: a spectator's index is relative to
// it, so with a first slot of 8, slot 9 becomes spectators[1]. Members whose slot fits neither
// range are dropped.
void place_member(LobbySnapshot* s, const TarselLauncherCNetplayMember& member) {
  const int slot = member.slot;
  const bool occupied = member.name[0] != '\0';
  if (member.is_spectator != 0) {
    const int index = slot - s->spectator_first_slot;
    if (s->spectator_count > 0 && index >= 0 && index < s->spectator_count) {
      s->spectators[index] = member;
      s->spectator_occupied[index] = occupied;
    }
    return;
  }
  // The bound is the largest seat count, not this room's, so a member past seat_count is stored
  // here but left out by the loops that count.
  if (slot >= 0 && slot < 8) {
    s->seats[slot] = member;
    s->seat_occupied[slot] = occupied;
  }
}

int seat_count(LauncherModel* m, const NpTable* t) {
  const int limit = np_int(t, &NpTable::room_player_limit, 0);
  // The last usable limit is remembered, so a later report of 0 or 1 does not shrink the table.
  // Leaving through the footer zeroes it, and the next room starts afresh.
  if (limit > 1) m->np.room_seats = limit;
  int seats = m->np.room_seats;
  if (seats < 1) seats = launcher_model_netplay_room_max_players(m, m->in_room_flag);
  return std::clamp(seats, 2, 8);
}

// Step 6: who is not ready, and who still has to select files.
void count_guests(const LauncherModel* m, LobbySnapshot* s) {
  for (int i = 0; i < s->seat_count; ++i) {
    if (!s->seat_occupied[i]) continue;
    const TarselLauncherCNetplayMember& p = s->seats[i];
    // The host is never counted here. On the host's machine, their own game file and mod files
    // show up as needs_game_file and local_missing.
    if (p.is_host != 0) continue;
    const bool mods_known = p.mods_known != 0;
    // Files count only once the guest's mods are known and complete. The local player is left out
    // because local_missing covers them.
    if (mods_known && p.is_self == 0 && p.missing_mods == 0 && p.missing_files > 0) {
      ++s->need_files;
      char entry[200];
      std::snprintf(entry, sizeof entry, "%s (%s)", p.name, lobby_files_labels(m, p.files).c_str());
      append(s->need_files_text, sizeof s->need_files_text, ", ", entry);
    }
    // Independent of the test above, so a guest can be in both lists. A guest who reports ready
    // but lacks 2 mods still counts as not ready.
    if (p.ready == 0 || (mods_known && p.missing_mods > 0)) {
      ++s->not_ready;
      append(s->not_ready_names, sizeof s->not_ready_names, ", ", p.name);
    }
  }
}

}  // namespace

// Takes "package/feature" pairs joined by ';' and looks each up in this machine's own mod
// provider, so a pair the provider has no required resources for adds nothing to the text.
std::string lobby_files_labels(const LauncherModel* m, const char* files) {
  std::vector<std::string> labels;
  if (m == nullptr || files == nullptr) return {};
  std::string list = files;
  size_t start = 0;
  // With <= the last pass may see an empty part, which has no slash and is ignored; end + 1 then
  // passes the size and ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string part = list.substr(start, end - start);
    const size_t slash = part.find('/');
    if (slash != std::string::npos)
      each_required_resource(m->mod_provider, part.substr(0, slash), part.substr(slash + 1),
                             [&labels](const TarselLauncherCModResource& r) {
                               if (!listed(labels, r.label)) labels.emplace_back(r.label);
                             });
    start = end + 1;
  }
  std::string joined;
  for (const std::string& l : labels) joined += (joined.empty() ? "" : ", ") + l;
  return joined;
}

std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m, const NpTable* t) {
  std::vector<LobbyMissingFile> files;
  const TarselLauncherCModProvider* p = m != nullptr ? m->mod_provider : nullptr;
  if (p == nullptr || p->resource_count == nullptr || p->resource_get == nullptr ||
      !np_has(t, &NpTable::mod_plan_count) || !np_has(t, &NpTable::mod_plan_get))
    return files;
  std::vector<std::string> labels;
  const int count = t->mod_plan_count(t->context);
  for (int i = 0; i < count; ++i) {
    TarselLauncherCNetplayModPlanEntry e{};
    // Packages that are not installed are passed over; only installed ones can have files left to
    // select.
    if (t->mod_plan_get(t->context, i, &e) == 0 || e.installed == 0) continue;
    e.feature_ids[sizeof e.feature_ids - 1] = '\0';
    e.package_id[sizeof e.package_id - 1] = '\0';
    e.name[sizeof e.name - 1] = '\0';
    const std::string ids = e.feature_ids;
    size_t start = 0;
    while (start <= ids.size()) {
      size_t end = ids.find(',', start);
      if (end == std::string::npos) end = ids.size();
      const std::string feature = ids.substr(start, end - start);
      start = end + 1;
      if (feature.empty()) continue;
      each_required_resource(p, e.package_id, feature, [&](const TarselLauncherCModResource& r) {
        // A label is recorded only when its file is not valid, so a valid entry does not hide a
        // later invalid one with the same label. Duplicates keep the first feature that asked.
        if (r.valid != 0 || listed(labels, r.label)) return;
        labels.emplace_back(r.label);
        files.push_back({e.package_id, feature, e.name, r});
      });
    }
  }
  return files;
}

void np_lobby_snapshot(LauncherModel* m, const NpTable* t, LobbySnapshot* s) {
  *s = LobbySnapshot{};
  if (m == nullptr) return;
  s->local_is_host = np_int(t, &NpTable::is_host, 0) != 0;
  const int members = np_int(t, &NpTable::member_count, 0);
  s->seat_count = seat_count(m, t);
  if (np_int(t, &NpTable::spectators_enabled, 0) != 0) {
    s->spectator_count = std::clamp(np_int(t, &NpTable::spectator_seat_count, 0), 0, 4);
    s->spectator_first_slot = np_int(t, &NpTable::spectator_first_slot, 0, 0);
    // Slot 0 is a player seat, so a first spectator slot below 1 would overlap the players; the
    // room is then treated as having no spectators.
    if (s->spectator_first_slot < 1) s->spectator_count = 0;
  }
  for (int i = 0; i < members && np_has(t, &NpTable::member_get); ++i) {
    TarselLauncherCNetplayMember member{};
    if (t->member_get(t->context, i, &member) == 0) continue;
    member.name[sizeof member.name - 1] = '\0';
    member.account_id[sizeof member.account_id - 1] = '\0';
    member.files[sizeof member.files - 1] = '\0';
    place_member(s, member);
  }
  // Runs after all members are placed and covers player seats only: spectators do not help to
  // reach the two players that Play needs.
  for (int i = 0; i < s->seat_count; ++i) s->seated += s->seat_occupied[i];
  count_guests(m, s);
  const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m, t);
  s->local_missing = static_cast<int32_t>(missing.size());
  for (const LobbyMissingFile& f : missing)
    append(s->local_missing_text, sizeof s->local_missing_text, ", ", f.resource.label);
  s->needs_game_file = launcher_model_can_launch(m) == 0;
  if (s->seat_count >= 4)
    s->linked =
        np_int(t, &NpTable::room_kind, 0) == 1 || np_int(t, &NpTable::linked_rooms_offered, 0) != 0;
}

// The rollback limits are exclusive: 49 gives 4 and 50 gives 5.
int np_auto_input_delay(int r, bool rollback) {
  if (rollback) {
    if (r < 50) return 4;
    if (r < 80) return 5;
    if (r < 120) return 7;
    if (r < 160) return 8;
    if (r < 200) return 9;
    return 10;
  }
  if (r <= 0) return 4;
  // Division by 33 rounded up, plus 3: r = 100 gives 132 / 33 = 4, so 7. From q = 17 on, the
  // result stays at 20.
  const int q = (r + 32) / 33;
  return q < 17 ? q + 3 : 20;
}

// Grows with the delay between two limits: 2 gives 6, 7 gives 11, and 12 or more gives 16.
int np_auto_input_prediction(int delay) {
  return delay < 3 ? 6 : std::min(delay + 4, 16);
}

// The order matters: the prediction is worked out from the delay, and all settings are sent before
// start_match is called.
void np_host_play(LauncherModel* m) {
  const NpTable* t = np_table(m);
  if (t == nullptr) return;
  np_do(t, &NpTable::set_rollback, static_cast<int>(m->rollback));
  // The slowest other member sets the delay. Starting from 0 makes negative latencies drop out,
  // and the local player is skipped.
  int highest = 0;
  const int members = np_int(t, &NpTable::member_count, 0);
  for (int i = 0; i < members && np_has(t, &NpTable::member_get); ++i) {
    TarselLauncherCNetplayMember member{};
    if (t->member_get(t->context, i, &member) == 0 || member.is_self != 0) continue;
    highest = std::max(highest, member.latency_ms);
  }
  // A manual delay was already sent by np_set_manual_input_delay, so it is kept and not sent
  // again; the automatic prediction below still builds on it.
  if (!m->np.manual_delay) {
    m->match_input_delay = np_auto_input_delay(highest, m->rollback != 0);
    np_do(t, &NpTable::set_input_delay, static_cast<int>(m->match_input_delay));
  }
  if (m->rollback && !m->np.manual_prediction) {
    m->match_input_prediction = np_auto_input_prediction(m->match_input_delay);
    np_do(t, &NpTable::set_input_prediction, static_cast<int>(m->match_input_prediction));
  }
  np_do(t, &NpTable::set_mods_ready, np_int(t, &NpTable::missing_mod_count, 0) == 0 ? 1 : 0);
  const TarselLauncherCSettings* settings = &m->settings;
  if (np_int(t, &NpTable::start_match, 1, settings) != 0) {
    np_set_status(m,
                  "Could not start lobby (need at least two players, or server rejected start).");
    return;
  }
  np_set_status(m, "");
  // When the match is not ready to launch yet, draw_lobby keeps checking launch_ready on later
  // frames and launches from there.
  if (np_int(t, &NpTable::launch_ready, 0) != 0)
    np_try_launch(m);
  else
    np_set_status(m, "Starting match\xE2\x80\xA6");
}

// Null means Play is allowed. Otherwise the first failing check gives the text, so what the local
// player can fix is named before what others still have to do.
const char* np_play_blocked_reason(const LobbySnapshot& s) {
  if (s.seated < 2) return "Waiting for another player to join";
  if (s.needs_game_file) return "Select your copy of the game first";
  if (s.local_missing > 0) return "Select the files this lobby's mods need first";
  if (s.not_ready > 0)
    return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
  if (s.need_files > 0)
    return "Waiting for every player to select the files this lobby's mods need";
  return nullptr;
}

void np_set_manual_input_delay(LauncherModel* m, int frames) {
  if (m == nullptr) return;
  m->match_input_delay = std::clamp(frames, 2, 20);
  np_do(np_table(m), &NpTable::set_input_delay, static_cast<int>(m->match_input_delay));
}

void np_set_manual_input_prediction(LauncherModel* m, int frames) {
  if (m == nullptr) return;
  m->match_input_prediction = std::clamp(frames, 2, 16);
  np_do(np_table(m), &NpTable::set_input_prediction, static_cast<int>(m->match_input_prediction));
}

bool np_swap_request_pending(LauncherModel* m, char* name, int name_size, int* slot) {
  const NpTable* t = np_table(m);
  if (!np_has(t, &NpTable::swap_request)) return false;
  // The outputs are reset before the call, so they hold an empty name and slot -1 unless the call
  // fills them. The buffer needs room for at least the terminator.
  name[0] = '\0';
  *slot = -1;
  if (t->swap_request(t->context, name, name_size, slot) == 0) return false;
  name[name_size - 1] = '\0';
  if (np_swap_cooldown_left() > 0.0) {
    // Answers through the table instead of np_answer_swap, so an automatic refusal does not extend
    // the running cool-down.
    np_do(t, &NpTable::answer_swap, 0);
    return false;
  }
  return true;
}

void np_answer_swap(LauncherModel* m, bool accept) {
  np_do(np_table(m), &NpTable::answer_swap, accept ? 1 : 0);
  // Each refusal restarts the full 30 seconds, while accepting leaves the end time alone: a
  // refusal at 100 ends the cool-down at 130.
  if (!accept) s_swap_cooldown_end = s_clock() + kSwapCooldownSeconds;
}

double np_swap_cooldown_left() {
  const double left = s_swap_cooldown_end - s_clock();
  return left > 0.0 ? left : 0.0;
}

void np_set_clock_for_tests(double (*now)()) {
  s_clock = now != nullptr ? now : steady_now;
  // The old end time was measured on the previous clock and would mean nothing on the new one.
  s_swap_cooldown_end = 0.0;
}
