// The launcher model: the launcher's whole state in one flat record.
//
// `launcher_model_init` (core/flow/launcher_model_init.h) builds it once per
// launcher run from the host description, the caller's settings record and
// the game file the caller knows; the interface reads it every frame and changes it through the
// `launcher_model_*` operations (plain functions taking the model first,
// each doing nothing for a null model); `launcher_model_commit` hands the
// settings back and remembers the game file. The model owns no heap memory:
// every buffer is inside the record, and the pointers copied from the host
// stay the host's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/launcher_netplay_pages.h"
#include "core/launcher_profiles.h"
#include "core/launcher_program_dir.h"
#include "core/launcher_text.h"
#include "core/tarsel_launcher_c.h"

// Views of the launcher.
enum LauncherView : int32_t {
  kViewDashboard = 0,
  kViewSettings = 1,
  kViewController = 2,
  kViewNetplay = 3,
  kViewMods = 4,
  kViewAssistTools = 5,
  kViewCredits = 6,
  kViewLobby = 7,
  kViewNetplayRoom = 8,
  kViewNetplaySignIn = 9,
};

struct LauncherModel {
  // 1. Host copies.
  const char* game_title;
  const char* region_label;
  const char* console_title;
  const char* rom_sidecar_name;
  uint8_t widescreen_offered;
  uint8_t msu1_offered;
  const char* msu1_note;
  const char* msu1_patch_path;
  uint8_t msu1_patch_offer;
  uint8_t msu1_patch_declined;
  const char* edition_label;
  const char* edition_description;
  uint8_t has_save_path;
  char save_path[512];
  uint8_t solar_offered;
  uint8_t in_session;
  uint8_t open_launcher_hotkey;
  uint8_t integer_scale_offered;
  uint8_t hdpack_offered;
  const char* password_text_path;
  const char* password_hint;
  const char* password_record_path;
  const char* password_record_note;
  int32_t password_record_size;
  int32_t password_record_offset;
  char password_text[128];
  uint8_t zapper_offered;
  uint8_t zapper_mouse;
  uint8_t zapper_crosshair;
  uint16_t memcard_used_mask[2];
  uint8_t memcard_valid[2];
  uint8_t memcard_inspected[2];
  uint8_t memcard_fresh[2];
  int (*disc_identify)(const char*, TarselLauncherCDiscIdentity*);
  int (*sbi_import)(const char*, const char*, char*, int, char*, int);
  int (*memcard_inspect)(const char*, TarselLauncherCMemcardInfo*);
  int (*bios_verify)(const char*, TarselLauncherCBiosVerify*);
  int (*bios_verify_for_game)(void*, const char*, const char*, TarselLauncherCBiosVerify*);
  void* bios_verify_context;
  uint8_t sidecars_by_host;
  void (*sidecar_persist)(void*, const char*, const char*);
  void (*sidecar_persist_discs)(void*, const char* const*, int, const char*);
  void* sidecar_context;

  // 2. Preparation group (copied only when the host offers builds).
  uint8_t builds_offered;
  uint8_t setup_on_start;
  uint8_t prepare_uses_selection;
  uint8_t rebuild_after_prepare;
  uint8_t restart_after_build;
  uint8_t prepare_required;
  uint8_t toolchain_step;
  const char* prepare_button_label;
  const char* prepare_step_note;
  const char* prepare_step_title;
  const char* prepare_status_text;
  const char* prepare_done_text;
  const char* rebuild_status_text;
  const char* rebuild_done_text;
  const char* pgo_status_text;
  const char* pgo_done_text;
  const char* fmv_status_text;
  const char* fmv_done_text;
  TarselLauncherCJob disc_prepare_simple;
  TarselLauncherCJob disc_prepare;
  TarselLauncherCJob rebuild;
  TarselLauncherCJob pgo_optimize;
  TarselLauncherCJob fmv_timing;
  int (*toolchain_ready)(void);
  int (*toolchain_ensure)(int, const char*, char*, int, TarselLauncherCProgress, void*);
  int (*toolchain_versions)(char*, int, char*, int);
  const char* (*setup_note)(void);
  int (*bios_prepare)(const char*, char*, int, TarselLauncherCProgress, void*);
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_status;
  const char* bios_ready_text;
  uint8_t setup_done;
  char rebuilt_program_path[512];

  // 3. Art and controller paks.
  const char* boxart_path;
  int32_t pak_ports;
  int (*pak_inspect)(const char*, const char*, TarselLauncherCPakCartridge*);
  TarselLauncherCPakCartridge pak_cartridge[4];
  uint8_t pak_cartridge_valid[4];

