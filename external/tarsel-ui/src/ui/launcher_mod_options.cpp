// Mod option widgets (see launcher_mod_options.h).
#include "ui/launcher_mod_options.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/launcher_mod_preparation.h"
#include "ui/launcher_mod_text.h"

namespace {

using mod_text::has_text;

// Turns a mod option's value text into a widget and the player's finished edit back into text.
// draw_mod_feature_option opens the option's id scope, draw_mod_option_widget picks the widget by
// type, and a committed value goes to the provider, with a refusal ending in the status text.
// Boolean and choice widgets commit on the click, while integer and text edits span frames and
// live in the file's static state, keyed by widget id. That state relies on the id scope being
// open before a widget is drawn.
constexpr float kControlX = 260.0f;
constexpr float kControlWidth = 230.0f;
constexpr float kTooltipWrap = 420.0f;

// Integer edits by widget id, and the one text field being edited with its
// buffer (only one field can have the keyboard at a time).
std::unordered_map<ImGuiID, ModIntegerEditState> s_integer_edits;
char s_text_buffer[kModValueSize];
// Zero means that no text field is being edited.
ImGuiID s_text_editing = 0;

void copy_value(char* out, const char* text) {
  launcher_copy_text(out, kModValueSize, text);
}

// The minimum is applied last so that it wins when the bounds cross: with min 10 and max 5, a
// value of 7 becomes 5 and then 10.
int64_t clamp_to_range(const TarselLauncherCModOption& o, int64_t v) {
  if (v > o.max) v = o.max;
  if (v < o.min) v = o.min;
  return v;
}

// The id `label` will have in the current scope. ImGui::GetID would also
// keep an active item of that id alive, which makes the integer field's
// group miss that its own field is active and trips an assertion.
ImGuiID widget_id(const char* label) {
  return ImGui::GetCurrentWindow()->GetIDNoKeepAlive(label);
}

// The label, then the cursor where the control of a labelled row starts.
void control_row(const TarselLauncherCModOption& o) {
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(kControlX);
  // Applies to the next item only, so the control has to follow control_row directly.
  ImGui::SetNextItemWidth(kControlWidth);
}

}  // namespace

int64_t mod_integer_value(const TarselLauncherCModOption& o) {
  // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise reject a good number. An overflowing text or one with a tail, such as "12px", gives
  // the minimum.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(o.value, &end, 10);
  const bool counts = errno != ERANGE && end != nullptr && *end == '\0';
  return clamp_to_range(o, counts ? static_cast<int64_t>(parsed) : o.min);
}

int64_t mod_integer_snap(const TarselLauncherCModOption& o, int64_t v) {
  v = clamp_to_range(o, v);
  const uint64_t step = o.step >= 2 ? static_cast<uint64_t>(o.step) : 1u;
  // The distance from the minimum, taken unsigned: it spans up to 2^64 - 1.
  const uint64_t distance = static_cast<uint64_t>(v) - static_cast<uint64_t>(o.min);
  // With min 3, step 5 and v 14 the distance is 11, the remainder 1 and the result 13. The
  // remainder never exceeds the distance, so the result cannot fall below the minimum.
  return static_cast<int64_t>(static_cast<uint64_t>(v) - distance % step);
}

void mod_integer_sync(ModIntegerEditState* state, const TarselLauncherCModOption& o) {
  // While the option's text stays the same, the edit in progress is left alone; reloading each
  // frame would wipe what the player is typing.
  if (std::strcmp(state->synced, o.value) == 0) return;
  state->value = mod_integer_value(o);
  copy_value(state->synced, o.value);
}

void mod_integer_commit(ModIntegerEditState* state, const TarselLauncherCModOption& o, char* out) {
  state->value = mod_integer_snap(o, state->value);
  std::snprintf(out, kModValueSize, "%lld", static_cast<long long>(state->value));
  // Lets a refused edit undo itself. With value "10", min 0 and step 5, typing 17 commits "15"; if
  // the provider keeps "10", the next sync sees a difference and loads 10 again.
  copy_value(state->synced, out);
}

void mod_choice_preview(const TarselLauncherCModOption& o, const ModChoiceFetch& fetch, char* out) {
  // The raw value goes in first, so it stands when no choice matches or `fetch` is empty. Calling
  // an empty std::function would throw, hence the test in the loop.
  copy_value(out, o.value);
  for (int i = 0; fetch && i < o.choice_count; ++i) {
    TarselLauncherCModChoice choice{};
    if (fetch(i, &choice) == 0) continue;
    if (std::strcmp(choice.value, o.value) != 0) continue;
    copy_value(out, has_text(choice.label) ? choice.label : choice.value);
    return;
  }
}

bool draw_mod_boolean_option(const TarselLauncherCModOption& o, char* out) {
  // Only the exact text "true" is on; "1" or "TRUE" shows as off.
  bool on = std::strcmp(o.value, "true") == 0;
  if (!ImGui::Checkbox(o.label, &on)) return false;
  copy_value(out, on ? "true" : "false");
  return true;
}

