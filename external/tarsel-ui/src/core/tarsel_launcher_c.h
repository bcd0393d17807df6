/* The launcher's C interface: the records that pass between a game program
 * and the launcher library.
 *
 * `TarselLauncherCHostConfig` is the game's description of itself (which
 * console, which digests it accepts, which options it offers and the
 * callbacks the launcher may call); `TarselLauncherCSettings` is the settings
 * record that travels both ways: the game fills it, the launcher copies it
 * into its model, edits the copy and writes it back. Both are flat records of
 * fixed-width fields, pointers and NUL-terminated UTF-8 buffers with no
 * constructors: a zeroed record is valid and offers nothing. The caller owns
 * both records and everything they point to for the whole launcher call.
 *
 * The netplay operation table and its records live here too: a host that
 * offers netplay implements them; these programs leave them empty. */
#ifndef TARSEL_LAUNCHER_C_H
#define TARSEL_LAUNCHER_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The mod system's table of operations for the Mods page; defined by the mod
 * system's launcher header. */
typedef struct TarselLauncherCModProvider TarselLauncherCModProvider;
// Declared ahead because the netplay table takes pointers to this record before its definition. In
// C, a struct first named inside a parameter list is a separate type local to that list, and the
// later definition would not match it.
struct TarselLauncherCSettings;

/* ---- Netplay records ---------------------------------------------------- */

typedef struct TarselLauncherCNetplayLobby {
  // "lan:" with the longest dotted IPv4 address (15 characters), a colon and a five-digit port
  // comes to 25 characters, or 26 bytes with the NUL, so such an id fits well within 40.
  char id[40]; /* "lan:" + address + ":" + port for LAN and direct rooms */
  char name[160];
  int32_t players;
  int32_t max_players;
  int32_t locked;
  int32_t latency_ms; /* negative when not measured */
  int32_t kind;       /* 1: linked consoles */
  // Three characters and the NUL at most. The 4 bytes also keep the integers after it aligned
  // without padding.
  char country[4];
  int32_t spectators_allowed;
  int32_t spectator_seats;
  int32_t spectators;
  int32_t latency_estimated;
} TarselLauncherCNetplayLobby;

typedef struct TarselLauncherCNetplayPlayer {
  char name[64];
  char account_id[40];
  char country[4];
  char room_name[64];
  int32_t in_room;
  int32_t hosting;
  int32_t is_self;
} TarselLauncherCNetplayPlayer;

typedef struct TarselLauncherCNetplayMember {
  // The seat is separate from the index given to member_get. move_member, kick and request_seat
  // take slots, so pass this field to them and not the position in the member list.
  int32_t slot;
  char name[64];
  char account_id[40];
  int32_t ready;
  int32_t is_host;
  int32_t latency_ms;
  int32_t is_self;
  int32_t bios_known;
  int32_t has_retail_bios;
  int32_t uses_open_bios;
  int32_t is_spectator;
  int32_t can_bring_memcard;
  int32_t has_slot1_memcard;
  int32_t offers_memcard;
  char country[4];
  int32_t mods_known;
  int32_t missing_mods;
  int32_t missing_files;
  // Entries are joined by semicolons with none at the end: "pack/a;pack/b" is 13 characters and
  // takes 14 bytes with the NUL. The whole list has to fit in 255 characters.
  char files[256]; /* "package/feature;package/feature..." still to be selected */
} TarselLauncherCNetplayMember;

typedef struct TarselLauncherCNetplayChatLine {
  char sender[64];
  // The text id by which report_message names lines; it takes an array of such strings. The line's
  // position in the chat list is no substitute for it.
  char message_id[40];
  char sender_account_id[40];
  char text[256];
  int32_t is_self;
  int32_t is_system;
  int32_t serial;
} TarselLauncherCNetplayChatLine;

typedef struct TarselLauncherCNetplayQueue {
  // join_queue takes this whole record and not an index, so a record obtained from queue_get can
  // be handed back as it is, even if the list has changed in between.
  char id[48];
  char label[64];
  char description[128];
  char release_note[52];
} TarselLauncherCNetplayQueue;

typedef struct TarselLauncherCNetplayOpponent {
  char name[64];
  char handle[64];
  char country[4];
  char queue_label[64];
  int32_t latency_ms;
  int32_t seconds_left;
} TarselLauncherCNetplayOpponent;

typedef struct TarselLauncherCNetplayHostAddress {
  char address[64];
  char label[64];
} TarselLauncherCNetplayHostAddress;