  // 4. Output devices, video lists and presets.
  const char* const* audio_devices;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  const char* const* renderer_ids;
  int32_t renderer_count;
  const char* renderer_note;
  const char* const* internal_resolution_labels;
  const int32_t* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  uint8_t dynamic_resolution_offered;
  uint8_t render_pipeline_offered;
  uint32_t quality_presets;
  int32_t quality_detected;
  const char* quality_hardware_text;
  void (*quality_apply)(int, TarselLauncherCSettings*);
  int (*quality_detect)(void);
  TarselLauncherCSettings quality_snapshot;
  uint8_t quality_snapshot_valid;

  // 5. Offer bytes.
  uint8_t bindings_elsewhere;
  uint8_t mouse_offered;
  uint8_t gyro_offered;
  uint8_t sharp_scaling_offered;
  uint8_t affine_filter_offered;
  uint8_t frame_blend_offered;
  uint8_t run_ahead_offered;
  uint8_t shader_offered;

  // 6. Netplay group.
  uint8_t netplay_on;
  uint8_t netplay_active;
  void (*netplay_pages_notify)(int);
  const char* const* netplay_view_labels;
  int32_t netplay_view_count;
  const TarselLauncherCNetplayCallbacks* netplay;
  int32_t room_max_players;
  uint8_t rollback;

  // 7. Mods.
  const TarselLauncherCModProvider* mod_provider;
  // The Mods page: provider indices of the features view's and the packages
  // view's selection, the mode (0 features, 1 installed packages) and the
  // search text both views share. The page's messages go to status_text.
  int32_t mod_selected_feature;
  int32_t mod_selected_package;
  uint8_t mods_mode;
  char mod_search[96];

  // 8. ROM patch group.
  uint8_t rom_patch_offered;
  const char* rom_patch_note;
  const char* rom_patch_cache_dir;
  const char* rom_patch_expected_sha1;
  char rom_patch_status[256];
  char rom_patch_prepared_path[512];
  char rom_patch_prepared_sha1[41];

  // 9. Aspect, layouts and the assist group.
  const char* const* aspect_labels;
  int32_t aspect_label_count;
  uint8_t aspect_experimental;
  const char* aspect_caption;
  const char* aspect_tooltip;
  uint8_t adaptive_view_offered;
  const char* const* display_layouts;
  int32_t display_layout_count;
  uint8_t assist_tools_offered;
  const char* assist_tools_note;
  uint8_t stylus_offered;
  uint8_t host_bindings;
  const char* const* assist_actions;
  int32_t assist_action_count;
  int32_t assist_chord_index;
  const char* credits_text;
  int32_t ff_multiplier_min;
  int32_t ff_multiplier_max;
  int32_t assist_default_keys[8];
  int32_t assist_default_pads[8];

  // 10. Players, digests and the remaining offers.
  int32_t player_count;
  uint32_t expected_crc32;
  int32_t crc32_given;
  const uint8_t (*expected_sha256)[32];
  int64_t sha256_count;
  const char* const* expected_sha1;
  int64_t sha1_count;
  uint8_t pad_modes_offered;
  uint8_t pad_modes_per_player;
  int32_t default_pad_mode;
  uint8_t transfer_pak_offered;
  uint32_t aspect_choices;
  uint8_t window_size_offered;
  uint8_t renderer_offered;
  uint8_t supersampling_offered;
  uint8_t aa_offered;
  uint8_t texture_filter_offered;
  const char* const* texture_filter_labels;
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  uint8_t fmv_filter_offered;
  uint8_t screen_kind_offered;
  uint8_t scanlines_offered;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_filter_label;
  uint8_t frame_interp_offered;
  uint8_t spu_hq_offered;
  uint8_t rewind_offered;
  uint8_t vsync_offered;
  uint8_t skip_fmv_offered;
  uint8_t perspective_offered;
  uint8_t bios_required;
  const char* bios_name;
  const char* const* bios_patterns;
  int32_t bios_pattern_count;
  const char* bios_filter_label;
  uint8_t deadzone_offered;
  uint8_t identity_offered;
  const char* identity_note;
  const char* media_noun;
  const char* const* languages;
  int32_t language_count;

  // 11. The console profile (never null after init).
  const LauncherSystemProfile* profile;

  // 12. Game file.
  uint8_t rom_selected;
  char rom_path[512];
  char rom_sha1[41];
  char rom_display_name[128];
  // The file the program folder's sidecar remembered when it no longer
  // opens at start (shown under "No ROM loaded"); empty otherwise.
  char rom_remembered_missing[512];
  // The chosen file is the edition's own image (the host's last digest with
  // an edition switch): not played directly, the Dashboard says why.
  uint8_t rom_is_edition;
  char rom_size_label[48];
  uint8_t crc32_ok;
  uint8_t sha256_ok;
  uint8_t sha1_ok;
  const TarselLauncherCDiscSlot* discs;
  int32_t disc_count;
  int32_t disc_selected;
  char disc_user_path[8][512];
  char disc_label[8][32];
  TarselLauncherCDiscIdentity disc_identity;
  // The disc's tracks as a netplay match needs them, for a host that checks
  // them: how many the disc has, whether they are acceptable, and what is
  // wrong when they are not. Zero and empty unless such a host fills them.
  int32_t disc_track_count;
  uint8_t disc_tracks_ok;
  char disc_track_warning[256];

