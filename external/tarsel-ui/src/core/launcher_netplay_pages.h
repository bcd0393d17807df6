// The state of the netplay pages, dialogs and room page that lives in the
// launcher model (the `np` member): status line, lobby source, hosting and
// joining texts, chat inputs, dialog requests and the room's match
// settings. Zeroed with the model; the interface (ui/np_*.cpp) owns what
// the fields mean. Texts are fixed buffers, capacity including the
// terminator.
#pragma once

#include <cstdint>

#include "core/tarsel_launcher_c.h"

struct LauncherNetplayPages {
  // Netplay page.
  char netplay_status[160];
  int32_t lobby_source;  // 1 LAN and direct rooms, 2 the lobby server
  uint8_t hosting_lan;
  char host_address_selected[64];
  TarselLauncherCNetplayHostAddress host_addresses[8];
  int32_t host_address_count;
  int32_t room_seats;  // seats of the room the player is in, 0 none
  char server_chat_edit[256];
  int32_t server_chat_serial;
  uint8_t server_chat_focus;
  // Room page.
  char room_chat_edit[256];
  int32_t room_chat_serial;
  uint8_t room_chat_focus;
  uint8_t room_settings_open;
  uint8_t room_mods_open;
  uint8_t manual_delay;
  uint8_t manual_prediction;
  char room_public_address[64];
  uint8_t room_public_address_asked;
  // Dialogs.
  char name_edit[64];
  char name_error[128];
  uint8_t name_dialog_open;
  uint8_t name_prompted;
  char room_name_error[128];
  char room_password[64];
  char join_password[64];
  uint8_t host_dialog_open;
  uint8_t network_dialog_open;
  uint8_t join_dialog_open;
  uint8_t join_direct_open;
  uint8_t automatch_dialog_open;
  uint8_t match_offer_shown;
  uint8_t moderation_dialog_open;
  uint8_t report_dialog_open;
  char report_message_id[40];
  char report_sender[64];
  int32_t report_reason;  // 0..6
  char report_note[512];
  char report_error[128];
};