typedef struct TarselLauncherCNetplayModPlanEntry {
  char package_id[96];
  char version[32];
  char name[64];
  int32_t installed;
  char status[96];
  int32_t built_in;
  // Holds its place in the layout. The fields before it end at byte 296, so feature_lines starts
  // at 300; without this field it would move to 296, and a program built with the old layout would
  // read the wrong bytes.
  int32_t unused;
  char feature_lines[192];
  char feature_ids[192];
} TarselLauncherCNetplayModPlanEntry;

/* The settled match, kept whole in the settings record. The launcher reads
 * the valid word, the seat and the session number only. */
typedef struct TarselLauncherCNetplayLaunch {
  // The five fields leave no gaps: valid is at 0, seat at 4, the first block at 8, session at 140
  // and the second block at 144, which ends at 248. The assertions at the end of the header hold
  // these numbers.
  uint32_t valid;
  int32_t seat;
  // Opaque bytes to the launcher, to be carried unchanged. The length is a multiple of 4, so
  // session follows directly without padding.
  uint8_t match_data_a[132];
  uint32_t session;
  uint8_t match_data_b[104];
} TarselLauncherCNetplayLaunch;

/* The host's netplay operations. Every slot is optional; each takes the
 * context first. Unused slots keep their places. */
typedef struct TarselLauncherCNetplayCallbacks {
  // Handed back as the first argument of the operations, so the host can find its own state
  // without globals. The number beside a slot times the size of a pointer is its offset: slot 24
  // lies at byte 192 where pointers have 8 bytes.
  void* context;                                                       /* 0 */
  // The table has no operation that frees a string, so text returned as a const pointer stays the
  // host's property and the launcher must not free it.
  const char* (*lobby_url)(void*);                                     /* 1 */
  void (*set_lobby_url)(void*, const char* url);                       /* 2 */
  // Returns nothing, so the outcome has to be asked for through connected, connecting and
  // last_error.
  void (*connect)(void*);                                              /* 3 */
  int (*connected)(void*);                                             /* 4 */
  void (*poll)(void*);                                                 /* 5 */
  void (*set_player_name)(void*, const char* name);                    /* 6 */
  const char* (*default_player_name)(void*);                           /* 7 */
  void (*request_lobbies)(void*);                                      /* 8 */
  // The lists in this table follow one pattern: a count, then a getter that takes an index and
  // fills a record owned by the caller. Indexes run from 0 to the count less one.
  int (*lobby_count)(void*);                                           /* 9 */
  int (*lobby_get)(void*, int index, TarselLauncherCNetplayLobby*);    /* 10 */
  int (*local_address)(void*, char* out, int size);                    /* 11 */
  int (*public_address)(void*, char* out, int size);                   /* 12 */
  // The name, the password and the settings are const, but endpoint is not, so the host may write
  // into the caller's buffer. The settings are passed for reading only.
  int (*create_room)(void*, const char* name, char* endpoint, const char* password,
                     const struct TarselLauncherCSettings* settings, int lan,
                     int max_players);                                 /* 13 */
  // Takes a full lobby record and not an index, so the choice still names the same room if the
  // lobby list is refreshed before the player confirms.
  int (*join_room)(void*, const TarselLauncherCNetplayLobby*, const char* password,
                   const char* local_bind);                            /* 14 */
  void (*leave_room)(void*);                                           /* 15 */
  int (*in_room)(void*);                                               /* 16 */
  int (*is_host)(void*);                                               /* 17 */
  int (*member_count)(void*);                                          /* 18 */
  int (*member_get)(void*, int index, TarselLauncherCNetplayMember*);  /* 19 */
  int (*move_member)(void*, int from_slot, int to_slot);               /* 20 */
  // An unused slot may not be removed. Without this one set_mods_ready would move from 23 to 22,
  // start_match from 24 to 23, and so on, and two programs built with different tables would call
  // the wrong operations.
  void (*unused_21)(void);                                             /* 21 */
  void (*unused_22)(void);                                             /* 22 */
  void (*set_mods_ready)(void*, int ready);                            /* 23 */
  int (*start_match)(void*, const struct TarselLauncherCSettings*);    /* 24 */
  int (*launch_ready)(void*);                                          /* 25 */
  void (*launch_done)(void*);                                          /* 26 */
  // Fills the same record type that the settings hold as netplay_launch, so the result can be
  // stored there by plain assignment.
  int (*launch_record)(void*, TarselLauncherCNetplayLaunch*);          /* 27 */
  int (*host_address)(void*, int index, TarselLauncherCNetplayHostAddress*); /* 28 */
  void (*kick)(void*, int slot);                                       /* 29 */
  const char* (*last_error)(void*);                                    /* 30 */
  void (*clear_error)(void*);                                          /* 31 */
  int (*input_delay)(void*);                                           /* 32 */
  void (*set_input_delay)(void*, int frames);                          /* 33 */
  void (*unused_34)(void);                                             /* 34 */
  void (*unused_35)(void);                                             /* 35 */
  int (*room_player_limit)(void*);                                     /* 36 */
  void (*unused_37)(void);                                             /* 37 */
  void (*unused_38)(void);                                             /* 38 */
  int (*room_rollback)(void*);                                         /* 39 */
  void (*set_rollback)(void*, int on);                                 /* 40 */
  int (*input_prediction)(void*);                                      /* 41 */
  void (*set_input_prediction)(void*, int frames);                     /* 42 */
  int (*multitap_analog)(void*);                                       /* 43 */
  void (*set_multitap_analog)(void*, int on);                          /* 44 */
  int (*connecting)(void*);                                            /* 45 */
  void (*unused_46)(void);                                             /* 46 */
  void (*unused_47)(void);                                             /* 47 */
  void (*unused_48)(void);                                             /* 48 */
  void (*unused_49)(void);                                             /* 49 */
  void (*cancel_downloads)(void*);                                     /* 50 */
  int (*download_all_progress)(void*);                                 /* 51 */
  int (*transfer_error)(void*, char* out, int size);                   /* 52 */
  int (*linked_rooms_offered)(void*);                                  /* 53 */
  int (*room_kind)(void*);                                             /* 54 */
  void (*set_room_kind)(void*, int kind);                              /* 55 */
  void (*lobby_mods_changed)(void*);                                   /* 56 */
  int (*mod_plan_count)(void*);                                        /* 57 */
  int (*mod_plan_get)(void*, int index, TarselLauncherCNetplayModPlanEntry*); /* 58 */
  int (*missing_mod_count)(void*);                                     /* 59 */
  int (*download_all)(void*);                                          /* 60 */
  int (*can_download_mods)(void*);                                     /* 61 */
  int (*download_mod)(void*, int index);                               /* 62 */
  int (*mod_download_progress)(void*, int index);                      /* 63 */
  int (*request_seat)(void*, int slot);                                /* 64 */
  int (*request_swap)(void*, int slot);                                /* 65 */
  // Gives two answers at once: a name, written into a buffer of the given size, and a slot,
  // written through out_slot.
  int (*swap_request)(void*, char* out_name, int size, int* out_slot); /* 66 */
  void (*answer_swap)(void*, int accept);                              /* 67 */
  int (*swap_result)(void*);                                           /* 68 */
  void (*swap_result_seen)(void*);                                     /* 69 */
  int (*spectators_allowed)(void*);                                    /* 70 */
  void (*set_spectators_allowed)(void*, int on);                       /* 71 */
  int (*spectators_enabled)(void*);                                    /* 72 */
  int (*spectator_seat_count)(void*);                                  /* 73 */
  void (*unused_74)(void);                                             /* 74 */
  void (*unused_75)(void);                                             /* 75 */
  int (*spectator_first_slot)(void*, int zero);                        /* 76 */
  void (*set_memory_card)(void*, int offered, int slot);               /* 77 */
  int (*guest_cards_allowed)(void*);                                   /* 78 */
  void (*set_guest_cards_allowed)(void*, int on);                      /* 79 */
  int (*room_chat_send)(void*, const char* text);                      /* 80 */
  int (*room_chat_count)(void*);                                       /* 81 */
  // Room chat and server chat fill the same line record, so code that shows one can show the
  // other. Only the three operations used to reach them differ.
  int (*room_chat_get)(void*, int index, TarselLauncherCNetplayChatLine*); /* 82 */
  int (*host_can_spectate)(void*, int slot);                           /* 83 */
  int (*online_count)(void*);                                          /* 84 */
  int (*online_get)(void*, int index, TarselLauncherCNetplayPlayer*);  /* 85 */
  int (*server_chat_send)(void*, const char* text);                    /* 86 */
  int (*server_chat_count)(void*);                                     /* 87 */
  int (*server_chat_get)(void*, int index, TarselLauncherCNetplayChatLine*); /* 88 */
  int (*name_rejected)(void*, const char* name);                       /* 89 */
  int (*sign_in_offered)(void*);                                       /* 90 */
  int (*sign_in)(void*);                                               /* 91 */
  int (*sign_in_state)(void*);                                         /* 92 */
  const char* (*account_name)(void*);                                  /* 93 */
  const char* (*account_handle)(void*);                                /* 94 */
  const char* (*sign_in_error)(void*);                                 /* 95 */
  void (*sign_out)(void*);                                             /* 96 */
  int (*set_account_name)(void*, const char* name);                    /* 97 */
  // message_ids points to count separate strings, whereas set_blocked_ids below takes its ids in a
  // single string.
  int (*report_message)(void*, const char* const* message_ids, int count,
                        const char* reason_code,
                        const char* note);                             /* 98 */
  void (*set_blocked_ids)(void*, const char* ids);                     /* 99 */
  void (*set_lobby_source)(void*, int source);                         /* 100 */
  int (*automatch_offered)(void*);                                     /* 101 */
  int (*queue_count)(void*);                                           /* 102 */
  int (*queue_get)(void*, int index, TarselLauncherCNetplayQueue*);    /* 103 */
  int (*join_queue)(void*, const TarselLauncherCNetplayQueue*);        /* 104 */
  void (*leave_queue)(void*);                                          /* 105 */
  int (*automatch_state)(void*);                                       /* 106 */
  int (*queue_seconds)(void*);                                         /* 107 */
  int (*queue_waiting)(void*);                                         /* 108 */
  // There is no index here, unlike the list getters: the table describes one opponent at a time.
  int (*opponent_get)(void*, TarselLauncherCNetplayOpponent*);         /* 109 */
  void (*answer_offer)(void*, int accept);                             /* 110 */
  const char* (*matchmaking_error)(void*);                             /* 111 */
  int (*transport_count)(void*);                                       /* 112 */
  // The index walks the list, while the id comes back through out_id. set_transport wants the id,
  // so do not pass it the loop index; the two need not be equal.
  const char* (*transport_name)(void*, int index, int* out_id);        /* 113 */
  int (*transport_current)(void*);                                     /* 114 */
  void (*set_transport)(void*, int id);                                /* 115 */
  int (*max_players)(void*, int lan);                                  /* 116 */
  int (*rollback_default)(void*, int players);                         /* 117 */
  // The record is text here, not the binary record that launch_record fills. reason is a buffer of
  // the given size for the host's explanation.
  int (*accept_launch_record)(void*, const char* record, char* reason, int size); /* 118 */
  void (*unused_119)(void);                                            /* 119 */
  // The numbers in the two hook names run against the slot order: hook 2 is slot 120 and hook 1 is
  // slot 124. Use the names and do not sort them.
  void (*first_open_hook_2)(void*, int one);                           /* 120 */
  int (*match_relay)(void*, char* out, int size);                      /* 121 */
  void (*set_can_launch)(void*, int ready);                            /* 122 */
  int (*relay_reachable)(void*);                                       /* 123 */
  // The last slot, number 124, so the table has 125 entries with the context counted as slot 0. A
  // new operation belongs after it, and the size assertion at the end must grow with it.
  void (*first_open_hook_1)(void*, int one);                           /* 124 */
} TarselLauncherCNetplayCallbacks;