bool draw_mod_choice_option(const TarselLauncherCModOption& o, const ModChoiceFetch& fetch,
                            char* out) {
  char preview[kModValueSize];
  mod_choice_preview(o, fetch, preview);
  control_row(o);
  // EndCombo may be called only after BeginCombo gave true, so a closed list returns here without
  // fetching its choices.
  if (!ImGui::BeginCombo("##choice", preview)) return false;
  bool changed = false;
  for (int i = 0; fetch && i < o.choice_count; ++i) {
    TarselLauncherCModChoice choice{};
    if (fetch(i, &choice) == 0) continue;
    const bool current = std::strcmp(choice.value, o.value) == 0;
    // Scoped by index, so choices with equal labels keep separate ids.
    ImGui::PushID(i);
    if (ImGui::Selectable(choice.label, current)) {
      copy_value(out, choice.value);
      changed = true;
    }
    if (current) ImGui::SetItemDefaultFocus();
    ImGui::PopID();
  }
  ImGui::EndCombo();
  return changed;
}

bool draw_mod_integer_option(const TarselLauncherCModOption& o, char* out) {
  control_row(o);
  // The id includes the enclosing scopes, so the option scope opened by the caller is what gives
  // each option its own edit state.
  ModIntegerEditState& state = s_integer_edits[widget_id("##integer")];
  mod_integer_sync(&state, o);
  // Same rule as in mod_integer_snap, so the step buttons move along the grid the commit snaps to.
  const int64_t step = o.step >= 2 ? o.step : 1;
  const bool changed =
      ImGui::InputScalar("##integer", ImGuiDataType_S64, &state.value, &step, nullptr, "%lld");
  // Typing changes the value key by key, so it commits once, when the field is left. The second
  // half catches a change that ends with no part of the widget active.
  const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  if (!commit) return false;
  mod_integer_commit(&state, o, out);
  return true;
}

bool draw_mod_text_option(const TarselLauncherCModOption& o, char* out) {
  control_row(o);
  const ImGuiID id = widget_id("##text");
  // All text fields share one buffer. A field not being edited loads its own value just before it
  // is drawn; the edited one skips this, so the typed text survives between frames.
  if (s_text_editing != id) copy_value(s_text_buffer, o.value);
  ImGui::InputText("##text", s_text_buffer, sizeof s_text_buffer);
  if (ImGui::IsItemActivated()) s_text_editing = id;
  const bool committed = ImGui::IsItemDeactivatedAfterEdit();
  if (committed) copy_value(out, s_text_buffer);
  // Tests the id so that a field losing the keyboard does not end an edit another field has begun.
  if (ImGui::IsItemDeactivated() && s_text_editing == id) s_text_editing = 0;
  return committed;
}

bool draw_mod_option_widget(const TarselLauncherCModOption& o, const ModChoiceFetch& fetch,
                            char* out) {
  bool changed = false;
  switch (o.type) {
    case TARSEL_MOD_OPTION_BOOLEAN: changed = draw_mod_boolean_option(o, out); break;
    case TARSEL_MOD_OPTION_CHOICE: changed = draw_mod_choice_option(o, fetch, out); break;
    case TARSEL_MOD_OPTION_TEXT: changed = draw_mod_text_option(o, out); break;
    // An unknown type is drawn as an integer.
    default: changed = draw_mod_integer_option(o, out); break;
  }
  // The flag lets a read-only option, drawn inside BeginDisabled, still show its description.
  if (has_text(o.description) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(kTooltipWrap);
    ImGui::TextUnformatted(o.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  return changed;
}

// Groups "", "Video", "Video", "" give no heading, "Video", no heading, then `empty_heading`.
// Options of one group must be adjacent, or its heading repeats.
const char* ModOptionGroups::next(const char* group, const char* empty_heading) {
  if (std::strcmp(group, last) == 0) return nullptr;
  launcher_copy_text(last, sizeof last, group);
  return has_text(group) ? group : empty_heading;
}

void draw_mod_option_heading(const char* heading, const LauncherTheme& t) {
  ImGui::Spacing();
  mod_text::coloured(t.accent, heading);
  ImGui::Separator();
}

void mod_note_error(LauncherModel* m) {
  if (m == nullptr) return;
  const TarselLauncherCModProvider* p = m->mod_provider;
  const char* error = p != nullptr && p->error != nullptr ? p->error(p->context) : nullptr;
  launcher_copy_text(m->status_text, sizeof m->status_text,
                     has_text(error) ? error : tarsel::kModOperationFailed);
}

void draw_mod_feature_option(LauncherModel* m, const TarselLauncherCModFeature& feature,
                             const TarselLauncherCModOption& option) {
  const TarselLauncherCModProvider* p = m != nullptr ? m->mod_provider : nullptr;
  ImGui::PushID(option.id);
  const bool read_only = option.read_only != 0;
  if (read_only) ImGui::BeginDisabled();
  ModChoiceFetch fetch;
  if (p != nullptr && p->feature_choice_get != nullptr)
    fetch = [p, &feature, &option](int i, TarselLauncherCModChoice* out) {
      return p->feature_choice_get(p->context, feature.package_id, feature.id, option.id, i, out);
    };
  char value[kModValueSize] = {};
  const bool changed = draw_mod_option_widget(option, fetch, value);
  if (read_only) ImGui::EndDisabled();
  if (changed && !read_only && p != nullptr) {
    // A provider without the set operation counts as a refusal, so the player gets a message
    // instead of a silent loss.
    const bool stored =
        p->feature_set_option != nullptr &&
        p->feature_set_option(p->context, feature.package_id, feature.id, option.id, value) != 0;
    if (!stored) mod_note_error(m);
  }
  ImGui::PopID();
}
