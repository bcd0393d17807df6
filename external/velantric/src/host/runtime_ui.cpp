// The settings menu's model: creation, page enumeration, folders, input,
// value changes, the two-press confirmation, text entry, status and toast.
// See runtime_ui.h for who uses it; nothing here allocates after creation.
#include "host/runtime_ui.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kSavedFrames = 90;
// Also bounds a two-press confirmation, because armed_for needs status_frames to be nonzero.
constexpr uint32_t kPromptFrames = 180;
constexpr size_t kPagePathCapacity = 256;  // page paths are cut to 255 characters
// No entry count reaches this value, so a page_walk given it never stops early.
constexpr size_t kNoIndex = static_cast<size_t>(-1);

// Copies `text` (missing = empty) into a fixed buffer, cut to capacity - 1.
void copy_cut(char* out, size_t capacity, const char* text) {
  if (!out || capacity == 0) return;
  size_t n = text ? std::strlen(text) : 0;
  if (n > capacity - 1) n = capacity - 1;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

// Items without a path are grouped under a section called "Settings".
const char* item_path(const TarselRuntimeUiItem& item) {
  return (item.path && item.path[0]) ? item.path : "Settings";
}

// Refuses empty paths and leading, trailing or doubled slashes, so every component of an accepted
// path has at least one character. Callers skip refused items, which then appear on no page.
bool path_well_formed(const char* path) {
  const size_t n = std::strlen(path);
  if (n == 0 || path[0] == '/' || path[n - 1] == '/') return false;
  return std::strstr(path, "//") == nullptr;
}

const char* id_of(const TarselRuntimeUiItem* item) { return (item && item->id) ? item->id : ""; }

// Counter and fraction restart together, so nothing of the previous message's timing carries over
// to the new one.
void write_status(TarselRuntimeUi* ui, const char* text, uint32_t frames) {
  copy_cut(ui->status_text, sizeof ui->status_text, text);
  ui->status_frames = frames;
  ui->status_frame_fraction = 0.0f;
}

// "Saved" and "Done" both end any pending two-press confirmation.
void write_result_status(TarselRuntimeUi* ui, const char* text) {
  write_status(ui, text, kSavedFrames);
  ui->confirm_item = nullptr;
}

// Path and depth must change together. folder_return needs no clearing, as only its first
// folder_depth entries are read.
void clear_folder(TarselRuntimeUi* ui) {
  ui->folder_path[0] = '\0';
  ui->folder_depth = 0;
}

// The current page's path: the section name, plus "/" and the folder path
// when a folder is entered. False when the section is out of range.
bool page_path(const TarselRuntimeUi* ui, char (&out)[kPagePathCapacity]) {
  out[0] = '\0';
  if (ui->section >= ui->section_count || !ui->section_names[ui->section]) return false;
  copy_cut(out, sizeof out, ui->section_names[ui->section]);
  if (ui->folder_path[0]) {
    size_t n = std::strlen(out);
    // The slash is added only if a byte is left after it for the terminator copy_cut writes.
    if (n + 1 < sizeof out) {
      out[n++] = '/';
      copy_cut(out + n, sizeof out - n, ui->folder_path);
    }
  }
  return true;
}

// What a page walk found at the wanted index.
struct PageEntry {
  const TarselRuntimeUiItem* item = nullptr;  // null for a folder entry
  const char* folder = nullptr;               // folder name (not terminated)
  size_t folder_length = 0;
  bool found = false;
};

// Length of the first path component of `rest`.
size_t component_length(const char* rest) {
  const char* slash = std::strchr(rest, '/');
  return slash ? static_cast<size_t>(slash - rest) : std::strlen(rest);
}

// Whether an earlier well-formed item than `limit` continues the page path
// (of length `n`) with the component `name`.
bool folder_seen_before(const TarselRuntimeUi* ui, size_t limit, const char* page, size_t n,
                        const char* name, size_t length) {
  for (size_t j = 0; j < limit; ++j) {
    const char* p = item_path(ui->items[j]);
    // p[n] is readable because strncmp has just matched n characters. Requiring '/' there rejects
    // a name that merely starts with the page path.
    if (!path_well_formed(p) || std::strncmp(p, page, n) != 0 || p[n] != '/') continue;
    const char* rest = p + n + 1;
    if (component_length(rest) == length && std::memcmp(rest, name, length) == 0) return true;
  }
  return false;
}

// Walks the items of the current page in order. With `want` = kNoIndex it
// counts the entries; otherwise it stops at entry `want` and fills `out`.
size_t page_walk(const TarselRuntimeUi* ui, size_t want, PageEntry* out) {
  // On page "Video", the items "Video", "Video/Scale/X", "Video/Scale/Y" and "Videos" give two
  // entries: the first item, then folder "Scale" at the place of its first member. "Videos"
  // matches the prefix but continues with 's', so it is skipped. Nothing is cached: each call
  // rebuilds the page path and rescans the items.
  char page[kPagePathCapacity];
  if (!page_path(ui, page)) return 0;
  const size_t n = std::strlen(page);
  size_t count = 0;
  for (size_t i = 0; i < ui->item_count; ++i) {
    const char* p = item_path(ui->items[i]);
    if (!path_well_formed(p) || std::strncmp(p, page, n) != 0) continue;
    PageEntry entry;
    if (p[n] == '\0') {
      entry.item = &ui->items[i];
    } else if (p[n] == '/') {
      entry.folder = p + n + 1;
      entry.folder_length = component_length(entry.folder);
      if (folder_seen_before(ui, i, page, n, entry.folder, entry.folder_length)) continue;
    } else {
      continue;
    }
    // The folder pointer in the entry refers into the item's own path and is not terminated there,
    // so users must go by folder_length.
    if (count == want) {
      entry.found = true;
      if (out) *out = entry;
      return count;
    }
    ++count;
  }
  return count;
}

// An index past the end leaves the entry untouched, so found stays false; check it before using
// item or folder.
PageEntry entry_at(const TarselRuntimeUi* ui, size_t index) {
  PageEntry entry;
  page_walk(ui, index, &entry);
  return entry;
}

// confirm_prompts runs parallel to items, and the item is located by address. A copy of an item
// therefore gets null, which means no confirmation.
const char* confirm_prompt_of(const TarselRuntimeUi* ui, const TarselRuntimeUiItem* item) {
  if (!ui->confirm_prompts || !item) return nullptr;
  for (size_t i = 0; i < ui->item_count; ++i)
    if (&ui->items[i] == item) return ui->confirm_prompts[i];
  return nullptr;
}

// A confirmation is live only while its prompt is: once status_frames is 0 the item counts as
// unarmed, even if confirm_item is still set. Items are matched by id rather than address, so
// those that ask for confirmation need distinct ids.
bool armed_for(const TarselRuntimeUi* ui, const TarselRuntimeUiItem* item) {
  return ui->confirm_item && ui->status_frames != 0 &&
         std::strcmp(id_of(ui->confirm_item), id_of(item)) == 0;
}

// An empty prompt gets 0 frames and so does not count as armed; a prompt needs text for the second
// press to take effect.
void arm(TarselRuntimeUi* ui, const TarselRuntimeUiItem* item, const char* prompt) {
  write_status(ui, prompt, (prompt && prompt[0]) ? kPromptFrames : 0);
  ui->confirm_item = item;
}

void run_action(TarselRuntimeUi* ui, const TarselRuntimeUiItem* item, int activate, int repeat) {
  // Repeats are dropped so that holding the button cannot answer its own prompt.
  if (!activate || repeat || !ui->activate) return;
  const char* prompt = confirm_prompt_of(ui, item);
  if (prompt) {
    if (!armed_for(ui, item)) {
      arm(ui, item, prompt);
      return;
    }
    // Disarmed before the callback runs, so an action that fails asks for two presses again.
    ui->confirm_item = nullptr;
  }
  // A nonzero result replaces the status with "Done", including any text the callback itself has
  // just set.
  if (ui->activate(ui->context, item)) write_result_status(ui, "Done");
}

void begin_text_entry(TarselRuntimeUi* ui, const TarselRuntimeUiItem* item, int activate,
                      int repeat) {
  if (!activate || repeat) return;
  ui->text_buffer[0] = '\0';
  // A failed read may have left partial text, so the buffer is emptied again; the last byte is
  // then forced to NUL in case the callback filled the buffer without ending it.
  if (ui->get_text && !ui->get_text(ui->context, item, ui->text_buffer, sizeof ui->text_buffer))
    ui->text_buffer[0] = '\0';
  ui->text_buffer[sizeof ui->text_buffer - 1] = '\0';
  // tarsel_runtime_ui_close clears this flag again.
  ui->text_entry_active = 1;
}

// The value a toggle, range or choice moves to from `v` in direction `s`.
int next_value(const TarselRuntimeUiItem& item, int v, int s) {
  switch (item.kind) {
    case TARSEL_RUNTIME_UI_TOGGLE:
      // The direction is ignored, and any nonzero value counts as on.
      return v == 0 ? 1 : 0;
    case TARSEL_RUNTIME_UI_CHOICE: {
      // Without an option count, the choices are the whole numbers from min to max, both included.
      const int64_t n = item.option_count ? static_cast<int64_t>(item.option_count)
                                          : static_cast<int64_t>(item.max) - item.min + 1;
      if (n <= 0) return v;
      if (item.option_values) {
        // A value missing from the list is treated as entry 0. With values {10, 20, 40}, stepping
        // right from 40 gives index (2 + 3 + 1) % 3 = 0, so 10; stepping left from an unlisted
        // value gives (0 + 3 - 1) % 3 = 2, so 40.
        int64_t i = 0;
        for (int64_t k = 0; k < n; ++k)
          if (item.option_values[k] == v) {
            i = k;
            break;
          }
        return item.option_values[(i + n + s) % n];
      }
      // The doubled modulo keeps the offset non-negative even if v lies below min. With min 1 and
      // three choices, left from 1 gives shifted = 1 - 1 + 3 - 1 = 2, so the value wraps to 3.
      const int64_t shifted = static_cast<int64_t>(v) + s + n - item.min;
      return static_cast<int>((shifted % n + n) % n + item.min);
    }
    default: {
      // Ranges clamp where choices wrap: from 90 with step 30 and max 100 the result is 100. The
      // sum is taken in 64 bits so a value near the int limits cannot overflow, and a step below 2
      // counts as 1.
      const int64_t step = item.step >= 2 ? item.step : 1;
      int64_t next = static_cast<int64_t>(v) + s * step;
      if (next < item.min) next = item.min;
      if (next > item.max) next = item.max;
      return static_cast<int>(next);
    }
  }
}

void change_value(TarselRuntimeUi* ui, const TarselRuntimeUiItem* item, int delta, int repeat) {
  if (!ui->set_value || !ui->get_value) return;
  int v = 0;
  if (!ui->get_value(ui->context, item, &v)) return;
  // A held button would otherwise flip the toggle back and forth.
  if (item->kind == TARSEL_RUNTIME_UI_TOGGLE && repeat) return;
  // Only the sign of delta matters, and 0 counts as forward.
  const int next = next_value(*item, v, delta < 0 ? -1 : 1);
  // At the end of a range the value stays put, so nothing is written and no "Saved" appears.
  if (next == v) return;
  // A refused write leaves the status alone and on_changed uncalled.
  if (!ui->set_value(ui->context, item, next)) return;
  write_result_status(ui, "Saved");
  if (ui->on_changed) ui->on_changed(ui->context);
}

// Also repairs a position beyond the list, which can arise when the page under the cursor changes.
// With count 3, a position of 7 goes to 2 on up and to 0 on down.
void move_wrapped(uint64_t& position, size_t count, int direction) {
  if (count == 0) {
    position = 0;
    return;
  }
  if (direction < 0)
    position = position == 0 || position >= count ? count - 1 : position - 1;
  else
    position = position + 1 >= count ? 0 : position + 1;
}

// Starts at the section list but keeps ui->section, so the section highlighted before stays
// highlighted. Calling it on an open menu resets the position without notifying; the callback runs
// only on the change from closed to open, after the state is in place.
void open_menu(TarselRuntimeUi* ui) {
  ui->in_section = 0;
  ui->cursor = 0;
  clear_folder(ui);
  if (!ui->open) {
    ui->open = 1;
    if (ui->on_open_changed) ui->on_open_changed(ui->context, 1);
  }
}

// Each press undoes one level: the innermost folder, then the section page, then the menu itself.
void handle_back(TarselRuntimeUi* ui) {
  if (!ui->in_section) {
    tarsel_runtime_ui_close(ui);
  } else if (!tarsel_runtime_ui_leave_folder(ui)) {
    ui->in_section = 0;
    ui->cursor = 0;
  }
}

void handle_open_press(TarselRuntimeUi* ui, uint32_t input, int repeat) {
  const bool page = ui->in_section != 0;
  switch (input) {
    case TARSEL_RUNTIME_UI_INPUT_MENU:
      if (!repeat) tarsel_runtime_ui_close(ui);
      break;
    case TARSEL_RUNTIME_UI_INPUT_BACK:
      if (!repeat) handle_back(ui);
      break;
    case TARSEL_RUNTIME_UI_INPUT_UP:
    case TARSEL_RUNTIME_UI_INPUT_DOWN: {
      const int direction = input == TARSEL_RUNTIME_UI_INPUT_UP ? -1 : 1;
      // Movement accepts repeats, so holding a direction scrolls. The same input moves the cursor
      // on a page and the section in the section list.
      if (page)
        move_wrapped(ui->cursor, tarsel_runtime_ui_page_entry_count(ui), direction);
      else
        move_wrapped(ui->section, ui->section_count, direction);
      break;
    }
    case TARSEL_RUNTIME_UI_INPUT_LEFT:
    case TARSEL_RUNTIME_UI_INPUT_RIGHT:
      // Activate is 0 here, so left and right change values but cannot run an action, start text
      // entry or enter a folder.
      if (page)
        tarsel_runtime_ui_adjust_current(ui, input == TARSEL_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0,
                                         repeat);
      break;
    case TARSEL_RUNTIME_UI_INPUT_ACCEPT:
      // Accept sends delta 1 along with activate, so on a toggle, choice or range it acts as a
      // step forward.
      if (page)
        tarsel_runtime_ui_adjust_current(ui, 1, 1, repeat);
      else if (!repeat && ui->section < ui->section_count)
        tarsel_runtime_ui_enter_section(ui, ui->section);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" {

// Returns null without items or when memory for the menu cannot be had. The item array is
// referenced, not copied, so it must outlive the menu.
TarselRuntimeUi* tarsel_runtime_ui_create(const TarselRuntimeUiDesc* desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  // Zeroed memory is the starting state: closed, no folder, no status, and null owned pointers,
  // which destroy may pass to free.
  auto* ui = static_cast<TarselRuntimeUi*>(std::calloc(1, sizeof(TarselRuntimeUi)));
  if (!ui) return nullptr;
  ui->title = desc->title;
  ui->subtitle = desc->subtitle;
  ui->items = desc->items;
  ui->item_count = desc->item_count;
  ui->context = desc->context;
  ui->get_value = desc->get_value;
  ui->set_value = desc->set_value;
  ui->activate = desc->activate;
  ui->is_enabled = desc->is_enabled;
  ui->on_changed = desc->on_changed;
  ui->on_open_changed = desc->on_open_changed;
  ui->get_text = desc->get_text;
  ui->set_text = desc->set_text;
  ui->theme = desc->theme;
  ui->select_label = desc->select_label;
  ui->back_label = desc->back_label;
  ui->touch_layout = desc->touch_layout;
  ui->backdrop_dim = 150.0f / 255.0f;
  ui->backdrop_opacity = 1.0f;
  // Each item adds at most one section, so item_count slots are enough.
  ui->section_names = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
  if (!ui->section_names) {
    std::free(ui);
    return nullptr;
  }
  for (size_t i = 0; i < ui->item_count; ++i) {
    const char* p = item_path(ui->items[i]);
    if (!path_well_formed(p)) continue;
    const size_t length = component_length(p);
    bool known = false;
    // Sections are the distinct first path components, in order of first appearance:
    // "Video/Scale/X" and "Video" both belong to "Video".
    for (size_t s = 0; s < ui->section_count && !known; ++s)
      known = std::strlen(ui->section_names[s]) == length &&
              std::memcmp(ui->section_names[s], p, length) == 0;
    if (known) continue;
    auto* name = static_cast<char*>(std::malloc(length + 1));
    // If the name cannot be allocated, its section is left out and creation carries on.
    if (!name) continue;
    std::memcpy(name, p, length);
    name[length] = '\0';
    ui->section_names[ui->section_count++] = name;
  }
  return ui;
}

void tarsel_runtime_ui_destroy(TarselRuntimeUi* ui) {
  if (!ui) return;
  // Runs before anything is freed, so the callback can still read the menu.
  if (ui->open && ui->on_open_changed) ui->on_open_changed(ui->context, 0);
  for (size_t s = 0; s < ui->section_count; ++s) std::free(ui->section_names[s]);
  std::free(ui->section_names);
  // These are released with std::free, so whatever is stored in them must come from malloc or
  // calloc. For confirm_prompts only the array is freed, not the strings.
  std::free(ui->owned_items);
  std::free(ui->owned_view_labels);
  std::free(ui->owned_view_values);
  std::free(ui->confirm_prompts);
  std::free(ui);
}

int tarsel_runtime_ui_is_open(const TarselRuntimeUi* ui) { return ui ? ui->open : 0; }

void tarsel_runtime_ui_open(TarselRuntimeUi* ui) {
  if (ui) open_menu(ui);
}

void tarsel_runtime_ui_close(TarselRuntimeUi* ui) {
  if (!ui) return;
  ui->text_entry_active = 0;
  // The prompt leaves together with the confirmation, so no request for a second press remains
  // after the menu closes.
  if (ui->confirm_item) {
    ui->confirm_item = nullptr;
    write_status(ui, "", 0);
  }
  if (ui->open) {
    clear_folder(ui);
    ui->open = 0;
    ui->in_section = 0;
    // Called last, so the callback finds the menu already closed, and only if it was open.
    if (ui->on_open_changed) ui->on_open_changed(ui->context, 0);
  }
}

// The result says whether the menu consumed the input. Closed, it takes only a fresh press of
// MENU. Open, it takes everything, releases and unknown inputs included, so the caller can keep
// those from the game.
int tarsel_runtime_ui_handle_input(TarselRuntimeUi* ui, uint32_t input, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    if (input != TARSEL_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
    open_menu(ui);
    return 1;
  }
  if (pressed) handle_open_press(ui, input, repeat);
  return 1;
}

// Sets the position only; it does not open the menu. An out-of-range section changes nothing.
void tarsel_runtime_ui_enter_section(TarselRuntimeUi* ui, size_t section) {
  if (!ui || section >= ui->section_count) return;
  ui->section = section;
  ui->cursor = 0;
  ui->in_section = 1;
  clear_folder(ui);
}

void tarsel_runtime_ui_leave_section(TarselRuntimeUi* ui) {
  if (!ui) return;
  ui->in_section = 0;
  ui->cursor = 0;
  clear_folder(ui);
}

size_t tarsel_runtime_ui_page_entry_count(const TarselRuntimeUi* ui) {
  return ui ? page_walk(ui, kNoIndex, nullptr) : 0;
}

const TarselRuntimeUiItem* tarsel_runtime_ui_page_entry(const TarselRuntimeUi* ui, size_t index,
                                                        char* folder_name, size_t capacity) {
  // A null result means either a folder or no entry. The name tells them apart: it is cleared
  // first and filled only for a folder, so the buffer needs room for at least two bytes.
  if (folder_name && capacity) folder_name[0] = '\0';
  if (!ui) return nullptr;
  const PageEntry entry = entry_at(ui, index);
  if (!entry.found) return nullptr;
  if (!entry.item && folder_name && capacity) {
    const size_t n = entry.folder_length < capacity - 1 ? entry.folder_length : capacity - 1;
    std::memcpy(folder_name, entry.folder, n);
    folder_name[n] = '\0';
  }
  return entry.item;
}

int tarsel_runtime_ui_enter_folder(TarselRuntimeUi* ui, size_t index) {
  if (!ui || ui->folder_depth >= TARSEL_RUNTIME_UI_MAX_FOLDER_DEPTH) return 0;
  const PageEntry entry = entry_at(ui, index);
  if (!entry.found || entry.item || entry.folder_length == 0) return 0;
  const size_t old = std::strlen(ui->folder_path);
  // Entering "Scale" from "Filter" needs 6 + 1 + 5 = 12 characters. The length is tested before
  // any field changes, so a refusal leaves the position intact.
  const size_t grown = old + (old ? 1 : 0) + entry.folder_length;
  if (grown > sizeof ui->folder_path - 1) return 0;
  // The index is remembered so that leaving puts the cursor back on this folder; the depth check
  // at the top bounds the write.
  ui->folder_return[ui->folder_depth++] = index;
  size_t at = old;
  if (old) ui->folder_path[at++] = '/';
  std::memcpy(ui->folder_path + at, entry.folder, entry.folder_length);
  ui->folder_path[grown] = '\0';
  ui->cursor = 0;
  return 1;
}

int tarsel_runtime_ui_leave_folder(TarselRuntimeUi* ui) {
  if (!ui || !ui->folder_path[0]) return 0;
  // Cuts the last component: "Filter/Scale" becomes "Filter", and a single component becomes
  // empty. The cursor position saved on entry is popped with it.
  char* slash = std::strrchr(ui->folder_path, '/');
  if (slash)
    *slash = '\0';
  else
    ui->folder_path[0] = '\0';
  if (ui->folder_depth > 0)
    ui->cursor = ui->folder_return[--ui->folder_depth];
  else
    ui->cursor = 0;
  return 1;
}

void tarsel_runtime_ui_page_title(const TarselRuntimeUi* ui, char* buffer, size_t capacity) {
  if (!buffer || !capacity) return;
  buffer[0] = '\0';
  char page[kPagePathCapacity];
  // Below 5 bytes the title stays empty. Long titles are cut early to keep room for a separator:
  // with capacity 8, "Video" comes out as "Vide".
  if (!ui || capacity < 5 || !page_path(ui, page)) return;
  size_t w = 0;
  // Each write needs four bytes of room after its position (" > " and NUL).
  for (const char* c = page; *c && w + 5 <= capacity; ++c) {
    if (*c == '/') {
      std::memcpy(buffer + w, " > ", 3);
      w += 3;
    } else {
      buffer[w++] = *c;
    }
  }
  buffer[w] = '\0';
}

// Without an is_enabled callback every item is enabled. ui must not be null.
int tarsel_runtime_ui_item_enabled(const TarselRuntimeUi* ui, const TarselRuntimeUiItem* item) {
  return !ui->is_enabled || ui->is_enabled(ui->context, item) != 0;
}

// Returns 0 without writing *value when there is no get_value callback.
int tarsel_runtime_ui_current_value(const TarselRuntimeUi* ui, const TarselRuntimeUiItem* item,
                                    int* value) {
  return ui->get_value && value && ui->get_value(ui->context, item, value) != 0;
}

void tarsel_runtime_ui_current_text(const TarselRuntimeUi* ui, const TarselRuntimeUiItem* item,
                                    char* buffer, size_t capacity) {
  if (!buffer || !capacity) return;
  buffer[0] = '\0';
  if (ui && item && ui->get_text && !ui->get_text(ui->context, item, buffer, capacity))
    buffer[0] = '\0';
  // Guarantees termination even if the callback filled the whole buffer.
  buffer[capacity - 1] = '\0';
}

// Acts on the entry under the cursor; ui must not be null. The entry is looked up anew from the
// cursor, so a cursor past the end of the page does nothing.
void tarsel_runtime_ui_adjust_current(TarselRuntimeUi* ui, int delta, int activate, int repeat) {
  const PageEntry entry = entry_at(ui, ui->cursor);
  if (!entry.found) return;
  if (!entry.item) {
    if (activate && !repeat && entry.folder_length)
      tarsel_runtime_ui_enter_folder(ui, ui->cursor);
    return;
  }
  const TarselRuntimeUiItem* item = entry.item;
  // A disabled item swallows the press without any status message.
  if (!tarsel_runtime_ui_item_enabled(ui, item)) return;
  switch (item->kind) {
    case TARSEL_RUNTIME_UI_ACTION:
    case TARSEL_RUNTIME_UI_VALUE_ACTION:
      run_action(ui, item, activate, repeat);
      break;
    case TARSEL_RUNTIME_UI_TEXT:
      begin_text_entry(ui, item, activate, repeat);
      break;
    default:
      change_value(ui, item, delta, repeat);
      break;
  }
}

// The same two-press scheme for callers that ask for themselves. The first call shows the prompt
// and returns 0; a second for the same id while the prompt lasts returns 1 and disarms, so a third
// starts over.
int tarsel_runtime_ui_confirm(TarselRuntimeUi* ui, const TarselRuntimeUiItem* item,
                              const char* prompt) {
  if (!ui || !item) return 0;
  if (armed_for(ui, item)) {
    ui->confirm_item = nullptr;
    return 1;
  }
  arm(ui, item, prompt ? prompt : "Press again to confirm");
  return 0;
}

int tarsel_runtime_ui_commit_text(TarselRuntimeUi* ui, const TarselRuntimeUiItem* item,
                                  const char* text) {
  if (!ui || !item || !text || !ui->set_text) return 0;
  // Text the callback refuses returns 0 and leaves status and confirmation as they were.
  if (!ui->set_text(ui->context, item, text)) return 0;
  write_result_status(ui, "Saved");
  if (ui->on_changed) ui->on_changed(ui->context);
  return 1;
}

int tarsel_runtime_ui_wants_text_input(const TarselRuntimeUi* ui) {
  return ui && ui->open && ui->text_entry_active;
}

void tarsel_runtime_ui_set_status(TarselRuntimeUi* ui, const char* text) {
  if (!ui) return;
  write_status(ui, text, (text && text[0]) ? kPromptFrames : 0);
  // The new text has replaced the prompt. Left armed, the item would count as confirmed by the
  // next press, since the message keeps status_frames nonzero.
  ui->confirm_item = nullptr;
}

void tarsel_runtime_ui_set_toast(TarselRuntimeUi* ui, const char* title, const char* body) {
  if (!ui) return;
  copy_cut(ui->toast_title, sizeof ui->toast_title, title);
  copy_cut(ui->toast_body, sizeof ui->toast_body, body);
}

// Either part alone makes the toast visible. It has no frame count here; setting both parts to
// null or "" hides it.
int tarsel_runtime_ui_toast_visible(const TarselRuntimeUi* ui) {
  return ui && (ui->toast_title[0] || ui->toast_body[0]);
}

void tarsel_runtime_ui_set_backdrop(TarselRuntimeUi* ui, float dim, float opacity) {
  if (!ui) return;
  // NaN counts as 0 so a bad setting cannot poison the renderers' blending.
  auto clamp01 = [](float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); };
  ui->backdrop_dim = clamp01(dim);
  ui->backdrop_opacity = clamp01(opacity);
}

size_t tarsel_runtime_ui_section_item_count(const TarselRuntimeUi* ui, size_t section) {
  // Every step rescans the items from the start, so the cost grows with items times matches.
  size_t count = 0;
  while (tarsel_runtime_ui_section_item(ui, section, count)) ++count;
  return count;
}

const TarselRuntimeUiItem* tarsel_runtime_ui_section_item(const TarselRuntimeUi* ui, size_t section,
                                                          size_t index) {
  if (!ui || section >= ui->section_count) return nullptr;
  const char* name = ui->section_names[section];
  for (size_t i = 0; i < ui->item_count; ++i) {
    const char* p = ui->items[i].path ? ui->items[i].path : "";
    // The whole path must equal the section name, so items inside folders do not count. index
    // drops only on a match, so index 2 returns the third one.
    if (std::strcmp(p, name) == 0 && index-- == 0) return &ui->items[i];
  }
  return nullptr;
}

}  // extern "C"