  // 13. The working copy of the settings.
  TarselLauncherCSettings settings;

  // 14. Defaults offered by Restore Defaults.
  TarselLauncherCSettings defaults;
  uint8_t can_restore_defaults;

  // 15. View, action and the interface's state.
  uint8_t settings_file_applies;
  int32_t view;
  int32_t action; /* 0 none, 1 play, 2 quit, 3 relaunch */
  int32_t current_player;
  // BIOS group.
  uint8_t bios_ok;
  uint8_t bios_warning;
  uint8_t bios_needs_build;
  char bios_message[256];
  uint8_t bios_built_in;
  uint8_t bios_rejected;
  uint8_t bios_confirm_pending;
  char bios_pending_path[512];
  uint8_t bios_regen_from_setup;
  uint8_t bios_undo_kept;
  char bios_previous_path[512];
  uint8_t bios_play_prompt;
  // Setup and jobs.
  uint8_t setup_open;
  int32_t setup_step;
  uint8_t toolchain_auto_download;
  uint8_t toolchain_ok;
  uint8_t toolchain_update_available;
  uint8_t toolchain_keep_current;
  char toolchain_installed[64];
  char toolchain_latest[64];
  char toolchain_zip[512];
  uint8_t pgo_confirm_open;
  uint8_t fmv_confirm_open;
  uint8_t prepare_busy;
  float job_spinner;
  float job_progress;
  char job_title[128];
  char job_status[256];
  char job_error[256];
  char status_text[256];
  // Netplay page state.
  uint8_t netplay_page_transient;
  uint8_t in_room_flag;
  char room_address[96];
  char lobby_url_edit[256];
  char room_name_edit[96];
  char host_port_text[16];
  char host_address_text[64];
  char join_address_text[64];
  char join_port_text[16];
  int32_t selected_lobby_row;
  int32_t match_input_delay;
  int32_t match_input_prediction;
  uint8_t lobby_list_requested;
  LauncherNetplayPages np;
  // Dialogs and label caches.
  uint8_t restore_defaults_pending;
  char hotkey_labels[18][32];
  // Bindings: each player's connected pad and the labels the controller
  // page shows (filled by the binding dispatcher, never read from a store
  // while drawing).
  int32_t pad_instances[8];
  char pad_names[8][64];
  char key_labels[8][24][32];
  char alt_key_labels[8][24][32];
  char pad_labels[8][24][32];
  char camera_labels[12][32];
  // Binding capture.
  uint8_t capture_active;
  int32_t capture_index;
  int32_t capture_slot;
  uint8_t capture_pad;
  uint8_t map_all_active;
  uint8_t capture_wait_release;
  int32_t map_all_step;
  uint8_t capture_mouse_buttons;
  uint8_t camera_capture_active;
  int32_t camera_capture_index;
  uint8_t capture_assist;
  uint8_t hotkey_capture_active;
  int32_t hotkey_capture_index;
  // Why the last key pressed during a hotkey capture was not taken (a key
  // the game keeps for itself); empty otherwise.
  char hotkey_refused[96];
  uint8_t skip_confirm_pending;
};

extern "C" {

void launcher_model_commit(LauncherModel* model, TarselLauncherCSettings* settings);
void launcher_model_set_view(LauncherModel* model, int view);
const char* launcher_view_name(int index);
void launcher_model_open_config(LauncherModel* model, int player);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);

}  // extern "C"

// The model's own steps of building it, which `launcher_model_init`
// (core/flow/launcher_model_init.h) runs with the netplay and setup steps
// between them. From the host: the record cleared, the host's copies, the
// caller's settings within the ranges the model knows, the assist defaults
// and the mod filters.
void lm_init_from_host(LauncherModel* model, const TarselLauncherCSettings* settings,
                       const TarselLauncherCHostConfig* host);
// The host's defaults, the console profile and the player count it allows.
void lm_init_profile(LauncherModel* model, const TarselLauncherCHostConfig* host);
// The offered options within range, the starting game file (the caller's
// when it opens, else a remembered one), the password, the memory cards,
// the first view and the BIOS verdict.
void lm_init_game(LauncherModel* model, const char* rom_path);
// The binding labels; no hotkey labels yet.
void lm_init_labels(LauncherModel* model);
