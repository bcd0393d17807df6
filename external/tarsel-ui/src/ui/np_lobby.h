// The room page (view 7): the seats and spectator seats of the room the
// player is in, the room chat, the footer's Leave / Settings / Mods / Play
// actions and the room's dialogs (match settings, seat swaps, the game
// file, the room's mods and the files they need). Drawn from the host's
// netplay table while netplay is on (see np_pages.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/tarsel_launcher_mod_provider.h"
#include "ui/np_pages.h"

// The room as one frame sees it, rebuilt from the host's table.
struct LobbySnapshot {
  TarselLauncherCNetplayMember seats[8];
  uint8_t seat_occupied[8];
  TarselLauncherCNetplayMember spectators[4];
  uint8_t spectator_occupied[4];
  int32_t seat_count;       // 2..8
  int32_t spectator_count;  // 0..4
  int32_t spectator_first_slot;
  int32_t seated;
  int32_t not_ready;
  char not_ready_names[160];
  int32_t need_files;
  char need_files_text[256];
  int32_t local_missing;
  char local_missing_text[160];
  uint8_t needs_game_file;
  uint8_t local_is_host;
  uint8_t linked;  // two linked consoles, 2 players each
};

// One file this player still has to select for a lobby mod.
struct LobbyMissingFile {
  std::string package_id, feature_id, package_name;
  TarselLauncherCModResource resource;
};

void np_lobby_snapshot(LauncherModel* m, const NpTable* t, LobbySnapshot* s);
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m, const NpTable* t);
// Compares the missing files with the ones seen last and remembers them:
// 1 when the "Mod files needed" dialog is to be requested (the list grew),
// 0 when its request is to be cleared (nothing is missing), -1 otherwise.
int lobby_files_seen_update(const std::vector<LobbyMissingFile>& files);
// Labels of the required resources a member's files list names, ", "-joined.
std::string lobby_files_labels(const LauncherModel* m, const char* files);

// The host's automatic input delay for the highest peer latency `r` ms.
int np_auto_input_delay(int r, bool rollback);
// The automatic prediction for a delay.
int np_auto_input_prediction(int delay);
// The host's Play steps.
void np_host_play(LauncherModel* m);
// Why the host's PLAY is disabled, or null when it is enabled.
const char* np_play_blocked_reason(const LobbySnapshot& s);

// Lobby Settings: a manual delay or prediction typed by the host, kept in
// range, stored and sent.
void np_set_manual_input_delay(LauncherModel* m, int frames);
void np_set_manual_input_prediction(LauncherModel* m, int frames);

// Seat swaps: whether an incoming request is to be shown (during the
// cool-down it is declined at once, unseen); answering it.
bool np_swap_request_pending(LauncherModel* m, char* name, int name_size, int* slot);
void np_answer_swap(LauncherModel* m, bool accept);
// Seconds of the cool-down left (0 when none).
double np_swap_cooldown_left();
// Tests: the clock the cool-down is measured with (seconds).
void np_set_clock_for_tests(double (*now)());

// Drawing (np_lobby_page.cpp, np_lobby_dialogs.cpp).
void draw_lobby(LauncherModel* m, const LauncherTheme& t);
void np_draw_lobby_footer(LauncherModel* m, const LauncherTheme& t, float width);
void np_draw_lobby_header(LauncherModel* m, const LauncherTheme& t);
void np_draw_lobby_dialogs(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& s);
void lobby_pick_game_rom(LauncherModel* m);
// Leave Lobby forgets the "Later" of the "Game ROM needed" dialog.
void np_lobby_game_rom_later_reset();
