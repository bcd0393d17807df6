// The launcher's cards ("panels") and what they share: the registry of every
// card with the view it belongs to, its column and its availability test,
// and the drawing helpers of the card convention (section caption, check or
// cross mark, key/value row, left elision of long paths, choice rows over a
// fixed table). Interface thread only; the helpers keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

struct LauncherPanel {
  const char* id;
  int32_t page;    // 0 Dashboard, 1 Settings, 2 Controller (descriptive)
  int32_t column;  // the Settings view stacks column 1 on its right
  bool (*available)(const LauncherModel* model);  // null: always
  void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

// The registry: twelve rows and an all-zero row.
extern const LauncherPanel kPanelRegistry[13];

extern "C" {
const LauncherPanel* launcher_panels_all(void);
// The row of `id` (exact, case-sensitive); null for a null or unknown id.
const LauncherPanel* launcher_panel_find(const char* id);
// False for a null row; true for a row without a test; else the test.
bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);
}

struct SettingsChoice {
  int32_t value;
  const char* label;
};
extern const SettingsChoice kScaleChoices[6];
extern const SettingsChoice kFullscreenChoices[3];
extern const SettingsChoice kRunAheadChoices[5];

// Writes the longest right-hand part of `text` that fits `width` pixels in
// the current font after "…" (the whole text when it fits, "…" alone when
// nothing does); cuts only between UTF-8 characters and never writes more
// than out_size - 1 bytes. Returns out.
char* elide_left(const char* text, float width, char* out, size_t out_size);

// The same with the text measure given, for callers without a font.
using TextMeasure = float (*)(const char* text);
char* elide_left_measured(const char* text, float width, char* out, size_t out_size,
                          TextMeasure measure);

// The mirror of elide_left: the longest start of `text` followed by "…"
// that fits `width` (the whole text when it fits and the buffer holds it,
// "…" alone when no start fits), cut only between UTF-8 characters.
char* elide_right(const char* text, float width, char* out, size_t out_size);
char* elide_right_measured(const char* text, float width, char* out, size_t out_size,
                           TextMeasure measure);

// The part of a path after its last '/' or '\\' (the whole path without one).
const char* path_file_name(const char* path);

void eyebrow_tracked(const char* text);
// `text` as it stands (never a format) in the colour `c`.
void text_coloured(const char* text, const LauncherColor& c);
void state_mark(bool ok, const LauncherTheme& theme);
void kv_row(const char* key, const char* value, const LauncherTheme& theme, bool show_mark,
            bool ok);
// The label of the row whose value is `current` among the first `count`
// rows (at most 6), or "" when none has it.
const char* settings_choice_label(const SettingsChoice* table, int count, int current);
// A labelled combo over the table; the chosen value, or `current` when
// nothing was chosen. Callers call their setter only when the answer differs.
int settings_combo_row(const char* label, const LauncherTheme& theme, const char* id,
                       const SettingsChoice* table, int count, int current);
// The row convention: the label in text_dim, then the cursor placed so that
// a control `control_width` wide ends at the card's right edge.
void settings_row_label(const char* label, const LauncherTheme& theme, float control_width);