/* ---- Records of the host's checks ---------------------------------------- */

/* Result of the host's BIOS check (zeroed by the caller before every call). */
typedef struct TarselLauncherCBiosVerify {
  // Because the caller zeroes the record first, a field the host does not touch reads as 0 or as
  // an empty message. A check therefore has to set this field itself to report success.
  int32_t verified;
  int32_t warning;
  char message[160];
  int32_t needs_build;
  int32_t built_in;
} TarselLauncherCBiosVerify;

/* One disc slot a disc console declares. */
typedef struct TarselLauncherCDiscSlot {
  // Three slots that leave the number at 0 and the label empty therefore read "Disc 1", "Disc 2"
  // and "Disc 3".
  int32_t number;           /* below 1: slot index + 1 */
  const char* label;        /* empty: "Disc %d" */
  const char* default_path;
} TarselLauncherCDiscSlot;

/* A disc's identity, read by the host's `disc_identify`. */
typedef struct TarselLauncherCDiscIdentity {
  char identity[16];
  char region[8];
  int32_t valid;
  int32_t state;
  char title[128];
  char extra[128];
} TarselLauncherCDiscIdentity;

/* A memory-card image as the host's `memcard_inspect` reads it. */
typedef struct TarselLauncherCMemcardInfo {
  int32_t valid;
  // A PlayStation memory card has 16 blocks, the first of which holds the directory, so 15 remain
  // for saves. Entry 0 stands for the first save block, not the directory.
  uint8_t blocks[15]; /* non-zero: block in use */
} TarselLauncherCMemcardInfo;

