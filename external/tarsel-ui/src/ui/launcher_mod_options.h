// The editing widgets of mod options. A mod option (of a package or of one
// of its features) travels as text in a TarselLauncherCModOption record;
// these widgets draw it by its type (boolean, choice, integer, text), turn
// the player's edit into the new value text and, for feature options, hand
// that text to the provider. The Mods page's two views and the lobby page
// draw their options with them. Interface thread only: the integer and text
// widgets keep their unfinished edits in process-wide state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"
#include "core/tarsel_launcher_mod_provider.h"

// Size of every value text the widgets produce.
inline constexpr size_t kModValueSize = 128;

// The edit of one integer widget, kept between frames under its interface
// id: the value being edited and the value text it was last synchronised
// from.
struct ModIntegerEditState {
  int64_t value = 0;
  char synced[kModValueSize] = {};
};

// The option's value text as a number: base 10, leading spaces and a sign
// accepted; a text that is not wholly a number in range gives the minimum.
// The result is clamped to [minimum, maximum] (the minimum wins when they
// cross).
int64_t mod_integer_value(const TarselLauncherCModOption& option);
// Clamps `v` to the option's range, then snaps it down onto the step grid
// that starts at the minimum (steps below 2 act as 1).
int64_t mod_integer_snap(const TarselLauncherCModOption& option, int64_t v);
// Brings the edit state in line with the option's value text when that text
// changed since the last synchronisation (an outside change resets the edit).
void mod_integer_sync(ModIntegerEditState* state, const TarselLauncherCModOption& option);
// Commits the edit: snaps the edited value, writes it as "%lld" into `out`
// (kModValueSize bytes) and makes that the synchronised text.
void mod_integer_commit(ModIntegerEditState* state, const TarselLauncherCModOption& option,
                        char* out);

// Fetches choice `index` of the option being drawn into a zeroed record;
// 0 when there is none.
using ModChoiceFetch = std::function<int(int index, TarselLauncherCModChoice* out)>;

// The choice widget's preview: the label of the first choice whose value is
// the option's value text (its value when the label is empty), else the raw
// value text. Written into `out` (kModValueSize bytes).
void mod_choice_preview(const TarselLauncherCModOption& option, const ModChoiceFetch& fetch,
                        char* out);

// The widgets; each gives true, with the new value text in `out`
// (kModValueSize bytes), when the player committed a change. The caller
// opens an id scope named by the option's key first.
bool draw_mod_boolean_option(const TarselLauncherCModOption& option, char* out);
bool draw_mod_choice_option(const TarselLauncherCModOption& option, const ModChoiceFetch& fetch,
                            char* out);
bool draw_mod_integer_option(const TarselLauncherCModOption& option, char* out);
bool draw_mod_text_option(const TarselLauncherCModOption& option, char* out);
// The widget of the option's type followed by its description as a tooltip
// while hovered.
bool draw_mod_option_widget(const TarselLauncherCModOption& option, const ModChoiceFetch& fetch,
                            char* out);

// The group headings of an option list. The list starts from an empty last
// group, so options without a group at its top get no heading; every change
// of group gets one, an empty group after a named one `empty_heading`.
struct ModOptionGroups {
  char last[96] = "";
  // The heading to draw before an option of `group`, or null for none.
  const char* next(const char* group, const char* empty_heading);
};
// A heading: a spacing, the text in the accent colour and a separator.
void draw_mod_option_heading(const char* heading, const LauncherTheme& theme);

// The provider's error text, or "The mod operation failed." when it has no
// error operation or gives none, into the model's status message.
void mod_note_error(LauncherModel* model);

// One option of a feature, in its own id scope, disabled when read-only; a
// committed change of a writable option goes to `feature_set_option`, and a
// refusal to the status message.
void draw_mod_feature_option(LauncherModel* model, const TarselLauncherCModFeature& feature,
                             const TarselLauncherCModOption& option);
