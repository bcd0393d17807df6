// The gamepad mapping file "input.ini": per console button, the controller
// input (an SDL game-controller button name, or an axis name with "+" or "-")
// that presses it, as a fallback mapping and per controller GUID, with each
// controller's stick dead zone and display name. One table-driven store
// serves every console: a console describes its buttons with a constant
// `PadBindsSpec` and thin wrappers bind it to the generic functions. The
// game's controls read the same file. Process-wide, launcher thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#define TUI_PAD_MAX_STORES 4

struct PadBindsSpec {
  const char* const* key_names;
  const char* const* default_sources;
  int32_t count;
  int32_t direction_count;
  int32_t default_deadzone;
  int32_t key_width;  // 0 or less: the longest key name, at least 11
  const char* header_text;
  const char* const* marker_lines;  // null-terminated, may be null
  int32_t first_direction;
};

extern const PadBindsSpec kGbaPadSpec;
extern const PadBindsSpec kN64PadSpec;
extern const PadBindsSpec kPsxPadSpec;

extern "C" {

void tui_pad_binds_init(const PadBindsSpec* spec, const char* path);
const char* tui_pad_binds_label(const PadBindsSpec* spec, const char* path, const char* guid, int slot,
                                char* out, size_t size);
// kind 0 clear, 1 controller button `code`, 2 axis `code` in `direction`.
void tui_pad_binds_set(const PadBindsSpec* spec, const char* path, const char* guid, int slot, int kind,
                       int code, int direction);
void tui_pad_binds_reset(const PadBindsSpec* spec, const char* path, const char* guid);
void tui_pad_binds_remember(const PadBindsSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone);
void tui_pad_binds_save_profile(const PadBindsSpec* spec, const char* path, const char* guid,
                                const char* name, int custom, int deadzone);
void tui_pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* guid, const char* name);
void tui_pad_binds_delete(const PadBindsSpec* spec, const char* path, const char* guid);
int tui_pad_binds_known_count(const PadBindsSpec* spec, const char* path);
int tui_pad_binds_known_at(const PadBindsSpec* spec, const char* path, int index, char* guid_out,
                           size_t guid_size, char* label_out, size_t label_size);
const char* tui_pad_binds_name(const PadBindsSpec* spec, const char* path, const char* guid, char* out,
                               size_t size);
int tui_pad_binds_name_is_custom(const PadBindsSpec* spec, const char* path, const char* guid);
int tui_pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* guid);
// `near_path` up to its last separator followed by `file_name`.
const char* tui_pad_binds_sibling_path(const char* near_path, const char* file_name, char* out,
                                       size_t size);

// The GBA console's wrappers over `kGbaPadSpec`.
const char* tui_gba_pad_binds_path(const char* near_path, char* out, size_t size);
void tui_gba_pad_binds_init(const char* path);
void tui_gba_pad_binds_set(const char* path, const char* guid, int slot, int kind, int code, int direction);
void tui_gba_pad_binds_reset(const char* path, const char* guid);
void tui_gba_pad_binds_remember(const char* path, const char* guid, const char* name);
// The generic label with a known source shown by its display name.
const char* tui_gba_pad_binds_label(const char* path, const char* guid, int slot, char* out, size_t size);

// The N64 console's wrappers over `kN64PadSpec` (the file beside "input.cfg").
const char* tui_n64_pad_binds_path(const char* near_path, char* out, size_t size);
void tui_n64_pad_binds_init(const char* path);
const char* tui_n64_pad_binds_source(const char* path, const char* guid, int slot, char* out, size_t size);
void tui_n64_pad_binds_set(const char* path, const char* guid, int slot, int kind, int code, int direction);
void tui_n64_pad_binds_reset(const char* path, const char* guid);
void tui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void tui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                    int deadzone);
void tui_n64_pad_binds_rename(const char* path, const char* guid, const char* name);
void tui_n64_pad_binds_delete(const char* path, const char* guid);
int tui_n64_pad_binds_known_count(const char* path);
int tui_n64_pad_binds_known_at(const char* path, int index, char* guid_out, size_t guid_size,
                               char* label_out, size_t label_size);
const char* tui_n64_pad_binds_name(const char* path, const char* guid, char* out, size_t size);
int tui_n64_pad_binds_name_is_custom(const char* path, const char* guid);
int tui_n64_pad_binds_deadzone(const char* path, const char* guid);

// The PSX console's wrappers over `kPsxPadSpec`.
void tui_psx_pad_binds_init(const char* path);
const char* tui_psx_pad_binds_label(const char* path, const char* guid, int slot, char* out, size_t size);
void tui_psx_pad_binds_set(const char* path, const char* guid, int slot, int kind, int code, int direction);
void tui_psx_pad_binds_reset(const char* path, const char* guid);
void tui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void tui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                    int deadzone);
void tui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void tui_psx_pad_binds_delete(const char* path, const char* guid);
int tui_psx_pad_binds_known_count(const char* path);
int tui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, size_t guid_size,
                               char* label_out, size_t label_size);
const char* tui_psx_pad_binds_name(const char* path, const char* guid, char* out, size_t size);
int tui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int tui_psx_pad_binds_deadzone(const char* path, const char* guid);

}  // extern "C"

// Frees every store (tests start each case from an empty set of stores).
void tui_pad_binds_release_all_for_tests();