/* A handheld cartridge in a controller pak, as the host's `pak_inspect`
 * reads it. */
typedef struct TarselLauncherCPakCartridge {
  char title[96];
  char save_name[32];
  char save_id[16];
  int32_t type; /* 1..4 choose the picture; anything else none */
} TarselLauncherCPakCartridge;

/* Progress callback the launcher hands to preparation jobs. */
typedef void (*TarselLauncherCProgress)(void* user, float fraction, const char* text);
/* A preparation job: (input path, result out, 512, error out, 256, progress,
 * user) -> non-zero on success. */
typedef int (*TarselLauncherCJob)(const char* input, char* result, int result_size, char* error,
                                  int error_size, TarselLauncherCProgress progress, void* user);

/* ---- The host description ------------------------------------------------ */

typedef struct TarselLauncherCHostConfig {
  // The record carries no size or version, so the game and the launcher must be built with the
  // same layout. A field put in the middle shifts what follows it, and programs built earlier
  // would then read wrong values without any error.
  const char* game_title;
  const char* region_label;
  // 0 is a possible CRC-32, so it cannot mean "none". Whether a checksum was supplied is told by
  // crc32_given alone.
  uint32_t expected_crc32;
  int32_t crc32_given;
  // A pointer to rows of 32 raw bytes: expected_sha256[i] is one whole digest and sha256_count is
  // the number of rows, not of bytes. The SHA-1 list below differs, being an array of pointers to
  // text.
  const uint8_t (*expected_sha256)[32];
  int64_t sha256_count;
  const char* const* expected_sha1;
  // The number of strings in the list. With an edition given and a count of 3, indexes 0 and 1 are
  // ordinary images and index 2 is the edition's own.
  int64_t sha1_count;
  int32_t widescreen_offered;
  // The per-player arrays in the settings have eight entries, so a larger count would have no
  // storage there.
  int32_t player_count;
  int32_t msu1_offered;
  const char* msu1_note;
  const char* msu1_patch_path;
  const char* save_path;
  const char* console_title;
  const char* console_id;
  const char* config_path;
  const char* keybinds_path;
  int32_t pad_modes_offered;
  int32_t pad_modes_per_player;
  int32_t default_pad_mode;
  int32_t transfer_pak_offered;
  uint32_t aspect_choices;
  int32_t window_size_offered;
  int32_t renderer_offered;
  int32_t supersampling_offered;
  int32_t aa_offered;
  int32_t texture_filter_offered;
  int32_t screen_kind_offered;
  int32_t frame_interp_offered;
  int32_t spu_hq_offered;
  int32_t skip_fmv_offered;
  int32_t bios_required;
  int32_t deadzone_offered;
  const char* media_noun;
  const char* const* languages;
  int32_t language_count;
  int (*disc_identify)(const char* path, TarselLauncherCDiscIdentity* out);
  int (*memcard_inspect)(const char* path, TarselLauncherCMemcardInfo* out);
  const char* boxart_path;
  const char* const* aspect_labels;
  int32_t aspect_label_count;
  int32_t aspect_experimental;
  // The settings keep the chosen device as text in audio_device and not as a position in this
  // list, so a changed order of devices does not alter the choice. That buffer holds 127
  // characters and the NUL.
  const char* const* audio_devices;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  // The renderers have one count for two arrays, so an id must stand at the same position as its
  // label. The settings have room for both forms of the choice, renderer_index and renderer_id.
  const char* const* renderer_ids;
  const char* renderer_note;
  // The pak arrays in the settings have four entries, not eight like the player arrays, so a port
  // index has to stay below 4.
  int32_t pak_ports;
  int (*pak_inspect)(const char* rom_path, const char* save_path, TarselLauncherCPakCartridge* out);
  int32_t bindings_elsewhere;
  int32_t mouse_offered;
  int32_t integer_scale_offered;
  int32_t hdpack_offered;
  const char* password_text_path;
  const char* password_hint;
  const char* password_record_path;
  const char* password_record_note;
  int32_t password_record_size;
  int32_t password_record_offset;
  int32_t zapper_offered;
  int32_t solar_offered;
  int32_t adaptive_view_offered;
  int32_t netplay_enabled;
  // A pointer to the host's table, not a copy, so the table must live for the whole launcher call.
  // Check it for null, and each slot before use, since every operation is optional.
  const TarselLauncherCNetplayCallbacks* netplay;
  int32_t netplay_start;
  const char* netplay_room_name;
  int32_t setup_on_start;
  int (*bios_verify)(const char* path, TarselLauncherCBiosVerify* out);
  TarselLauncherCJob disc_prepare_simple;
  const char* prepare_button_label;
  const char* prepare_step_note;
  const char* rom_sidecar_name;
  // A plain C function pointer cannot carry state, so the host's own data goes in sidecar_context
  // and comes back as the first argument. sidecar_persist_discs below has the same first parameter
  // but takes a list of disc paths.
  void (*sidecar_persist)(void* context, const char* game_path, const char* bios_path);
  void* sidecar_context;
  const TarselLauncherCModProvider* mod_provider;
  int32_t gyro_offered;
  int32_t sharp_scaling_offered;
  int32_t affine_filter_offered;
  const char* const* display_layouts;
  int32_t display_layout_count;
  /* Preparation group, second part. */
  int32_t prepare_uses_selection;
  const char* prepare_step_title;
  const char* prepare_status_text;
  const char* prepare_done_text;
  // Has the same job type as disc_prepare_simple above, so the compiler does not notice if the two
  // are swapped. The shared type lets one runner handle either job, with the same result and error
  // buffers.
  TarselLauncherCJob disc_prepare;
  TarselLauncherCJob rebuild;
  int32_t rebuild_after_prepare;
  int32_t restart_after_build;
  const char* rebuild_status_text;
  const char* rebuild_done_text;
  TarselLauncherCJob pgo_optimize;
  const char* pgo_status_text;
  const char* pgo_done_text;
  TarselLauncherCJob fmv_timing;
  const char* fmv_status_text;
  const char* fmv_done_text;
  int32_t prepare_required;
  int32_t toolchain_step;
  int (*toolchain_ready)(void);
  // Does not fit the job type: it takes a mode and a zip path and has no result buffer, so it
  // needs a call of its own. The progress callback and its user pointer work as in the jobs.
  int (*toolchain_ensure)(int mode, const char* zip_path, char* error, int error_size,
                          TarselLauncherCProgress progress, void* user);
  int32_t perspective_offered;
  int32_t rewind_offered;
  int32_t vsync_offered;
  int32_t builds_offered;
  int (*toolchain_versions)(char* installed, int installed_size, char* latest, int latest_size);
  const char* (*setup_note)(void);
  const char* aspect_caption;
  const char* aspect_tooltip;
  // Points to a settings record, which is possible here because only the forward declaration is
  // needed for a pointer. It is const, so the launcher can read the defaults but not edit them.
  const struct TarselLauncherCSettings* defaults;
  int32_t assist_tools_offered;
  const char* assist_tools_note;
  const char* credits_text;
  int32_t zapper_in_settings;
  const char* const* assist_actions;
  // The settings have eight entries each in assist_keys and assist_pads, so actions beyond the
  // eighth would have no place for a binding.
  int32_t assist_action_count;
  int32_t identity_offered;
  const char* identity_note;
  int32_t shader_offered;
  int32_t fmv_filter_offered;
  const int32_t* assist_default_keys;
  const int32_t* assist_default_pads;
  int32_t ff_multiplier_min;
  int32_t ff_multiplier_max;
  int32_t rom_patch_offered;
  const char* rom_patch_note;
  // launcher_model_prepare_rom_patch reads the model's field of the same name and stops with a
  // status message if it is null or empty. A separator at the end is optional, as one is added
  // when missing.
  const char* rom_patch_cache_dir;
  // When the model's field of this name is null or empty, preparing accepts any result the patch
  // gives. Otherwise the result must equal it character by character, so it has to be the 40 hex
  // digits of the patched image, not of the patch file.
  const char* rom_patch_expected_sha1;
  const TarselLauncherCDiscSlot* discs;
  int32_t disc_count;
  const char* icon_path;
  void (*sidecar_persist_discs)(void* context, const char* const* disc_paths, int count,
                                const char* bios_path);
  int32_t stylus_offered;
  // Two separate buffers with their own sizes: one for the resulting path and one for a message to
  // the player.
  int (*sbi_import)(const char* disc_path, const char* sbi_path, char* out_path, int out_size,
                    char* message, int message_size);
  int32_t frame_blend_offered;
  int32_t run_ahead_offered;
  int32_t display_aspect_offered;
  int32_t settings_preloaded;
  int32_t open_launcher_hotkey;
  int32_t scanlines_offered;
  const char* const* netplay_view_labels;
  int32_t netplay_view_count;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_filter_label;
  const char* bios_name;
  const char* const* bios_patterns;
  int32_t bios_pattern_count;
  const char* bios_filter_label;
  // Differs from bios_verify by taking the game's path, so the verdict can depend on both files.
  // It also gets a context, supplied by bios_verify_context.
  int (*bios_verify_for_game)(void* context, const char* bios_path, const char* game_path,
                              TarselLauncherCBiosVerify* out);
  void* bios_verify_context;
  int32_t sidecars_by_host;
  const char* const* internal_resolution_labels;
  // Runs parallel to the labels: entry i is the value meant by label i, and
  // internal_resolution_count covers both arrays. Adding a choice means extending both and the
  // count together.
  const int32_t* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  int32_t dynamic_resolution_offered;
  int32_t render_pipeline_offered;
  void (*netplay_pages_notify)(int active);
  // Has an error buffer but no result path, so it cannot be assigned to a TarselLauncherCJob.
  int (*bios_prepare)(const char* bios_path, char* error, int error_size,
                      TarselLauncherCProgress progress, void* user);
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_status;
  const char* bios_ready_text;
  int32_t assist_chord_action;
  uint32_t quality_presets;
  int32_t quality_detected;
  const char* quality_hardware_text;
  // The settings are not const here: the host writes the preset's values straight into the record
  // it is given. Code that keeps copies of such values must read them again afterwards.
  void (*quality_apply)(int preset, struct TarselLauncherCSettings* settings);
  int (*quality_detect)(void);
  const char* const* texture_filter_labels;
  // As with the internal resolutions, labels and values are matched by position under one count.
  // The values need not be 0, 1, 2, so do not use a row number in their place.
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  /* The edition switch. When it is given and `sha1_count` is 2 or more, the
   * last digest is the edition's own image: chosen directly it is refused on
   * the Dashboard (the switch, with the player's own image, plays it). */
  const char* edition_label;
  const char* edition_description;
} TarselLauncherCHostConfig;

