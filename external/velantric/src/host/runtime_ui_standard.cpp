// The standard settings pages: the display, graphics, audio and system rows a
// game window usually has, picked by a capability mask, followed by the
// host's own rows, with the two-press prompts of the dangerous actions.
// The host answers these rows by id through its callbacks like its own.
#include <cstdlib>
#include <cstring>

#include "host/runtime_ui.h"

namespace {

// Where a row's highest value comes from.
enum class MaxFrom { kFixed, kWindowScale, kResolutionScale, kStateSlot };

// A fixed template for one row. standard_item turns it into a menu item, and the host's
// description supplies only what varies, such as some maxima and the view mode's labels.
struct StandardRow {
  // Tested against the host's capabilities. Two rows may share a bit: the dimming and opacity rows
  // both appear for TARSEL_RUNTIME_UI_STD_MENU_BACKDROP.
  uint64_t mask;
  const char* id;
  const char* section;
  const char* label;
  const char* help;
  uint32_t kind;
  int32_t min;
  // Used only with MaxFrom::kFixed; for the other sources row_max takes the limit from the host's
  // description, which is why those rows can hold 0 here.
  int32_t max;
  int32_t step;
  MaxFrom max_from;
  const char* const* options;
  uint64_t option_count;
  const char* prompt;  // two-press prompt, or null
};

// The position in each of these lists is the row's value, since the rows using them start at 0 and
// have no separate value list: 2 is "Exclusive". Reordering a list changes what the host receives
// for a label.
constexpr const char* kFullscreenOptions[] = {"Windowed", "Borderless", "Exclusive"};
constexpr const char* kTextureFilterOptions[] = {"Nearest", "Linear"};
constexpr const char* kFmvFilterOptions[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

constexpr uint32_t kToggle = TARSEL_RUNTIME_UI_TOGGLE;
constexpr uint32_t kRange = TARSEL_RUNTIME_UI_RANGE;
constexpr uint32_t kChoice = TARSEL_RUNTIME_UI_CHOICE;
constexpr uint32_t kAction = TARSEL_RUNTIME_UI_ACTION;

// In the order the rows appear; the view mode's options are built per menu.
constexpr StandardRow kStandardRows[] = {
    {TARSEL_RUNTIME_UI_STD_FULLSCREEN, "display.fullscreen", "Display", "Fullscreen",
     "Choose windowed or fullscreen output.", kChoice, 0, 2, 1, MaxFrom::kFixed,
     kFullscreenOptions, 3, nullptr},
    {TARSEL_RUNTIME_UI_STD_WINDOW_SCALE, "display.window_scale", "Display", "Window scale",
     "Resize the window in native-size steps.", kRange, 1, 0, 1, MaxFrom::kWindowScale, nullptr, 0,
     nullptr},
    {TARSEL_RUNTIME_UI_STD_VIEW_MODE, "display.view_mode", "Display", "View mode",
     "Native, fixed widescreen, or live window aspect.", kChoice, 0, 2, 1, MaxFrom::kFixed, nullptr,
     0, nullptr},
    {TARSEL_RUNTIME_UI_STD_WIDESCREEN_HUD, "display.widescreen_hud", "Display", "Edge HUD",
     "Anchor status groups to widescreen edges.", kToggle, 0, 1, 1, MaxFrom::kFixed, nullptr, 0,
     nullptr},
    {TARSEL_RUNTIME_UI_STD_MENU_BACKDROP, "display.menu_dim", "Display", "Game dimming",
     "How dark the game gets behind a menu.", kRange, 0, 100, 10, MaxFrom::kFixed, nullptr, 0,
     nullptr},
    {TARSEL_RUNTIME_UI_STD_MENU_BACKDROP, "display.menu_opacity", "Display", "Menu opacity",
     "How solid the menus' backgrounds are.", kRange, 0, 100, 10, MaxFrom::kFixed, nullptr, 0,
     nullptr},
    {TARSEL_RUNTIME_UI_STD_INTEGER_SCALE, "graphics.integer_scale", "Graphics", "Integer scaling",
     "Snap output to whole native-pixel multiples.", kToggle, 0, 1, 1, MaxFrom::kFixed, nullptr, 0,
     nullptr},
    {TARSEL_RUNTIME_UI_STD_LINEAR_FILTER, "graphics.linear_filter", "Graphics", "Linear filter",
     "Smooth the final game image.", kToggle, 0, 1, 1, MaxFrom::kFixed, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_TEXTURE_FILTER, "graphics.texture_filter", "Graphics",
     "Texture filtering", "Choose nearest or linear sampling.", kChoice, 0, 1, 1, MaxFrom::kFixed,
     kTextureFilterOptions, 2, nullptr},
    {TARSEL_RUNTIME_UI_STD_FMV_FILTER, "graphics.fmv_filter", "Graphics", "FMV filtering",
     "Choose how full-motion video is scaled up.", kChoice, 0, 3, 1, MaxFrom::kFixed,
     kFmvFilterOptions, 4, nullptr},
    {TARSEL_RUNTIME_UI_STD_RESOLUTION_SCALE, "graphics.resolution_scale", "Graphics",
     "Resolution scale", "Set the internal rendering resolution.", kRange, 1, 0, 1,
     MaxFrom::kResolutionScale, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_COLOR_CORRECTION, "graphics.color_correction", "Graphics",
     "Color correction", "Use display-aware handheld color correction.", kToggle, 0, 1, 1,
     MaxFrom::kFixed, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_LCD_GHOSTING, "graphics.lcd_ghosting", "Graphics", "LCD ghosting",
     "Simulate the original LCD response.", kToggle, 0, 1, 1, MaxFrom::kFixed, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_AUDIO_ENABLED, "audio.enabled", "Audio", "Audio",
     "Enable or mute game audio output.", kToggle, 0, 1, 1, MaxFrom::kFixed, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_AUDIO_VOLUME, "audio.volume", "Audio", "Volume",
     "Set the in-game mixer volume.", kRange, 0, 100, 5, MaxFrom::kFixed, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_RESUME, "system.resume", "System", "Resume game",
     "Close settings and return to the game.", kAction, 0, 0, 0, MaxFrom::kFixed, nullptr, 0,
     nullptr},
    {TARSEL_RUNTIME_UI_STD_STATE_SLOT, "system.state_slot", "System", "State slot",
     "The slot Save state and Load state use.", kRange, 1, 0, 1, MaxFrom::kStateSlot, nullptr, 0,
     nullptr},
    {TARSEL_RUNTIME_UI_STD_SAVE_STATE, "system.save_state", "System", "Save state",
     "Save the current state.", kAction, 0, 0, 0, MaxFrom::kFixed, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_LOAD_STATE, "system.load_state", "System", "Load state",
     "Load the current state slot.", kAction, 0, 0, 0, MaxFrom::kFixed, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_PAUSE_IN_MENU, "system.pause_in_menu", "System", "Pause in menu",
     "Hold the game while a menu is open.", kToggle, 0, 1, 1, MaxFrom::kFixed, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_RESET, "system.reset", "System", "Reset game",
     "Reset the emulated machine.", kAction, 0, 0, 0, MaxFrom::kFixed, nullptr, 0, nullptr},
    {TARSEL_RUNTIME_UI_STD_RETURN_TO_LAUNCHER, "system.return_to_launcher", "System",
     "Return to launcher", "Close the game, open the launcher. Press twice.", kAction, 0, 0, 0,
     MaxFrom::kFixed, nullptr, 0, "Press again for the launcher"},
    {TARSEL_RUNTIME_UI_STD_QUIT, "system.quit", "System", "Quit game",
     "Close the game. Press twice.", kAction, 0, 0, 0, MaxFrom::kFixed, nullptr, 0,
     "Press again to quit"},
};

// Zero and negative limits count as unset, so a description left at zero still gives a usable
// range: 0 with fallback 8 yields 8, while 3 stays 3.
int32_t max_or(int32_t value, int32_t fallback) { return value < 1 ? fallback : value; }

int32_t row_max(const StandardRow& row, const TarselRuntimeUiStandardDesc& desc) {
  switch (row.max_from) {
    case MaxFrom::kWindowScale:
      return max_or(desc.max_window_scale, 8);
    case MaxFrom::kResolutionScale:
      return max_or(desc.max_resolution_scale, 8);
    case MaxFrom::kStateSlot:
      return max_or(desc.max_state_slot, 10);
    case MaxFrom::kFixed:
      break;
  }
  return row.max;
}

// Sizes the arrays that fill_rows writes without a bounds check, so both must select rows by the
// same capability test.
size_t count_rows(const TarselRuntimeUiStandardDesc& desc) {
  size_t rows = 0;
  for (const StandardRow& row : kStandardRows)
    if (desc.capabilities & row.mask) ++rows;
  // The extra count is added even if the host's row pointer is null. The result is then larger
  // than the number of rows filled, which is why the menu's item count comes from fill_rows
  // instead.
  return rows + desc.extra_item_count;
}

// The arrays this file makes; the menu takes them over on success.
struct OwnedArrays {
  TarselRuntimeUiItem* items = nullptr;
  const char** view_labels = nullptr;
  int32_t* view_values = nullptr;
  const char** prompts = nullptr;

  // Works at any stage of building, because unset pointers are null and std::free ignores null.
  // Only the arrays are released, not the strings they point to. It must not run once the menu has
  // taken the arrays over.
  void free_all() {
    std::free(items);
    std::free(view_labels);
    std::free(view_values);
    std::free(prompts);
  }
};

// The "View mode" options: native always, then the fixed and adaptive modes
// the host offers. Returns the number built (1 to 3), 0 on no memory.
size_t build_view_modes(const TarselRuntimeUiStandardDesc& desc, OwnedArrays& owned) {
  // Three entries cover the largest case. If only one allocation succeeds it stays in owned, and
  // the caller's failure path frees it.
  owned.view_labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
  owned.view_values = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
  if (!owned.view_labels || !owned.view_values) return 0;
  size_t n = 0;
  owned.view_labels[n] = desc.native_label ? desc.native_label : "Native";
  owned.view_values[n++] = 0;
  // Values are fixed per mode and do not follow the position. A host offering only the adaptive
  // mode gets the labels Native and Adaptive with the values 0 and 2, so the value list is needed
  // to match a stored 2 to the second label.
  if (desc.view_modes & 0x2u) {
    owned.view_labels[n] = desc.fixed_label ? desc.fixed_label : "16:9 fixed";
    owned.view_values[n++] = 1;
  }
  if (desc.view_modes & 0x4u) {
    owned.view_labels[n] = desc.adaptive_label ? desc.adaptive_label : "Adaptive";
    owned.view_values[n++] = 2;
  }
  return n;
}

// Value-initialised, so fields not set here, such as option_values, stay zero or null. The strings
// and option lists are shared with the static table, not copied.
TarselRuntimeUiItem standard_item(const StandardRow& row, const TarselRuntimeUiStandardDesc& desc) {
  TarselRuntimeUiItem item{};
  item.id = row.id;
  item.path = row.section;
  item.label = row.label;
  item.help = row.help;
  item.kind = row.kind;
  item.min = row.min;
  item.max = row_max(row, desc);
  item.step = row.step;
  item.options = row.options;
  item.option_count = row.option_count;
  return item;
}

// Fills the standard rows and the host's rows; returns the number filled.
size_t fill_rows(const TarselRuntimeUiStandardDesc& desc, OwnedArrays& owned, size_t view_count) {
  // One index serves both items and prompts, so a prompt sits at the same position as its row.
  size_t at = 0;
  for (const StandardRow& row : kStandardRows) {
    if (!(desc.capabilities & row.mask)) continue;
    TarselRuntimeUiItem item = standard_item(row, desc);
    // The labels and the number of modes depend on the host, so the table's empty option list is
    // replaced by the arrays from build_view_modes.
    if (row.mask == TARSEL_RUNTIME_UI_STD_VIEW_MODE) {
      item.options = owned.view_labels;
      item.option_count = view_count;
      item.option_values = owned.view_values;
    }
    // Has to run before the index advances on the next line. Rows without a prompt, the host's own
    // included, keep the null that calloc left.
    if (row.prompt && owned.prompts) owned.prompts[at] = row.prompt;
    owned.items[at++] = item;
  }
  // Host rows follow the standard ones in their given order. The structs are copied, but any
  // strings or option lists they point to remain the host's. A null pointer adds none, whatever
  // the count says.
  for (size_t i = 0; desc.extra_items && i < desc.extra_item_count; ++i)
    owned.items[at++] = desc.extra_items[i];
  return at;
}

}  // namespace

// Builds everything the menu needs before creating it: count, allocate, fill, create, then hand
// over. Null comes back for a null description, for no rows, when an allocation fails or when the
// menu itself cannot be created, and in none of these cases do the arrays made here outlive the
// call.
extern "C" TarselRuntimeUi* tarsel_runtime_ui_create_standard(
    const TarselRuntimeUiStandardDesc* desc) {
  if (!desc) return nullptr;
  const size_t rows = count_rows(*desc);
  if (rows == 0) return nullptr;
  OwnedArrays owned;
  owned.items = static_cast<TarselRuntimeUiItem*>(std::calloc(rows, sizeof(TarselRuntimeUiItem)));
  // Each later step runs only while ok holds, so the first failed allocation skips the rest and
  // all failures meet in one cleanup.
  bool ok = owned.items != nullptr;
  const uint64_t two_press = TARSEL_RUNTIME_UI_STD_RETURN_TO_LAUNCHER | TARSEL_RUNTIME_UI_STD_QUIT;
  // Only the launcher and quit rows carry prompts, so the array is made only when one of them is
  // present. It has an entry for each row, not just those two, because it is indexed by item
  // position.
  if (ok && (desc->capabilities & two_press)) {
    owned.prompts = static_cast<const char**>(std::calloc(rows, sizeof(const char*)));
    ok = owned.prompts != nullptr;
  }
  size_t view_count = 0;
  if (ok && (desc->capabilities & TARSEL_RUNTIME_UI_STD_VIEW_MODE)) {
    // The native mode is always built, so a count of zero can only mean that memory ran out.
    view_count = build_view_modes(*desc, owned);
    ok = view_count != 0;
  }
  if (!ok) {
    owned.free_all();
    return nullptr;
  }
  // The initialisers are positional and must stay in the field order of TarselRuntimeUiDesc. The
  // item count starts at 0 and is set once the rows have been filled.
  TarselRuntimeUiDesc base{desc->title,       desc->subtitle,     owned.items,
                           0,                 desc->context,      desc->get_value,
                           desc->set_value,   desc->activate,     desc->is_enabled,
                           desc->on_changed,  desc->on_open_changed, desc->get_text,
                           desc->set_text,    desc->theme,        desc->select_label,
                           desc->back_label,  desc->touch_layout};
  base.item_count = fill_rows(*desc, owned, view_count);
  TarselRuntimeUi* ui = tarsel_runtime_ui_create(&base);
  // The arrays still belong to this function at this point, so they are freed here.
  if (!ui) {
    owned.free_all();
    return nullptr;
  }
  // Ownership passes to the menu. OwnedArrays has no destructor, so nothing is freed when it goes
  // out of scope. View arrays and prompts that were not needed are handed over as null.
  ui->owned_items = owned.items;
  ui->owned_view_labels = owned.view_labels;
  ui->owned_view_values = owned.view_values;
  ui->confirm_prompts = owned.prompts;
  return ui;
}
