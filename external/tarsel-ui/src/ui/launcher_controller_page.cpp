// The Controller page: one player's input source (with the saved-pad
// buttons of consoles that keep them, and the deadzone off the GBA), the
// controller pak of consoles with pak ports, the mouse and motion of hosts
// that offer them, the 3D camera keys of a mod that asks for them, the
// bindings table of the console's buttons with Auto Map and Reset, the
// light gun, and the host's assist shortcuts. The bindings table's column
// count comes from bind_column_count, its texts from the model's label
// caches. The disc console has tables of its own: its 24 buttons in the pad
// order, with two key slots per button that mark keys bound more than once
// and clear on a right-click.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/launcher_gamepads.h"
#include "core/launcher_mod_filters.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_binds.h"
#include "core/model/launcher_capture.h"
#include "core/model/launcher_extras.h"
#include "core/model/launcher_pad_profiles.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_assist_view.h"
#include "ui/launcher_card_layout.h"
#include "ui/launcher_cards.h"
#include "ui/launcher_motion_section.h"
#include "ui/launcher_pad_label.h"
#include "ui/launcher_pad_profile_row.h"
#include "ui/launcher_pak_cards.h"
#include "ui/launcher_panels.h"

namespace {

// Auto Map All keeps its place in these two statics between frames. s_automap_i is the next table
// cell to capture and s_automap_player the zero-based player it runs for. They are set and cleared
// together, with -1 meaning idle. While another player's page is drawn the run stands still,
// because automap_step compares the player first.
int s_automap_i = -1;
int s_automap_player = -1;

constexpr const char* kListening = "Listening... (Esc cancels, Backspace unbinds)";

// Button, camera and assist captures each need telling apart. Assist captures share capture_active
// with the button captures, so they are ruled out here, and the device must match too. A key
// capture of button 3 therefore never lights up button 3 in a pad table.
bool capturing_button(const LauncherModel* m, int button, bool pad) {
  return m->capture_active && !m->capture_assist && m->capture_index == button &&
         (m->capture_pad != 0) == pad;
}

// A button drawn on the accent colour while it is being captured.
bool capture_button(const char* text, bool captured, float width, const LauncherTheme& t) {
  // The push and the pop both test the same by-value flag, so the style stack stays balanced even
  // when the click makes the caller start a capture. The accent colour then shows from the next
  // frame on.
  if (captured) ImGui::PushStyleColor(ImGuiCol_Button, tarsel_ui::to_vec4(t.accent));
  const bool clicked = ImGui::Button(text, ImVec2(width, 0.0f));
  if (captured) ImGui::PopStyleColor();
  return clicked;
}

// Without a profile, or past its last button, the name is "?", so a stale index still gives
// printable text. Only the upper bound is tested, so callers must pass an index of 0 or more.
const char* button_name(const LauncherModel* m, int i) {
  const LauncherSystemProfile* profile = m->profile;
  if (profile == nullptr || i >= profile->button_count) return "?";
  return launcher_i18n_text(profile->buttons[i].name);
}

// The stick deadzone in percent: 0..50, or 0..100 while a stored value is
// above 50.
void draw_deadzone_row(LauncherModel* m, int p, const LauncherTheme& t) {
  ImGui::AlignTextToFramePadding();
  text_coloured(launcher_i18n_text("Deadzone"), t.text_dim);
  ImGui::SameLine(0.0f, 16.0f);
  // The slider edits a copy, and the model changes only through its setter when the slider reports
  // an edit.
  int value = m->settings.deadzone[p];
  ImGui::SetNextItemWidth(240.0f);
  // A stored 70 gets the range 0..100, so it can be shown and adjusted as it is. Once the value
  // drops to 50 or less, the next frame offers 0..50 again. AlwaysClamp applies the range to typed
  // values as well as to dragging.
  if (ImGui::SliderInt("##dz", &value, 0, value > 50 ? 100 : 50, "%d%%",
                       ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_deadzone(m, p, value);
}

// Players are counted from 0 in the model and from 1 on screen, hence p + 1 in the title.
void draw_source_section(LauncherModel* m, int p, const LauncherTheme& t) {
  tarsel_ui::begin_auto_child("cfg_src", 0.0f, true);
  char title[48];
  std::snprintf(title, sizeof title, "%s %d", launcher_i18n_text("CONTROLLER - PLAYER"), p + 1);
  text_coloured(title, t.eyebrow);
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  text_coloured(launcher_i18n_text("Input source"), t.text_dim);
  ImGui::SameLine(0.0f, 16.0f);
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::BeginCombo("##csrc", launcher_i18n_text(launcher_model_player_src_label(m, p)))) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  // The saved-pad row is called for every console; only the deadzone row is held back here, for
  // the GBA.
  draw_pad_profile_row(m, p, t);
  if (!profile_is_gba(m)) draw_deadzone_row(m, p, t);
  tarsel_ui::end_auto_child();
}

// The pak in this player's controller port: its kind and, for a transfer
// pak, the cartridge and battery save.
void draw_pak_section(LauncherModel* m, int p, const LauncherTheme& t) {
  // Leaves before the spacing and the child are submitted, so a player without a pak port gets no
  // empty gap. With 2 ports, players 0 and 1 pass and player 2 returns here.
  if (p >= launcher_model_pak_ports(m)) return;
  ImGui::Spacing();
  tarsel_ui::begin_auto_child("cfg_pak", 0.0f, true);
  eyebrow_tracked(launcher_i18n_text("CONTROLLER PAK"));
  pak_kind_picker(m, p, 200.0f);
  if (launcher_model_tpak_enabled(m, p)) pak_body_transfer(m, &t, p);
  tarsel_ui::end_auto_child();
}

// The mouse of a keyboard player on a host that offers it: sensitivity,
// inversion, and which console button each mouse button presses.
void draw_mouse_section(LauncherModel* m, int p, const LauncherTheme& t) {
  // An input source of 1 means the keyboard and 2 a gamepad; the same codes decide which table the
  // bindings sections draw.
  if (!m->mouse_offered || m->settings.input_source[p] != 1) return;
  ImGui::Spacing();
  tarsel_ui::begin_auto_child("cfg_mouse", 0.0f, true);
  eyebrow_tracked(launcher_i18n_text("MOUSE"));
  ImGui::AlignTextToFramePadding();
  text_coloured(launcher_i18n_text("Sensitivity"), t.text_dim);
  ImGui::SameLine(0.0f, 16.0f);
  float sensitivity = m->settings.mouse_sensitivity;
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::SliderFloat("##msens", &sensitivity, 0.01f, 0.5f, "%.2f"))
    launcher_model_set_mouse_sensitivity(m, sensitivity);
  // The checkbox flips this local copy while the model flips its own field through the toggle
  // call. Both start from the same value, so they agree again when the next frame reads the model.
  bool invert_x = m->settings.mouse_invert_x != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Invert X"), &invert_x))
    launcher_model_toggle_mouse_invert_x(m);
  ImGui::SameLine(0.0f, 16.0f);
  bool invert_y = m->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Invert Y"), &invert_y))
    launcher_model_toggle_mouse_invert_y(m);
  const LauncherSystemProfile* profile = m->profile;
  // Without a profile the count is 0, which leaves "None" as the only choice in the combos below.
  const int buttons = profile != nullptr ? static_cast<int>(profile->button_count) : 0;
  constexpr const char* kMouseButtons[] = {"Left click", "Right click", "Middle click"};
  for (int b = 0; b < 3; ++b) {
    // The three combos share the label "##mbtn", so the pushed index is what gives each its own
    // ImGui id.
    ImGui::PushID(b);
    ImGui::AlignTextToFramePadding();
    text_coloured(launcher_i18n_text(kMouseButtons[b]), t.text_dim);
    ImGui::SameLine(120.0f);
    // A stored binding outside 0..buttons-1 counts as none, in the preview and in the list alike.
    // With 12 buttons, both -1 and 15 show "None". The stored number stays as it is until the user
    // picks an entry, and picking "None" writes -1.
    const int bound = m->settings.mouse_bind[b];
    ImGui::SetNextItemWidth(200.0f);
    const char* preview =
        bound >= 0 && bound < buttons ? button_name(m, bound) : launcher_i18n_text("None");
    if (ImGui::BeginCombo("##mbtn", preview)) {
      if (ImGui::Selectable(launcher_i18n_text("None"), bound < 0 || bound >= buttons))
        launcher_model_set_mouse_bind(m, b, -1);
      for (int i = 0; i < buttons; ++i) {
        // Ids come from the index, so two console buttons whose translated names are equal remain
        // separate entries.
        ImGui::PushID(i);
        if (ImGui::Selectable(button_name(m, i), bound == i))
          launcher_model_set_mouse_bind(m, b, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  tarsel_ui::end_auto_child();
}

// The 3D camera of a running mod: the first listed feature that is enabled
// and asks for camera controls, or false when there is none.
bool camera_feature(const LauncherModel* m, TarselLauncherCModFeature* out) {
  const TarselLauncherCModProvider* mods = m->mod_provider;
  // The provider is optional and so are its callbacks. Both are tested before the first call, and
  // a gap in either means there is no camera.
  if (mods == nullptr || mods->feature_count == nullptr || mods->feature_get == nullptr)
    return false;
  const int count = mods->feature_count(mods->context);
  for (int i = 0; i < count; ++i) {
    *out = TarselLauncherCModFeature{};
    // A feature the provider fails to deliver is passed over and the search goes on. The struct is
    // cleared before each attempt, so no field of an earlier feature lingers. After a false return
    // *out may hold a rejected feature, so callers must use it only when the result is true.
    if (mods->feature_get(mods->context, i, out) == 0) continue;
    if (out->enabled != 0 && out->camera_controls != 0 && launcher_mod_feature_listed(mods, out))
      return true;
  }
  return false;
}

// The position in this list is the action's number. It also indexes camera_labels and is what a
// camera capture is started with, so reordering the texts would put them beside the wrong keys.
// The four look actions must stay first, since camera_pad_default relies on that.
constexpr const char* kCameraActions[12] = {
    "Look up", "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
    "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle 3D view"};
// Looking is on the right stick; the other actions have no gamepad input.
const char* camera_pad_default(int action) {
  constexpr const char* kLook[4] = {"Right stick up", "Right stick down", "Right stick left",
                                    "Right stick right"};
  // The test on 4 also guards the array: actions 0..3 index kLook, and 4..11 get the dash.
  return action < 4 ? launcher_i18n_text(kLook[action]) : "-";
}

// The camera keys of player 1 while a mod with a 3D camera is on: one row
// per action with its key (captured on a click) and its gamepad default.
void draw_camera_section(LauncherModel* m, int p, const LauncherTheme& t) {
  TarselLauncherCModFeature feature{};
  // The player is tested first, so the mod provider is not queried at all on the pages of players
  // 2 and up.
  if (p != 0 || !camera_feature(m, &feature)) return;
  // Runs before the table below reads the camera label cache.
  launcher_binds_refresh_camera(m);
  ImGui::Spacing();
  tarsel_ui::begin_auto_child("cfg_camera", 0.0f, true);
  eyebrow_tracked(launcher_i18n_text("3D CAMERA"));
  // The feature's name comes from the mod: an argument, never the format.
  feature.name[sizeof feature.name - 1] = '\0';
  // A name or translation too long for the buffer is cut off by snprintf and still ends in a null.
  // The translated text serves as the format, so it must keep exactly one %s.
  char note[512];
  std::snprintf(note, sizeof note,
                launcher_i18n_text("These bindings are active while %s runs. On a gamepad the "
                                   "right stick looks around by default; the keyboard actions "
                                   "use the numeric keypad."),
                feature.name);
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.text_dim));
  // The note contains the mod's own name, so it is passed as an argument. A percent sign in that
  // name would otherwise be read as a format code.
  ImGui::TextWrapped("%s", note);
  ImGui::PopStyleColor();
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp)) {
    // The weights are shares of the table width: 1.2 + 1.0 + 1.0 = 3.2, so the action column takes
    // 1.2 / 3.2 = 37.5 percent and the other two 31.25 percent each, before padding.
    ImGui::TableSetupColumn(launcher_i18n_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn(launcher_i18n_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch,
                            1.0f);
    ImGui::TableSetupColumn(launcher_i18n_text("Gamepad default"),
                            ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < 12; ++i) {
      // A button's ImGui id comes from its text, and several rows may read "(unbound)" at once.
      // The pushed row number keeps them apart.
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(launcher_i18n_text(kCameraActions[i]));
      ImGui::TableSetColumnIndex(1);
      // Camera captures have an active flag and index of their own, apart from capture_active, so
      // the button tables do not react to them.
      const bool captured = m->camera_capture_active && m->camera_capture_index == i;
      const char* label =
          m->camera_labels[i][0] != '\0' ? m->camera_labels[i] : launcher_i18n_text("(unbound)");
      // A width of -1 stretches the button to the right edge of its cell, so a longer prompt or
      // key name does not change the layout.
      if (capture_button(captured ? launcher_i18n_text("[ press a key... ]") : label, captured,
                         -1.0f, t))
        launcher_model_begin_camera_capture(m, i);
      ImGui::TableSetColumnIndex(2);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(camera_pad_default(i));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(launcher_i18n_text("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
  if (m->camera_capture_active) text_coloured(launcher_i18n_text(kListening), t.warn);
  tarsel_ui::end_auto_child();
}

// Takes no player, because both switches are single model fields and not per-player settings. The
// section therefore looks the same on each player's page.
void draw_zapper_section(LauncherModel* m, const LauncherTheme& t) {
  if (!m->zapper_offered) return;
  ImGui::Spacing();
  tarsel_ui::begin_auto_child("cfg_zapper", 0.0f, true);
  text_coloured(launcher_i18n_text("ZAPPER (LIGHT GUN)"), t.accent);
  text_coloured(launcher_i18n_text("The mouse is the Zapper: move to aim, left-click to fire."),
                t.text_dim);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  bool mouse = m->zapper_mouse != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Mouse acts as the Zapper"), &mouse))
    launcher_model_toggle_zapper_mouse(m);
  bool crosshair = m->zapper_crosshair != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Show crosshair (hides the OS cursor)"), &crosshair))
    launcher_model_toggle_zapper_crosshair(m);
  tarsel_ui::end_auto_child();
}

// The bindings table's shape: which button each cell shows, and the key
// slots per button.
struct BindLayout {
  // Borrowed from the caller, not owned. A layout is built anew for each frame and is not kept.
  const LauncherModel* m;
  // The number of table cells, and so the number of steps in an Auto Map run.
  int buttons;
  // Key slots per button, at least 1. It matters only for the keyboard table, since a pad table
  // shows one input per button.
  int slots;
  // True when the profile's own column-and-row order is used; false for plain button order in as
  // many columns as fit.
  bool grid;

  // Turns a position in the table into a button index. The table, the Auto Map steps and the Auto
  // Map text all go through here, so the run follows the order on screen. The profile is read
  // without a test when grid is set, which holds because bind_layout sets grid only with a profile
  // present.
  int button_at(int cell) const {
    const LauncherSystemProfile* p = m->profile;
    return grid ? bind_grid_button(p->bind_order, p->bind_columns, p->bind_rows, cell) : cell;
  }
};

BindLayout bind_layout(const LauncherModel* m, int p) {
  const LauncherSystemProfile* profile = m->profile;
  BindLayout l{m, launcher_model_active_button_count(m, p), 1, false};
  // Host-managed bindings keep the single slot set above. Otherwise the profile decides, and a
  // key_slots of 0 is raised to 1.
  if (!m->host_bindings && profile != nullptr)
    l.slots = std::max(1, static_cast<int>(profile->key_slots));
  // The null test comes first and short-circuits, so the profile's order is read only when there
  // is one.
  l.grid = profile != nullptr && bind_grid_fits(profile->bind_order, profile->bind_columns,
                                                profile->bind_rows, l.buttons);
  return l;
}

// One frame of Auto Map All for player p (in the table's order).
void automap_step(LauncherModel* m, int p, const BindLayout& l, bool pads) {
  // Starts at most one capture per frame and returns until that one has ended. The run thus
  // advances across frames, without waiting inside a draw call.
  if (s_automap_player != p || s_automap_i < 0) return;
  // Tested before the check for an active capture, because Escape has to end the whole run even
  // while one of its captures is pending. After that check, the run would simply move on to the
  // next button.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    s_automap_i = s_automap_player = -1;
    return;
  }
  if (m->capture_active) return;
  const int instance = m->pad_instances[p];
  // The pad must be back at rest between steps. Otherwise a button still held from the last step
  // could be taken as the input for the next one.
  if (pads && instance >= 0 && !launcher_input_gamepad_at_rest(instance)) return;
  // The index has already moved on when a capture starts, so the end is noticed one step later.
  // With 12 buttons the last capture leaves it at 12, and the run closes only after that capture
  // has ended and the pad has been let go.
  if (s_automap_i >= l.buttons) {
    s_automap_i = s_automap_player = -1;
    return;
  }
  const int button = l.button_at(s_automap_i);
  if (pads)
    launcher_model_begin_pad_capture(m, button);
  else
    launcher_model_begin_capture(m, button);
  // From here on the index equals the number of captures started, which is why the status text
  // names cell step - 1.
  ++s_automap_i;
}

// Slots exist only for keys, so a pad capture never matches.
bool capturing_slot(const LauncherModel* m, int button, int slot) {
  return capturing_button(m, button, false) && m->capture_slot == slot;
}

// Opens the bindings section with its title (a format with the player
// number) in `eyebrow`.
void begin_bindings_section(const char* title_format, int p, const LauncherTheme& t) {
  // The child stays open on return; the calling section must close it with end_auto_child.
  tarsel_ui::begin_auto_child("cfg_binds", 0.0f, true);
  char title[64];
  // The title is translated first and then used as the format, so a translation must keep its one
  // %d.
  std::snprintf(title, sizeof title, launcher_i18n_text(title_format), p + 1);
  text_coloured(title, t.eyebrow);
}

// A cell's button name in `text_dim`, then the gap up to the label width.
void draw_cell_name(const LauncherModel* m, int button, float label_w, const LauncherTheme& t) {
  const char* name = button_name(m, button);
  ImGui::AlignTextToFramePadding();
  text_coloured(name, t.text_dim);
  // The gap is what remains of the label width, so the controls line up below one another. With a
  // label width of 100, a name 62 wide gets a gap of 38, while one 98 wide still gets the minimum
  // of 6.
  ImGui::SameLine(0.0f, std::max(label_w - ImGui::CalcTextSize(name).x, 6.0f));
}

// One button's binding controls in its cell: the pad input, the key, or
// the key slots 6 apart.
void draw_binding_cell(LauncherModel* m, int p, int i, const BindLayout& l, bool pads,
                       float button_w, const LauncherTheme& t) {
  const char* unbound = launcher_i18n_text("(unbound)");
  // The pad table comes through here whatever the number of key slots, since pads have one label
  // per button.
  if (pads || l.slots == 1) {
    const bool captured = capturing_button(m, i, pads);
    const char* label = pads ? m->pad_labels[p][i] : m->key_labels[p][i];
    if (label[0] == '\0') label = unbound;
    const char* shown =
        captured ? launcher_i18n_text(pads ? "[ press a button... ]" : "[ press a key... ]")
                 : label;
    if (capture_button(shown, captured, pads ? 160.0f : button_w, t)) {
      if (pads)
        launcher_model_begin_pad_capture(m, i);
      else
        launcher_model_begin_capture(m, i);
    }
    return;
  }
  // A layout with more than one slot is drawn as two: the primary from key_labels and the
  // alternate from alt_key_labels.
  for (int slot = 0; slot < 2; ++slot) {
    if (slot > 0) ImGui::SameLine(0.0f, 6.0f);
    // Both slots may read "(unbound)" in the same cell, so the slot number is pushed to give them
    // different ids.
    ImGui::PushID(slot);
    const bool captured = capturing_slot(m, i, slot);
    const char* label = slot == 0 ? m->key_labels[p][i] : m->alt_key_labels[p][i];
    if (label[0] == '\0') label = unbound;
    if (capture_button(captured ? launcher_i18n_text("[ press a key... ]") : label, captured,
                       slot == 0 ? 118.0f : button_w, t))
      launcher_model_begin_capture_slot(m, i, slot);
    ImGui::PopID();
  }
}

void draw_bindings_section(LauncherModel* m, int p, const LauncherTheme& t) {
  // Has to come before the cells, which read the key and pad label caches.
  launcher_binds_refresh(m);
  const LauncherSystemProfile* profile = m->profile;
  // Pads can be bound when the host manages the bindings or the profile says so. On other consoles
  // a player on a gamepad still edits the keyboard table here, under the keyboard title.
  const bool pad_capable = m->host_bindings || (profile != nullptr && profile->pad_bindings);
  const bool pads = pad_capable && m->settings.input_source[p] == 2;
  const BindLayout layout = bind_layout(m, p);
  const int n = layout.buttons;
  begin_bindings_section(
      pad_capable ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d", p, t);
  // The label column fits the widest button name plus 20, and is never below 70. A widest name of
  // 64 gives 84, one of 40 gives 70.
  float label_w = 70.0f;
  for (int i = 0; i < n; ++i)
    label_w = std::max(label_w, ImGui::CalcTextSize(button_name(m, i)).x + 20.0f);
  // The column width must cover what draw_binding_cell puts in a cell. For a label width of 84,
  // one slot needs 84 + 160 + 16 = 260, and two slots need 84 + 118 + 6 + 118 + 16 = 342.
  const float button_w = layout.slots == 1 ? 160.0f : 118.0f;
  const float column_w =
      layout.slots == 1 ? label_w + button_w + 16.0f : label_w + 118.0f + 6.0f + button_w + 16.0f;
  const float content = tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x;
  // A grid brings its own column count, since its order makes sense only at that width. Otherwise
  // the count follows from the room left on the line. Reading the profile is fine in the first
  // case, because grid implies it is not null.
  const int columns =
      layout.grid ? static_cast<int>(profile->bind_columns) : bind_column_count(content, column_w);
  if (ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < columns; ++c)
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_w);
    for (int cell = 0; cell < n; ++cell) {
      const int i = layout.button_at(cell);
      ImGui::TableNextColumn();
      // The id is the button and not the cell, so a control keeps its identity wherever the layout
      // places it.
      ImGui::PushID(i);
      draw_cell_name(m, i, label_w, t);
      draw_binding_cell(m, p, i, layout, pads, button_w, t);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // Runs after the table and before the buttons below. A capture it starts is highlighted from the
  // next frame, and a run that ends here already shows "Auto Map All" again in this one.
  automap_step(m, p, layout, pads);
  const bool running = s_automap_player == p && s_automap_i >= 0;
  if (!running) {
    if (ImGui::Button(launcher_i18n_text("Auto Map All"))) {
      // Only arms the run. This frame's step is already over, so the first capture starts on the
      // next frame.
      s_automap_i = 0;
      s_automap_player = p;
    }
  } else if (ImGui::Button(launcher_i18n_text("Cancel Auto Map"))) {
    s_automap_i = s_automap_player = -1;
  }
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Reset to Defaults"))) {
    // The two reset calls count players differently: the model's takes the zero-based p, the
    // bindings one takes p + 1.
    if (m->host_bindings)
      launcher_model_reset_player_bindings(m, p);
    else
      launcher_binds_reset_player(m, p + 1);
  }
  // Tests the statics again instead of `running`, because a click on the buttons just above may
  // have started or cancelled the run.
  if (s_automap_player == p && s_automap_i >= 0) {
    // Turns the index into a step counted from 1. With 12 buttons, index 0 right after the click
    // shows 1/12, index 1 during the first capture also shows 1/12, and index 12 shows 12/12.
    const int step = std::clamp(s_automap_i, 1, n);
    const int instance = m->pad_instances[p];
    // The same condition that holds automap_step back, shown here so the user knows why the run is
    // waiting.
    if (pads && instance >= 0 && !m->capture_active && !launcher_input_gamepad_at_rest(instance)) {
      text_coloured(launcher_i18n_text("Auto Map - release the controller to continue"), t.warn);
    } else {
      char text[128];
      // The translated format must take two numbers and two strings in this order: step, total,
      // button name, and the controller suffix, which is empty for keys.
      std::snprintf(text, sizeof text, launcher_i18n_text("Auto Map %d/%d - press %s%s"), step, n,
                    button_name(m, layout.button_at(step - 1)),
                    pads ? launcher_i18n_text(" on the controller") : "");
      text_coloured(text, t.accent);
    }
  } else if (m->capture_active && !m->capture_assist) {
    text_coloured(launcher_i18n_text(kListening), t.warn);
  }
  tarsel_ui::end_auto_child();
}

// The disc console's tables: its 24 buttons in the pad order, eight rows of
// three columns, the pad's inputs while the player is on a known gamepad,
// else two key slots per button; with Map All, Reset and a saved profile.
double s_profile_saved_until = 0.0;
// When the "saved" note disappears, in ImGui seconds. Pads and keyboard have a deadline each, so
// saving one does not bring up the note under the other table.
double s_kb_profile_saved_until = 0.0;

// Equals the three columns of eight rows that psx_grid draws. The loops over labels and names
// below rely on it as well, so the count and the grid have to change together.
constexpr int kPsxButtons = 24;

// Checks both ends, unlike button_name, because the capture status passes in the model's capture
// index and not a loop counter.
const char* psx_button_name(const LauncherModel* m, int button) {
  return button >= 0 && button < kPsxButtons ? button_name(m, button) : "?";
}

float psx_label_width(const LauncherModel* m) {
  float widest = 0.0f;
  for (int i = 0; i < kPsxButtons; ++i)
    widest = std::max(widest, ImGui::CalcTextSize(button_name(m, i)).x);
  // The widest name plus 20, but at least 90: a widest name of 64 gives 90, one of 80 gives 100.
  return std::max(widest + 20.0f, 90.0f);
}

// Callers use this right after starting a pad capture. If something on the pad is still held, they
// set capture_wait_release, and the prompt asks for a release first.
bool pad_moving(const LauncherModel* m, int p) {
  const int pad = m->pad_instances[p];
  return pad != 0 && !launcher_input_gamepad_at_rest(pad);
}

const char* map_all_suffix(const LauncherModel* m) {
  // The escaped bytes are an em dash in UTF-8. The space after them also ends the last hex escape;
  // a hex digit in that place would be read as part of it.
  return m->map_all_active ? launcher_i18n_text(" \xE2\x80\x94 Map All") : "";
}

// The grid: column c holds the pad order's entries 8c..8c+7.
template <typename Cell>
void psx_grid(const char* id, float column_w, const Cell& cell) {
  // The cell callback runs only when the table is open, with the button's id already pushed, and
  // draws one button's whole cell.
  if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit)) return;
  for (int c = 0; c < 3; ++c)
    ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_w);
  for (int row = 0; row < 8; ++row) {
    for (int c = 0; c < 3; ++c) {
      ImGui::TableNextColumn();
      // ImGui fills tables row by row while the order list runs down the columns, so the index is
      // worked out here. Column 1, row 2 reads entry 1 * 8 + 2 = 10; the last cell reads 2 * 8 + 7
      // = 23.
      const int button = kPsxGamepadBindOrder[c * 8 + row];
      ImGui::PushID(button);
      cell(button);
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
}

void psx_pad_cell(LauncherModel* m, int p, int button, float label_w, const LauncherTheme& t) {
  draw_cell_name(m, button, label_w, t);
  const bool captured = capturing_button(m, button, true);
  const char* label = m->pad_labels[p][button];
  if (label[0] == '\0') label = launcher_i18n_text("(unbound)");
  // While the capture waits for a release, the prompt asks for that and not for a new press.
  const char* shown = captured
                          ? launcher_i18n_text(m->capture_wait_release ? "[ release button... ]"
                                                                       : "[ press a button... ]")
                          : label;
  // The width of 140 is counted into the column width in draw_psx_bindings_section; change both
  // together.
  if (capture_button(shown, captured, 140.0f, t)) {
    launcher_model_cancel_capture(m);  // a click ends Map All
    launcher_model_begin_pad_capture(m, button);
    if (pad_moving(m, p)) m->capture_wait_release = 1;
  }
}

// A key slot's label, or null while the slot is unbound.
const char* psx_slot_label(const LauncherModel* m, int p, int button, int slot) {
  // The cache marks an unbound slot either with an empty string or with the untranslated text
  // "(unbound)", and both become null. The result points into the model's cache, so it is meant
  // for use within the frame only.
  const char* label = slot == 0 ? m->key_labels[p][button] : m->alt_key_labels[p][button];
  return label[0] == '\0' || std::strcmp(label, "(unbound)") == 0 ? nullptr : label;
}

// Counts slots across all buttons and includes the one being asked about. A key used once gives 1,
// so only a count above 1 means a duplicate. Keys are compared by their label text.
int psx_label_uses(const LauncherModel* m, int p, const char* label) {
  int uses = 0;
  for (int b = 0; b < kPsxButtons; ++b)
    for (int slot = 0; slot < 2; ++slot) {
      const char* other = psx_slot_label(m, p, b, slot);
      if (other != nullptr && std::strcmp(other, label) == 0) ++uses;
    }
  return uses;
}

// The other buttons with a slot on `label`, joined by ", " (at most 159
// characters).
void psx_other_buttons(const LauncherModel* m, int p, int button, const char* label, char* out,
                       size_t size) {
  out[0] = '\0';
  size_t used = 0;
  // Stops once only the terminating null still fits.
  for (int b = 0; b < kPsxButtons && used + 1 < size; ++b) {
    // The button itself is left out. A key sitting on both slots of one button is therefore drawn
    // as a duplicate, yet its tooltip lists no other button.
    if (b == button) continue;
    const char* primary = psx_slot_label(m, p, b, 0);
    const char* alternate = psx_slot_label(m, p, b, 1);
    if ((primary == nullptr || std::strcmp(primary, label) != 0) &&
        (alternate == nullptr || std::strcmp(alternate, label) != 0))
      continue;
    const int n =
        std::snprintf(out + used, size - used, "%s%s", used > 0 ? ", " : "", button_name(m, b));
    // snprintf returns the length it wanted, not what it wrote, so the sum is capped. With size
    // 160 and 150 used, a piece of 15 would give 165; it becomes 159 and the loop ends. A negative
    // error result counts as 0.
    used = std::min(used + static_cast<size_t>(std::max(n, 0)), size - 1);
  }
}

void psx_key_tooltip(const LauncherModel* m, int p, int button, int slot, const char* label) {
  // An empty list selects the shorter tooltip below, so an unbound slot and a key used once both
  // show no "Also bound to" line.
  char others[160];
  if (label != nullptr)
    psx_other_buttons(m, p, button, label, others, sizeof others);
  else
    others[0] = '\0';
  const char* which = launcher_i18n_text(slot == 0 ? "Primary" : "Alternate");
  const char* shown = label != nullptr ? label : launcher_i18n_text("(unbound)");
  char tip[320];
  if (others[0] != '\0')
    std::snprintf(tip, sizeof tip,
                  launcher_i18n_text("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or "
                                     "mouse button), right-click to clear"),
                  which, shown, others);
  else
    std::snprintf(tip, sizeof tip,
                  launcher_i18n_text("%s bind: %s\nClick to rebind (key or mouse button), "
                                     "right-click to clear"),
                  which, shown);
  // The finished text goes in as an argument, because a key name or translation may hold a percent
  // sign.
  ImGui::SetTooltip("%s", tip);
}

void psx_key_slot(LauncherModel* m, int p, int button, int slot, const LauncherTheme& t) {
  const char* label = psx_slot_label(m, p, button, slot);
  const bool captured = capturing_slot(m, button, slot);
  // An empty primary slot spells out "(unbound)", while an empty alternate gets just a dash, so
  // rarely used slots stay quiet in the grid.
  const char* shown = captured           ? launcher_i18n_text("[ press... ]")
                      : label != nullptr ? label
                      : slot == 0        ? launcher_i18n_text("(unbound)")
                                         : "-";
  // A key on more than one slot is drawn in `warn`; an empty alternate dim.
  const bool duplicate = !captured && label != nullptr && psx_label_uses(m, p, label) > 1;
  // duplicate needs a label and dim needs none, so at most one holds, and a single colour push and
  // pop serves both.
  const bool dim = !captured && label == nullptr && slot == 1;
  if (duplicate || dim)
    ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(duplicate ? t.warn : t.text_dim));
  // The colour decision and the captured flag were fixed before the button is drawn. A click
  // therefore changes the look from the next frame on.
  const bool clicked = capture_button(shown, captured, 112.0f, t);
  if (duplicate || dim) ImGui::PopStyleColor();
  if (clicked) {
    launcher_model_cancel_capture(m);  // a click ends Map All
    launcher_model_begin_capture_slot(m, button, slot);
  } else if (label != nullptr && !m->capture_active &&
             ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
    // A key of 0 empties the slot. This call takes the player counted from 1.
    launcher_binds_set_button_slot(m, p + 1, button, slot, 0);
  }
  if (!captured && tarsel_ui::item_hovered_delayed()) psx_key_tooltip(m, p, button, slot, label);
}

void psx_key_cell(LauncherModel* m, int p, int button, float label_w, const LauncherTheme& t) {
  draw_cell_name(m, button, label_w, t);
  for (int slot = 0; slot < 2; ++slot) {
    if (slot > 0) ImGui::SameLine(0.0f, 6.0f);
    ImGui::PushID(slot);
    psx_key_slot(m, p, button, slot, t);
    ImGui::PopID();
  }
}

// Map All, Reset to Defaults and, at the right edge, Save Profile with its
// note for 2.5 seconds.
void psx_buttons_row(LauncherModel* m, int p, bool pads, void (*save)(LauncherModel*, int),
                     double* saved_until, const LauncherTheme& t) {
  if (ImGui::Button(launcher_i18n_text("Map All Bindings"))) {
    // Starts mapping from the first step. As with a single pad capture, a pad that is not at rest
    // makes it begin by waiting for a release.
    launcher_model_begin_map_all(m);
    if (pads && pad_moving(m, p)) m->capture_wait_release = 1;
  }
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
  // SameLine wants an offset within the window while content_right is a screen position, so the
  // window's x is taken off. With a right edge of 900 and a window at 100, the offset is 900 - 100
  // - 120 = 680, and the 120-wide button ends at 800, which is 900 on screen.
  ImGui::SameLine(tarsel_ui::content_right() - ImGui::GetWindowPos().x - 120.0f);
  if (ImGui::Button(launcher_i18n_text("Save Profile"), ImVec2(120.0f, 0.0f))) {
    // The caller passes the save function that fits the table shown, and it takes the player
    // counted from 1. Saving at time 10.0 shows the note until 12.5.
    save(m, p + 1);
    *saved_until = ImGui::GetTime() + 2.5;
  }
  if (ImGui::GetTime() < *saved_until)
    text_coloured(launcher_i18n_text("Input Profile Saved!"), t.eyebrow);
}

void psx_capture_status(const LauncherModel* m, bool pads, const LauncherTheme& t) {
  // Reports only captures that belong to the table on display. Assist captures have their own line
  // in the shortcuts section.
  if (!m->capture_active || m->capture_assist || (m->capture_pad != 0) != pads) return;
  const char* name = psx_button_name(m, m->capture_index);
  char text[192];
  // The three translated formats differ in their arguments: the release text takes only the Map
  // All suffix, the pad text the button name and the suffix, the key text the kind of key, the
  // name and the suffix.
  if (pads && m->capture_wait_release)
    std::snprintf(text, sizeof text,
                  launcher_i18n_text("Release Button (Esc cancels, Backspace unbinds)%s"),
                  map_all_suffix(m));
  else if (pads)
    std::snprintf(text, sizeof text,
                  launcher_i18n_text("Map an input to %s (Esc cancels, Backspace unbinds)%s"), name,
                  map_all_suffix(m));
  else
    std::snprintf(
        text, sizeof text, launcher_i18n_text("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
        launcher_i18n_text(m->capture_slot == 1 ? "an alternate key / mouse button" : "a key"),
        name, map_all_suffix(m));
  text_coloured(text, t.warn);
}

void draw_psx_bindings_section(LauncherModel* m, int p, const LauncherTheme& t) {
  // A gamepad source alone is not enough: without a stored pad GUID the player gets the keyboard
  // table.
  const bool pads = m->settings.input_source[p] == 2 && m->settings.pad_guid[p][0] != '\0';
  const float label_w = psx_label_width(m);
  begin_bindings_section(pads ? "GAMEPAD BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d", p,
                         t);
  if (pads) {
    // Button, label and margin make up the column: with a label width of 90, 140 + 90 + 16 = 246.
    psx_grid("psx_pad_binds", 140.0f + label_w + 16.0f,
             [&](int button) { psx_pad_cell(m, p, button, label_w, t); });
    psx_buttons_row(m, p, true, launcher_binds_save_psx_gamepad, &s_profile_saved_until, t);
  } else {
    // Puts the hint on the title's own line, with its two leading spaces as the gap.
    ImGui::SameLine(0.0f, 0.0f);
    text_coloured(launcher_i18n_text("  (click to rebind, right-click to clear; yellow = bound "
                                     "more than once)"),
                  t.text_dim);
    // Two key buttons of 112 make the 224, and 6 is the gap between them. With a label width of 90
    // the column is 224 + 90 + 6 + 16 = 336.
    psx_grid("psx_key_binds", 224.0f + label_w + 6.0f + 16.0f,
             [&](int button) { psx_key_cell(m, p, button, label_w, t); });
    psx_buttons_row(m, p, false, launcher_binds_save_psx_keyboard, &s_kb_profile_saved_until, t);
  }
  psx_capture_status(m, pads, t);
  tarsel_ui::end_auto_child();
}

// An assist action's controller text: the pad code's label; on the disc
// console a single-button code fires with Select held, so it says so.
void draw_assist_row(LauncherModel* m, int i, bool pad_column, bool psx) {
  // Leaves an ImGui id pushed, which the PopID at the end of this function removes. An early
  // return in between would unbalance the id stack.
  assist_row_begin(m, i);
  if (ImGui::Button(assist_capturing(m, i, false) ? launcher_i18n_text("[ key... ]")
                                                  : settings_key_label(m->settings.assist_keys[i]),
                    ImVec2(-1.0f, 0.0f)))
    launcher_model_begin_assist_capture(m, i, 0);
  // Must agree with the column count the table was opened with, so the caller decides once and
  // passes the result to each row.
  if (pad_column) {
    ImGui::TableNextColumn();
    char pad_text[112];
    // Written into a local buffer for this row, which has to outlive only the button call below.
    assist_pad_text(m->settings.assist_pads[i], psx, pad_text, sizeof pad_text);
    if (ImGui::Button(assist_capturing(m, i, true) ? launcher_i18n_text("[ button... ]") : pad_text,
                      ImVec2(-1.0f, 0.0f)))
      launcher_model_begin_assist_capture(m, i, 1);
  }
  ImGui::PopID();
}

void draw_assist_section(LauncherModel* m, const LauncherTheme& t) {
  if (m->assist_action_count <= 0 || m->assist_actions == nullptr) return;
  tarsel_ui::begin_auto_child("cfg_assist_binds", 0.0f, true);
  const bool assist = m->assist_tools_offered != 0;
  text_coloured(launcher_i18n_text(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"), t.eyebrow);
  ImGui::SameLine();
  text_coloured(
      launcher_i18n_text(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"),
      t.text_dim);
  // Shows at most 8 rows, however many actions the host lists; the loop over assist_pads further
  // down has the same bound.
  const int actions = std::min<int>(m->assist_action_count, 8);
  // The disc console shows controller shortcuts only while player 1's pad is
  // connected.
  const bool psx = launcher_profile_is_psx(m);
  // Other consoles have the controller column at all times.
  const bool pad_column = !psx || first_player_listed_pad(m) != nullptr;
  if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(launcher_i18n_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(launcher_i18n_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch,
                            1.0f);
    if (pad_column)
      ImGui::TableSetupColumn(launcher_i18n_text("Controller"), ImGuiTableColumnFlags_WidthStretch,
                              1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < actions; ++i) draw_assist_row(m, i, pad_column, psx);
    ImGui::EndTable();
  }
  if (psx && pad_column) {
    bool single = false;
    // Codes 1..999 are the single-button ones. One such code among the rows shown is enough for
    // the Select hint; 0 and codes from 1000 up do not bring it up.
    for (int i = 0; i < actions; ++i)
      single = single || (m->settings.assist_pads[i] >= 1 && m->settings.assist_pads[i] <= 999);
    if (single)
      text_coloured(launcher_i18n_text("Single-button shortcuts fire with Select held; capture two "
                                       "buttons together for a chord without Select."),
                    t.text_dim);
  } else if (psx) {
    // Explains the absent column with what the user can act on: a gamepad source means the pad is
    // not connected, anything else means the source must be changed.
    text_coloured(
        launcher_i18n_text(m->settings.input_source[0] == 2
                               ? "Controller shortcuts hidden: Player 1's gamepad is not "
                                 "connected."
                               : "Controller shortcuts hidden: set Player 1's input source "
                                 "to a gamepad."),
        t.text_dim);
  }
  // The counterpart of the check in the bindings sections. An assist capture shows its prompt here
  // and nowhere else on the page.
  if (m->capture_active && m->capture_assist) text_coloured(launcher_i18n_text(kListening), t.warn);
  tarsel_ui::end_auto_child();
}

}  // namespace

void draw_controller_config_view(LauncherModel* m, const LauncherTheme* theme) {
  // Built on each call, even when a theme is given, so that the reference below always has an
  // object that lives until the page is drawn.
  const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  const LauncherTheme& t = theme != nullptr ? *theme : fallback;
  // Keeps the player within 0..7 before it indexes the per-player arrays, whatever the model
  // holds.
  const int p = std::clamp(static_cast<int>(m->current_player), 0, 7);
  // The disc console names a gamepad player's pad before the page shows it.
  if (launcher_profile_is_psx(m) && m->settings.input_source[p] == 2 &&
      m->settings.pad_guid[p][0] != '\0' && m->pad_names[p][0] == '\0')
    launcher_binds_hydrate_psx_pad_names(m);
  draw_source_section(m, p, t);
  draw_pak_section(m, p, t);
  draw_mouse_section(m, p, t);
  draw_motion_section(m, p, t);
  draw_camera_section(m, p, t);
  // Ends the page for hosts that show the bindings in another place. The light gun and the assist
  // shortcuts are left out along with the table.
  if (m->bindings_elsewhere) return;
  ImGui::Spacing();
  if (launcher_profile_is_psx(m))
    draw_psx_bindings_section(m, p, t);
  else
    draw_bindings_section(m, p, t);
  draw_zapper_section(m, t);
  // Repeats the section's own test so that no spacing is added when there are no shortcuts to
  // draw.
  if (m->assist_action_count > 0 && m->assist_actions != nullptr) {
    ImGui::Spacing();
    draw_assist_section(m, t);
  }
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* theme) {
  draw_controller_config_view(m, theme);
}