/* ---- The settings record -------------------------------------------------- */

typedef struct TarselLauncherCSettings {
  int32_t output_method; /* 0 SDL, 1 SDL software, 2 OpenGL */
  int32_t window_scale;
  int32_t fullscreen; /* 0 off, 1 borderless, 2 exclusive */
  int32_t ignore_aspect;
  int32_t linear_filter;
  int32_t widescreen;
  int32_t audio_enabled;
  int32_t audio_rate;
  int32_t volume;
  // Indexed from 0, so player 1 is entry 0. The same index selects the player's entry in deadzone,
  // pad_mode, pad_guid and the rows of player_keys and player_pads.
  int32_t input_source[8]; /* 0 none, 1 keyboard, 2 gamepad, 3 auto */
  int32_t deadzone[8];
  int32_t skip_launcher;
  int32_t msu1_enabled;
  // Paths here hold at most 511 bytes of UTF-8 and the NUL. Characters outside ASCII take two to
  // four bytes, so the limit in characters can be much lower.
  char msu1_dir[512];
  int32_t pad_mode[8];
  int32_t aspect_index;
  int32_t window_width;
  int32_t renderer_index;
  int32_t supersampling;
  int32_t antialiasing;
  int32_t texture_filter;
  int32_t screen_kind;
  int32_t frame_interp;
  int32_t interp_fps;
  int32_t spu_hq;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language_index;
  char bios_path[512];
  char memcard_path[2][512];
  // Kept apart from the path, so a card slot can be switched off without losing the file chosen
  // for it. Entry i belongs to memcard_path[i].
  int32_t memcard_enabled[2];
  char audio_device[128];
  char pak_rom_path[4][512];
  char pak_save_path[4][512];
  int32_t pak_mode[4];
  int32_t mouse_enabled;
  float mouse_sensitivity;
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_bind[3];
  int32_t integer_scale;
  int32_t hdpack_enabled;
  char hdpack_dir[512];
  int32_t ws_cells;
  int32_t adaptive_view;
  char player_name[64];
  // Held by value, 248 bytes in all, so copying the settings copies the match record with them and
  // nothing has to be freed.
  TarselLauncherCNetplayLaunch netplay_launch;
  // An SDL GUID written as text is 32 hex digits, 33 bytes with the NUL, so it fits. An empty
  // string is an entry without a GUID.
  char pad_guid[8][40];
  float gyro_sensitivity;
  int32_t sharp_scaling;
  int32_t affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int32_t solar_source;
  int32_t solar_manual_step;
  int32_t solar_full_sun;
  int32_t display_layout;
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t multitap;
  int32_t multitap_analog;
  int32_t assist_tools;
  // Eight rows of 24 entries, one row for each player. player_pads has the same shape, so one pair
  // of indexes addresses the keyboard and the gamepad binding of the same control.
  int32_t player_keys[8][24];
  int32_t player_pads[8][24];
  int32_t assist_ff_multiplier;
  int32_t assist_keys[8];
  int32_t assist_pads[8];
  int32_t rewind_depth;
  int32_t rewind_interval;
  char identity_name[64];
  char shader_path[512];
  int32_t fmv_filter;
  // 0 is not among the listed values, so a zeroed record does not say "off"; that is 2. Do not
  // test this field as a boolean, since 2 would count as on.
  int32_t vsync; /* 1 on, 2 off, 3 adaptive */
  // The launcher's set, clear and toggle calls keep this at 0 while rom_patch_path is empty. Code
  // that empties the path by itself must reset this as well.
  int32_t rom_patch_enabled;
  char rom_patch_path[512];
  // The unpatched file. A successful preparation stores the player's own ROM path here whether or
  // not a patch is in use; the path of the patched copy is kept in the model instead.
  char rom_patch_source_path[512];
  // The digest of the patched image, not of the patch: 40 hex digits and the NUL. It is emptied
  // when preparation runs with no patch in use, so empty means there is no patched result.
  char rom_patch_sha1[41];
  // Eight hex digits with leading zeros and the NUL. A checksum of 0x1a2b is stored as "00001a2b".
  char rom_patch_crc32[9];
  int32_t rewind_enabled;
  int32_t disc_number;
  int32_t virtual_stylus;
  int32_t frame_blend;
  int32_t run_ahead;
  char renderer_id[64];
  int32_t pad_slot[8];
  int32_t scanlines;
  int32_t scanline_strength;
  int32_t netplay_view_index;
  int32_t internal_resolution;
  int32_t zapper_mouse;
  int32_t zapper_crosshair;
  int32_t dynamic_resolution;
  int32_t dynamic_resolution_min;
  int32_t render_thread;
  int32_t present_thread;
  int32_t smooth_motion;
  int32_t quality_preset;
  int32_t quality_base;
  int32_t edition_enabled;
} TarselLauncherCSettings;

