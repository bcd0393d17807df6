/* The in-game settings menu's model: a renderer-independent record that holds
 * the menu's rows, groups them into sections and folders by their path, keeps
 * the navigation state, turns abstract input codes into navigation and value
 * changes and reaches the owner's settings only through callbacks.
 *
 * The session creates it from its own rows and the standard pages, the
 * window's event pump feeds it input codes, the player-controls layer posts
 * status lines, and the software and ImGui renderers draw it. The interface
 * is plain C (unmangled names, plain records, callbacks with an opaque
 * context) so a game layer built by another compiler can contribute rows.
 *
 * The menu keeps pointers to the caller's rows and strings and never copies
 * them; they must outlive it. After creation it allocates nothing: every
 * text lives in a fixed buffer and pages are enumerated afresh per query.
 * Main thread only. */
#ifndef VELANTRIC_HOST_RUNTIME_UI_H
#define VELANTRIC_HOST_RUNTIME_UI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Row kinds. */
enum {
  TARSEL_RUNTIME_UI_TOGGLE = 0,
  TARSEL_RUNTIME_UI_RANGE = 1,
  TARSEL_RUNTIME_UI_CHOICE = 2,
  TARSEL_RUNTIME_UI_ACTION = 3,
  TARSEL_RUNTIME_UI_TEXT = 4,
  TARSEL_RUNTIME_UI_VALUE_ACTION = 5
};

/* Input codes of tarsel_runtime_ui_handle_input. */
enum {
  TARSEL_RUNTIME_UI_INPUT_MENU = 0,
  TARSEL_RUNTIME_UI_INPUT_BACK = 1,
  TARSEL_RUNTIME_UI_INPUT_UP = 2,
  TARSEL_RUNTIME_UI_INPUT_DOWN = 3,
  TARSEL_RUNTIME_UI_INPUT_LEFT = 4,
  TARSEL_RUNTIME_UI_INPUT_RIGHT = 5,
  TARSEL_RUNTIME_UI_INPUT_ACCEPT = 6
};

/* Capability bits of the standard pages. */
#define TARSEL_RUNTIME_UI_STD_FULLSCREEN 0x1ull
#define TARSEL_RUNTIME_UI_STD_WINDOW_SCALE 0x2ull
#define TARSEL_RUNTIME_UI_STD_VIEW_MODE 0x4ull
#define TARSEL_RUNTIME_UI_STD_WIDESCREEN_HUD 0x8ull
#define TARSEL_RUNTIME_UI_STD_INTEGER_SCALE 0x10ull
#define TARSEL_RUNTIME_UI_STD_LINEAR_FILTER 0x20ull
#define TARSEL_RUNTIME_UI_STD_TEXTURE_FILTER 0x40ull
#define TARSEL_RUNTIME_UI_STD_RESOLUTION_SCALE 0x80ull
#define TARSEL_RUNTIME_UI_STD_COLOR_CORRECTION 0x100ull
#define TARSEL_RUNTIME_UI_STD_LCD_GHOSTING 0x200ull
#define TARSEL_RUNTIME_UI_STD_AUDIO_ENABLED 0x400ull
#define TARSEL_RUNTIME_UI_STD_AUDIO_VOLUME 0x800ull
#define TARSEL_RUNTIME_UI_STD_RESUME 0x1000ull
#define TARSEL_RUNTIME_UI_STD_SAVE_STATE 0x2000ull
#define TARSEL_RUNTIME_UI_STD_LOAD_STATE 0x4000ull
#define TARSEL_RUNTIME_UI_STD_RESET 0x8000ull
#define TARSEL_RUNTIME_UI_STD_FMV_FILTER 0x10000ull
#define TARSEL_RUNTIME_UI_STD_RETURN_TO_LAUNCHER 0x20000ull
#define TARSEL_RUNTIME_UI_STD_QUIT 0x40000ull
#define TARSEL_RUNTIME_UI_STD_MENU_BACKDROP 0x80000ull
#define TARSEL_RUNTIME_UI_STD_PAUSE_IN_MENU 0x100000ull
#define TARSEL_RUNTIME_UI_STD_STATE_SLOT 0x200000ull

