// The launcher's built-in console profiles.
//
// One launcher serves eleven consoles; each constant `LauncherSystemProfile`
// row says what that console's game file is called, which buttons its pad
// has, how many players it takes, which panels each view shows and which
// file patterns and pictures it uses. The model picks one row from the host's
// console title at start and keeps a pointer to it for its whole life.
#pragma once

#include <cstdint>

#include "core/tarsel_launcher_c.h"

struct LauncherModel;

struct LauncherButton {
  const char* name;
  int32_t index;
};

struct LauncherPadMode {
  int32_t id;
  const char* label;
  int32_t button_count;
};

struct LauncherSystemProfile {
  const char* id;
  const char* title;
  const char* theme_id;
  const char* media_noun;
  const LauncherButton* buttons;
  int32_t button_count;
  const char* pad_image;
  const char* pad_image_analog;
  const char* pad_image_digital;
  int32_t max_players;
  int32_t key_slots;
  const LauncherPadMode* pad_modes;
  int32_t pad_mode_count;
  int32_t pad_bindings;
  const int32_t* bind_order;
  int32_t bind_columns;
  int32_t bind_rows;
  int32_t pak_ports_follow_players;
  int32_t save_panel;
  int32_t memcard_slots;
  bool (*memcard_blocks)(const LauncherModel* model, int slot, uint16_t* mask);
  int32_t ws_cells_offered;
  int32_t disc_media;
  bool (*disc_identity)(const LauncherModel* model, TarselLauncherCDiscIdentity* out);
  uint32_t hotkey_mask;
  const char* const* dashboard_panels;
  const char* const* settings_panels;
  const char* const* controller_panels;
  const char* const* screen_kinds;
  int32_t screen_kind_count;
  const char* const* file_patterns;
  int32_t file_pattern_count;
  const char* file_filter_label;
  const char* const* renderer_labels;
  int32_t fixed_sample_rate;
  const char* brand_image;
  const char* wordmark_image;
};

extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile_vb;

extern "C" {
// 1 when both texts are given and equal after mapping A..Z to a..z, else 0.
int qzv_streq_ci(const char* a, const char* b);
}

// The profile for a host description (never null).
const LauncherSystemProfile* launcher_choose_profile(const TarselLauncherCHostConfig* host);