#ifdef __cplusplus
}  // extern "C"

#include <type_traits>

// Standard layout is what lets C and C++ code agree on the field offsets, and it makes offsetof
// well defined. A virtual function or a mix of public and private fields would fail here at
// compile time.
static_assert(std::is_standard_layout_v<TarselLauncherCHostConfig>);
static_assert(std::is_standard_layout_v<TarselLauncherCSettings>);
static_assert(std::is_standard_layout_v<TarselLauncherCNetplayCallbacks>);
// 4 + 4 + 132 + 4 + 104 = 248, so the compiler has added no padding.
static_assert(sizeof(TarselLauncherCNetplayLaunch) == 248);
// 4 + 4 + 132 = 140, the bytes in front of session.
static_assert(offsetof(TarselLauncherCNetplayLaunch, session) == 140);
// These checks pin a few slots to their numbers. Adding or removing one ahead of a pinned slot
// breaks the build, but swapping two neighbours between pinned slots does not, so keep the order
// and the numbers beside the slots in step by hand.
static_assert(offsetof(TarselLauncherCNetplayCallbacks, lobby_url) == 1 * sizeof(void*));
static_assert(offsetof(TarselLauncherCNetplayCallbacks, start_match) == 24 * sizeof(void*));
static_assert(offsetof(TarselLauncherCNetplayCallbacks, last_error) == 30 * sizeof(void*));
static_assert(offsetof(TarselLauncherCNetplayCallbacks, max_players) == 116 * sizeof(void*));
static_assert(offsetof(TarselLauncherCNetplayCallbacks, accept_launch_record) ==
              118 * sizeof(void*));
// Slots 0 to 124 make 125 pointers, 1000 bytes where a pointer has 8. This also catches a slot
// added after the last pinned one.
static_assert(sizeof(TarselLauncherCNetplayCallbacks) == 125 * sizeof(void*));
#endif

#endif /* TARSEL_LAUNCHER_C_H */