typedef struct TarselRuntimeUiItem {
  const char* id;    /* dotted key the callbacks dispatch on */
  const char* path;  /* "Section" or "Section/Folder/..."; missing = "Settings" */
  const char* label;
  const char* help;
  uint32_t kind;
  int32_t min;
  int32_t max;
  int32_t step;                 /* below 2 means 1 */
  const char* const* options;   /* labels of a choice */
  uint64_t option_count;        /* 0 = max - min + 1 */
  const int32_t* option_values; /* null = min, min + 1, ... */
} TarselRuntimeUiItem;

typedef int (*TarselRuntimeUiGetValue)(void* context, const TarselRuntimeUiItem* item, int* value);
typedef int (*TarselRuntimeUiSetValue)(void* context, const TarselRuntimeUiItem* item, int value);
typedef int (*TarselRuntimeUiActivate)(void* context, const TarselRuntimeUiItem* item);
typedef int (*TarselRuntimeUiIsEnabled)(void* context, const TarselRuntimeUiItem* item);
typedef void (*TarselRuntimeUiOnChanged)(void* context);
typedef void (*TarselRuntimeUiOnOpenChanged)(void* context, int open);
typedef int (*TarselRuntimeUiGetText)(void* context, const TarselRuntimeUiItem* item, char* buffer,
                                      size_t capacity);
typedef int (*TarselRuntimeUiSetText)(void* context, const TarselRuntimeUiItem* item, const char* text);

/* The seventeen fields a menu's owner describes it with, in this order: the
 * descriptor, the standard pages' descriptor (which ignores items and
 * item_count) and the menu record itself all begin with them. title: shown
 * as "Settings" when missing; theme: a launcher colour theme name;
 * select_label and back_label: names of the Accept and Back controls in the
 * hint line ("Select" and "Back" when missing); touch_layout: non-zero asks
 * the ImGui renderer for its large touch layout. */
#define TARSEL_RUNTIME_UI_DESC_FIELDS \
  const char* title; \
  const char* subtitle; \
  const TarselRuntimeUiItem* items; \
  uint64_t item_count; \
  void* context; \
  TarselRuntimeUiGetValue get_value; \
  TarselRuntimeUiSetValue set_value; \
  TarselRuntimeUiActivate activate; \
  TarselRuntimeUiIsEnabled is_enabled; \
  TarselRuntimeUiOnChanged on_changed; \
  TarselRuntimeUiOnOpenChanged on_open_changed; \
  TarselRuntimeUiGetText get_text; \
  TarselRuntimeUiSetText set_text; \
  const char* theme; \
  const char* select_label; \
  const char* back_label; \
  int touch_layout;

typedef struct TarselRuntimeUiDesc {
  TARSEL_RUNTIME_UI_DESC_FIELDS
} TarselRuntimeUiDesc;

typedef struct TarselRuntimeUiStandardDesc {
  TARSEL_RUNTIME_UI_DESC_FIELDS
  uint64_t capabilities;
  uint32_t view_modes; /* bit 1: fixed 16:9, bit 2: adaptive */
  const char* native_label;
  const char* fixed_label;
  const char* adaptive_label;
  int32_t max_window_scale;     /* below 1 = 8 */
  int32_t max_resolution_scale; /* below 1 = 8 */
  const TarselRuntimeUiItem* extra_items;
  uint64_t extra_item_count;
  int32_t max_state_slot; /* below 1 = 10 */
} TarselRuntimeUiStandardDesc;

#define TARSEL_RUNTIME_UI_MAX_FOLDER_DEPTH 8

typedef struct TarselRuntimeUi {
  /* Copy of the descriptor. */
  TARSEL_RUNTIME_UI_DESC_FIELDS
  /* Navigation. */
  char** section_names;
  uint64_t section_count;
  uint64_t section;
  uint64_t cursor;
  int open;
  int in_section;
  char folder_path[192];
  uint64_t folder_depth;
  uint64_t folder_return[TARSEL_RUNTIME_UI_MAX_FOLDER_DEPTH];
  /* Status line, counted down by the renderers in 1/60 s. */
  uint32_t status_frames;
  float status_frame_fraction;
  char status_text[48];
  /* Arrays made by tarsel_runtime_ui_create_standard. */
  TarselRuntimeUiItem* owned_items;
  const char** owned_view_labels;
  int32_t* owned_view_values;
  const char** confirm_prompts;
  const TarselRuntimeUiItem* confirm_item;
  /* Text entry, backdrop and toast. */
  int text_entry_active;
  char text_buffer[128];
  float backdrop_dim;
  float backdrop_opacity;
  char toast_title[96];
  char toast_body[320];
} TarselRuntimeUi;

TarselRuntimeUi* tarsel_runtime_ui_create(const TarselRuntimeUiDesc* desc);
TarselRuntimeUi* tarsel_runtime_ui_create_standard(const TarselRuntimeUiStandardDesc* desc);
void tarsel_runtime_ui_destroy(TarselRuntimeUi* ui);
int tarsel_runtime_ui_is_open(const TarselRuntimeUi* ui);
void tarsel_runtime_ui_open(TarselRuntimeUi* ui);
void tarsel_runtime_ui_close(TarselRuntimeUi* ui);
int tarsel_runtime_ui_handle_input(TarselRuntimeUi* ui, uint32_t input, int pressed, int repeat);
void tarsel_runtime_ui_enter_section(TarselRuntimeUi* ui, size_t section);
void tarsel_runtime_ui_leave_section(TarselRuntimeUi* ui);
size_t tarsel_runtime_ui_page_entry_count(const TarselRuntimeUi* ui);
const TarselRuntimeUiItem* tarsel_runtime_ui_page_entry(const TarselRuntimeUi* ui, size_t index,
                                                        char* folder_name, size_t capacity);
int tarsel_runtime_ui_enter_folder(TarselRuntimeUi* ui, size_t index);
int tarsel_runtime_ui_leave_folder(TarselRuntimeUi* ui);
void tarsel_runtime_ui_page_title(const TarselRuntimeUi* ui, char* buffer, size_t capacity);
int tarsel_runtime_ui_item_enabled(const TarselRuntimeUi* ui, const TarselRuntimeUiItem* item);
int tarsel_runtime_ui_current_value(const TarselRuntimeUi* ui, const TarselRuntimeUiItem* item,
                                    int* value);
void tarsel_runtime_ui_current_text(const TarselRuntimeUi* ui, const TarselRuntimeUiItem* item,
                                    char* buffer, size_t capacity);
void tarsel_runtime_ui_adjust_current(TarselRuntimeUi* ui, int delta, int activate, int repeat);
int tarsel_runtime_ui_confirm(TarselRuntimeUi* ui, const TarselRuntimeUiItem* item,
                              const char* prompt);
int tarsel_runtime_ui_commit_text(TarselRuntimeUi* ui, const TarselRuntimeUiItem* item,
                                  const char* text);
int tarsel_runtime_ui_wants_text_input(const TarselRuntimeUi* ui);
void tarsel_runtime_ui_set_status(TarselRuntimeUi* ui, const char* text);
void tarsel_runtime_ui_set_toast(TarselRuntimeUi* ui, const char* title, const char* body);
int tarsel_runtime_ui_toast_visible(const TarselRuntimeUi* ui);
void tarsel_runtime_ui_set_backdrop(TarselRuntimeUi* ui, float dim, float opacity);
size_t tarsel_runtime_ui_section_item_count(const TarselRuntimeUi* ui, size_t section);
const TarselRuntimeUiItem* tarsel_runtime_ui_section_item(const TarselRuntimeUi* ui, size_t section,
                                                          size_t index);

#ifdef __cplusplus
}

/* One row of the given kind, step and range; no choice labels. */
inline TarselRuntimeUiItem tarsel_runtime_ui_row(const char* id, const char* path,
                                                 const char* label, const char* help,
                                                 uint32_t kind, int32_t min = 0, int32_t max = 1,
                                                 int32_t step = 1) {
  TarselRuntimeUiItem item{};
  item.id = id;
  item.path = path;
  item.label = label;
  item.help = help;
  item.kind = kind;
  item.min = min;
  item.max = max;
  item.step = step;
  return item;
}
#endif

#endif /* VELANTRIC_HOST_RUNTIME_UI_H */
