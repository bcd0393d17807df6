// The Settings view's cards: display (with its graphics-preset block, basic
// and extended layouts and the aspect row), audio, system (the BIOS row),
// hotkeys and the solar sensor, and the two small cards other consoles list
// (identity, input). Every row reads the model and changes it through its
// operations; the value rules live in launcher_settings_values.h. Combos,
// sliders and fields call their setter only when the player changed the
// value: the setters clamp and save, so a call each frame would rewrite a
// stored value they do not accept (a saved scale of 8 would become 6).
// Texts from the host (labels, notes, tooltips, device names) are drawn as
// text, never used as format strings.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/flow/launcher_setup.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_binds.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_capture.h"
#include "core/model/launcher_display.h"
#include "core/model/launcher_extras.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_cards.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_picker.h"
#include "ui/launcher_settings_cards.h"
#include "ui/launcher_settings_values.h"
#include "ui/launcher_shader_presets.h"

namespace {

using tarsel_ui::to_vec4;

// Height shared by the row buttons and the volume readout. The BIOS card (34) and the solar card
// (28) pass their own heights instead.
constexpr float kButtonH = 30.0f;

// Treats a null pointer and an empty string alike, so host texts that were left unset can be
// tested and then drawn without a separate null check.
bool has_text(const char* s) {
  return s != nullptr && s[0] != '\0';
}

// Answers false, not an error, when the model has no profile or the profile has no id; the BIOS
// form then falls through to its general texts.
bool profile_is(const LauncherModel* m, const char* id) {
  return m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, id) == 0;
}

// TextUnformatted draws the text as it stands, so a "%" in a device name or path stays a plain
// character. The push and pop must stay paired, or the colour would leak into the items drawn
// next.
void coloured_text(const char* text, const LauncherColor& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// Text wrapped at the card's right edge.
void wrapped_text(const char* text, const LauncherColor& colour) {
  // ImGui wants the wrap position relative to the window, while content_right() is a screen
  // coordinate, hence the subtraction: a right edge at 900 in a window starting at 300 wraps at
  // 600.
  ImGui::PushTextWrapPos(tarsel_ui::content_right() - ImGui::GetWindowPos().x);
  coloured_text(text, colour);
  ImGui::PopTextWrapPos();
}

// The hover text of the last item, after the normal delay (at once with
// `when_disabled`, which also shows it over a disabled item).
void tooltip(const char* text, bool when_disabled = false) {
  // Hover is asked about the last submitted item, so a call belongs directly after the widget it
  // explains. Model calls in between do no harm as long as they draw nothing.
  const bool shown = when_disabled
                         ? tarsel_ui::item_hovered_delayed(ImGuiHoveredFlags_AllowWhenDisabled)
                         : tarsel_ui::item_hovered_delayed();
  // The text is translated first and then passed as an argument to "%s", so per cent signs in a
  // translation are shown and not interpreted.
  if (shown) ImGui::SetTooltip("%s", launcher_i18n_text(text));
}

// For longer texts without line breaks of their own: `wrap` is the position, inside the tooltip
// window, where lines break. Returning before BeginTooltip matters, because an opened tooltip has
// to be closed by EndTooltip.
void wrapped_tooltip(const char* text, float wrap) {
  if (!tarsel_ui::item_hovered_delayed()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(launcher_i18n_text(text));
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// The cursor moved to `width` before the card's right edge, on this line.
void at_row_end(float width) {
  // SameLine comes first to bring the cursor back to the current line; the second call then
  // replaces x and keeps that y. With the right edge at 500 and a width of 78 the next item starts
  // at x 422.
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::SetCursorScreenPos(
      ImVec2(tarsel_ui::content_right() - width, ImGui::GetCursorScreenPos().y));
}

// Measured from the cursor as it stands now, so the result depends on when it is called: after
// SameLine it is the rest of the line, at a line start the whole content width.
float available_width() {
  return tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x;
}

// A labelled checkbox at the row's end, showing `on`; true when clicked.
bool checkbox_row(const char* label, const LauncherTheme& t, const char* id, bool on) {
  // A checkbox without a visible label is a square of one frame height, so that is the width to
  // reserve for it.
  settings_row_label(label, t, ImGui::GetFrameHeight());
  // ImGui flips this copy, which is then dropped. The caller reacts to the returned click by
  // running the model's toggle, and the next frame draws whatever the model holds by then.
  bool value = on;
  return ImGui::Checkbox(id, &value);
}

// A labelled checkbox bound to a settings flag the card writes itself.
void flag_row(const char* label, const LauncherTheme& t, const char* id, int32_t* flag,
              float control_width) {
  settings_row_label(label, t, control_width);
  // A stored value other than 0 shows as ticked, and the flag is written on a click alone, as 0 or
  // 1. A stored 2 therefore stays 2 until the player clicks, then becomes 0.
  bool value = *flag != 0;
  if (ImGui::Checkbox(id, &value)) *flag = value ? 1 : 0;
}

// A labelled button `width` x 30 at the row's end; true when clicked. The
// button's ID lives in `scope` (the label without one), so two rows with
// the same caption stay apart.
bool button_row(const char* label, const LauncherTheme& t, const char* caption, float width,
                const char* scope = nullptr) {
  // The return value reports the click and nothing else: the button draws its caption from the
  // model, so the caller must run the matching cycle operation itself.
  settings_row_label(label, t, width);
  ImGui::PushID(scope != nullptr ? scope : label);
  const bool clicked = ImGui::Button(launcher_i18n_text(caption), ImVec2(width, kButtonH));
  ImGui::PopID();
  return clicked;
}

// The rest of a folder row, 14 pixels on: the folder (or "(not set)")
// elided and dimmed, and "Browse" at the row's end, which hands a chosen
// folder to `store` (a cancelled picker changes nothing).
void folder_and_browse(LauncherModel* m, const char* dir, const char* title,
                       void (*store)(LauncherModel*, const char*), const LauncherTheme& t) {
  // Continues the line of the item drawn before it, so a caller must draw the row's first item
  // just ahead of this call. No ID is pushed around "Browse": a second such row in the same ImGui
  // window would need its own ID scope.
  ImGui::SameLine(0.0f, 14.0f);
  char shown[512];
  // The text gets what remains after the 78 pixel button and a gap, but at least 50. With 400
  // pixels free and space_s at 8 that is 314; with 100 free the difference is 14 and the minimum
  // of 50 applies.
  elide_left(has_text(dir) ? dir : launcher_i18n_text("(not set)"),
             std::max(50.0f, available_width() - 78.0f - t.space_s), shown, sizeof shown);
  coloured_text(shown, t.text_dim);
  at_row_end(78.0f);
  // The callback may run frames after this function has returned, so it captures the model pointer
  // and the setter by value and no locals by reference. The model must outlive an open picker.
  if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(78.0f, kButtonH)))
    ui_pick_folder(m, title, [m, store](const char* folder) {
      if (folder != nullptr) store(m, folder);
    });
}

// ---- Display card ----------------------------------------------------------

void window_scale_row(LauncherModel* m, const LauncherTheme& t) {
  // The combo works on the value that can be shown, which may differ from the stored one. The
  // change test therefore uses `shown`: tested against the stored value, an untouched combo would
  // count as a change in every frame in which the two differ.
  const int shown = window_scale_shown(m->settings.window_scale);
  // The 6 is the number of entries read from kScaleChoices. It has to follow the table when
  // choices are added or removed, as do the counts in the fullscreen and run-ahead rows.
  const int chosen = settings_combo_row("Window scale", t, "##window_scale", kScaleChoices, 6, shown);
  if (chosen != shown) launcher_model_set_scale(m, chosen);
}

void fullscreen_row(LauncherModel* m, const LauncherTheme& t) {
  // Here the stored value goes to the combo without mapping and is also the one compared, so the
  // setter runs just when the combo hands back something else.
  const int current = m->settings.fullscreen;
  const int chosen =
      settings_combo_row("Fullscreen", t, "##fullscreen", kFullscreenChoices, 3, current);
  if (chosen != current) launcher_model_set_fullscreen(m, chosen);
}

void screen_layout_row(LauncherModel* m, const LauncherTheme& t) {
  // A host without layouts gets no row at all, which also keeps the label lookup below from being
  // asked about an empty list.
  if (m->display_layout_count <= 0) return;
  if (button_row("Screen layout", t, launcher_model_display_layout_label(m), 180.0f,
                 "screen_layout"))
    launcher_model_cycle_display_layout(m);
}

void integer_scaling_row(LauncherModel* m, const LauncherTheme& t) {
  // The offered flags decide visibility alone. Hiding a row leaves its stored setting as it is.
  if (!m->integer_scale_offered) return;
  // The toggle receives no target value and flips what the model holds, so it must run once per
  // click, and the box must be drawn from the same field that the toggle changes.
  if (checkbox_row("Integer scaling", t, "##intscale", m->settings.integer_scale != 0))
    launcher_model_toggle_integer_scale(m);
}

void linear_filter_row(LauncherModel* m, const LauncherTheme& t) {
  if (checkbox_row("Linear filtering", t, "##filter", m->settings.linear_filter != 0))
    launcher_model_toggle_filter(m);
}

void affine_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->affine_filter_offered) return;
  if (checkbox_row("Affine background smoothing", t, "##affine_filter",
                   m->settings.affine_filter != 0))
    launcher_model_toggle_affine_filter(m);
}

void frame_blend_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->frame_blend_offered) return;
  if (checkbox_row("Frame blending", t, "##frame_blend", m->settings.frame_blend != 0))
    launcher_model_toggle_frame_blend(m);
  // Hangs on the checkbox, which is still the last item here, since the toggle above changes the
  // model and draws nothing.
  tooltip(
      "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n"
      "(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting.");
}

void run_ahead_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->run_ahead_offered) return;
  // Read once, before the combo, so that the widget and the change test work with the same number
  // even if the setter alters the field.
  const int current = m->settings.run_ahead;
  const int chosen = settings_combo_row("Run-ahead", t, "##run_ahead", kRunAheadChoices, 5, current);
  if (chosen != current) launcher_model_set_run_ahead(m, chosen);
  tooltip(
      "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. "
      "Each frame of depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the "
      "runtime turns it off during netplay,\nwhere a peer's input cannot be predicted.");
}

void render_pipeline_rows(LauncherModel* m, const LauncherTheme& t) {
  if (!launcher_model_render_pipeline_offered(m)) return;
  TarselLauncherCSettings& s = m->settings;
  // The checkbox starts where 150 pixels are reserved and not at the box's own width, as in the
  // two rows below, so the three boxes stand in one column.
  flag_row("Render thread", t, "##render_thread", &s.render_thread, 150.0f);
  tooltip(
      "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if "
      "you see stutter or glitches. Applies at next launch.");
  // Evaluated after the Render thread row has written its flag, so a click made there can already
  // count for the two rows below in this frame. They are greyed out and not hidden, which keeps
  // the card's height steady.
  ImGui::BeginDisabled(!launcher_model_render_pipeline_children_enabled(m));
  flag_row("Present thread", t, "##present_thread", &s.present_thread, 150.0f);
  // `true` shows the text over the greyed row as well, which is when the player needs to read what
  // it depends on.
  tooltip(
      "Shows finished frames from another thread so waiting for the display never stalls "
      "drawing.\nNeeds Render thread. Applies at next launch.",
      true);
  flag_row("Smooth motion", t, "##frame_generation", &s.smooth_motion, 150.0f);
  tooltip(
      "Adds extra in-between frames up to your display's refresh rate, made from the camera.\n"
      "Adds up to one frame of delay. Needs Render thread. Applies at next launch.",
      true);
  ImGui::EndDisabled();
}

void basic_vsync_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->vsync_offered) return;
  // Off is stored as 2, so the box is ticked for any other value: 1 (on) and also 3 (adaptive),
  // which the extended layout can store. Testing for 1 would show an adaptive setting as switched
  // off.
  if (checkbox_row("VSync", t, "##vsync", m->settings.vsync != 2)) launcher_model_toggle_vsync(m);
  tooltip(
      "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately "
      "\xE2\x80\x94 lowest display latency, may tear.\n\nThe runtime still paces frames to the "
      "console's own rate either way, so Off does not run the game fast.");
}

void hdpack_basic_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->hdpack_offered) return;
  // The caption belongs to the checkbox itself here, which leaves the rest of the line to the
  // folder. The folder can be chosen while the pack is switched off.
  bool on = m->settings.hdpack_enabled != 0;
  if (ImGui::Checkbox(launcher_i18n_text("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
  folder_and_browse(m, m->settings.hdpack_dir, "Select HD pack folder (contains hires.txt)",
                    launcher_model_set_hdpack_dir, t);
}

void hdpack_extended_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->hdpack_offered) return;
  bool on = m->settings.hdpack_enabled != 0;
  if (ImGui::Checkbox(launcher_i18n_text("HD textures"), &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine(0.0f, 14.0f);
  const char* dir = m->settings.hdpack_dir;
  char shown[512];
  // This form shows the last part of the path and has no button to choose another folder; the full
  // path appears on hover.
  elide_left(has_text(dir) ? path_file_name(dir) : launcher_i18n_text("(none selected)"),
             available_width(), shown, sizeof shown);
  coloured_text(shown, t.text_dim);
  // The has_text test comes first because `dir` is drawn as the tooltip's argument; with nothing
  // selected there is no path to show.
  if (has_text(dir) && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
}

// "Graphics preset" with its combo, Re-detect and the detection note.
void quality_block(LauncherModel* m, const LauncherTheme& t) {
  if (!launcher_model_quality_offered(m)) return;
  // Has to run before quality_preset is read on the next line, so that a change it makes to the
  // preset is what the combo shows in this same frame.
  launcher_model_quality_track(m);
  const int current = m->settings.quality_preset;
  ImGui::AlignTextToFramePadding();
  coloured_text(launcher_i18n_text("Graphics preset"), t.text_dim);
  ImGui::SameLine(0.0f, 0.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Places the combo and button at the right edge but keeps at least space_m after the label. With
  // space_s at 8 the controls take 210 pixels: 400 free pixels give an offset of 190, while 200
  // would give -10 and fall back to space_m instead of covering the label.
  ImGui::SetCursorScreenPos(ImVec2(
      at.x + std::max(t.space_m, available_width() - (t.space_s + 110.0f + 92.0f)), at.y));
  ImGui::SetNextItemWidth(110.0f);
  // Stored 0 means that no preset was picked by hand and reads "Detected"; other values get their
  // own label.
  const char* preview = current == 0 ? launcher_i18n_text("Detected")
                                     : launcher_i18n_text(launcher_model_quality_label(current));
  if (ImGui::BeginCombo("##quality_preset", preview)) {
    for (int p = 1; p <= 4; ++p) {
      // Preset p is offered through bit p - 1. A mask of 10 (binary 1010) lists presets 2 and 4: 1
      // << 1 is 2 and 1 << 3 is 8, both set, while the bits for 1 and 3 are clear.
      if ((m->quality_presets & (1u << (p - 1))) == 0) continue;
      char label[64];
      // The three conditions together add " (detected)" to the entry that matches the detected
      // hardware and three empty strings to the others. A label too long for the buffer is cut by
      // snprintf and stays terminated.
      std::snprintf(label, sizeof label, "%s%s%s%s",
                    launcher_i18n_text(launcher_model_quality_label(p)),
                    p == m->quality_detected ? " (" : "",
                    p == m->quality_detected ? launcher_i18n_text("detected") : "",
                    p == m->quality_detected ? ")" : "");
      // The ID comes from the preset number, so entries stay distinct even if two of them end up
      // with the same text after translation or cutting.
      ImGui::PushID(p);
      // Picking the entry that is already active does nothing, so a stray click does not apply the
      // preset again.
      if (ImGui::Selectable(label, p == current) && p != current)
        launcher_model_quality_select(m, p);
      ImGui::PopID();
    }
    // Custom (5) is a state the options lead to and not something to apply, so it is listed only
    // while it is active, and then disabled.
    if (current == 5) {
      ImGui::BeginDisabled();
      ImGui::Selectable(launcher_i18n_text("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  tooltip(
      "Sets every graphics option below for your hardware.\nChange any of them and the preset "
      "becomes Custom;\nyour choices are then kept until you pick a preset again.\nDynamic "
      "resolution still steps down if a frame runs late.");
  ImGui::SameLine(0.0f, t.space_s);
  // Without a detection callback from the host the button has nothing to run, so it is greyed out;
  // its tooltip below still appears.
  ImGui::BeginDisabled(m->quality_detect == nullptr);
  if (ImGui::Button(launcher_i18n_text("Re-detect"), ImVec2(92.0f, kButtonH)))
    launcher_model_quality_redetect(m);
  tooltip("Detect this computer again and apply the preset it suits.", true);
  ImGui::EndDisabled();
  char note[512];
  if (has_text(m->quality_hardware_text)) {
    // Detection results from 1 to 4 have a label and give "Detected", the label and the hardware
    // text. For other values the label lookup is skipped and the hardware text stands alone.
    const int detected = m->quality_detected;
    if (detected >= 1 && detected <= 4)
      std::snprintf(note, sizeof note, "%s %s: %s", launcher_i18n_text("Detected"),
                    launcher_i18n_text(launcher_model_quality_label(detected)),
                    m->quality_hardware_text);
    else
      launcher_copy_text(note, sizeof note, m->quality_hardware_text);
    wrapped_text(note, t.text_dim);
  }
  // `current` was read before the combo was drawn, so after a pick in this frame this note still
  // goes by the old preset and catches up on the next one. The range test keeps a base without a
  // preset label out of the text.
  const int base = m->settings.quality_base;
  if (current == 5 && base >= 1 && base <= 4) {
    std::snprintf(note, sizeof note, "%s %s", launcher_i18n_text("Custom, based on"),
                  launcher_i18n_text(launcher_model_quality_label(base)));
    wrapped_text(note, t.text_dim);
  }
}

void renderer_row(LauncherModel* m, const LauncherTheme& t) {
  if (!launcher_model_renderer_offered(m)) return;
  settings_row_label("Renderer", t, 150.0f);
  ImGui::SetNextItemWidth(150.0f);
  const int current = m->settings.renderer_index;
  if (ImGui::BeginCombo("##renderer", launcher_model_renderer_label(m))) {
    for (int i = 0; i < launcher_model_renderer_count(m); ++i) {
      const char* label = launcher_model_renderer_label_at(m, i);
      // Entries without a label are skipped but keep their index: `i` remains the model's number
      // for the renderer, not the position in the visible list, and it is this number that the
      // setter receives.
      if (!has_text(label)) continue;
      ImGui::PushID(i);
      if (ImGui::Selectable(label, i == current) && i != current) launcher_model_set_renderer(m, i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  } else if (ImGui::IsItemHovered()) {
    // Reached only while the list is closed; the combo is then the last item, and hovering it
    // gives the whole label, which may not fit into 150 pixels.
    ImGui::SetTooltip("%s", launcher_model_renderer_label(m));
  }
  // Asked after the combo, so the note already describes a renderer picked in this frame.
  const char* note = launcher_model_renderer_note(m);
  if (has_text(note)) wrapped_text(note, t.text_dim);
}

void internal_resolution_rows(LauncherModel* m, const LauncherTheme& t) {
  // The two ways of raising the resolution exclude each other on the card: where internal
  // resolution is offered, the supersampling row is not drawn even if the host offers that too.
  if (launcher_model_internal_resolution_offered(m)) {
    settings_row_label("Internal resolution", t, 150.0f);
    ImGui::SetNextItemWidth(150.0f);
    // The model's list index is used here and not the stored setting, because the entries and the
    // setter below work with indices.
    const int current = launcher_model_internal_resolution_index(m);
    if (ImGui::BeginCombo("##internal_resolution", launcher_model_internal_resolution_label(m))) {
      for (int i = 0; i < launcher_model_internal_resolution_count(m); ++i) {
        const char* label = launcher_model_internal_resolution_label_at(m, i);
        if (!has_text(label)) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(label, i == current) && i != current)
          launcher_model_set_internal_resolution(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    tooltip(
        "Renders the game at this height, not an upscale.\nCost grows with the square of the "
        "scale.\nMatch display uses your monitor's full resolution.\nApplies when the game "
        "starts.\nNetplay: your view only; other players are unaffected.");
    const char* note = launcher_model_internal_resolution_note(m);
    if (has_text(note)) wrapped_text(note, t.text_dim);
  } else if (m->supersampling_offered) {
    if (button_row("Supersampling", t, launcher_model_supersampling_label(m), 150.0f,
                   "supersampling"))
      launcher_model_cycle_supersampling(m);
    tooltip(
        "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): "
        "present quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
  }
}

void dynamic_resolution_rows(LauncherModel* m, const LauncherTheme& t) {
  TarselLauncherCSettings& s = m->settings;
  // Shown just for renderer index 1 and while internal_resolution is not 1. The extended layout
  // draws the rows for both settings earlier, so a change made there shows or hides this row in
  // the same frame.
  if (!m->dynamic_resolution_offered || s.renderer_index != 1 || s.internal_resolution == 1) return;
  flag_row("Dynamic resolution", t, "##dynamic_resolution", &s.dynamic_resolution,
           ImGui::GetFrameHeight());
  tooltip(
      "Steps down when the game misses frame budgets, then returns to full resolution when "
      "there is room.");
  // Read again after flag_row may have written it, so ticking the box brings up the lower limit at
  // once and clearing it removes the row at once.
  if (s.dynamic_resolution == 0) return;
  settings_row_label("Lowest resolution", t, 150.0f);
  ImGui::SetNextItemWidth(150.0f);
  // The stored limit may be a value the list lacks, so the list highlights the mapped one. The
  // write below compares with the stored value instead: if 0 were stored and 1 shown, clicking the
  // highlighted 1 would still store 1.
  const int shown = dynamic_resolution_min_shown(s.dynamic_resolution_min);
  if (ImGui::BeginCombo("##dynamic_resolution_min",
                        launcher_i18n_text(dynamic_resolution_min_label(shown)))) {
    for (int value : {1, 720, 1080, 1440}) {
      ImGui::PushID(value);
      if (ImGui::Selectable(launcher_i18n_text(dynamic_resolution_min_label(value)),
                            value == shown) &&
          value != s.dynamic_resolution_min)
        s.dynamic_resolution_min = value;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

void filter_row_extended(LauncherModel* m, const LauncherTheme& t) {
  // Exactly one of three rows is drawn, in order of precedence: the scaling filter, then texture
  // filtering, then the plain linear filter box that the basic layout also uses.
  if (m->sharp_scaling_offered) {
    if (button_row("Scaling filter", t, launcher_model_scaling_filter_label(m), 150.0f))
      launcher_model_cycle_scaling_filter(m);
  } else if (m->texture_filter_offered) {
    if (button_row("Texture filtering", t, launcher_model_texture_filter_label(m), 150.0f))
      launcher_model_toggle_texture_filter(m);
  } else {
    linear_filter_row(m, t);
  }
}

void antialiasing_rows(LauncherModel* m, const LauncherTheme& t) {
  // The order of the two conditions matters: button_row draws the row as a side effect, so the
  // offered test has to stop the evaluation before it.
  if (m->aa_offered &&
      button_row("Antialiasing", t, launcher_model_aa_label(m), 150.0f, "antialiasing"))
    launcher_model_cycle_aa(m);
  if (!m->fmv_filter_offered) return;
  // Built after the antialiasing button has been handled, so a click there already decides in this
  // frame whether the video filter can be used.
  const FmvButton fmv = fmv_filter_button(m);
  ImGui::BeginDisabled(fmv.disabled);
  // A disabled ImGui button reports no click; the second test states the same rule for the model,
  // so the filter cannot cycle while the row is disabled.
  if (button_row("FMV filtering", t, fmv.caption, 150.0f, "fmv_filter") && !fmv.disabled)
    launcher_model_cycle_fmv_filter(m);
  if (fmv.disabled) tooltip("Antialiasing is off, so video is presented with hard pixels.", true);
  ImGui::EndDisabled();
}

void perspective_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->perspective_offered) return;
  if (checkbox_row("Perspective textures", t, "##persptex", m->settings.perspective_texturing != 0))
    launcher_model_toggle_perspective_texturing(m);
  // Uses the plain hover test, so this text appears at once, without the delay that tooltip()
  // applies.
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s",
                      launcher_i18n_text(
                          "Interpolates textures with perspective, which stops large floors and "
                          "walls from warping as the camera moves.\n\nApplied only to polygons "
                          "the runtime can prove came from the 3D pipeline, so 2D art and menus "
                          "are left alone."));
}

void screen_model_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->screen_kind_offered) return;
  if (button_row("Screen model", t, launcher_model_screen_kind_label(m), 220.0f))
    launcher_model_cycle_screen_kind(m);
}

void scanline_rows(LauncherModel* m, const LauncherTheme& t) {
  if (!m->scanlines_offered) return;
  ImGui::AlignTextToFramePadding();
  coloured_text(launcher_i18n_text("Scanlines"), t.text_dim);
  // These two rows place their control right after the label instead of at the card's right edge.
  ImGui::SameLine(0.0f, t.space_m);
  bool on = m->settings.scanlines != 0;
  if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
  tooltip(
      "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own "
      "scanline pitch; cleanest when the\nwindow is at least twice the console's line count "
      "tall.");
  // Checked after the toggle, so the strength slider appears or goes in the frame of the click.
  if (m->settings.scanlines == 0) return;
  ImGui::AlignTextToFramePadding();
  coloured_text(launcher_i18n_text("Scanline strength"), t.text_dim);
  ImGui::SameLine(0.0f, t.space_m);
  ImGui::PushID("scanline_strength");
  const int current = launcher_model_scanline_strength_pct(m);
  int value = current;
  ImGui::SetNextItemWidth(150.0f);
  // The slider starts at 1 because switching off is the checkbox's job. ImGui also accepts a typed
  // number, which can lie outside 1 to 100 without a clamping flag, so the limit in the setter is
  // still needed.
  if (ImGui::SliderInt("##scanline_strength", &value, 1, 100, "%d%%") && value != current)
    launcher_model_set_scanline_strength_pct(m, value);
  ImGui::PopID();
}

void frame_interp_rows(LauncherModel* m, const LauncherTheme& t) {
  // Renderer index 0 hides both rows even where interpolation is offered. The renderer row stands
  // above in the extended layout, so changing it takes effect here in the same frame.
  if (!m->frame_interp_offered || m->settings.renderer_index == 0) return;
  if (checkbox_row("Frame interpolation", t, "##fi", m->settings.frame_interp != 0))
    launcher_model_toggle_frame_interp(m);
  // Drawn only while interpolation is on, and read after the toggle. The test stands before
  // button_row because that call draws the button.
  if (m->settings.frame_interp != 0 &&
      button_row("Presentation target", t, launcher_model_interp_fps_label(m), 150.0f))
    launcher_model_cycle_interp_fps(m);
}

void extended_vsync_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->vsync_offered) return;
  settings_row_label("VSync", t, 150.0f);
  ImGui::SetNextItemWidth(150.0f);
  const int current = m->settings.vsync;
  if (ImGui::BeginCombo("##vsync_mode", launcher_i18n_text(launcher_model_vsync_label(m)))) {
    // The choices follow reading order, not the stored numbers: off is 2, on is 1 and adaptive is
    // 3. A stored value outside these three highlights no entry and stays as it is until the
    // player picks one.
    static const SettingsChoice kModes[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
    for (const SettingsChoice& mode : kModes)
      if (ImGui::Selectable(launcher_i18n_text(mode.label), mode.value == current) &&
          mode.value != current)
        launcher_model_set_vsync(m, mode.value);
    ImGui::EndCombo();
  }
  tooltip(
      "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately "
      "\xE2\x80\x94 lowest display latency, may tear.\nAdaptive: vsync while the game keeps up, "
      "immediate when it drops below the refresh rate.\n\nThe runtime still paces frames to the "
      "console's own rate either way, so Off does not run the game fast.");
}

void skip_fmv_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->skip_fmv_offered) return;
  if (checkbox_row("Skip FMVs", t, "##skipfmv", m->settings.skip_fmv != 0))
    launcher_model_toggle_skip_fmv(m);
}

void rewind_rows(LauncherModel* m, const LauncherTheme& t) {
  if (!m->rewind_offered) return;
  if (checkbox_row("Rewind", t, "##rewind_enabled", m->settings.rewind_enabled != 0))
    launcher_model_toggle_rewind_enabled(m);
  tooltip(
      "Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps "
      "whole-machine snapshots in memory,\nwhich costs hundreds of MB and a capture every few "
      "frames.\nTurning it off frees that immediately.");
  // Unlike the scanline strength, the two depth rows stay visible and are greyed out while rewind
  // is off. The flag is read after the toggle above, so they follow a click at once.
  ImGui::BeginDisabled(m->settings.rewind_enabled == 0);
  if (button_row("Rewind buffer", t, launcher_model_rewind_depth_label(m), 150.0f))
    launcher_model_cycle_rewind_depth(m);
  tooltip(
      "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of "
      "machine state.\nTakes effect on the next launch.");
  if (button_row("Rewind interval", t, launcher_model_rewind_interval_label(m), 150.0f))
    launcher_model_cycle_rewind_interval(m);
  tooltip(
      "How many frames pass between two rewind snapshots.\nTakes effect on the next launch.");
  ImGui::EndDisabled();
}

// The rows appear in the order of the calls. Each one tests for itself whether the host offers it
// and draws nothing otherwise, so this list needs few conditions; the scaling filter is tested
// here because it replaces the linear filter box.
void basic_layout(LauncherModel* m, const LauncherTheme& t) {
  window_scale_row(m, t);
  render_pipeline_rows(m, t);
  fullscreen_row(m, t);
  screen_layout_row(m, t);
  draw_aspect_row(m, &t);
  integer_scaling_row(m, t);
  if (m->sharp_scaling_offered) {
    if (button_row("Scaling filter", t, launcher_model_scaling_filter_label(m), 180.0f))
      launcher_model_cycle_scaling_filter(m);
  } else {
    linear_filter_row(m, t);
  }
  affine_row(m, t);
  frame_blend_row(m, t);
  run_ahead_row(m, t);
  basic_vsync_row(m, t);
  draw_shader_row(m, t, 0.0f);
  hdpack_basic_row(m, t);
}

void extended_layout(LauncherModel* m, const LauncherTheme& t) {
  // A host that offers named window sizes gets those in place of the numeric scale; the two rows
  // are alternatives and are not shown together.
  if (m->window_size_offered) {
    if (button_row("Window size", t, launcher_model_window_size_label(m), 150.0f))
      launcher_model_cycle_window_size(m);
  } else {
    window_scale_row(m, t);
  }
  integer_scaling_row(m, t);
  // The renderer and internal resolution rows must stay ahead of the rows that depend on them,
  // dynamic resolution and frame interpolation. Placed later, a change would reach those rows one
  // frame late.
  renderer_row(m, t);
  internal_resolution_rows(m, t);
  dynamic_resolution_rows(m, t);
  fullscreen_row(m, t);
  screen_layout_row(m, t);
  draw_aspect_row(m, &t);
  filter_row_extended(m, t);
  frame_blend_row(m, t);
  antialiasing_rows(m, t);
  affine_row(m, t);
  draw_shader_row(m, t, 0.0f);
  perspective_row(m, t);
  screen_model_row(m, t);
  scanline_rows(m, t);
  frame_interp_rows(m, t);
  extended_vsync_row(m, t);
  skip_fmv_row(m, t);
  rewind_rows(m, t);
  run_ahead_row(m, t);
  hdpack_extended_row(m, t);
}

// ---- Audio card ------------------------------------------------------------

void volume_row(LauncherModel* m, const LauncherTheme& t) {
  ImGui::PushID("vol");
  // The reserved width is the sum of the parts: 32 + 6 + 74 + 6 + 32 = 150, the same as the 150
  // pixel buttons of the neighbouring rows, so the edges line up.
  settings_row_label("Volume", t, 32.0f + 6.0f + 74.0f + 6.0f + 32.0f);
  if (ImGui::Button("-", ImVec2(32.0f, kButtonH))) launcher_model_volume_delta(m, -5);
  ImGui::SameLine(0.0f, 6.0f);
  char value[16];
  // Formatted between the two buttons: a click on "-" shows in this frame, a click on "+" in the
  // next.
  std::snprintf(value, sizeof value, "%d%s", m->settings.volume, "%");
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The dummy holds a fixed 74 x 30 space and the number is painted into it, so "+" does not move
  // when the text grows from "5%" to "100%". A text 30 pixels wide starts (74 - 30) / 2 = 22
  // pixels in; one wider than the space starts at its left edge.
  ImGui::Dummy(ImVec2(74.0f, kButtonH));
  const ImVec2 size = ImGui::CalcTextSize(value);
  ImGui::GetWindowDrawList()->AddText(
      ImVec2(at.x + std::max(0.0f, (74.0f - size.x) * 0.5f), at.y + (kButtonH - size.y) * 0.5f),
      ImGui::GetColorU32(ImGuiCol_Text), value);
  ImGui::SameLine(0.0f, 6.0f);
  if (ImGui::Button("+", ImVec2(32.0f, kButtonH))) launcher_model_volume_delta(m, +5);
  ImGui::PopID();
}

void output_device_row(LauncherModel* m, const LauncherTheme& t) {
  // Without a device list the row is left out, and the stored device name stays untouched.
  if (m->audio_devices == nullptr || m->audio_device_count <= 0) return;
  ImGui::AlignTextToFramePadding();
  coloured_text(launcher_i18n_text("Output device"), t.text_dim);
  ImGui::SameLine(0.0f, t.space_m);
  ImGui::SetNextItemWidth(available_width());
  const char* current = m->settings.audio_device;
  // EndCombo may be called only when BeginCombo returned true, so a closed list leaves here.
  if (!ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) return;
  // An empty stored name stands for the system default. It is compared by its first character, and
  // choosing it hands null to the setter instead of a device name.
  if (ImGui::Selectable(launcher_i18n_text("(system default)"), current[0] == '\0') &&
      current[0] != '\0')
    launcher_model_set_audio_device(m, nullptr);
  for (int i = 0; i < m->audio_device_count; ++i) {
    const char* name = m->audio_devices[i];
    if (!has_text(name)) continue;
    const bool selected = std::strcmp(name, current) == 0;
    // Devices are identified by index for ImGui, because two of them may carry the same name and
    // would otherwise share one ID.
    ImGui::PushID(i);
    if (ImGui::Selectable(name, selected) && !selected) launcher_model_set_audio_device(m, name);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void msu1_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->msu1_offered) return;
  bool on = m->settings.msu1_enabled != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
  // The marker is drawn only when the host supplied a note. The note is host text and is drawn as
  // it comes, without translation, wrapped at 360.
  if (has_text(m->msu1_note)) {
    ImGui::SameLine(0.0f, 6.0f);
    coloured_text("(?)", t.accent);
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(360.0f);
      ImGui::TextUnformatted(m->msu1_note);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  // Continues the same line, after the marker or, without one, after the checkbox.
  folder_and_browse(m, m->settings.msu1_dir, "Select MSU-1 music folder",
                    launcher_model_set_msu1_dir, t);
}

// ---- System card -----------------------------------------------------------

const char* named_bios_picker_title(const LauncherModel* m) {
  // The buffer is static because the caller gets a pointer to it; the next call overwrites the
  // text. bios_name must not be null, which panel_system_draw ensures by choosing the named form
  // only when the name has text.
  static char title[160];
  std::snprintf(title, sizeof title, "Select %s", m->bios_name);
  return title;
}

// "BIOS", then the BIOS text elided to leave `button_w` at the row's end.
void bios_text(const char* text, bool chosen, float button_w, const LauncherTheme& t) {
  ImGui::AlignTextToFramePadding();
  coloured_text(launcher_i18n_text("BIOS"), t.text_dim);
  ImGui::SameLine(0.0f, t.space_m);
  char shown[512];
  // Keeps room for the button and one gap but gives the text at least 50 pixels. With 300 free, a
  // 120 pixel button and space_s at 8, the path gets 172.
  elide_left(text, std::max(50.0f, available_width() - button_w - t.space_s), shown, sizeof shown);
  coloured_text(shown, chosen ? t.text : t.text_dim);
  at_row_end(button_w);
}

void system_named_form(LauncherModel* m, const LauncherTheme& t) {
  const bool chosen = m->settings.bios_path[0] != '\0';
  // Three cases: a chosen file shows its path; without one, bios_ok tells a BIOS found
  // automatically from one still missing.
  const char* text = chosen         ? m->settings.bios_path
                     : m->bios_ok ? launcher_i18n_text("Found automatically")
                                    : launcher_i18n_text("Not selected");
  bios_text(text, chosen, 120.0f, t);
  if (ImGui::Button(launcher_i18n_text("Select BIOS..."), ImVec2(120.0f, 34.0f)))
    request_bios_picker(m, named_bios_picker_title(m), false);
  char status[320];
  // The model's own message takes precedence. Without one the line is the BIOS name followed by
  // "OK" or "required", depending on bios_ok.
  if (m->bios_message[0] != '\0')
    launcher_copy_text(status, sizeof status, m->bios_message);
  else
    std::snprintf(status, sizeof status, "%s %s", m->bios_name,
                  launcher_i18n_text(m->bios_ok ? "OK" : "required"));
  // A BIOS that passes with a warning still gets the warning colour; the ok colour needs both a
  // pass and no warning.
  wrapped_text(status, m->bios_ok && !m->bios_warning ? t.ok : t.warn);
  // "Clear" makes sense only for a file the player chose. It asks the model for an empty path, the
  // same value that `chosen` reads as nothing selected.
  if (!chosen) return;
  if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(0.0f, 34.0f)))
    launcher_model_request_bios_path(m, "");
  if (tarsel_ui::item_hovered_delayed()) {
    char tip[320];
    std::snprintf(tip, sizeof tip,
                  launcher_i18n_text(
                      "Forget this file and look for %s automatically (beside the game, then in "
                      "bios/)."),
                  m->bios_name);
    ImGui::SetTooltip("%s", tip);
  }
}

bool disc_usable(const LauncherModel* m) {
  // All three must hold: a selected game, a path that is not empty, and a size label other than
  // "--". A path whose size shows as "--" therefore does not unlock the button that needs a disc.
  return m->rom_selected && m->rom_path[0] != '\0' && std::strcmp(m->rom_size_label, "--") != 0;
}

void psx_bios_line(LauncherModel* m, bool chosen, const LauncherTheme& t) {
  // Going back to OpenBIOS is the same request as clearing the path, so with nothing chosen the
  // button is disabled, and the tooltip says that OpenBIOS is already in use.
  ImGui::BeginDisabled(!chosen);
  if (ImGui::Button(launcher_i18n_text("Use OpenBIOS"), ImVec2(0.0f, 34.0f)))
    launcher_model_request_bios_path(m, "");
  tooltip(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.",
          true);
  ImGui::EndDisabled();
  // The rest of this block needs the host's optimize callback; without it the card ends here.
  if (m->pgo_optimize == nullptr) return;
  ImGui::Dummy(ImVec2(0.0f, 14.0f));
  wrapped_text(launcher_i18n_text(
                   "Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                   "Safe for rollback netplay \xE2\x80\x94 each peer may optimize independently."),
               t.text_dim);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  const bool busy = m->prepare_busy != 0;
  // Two reasons block the button, a running job or no usable disc. The tooltip tests `busy` first,
  // so when both apply the player reads about the job.
  const bool blocked = busy || !disc_usable(m);
  ImGui::BeginDisabled(blocked);
  if (ImGui::Button(launcher_i18n_text("Optimize FMV Playback"), ImVec2(0.0f, 34.0f)))
    launcher_model_request_pgo_optimize(m);
  tooltip(busy      ? "A build job is already running."
          : blocked ? "Select a disc image first."
                    : "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. "
                      "Uses existing generated C (no setup wizard).",
          true);
  ImGui::EndDisabled();
}

void system_unnamed_form(LauncherModel* m, const LauncherTheme& t) {
  const bool chosen = m->settings.bios_path[0] != '\0';
  // The form adapts to the profile id: "gba" changes the texts and the picker title, "psx" swaps
  // the Clear button for its own line.
  const bool gba = profile_is(m, "gba");
  const bool psx = profile_is(m, "psx");
  // With no file chosen, a host that passes the empty choice stands for the
  // open BIOS it ships (its check's message names the file).
  const char* text = chosen               ? m->settings.bios_path
                     : gba && !m->bios_ok ? launcher_i18n_text("Retail GBA BIOS required")
                                          : launcher_i18n_text("OpenBIOS");
  bios_text(text, chosen, 96.0f, t);
  if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(96.0f, 34.0f)))
    request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                        false);
  // A rejected pick keeps the previous choice and says why.
  if (m->bios_rejected && m->bios_message[0] != '\0') wrapped_text(m->bios_message, t.warn);
  // With no file chosen there is nothing to clear, so the card ends here, except for psx, whose
  // line also holds the optimize block and must be drawn either way.
  if (!chosen && !psx) return;
  // Repeats the spacing of bios_text, label width plus space_m, so the buttons below start under
  // the BIOS value and not under its label: a label 30 wide and space_m at 16 give 46. Unindent
  // has to get the same number.
  const float indent = ImGui::CalcTextSize(launcher_i18n_text("BIOS")).x + t.space_m;
  ImGui::Indent(indent);
  if (psx) {
    psx_bios_line(m, chosen, t);
  } else {
    if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(0.0f, 34.0f)))
      launcher_model_request_bios_path(m, "");
    tooltip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                  "launch."
                : "Stop using this BIOS and go back to the one included with this build.");
  }
  ImGui::Unindent(indent);
}

// ---- Solar card ------------------------------------------------------------

bool s_zip_editing = false;
// The text being edited lives here and not in the settings, so Cancel can drop it. It holds 15
// bytes and the terminator, and keeps its content between frames.
char s_zip_buf[16];
bool s_cc_editing = false;
// Room for 7 bytes and the terminator; a longer stored country would not fit into the edit field.
char s_cc_buf[8];

// One editable text row of the solar card (postal code, country).
struct SolarTextRow {
  // The captions and field IDs carry any "##" suffix that ImGui needs, because solar_text_row
  // pushes no ID scope of its own.
  const char* field_id;
  const char* edit;
  const char* save;
  const char* cancel;
  const char* empty_text;  // shown dimmed while nothing is stored
  float min_field_width;
  // Points at the row's own flag, which outlives the frame; this struct itself is rebuilt for each
  // draw.
  bool* editing;
  char* buffer;
  // The full size in bytes, terminator included, as both the copy and InputText expect it.
  size_t buffer_size;
  // Receives the buffer as typed, which can be an empty string; the row itself does no checking.
  void (*store)(LauncherModel*, const char*);
};

void solar_text_row(LauncherModel* m, const char* stored, const SolarTextRow& row,
                    const LauncherTheme& t) {
  // The row has two faces: the stored text with an Edit button, or a field with Save and Cancel.
  // The flag behind `editing` decides, and a click changes the face from the next frame on.
  if (!*row.editing) {
    if (stored[0] != '\0')
      coloured_text(stored, t.text);
    else
      coloured_text(launcher_i18n_text(row.empty_text), t.text_dim);
    at_row_end(78.0f);
    if (ImGui::Button(launcher_i18n_text(row.edit), ImVec2(78.0f, 28.0f))) {
      // Each edit starts from the stored text, which also overwrites what an earlier cancelled
      // edit left in the buffer.
      launcher_copy_text(row.buffer, row.buffer_size, stored);
      *row.editing = true;
    }
    return;
  }
  // The field takes what two buttons of 78 and two gaps leave over, but no less than the row's
  // minimum. With 400 free and space_s at 8 that is 400 - 156 - 16 = 228.
  ImGui::SetNextItemWidth(
      std::max(row.min_field_width, available_width() - 156.0f - 2.0f * t.space_s));
  // With this flag InputText returns true on Enter and not on each keystroke, so Enter acts like
  // Save.
  bool store = ImGui::InputText(row.field_id, row.buffer, row.buffer_size,
                                ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine(0.0f, t.space_s);
  // `|=` always evaluates its right side, so the Save button is drawn even in the frame in which
  // Enter was pressed; a short-circuiting `||` would make it vanish for that frame.
  store |= ImGui::Button(launcher_i18n_text(row.save), ImVec2(78.0f, 28.0f));
  ImGui::SameLine(0.0f, t.space_s);
  const bool cancel = ImGui::Button(launcher_i18n_text(row.cancel), ImVec2(78.0f, 28.0f));
  // The store call comes before editing ends and reads the buffer directly. Cancel alone skips it
  // and leaves the stored value as it was.
  if (store) row.store(m, row.buffer);
  if (store || cancel) *row.editing = false;
}

// The label of a solar row, with the value starting at the screen x `column`.
void solar_label(const char* label, float column, const LauncherTheme& t) {
  ImGui::AlignTextToFramePadding();
  coloured_text(launcher_i18n_text(label), t.text_dim);
  ImGui::SameLine(0.0f, 0.0f);
  // `column` is an absolute screen x, so the values of different rows line up however long their
  // labels are.
  ImGui::SetCursorScreenPos(ImVec2(column, ImGui::GetCursorScreenPos().y));
}

void draw_solar_controls(LauncherModel* m, const LauncherTheme& t) {
  TarselLauncherCSettings& s = m->settings;
  // Tightens the vertical spacing to 4 and keeps the horizontal one. This function has two exits,
  // and both must pop the variable.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f));
  float column = 0.0f;
  // The widest translated label sets the column. With a widest label of 80, the cursor at x 20 and
  // space_m at 16, the values start at x 116.
  for (const char* label : {"Light source", "Level", "Postal code", "Country", "Full sun"})
    column = std::max(column, ImGui::CalcTextSize(launcher_i18n_text(label)).x);
  column += ImGui::GetCursorScreenPos().x + t.space_m;

  settings_row_label("Light source", t, 192.0f + t.space_s);
  // Source 0 is live; anything else is drawn as fixed. The value is taken once, so a click on the
  // other button changes the rows below in the next frame.
  const bool live = s.solar_source == 0;
  if (ImGui::Button(live ? "Live \xE2\x9C\x93" : "Live", ImVec2(96.0f, 28.0f)))
    launcher_model_set_solar_source(m, 0);
  tooltip("Read the current sunlight where you are.");
  ImGui::SameLine(0.0f, t.space_s);
  if (ImGui::Button(live ? "Fixed" : "Fixed \xE2\x9C\x93", ImVec2(96.0f, 28.0f)))
    launcher_model_set_solar_source(m, 1);
  tooltip("Hold a chosen level. Makes no network request.");

  if (!live) {
    settings_row_label("Level", t, 200.0f);
    int level = s.solar_manual_step;
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8") && level != s.solar_manual_step)
      launcher_model_set_solar_manual_step(m, level);
    // The fixed source has no location or full-sun rows, so it leaves early, and the style
    // variable has to be popped here as well.
    ImGui::PopStyleVar();
    return;
  }
  solar_label("Postal code", column, t);
  // The fields are filled by position, and the first five are all plain strings: a swapped order
  // would still compile and put the wrong caption on a button.
  solar_text_row(m, s.solar_zip,
                 {"##solarzip", "Edit", "Save", "Cancel",
                  "(not set \xE2\x80\x94 sensor stays dark)", 80.0f, &s_zip_editing, s_zip_buf,
                  sizeof s_zip_buf, launcher_model_set_solar_zip},
                 t);
  solar_label("Country", column, t);
  // "##cc" is the part of the caption that ImGui hides but counts in the ID. Without it these
  // buttons would collide with Edit, Save and Cancel of the postal code row in the same window.
  solar_text_row(m, s.solar_country,
                 {"##solarcc", "Edit##cc", "Save##cc", "Cancel##cc", "us", 60.0f, &s_cc_editing,
                  s_cc_buf, sizeof s_cc_buf, launcher_model_set_solar_country},
                 t);
  settings_row_label("Full sun", t, 200.0f);
  // As with the window scale, the slider starts from the mapped value and the change is tested
  // against that value, so a stored number outside the slider's range is not rewritten by merely
  // drawing the card.
  const int shown = solar_full_sun_shown(s.solar_full_sun);
  int value = shown;
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::SliderInt("##solarfullsun", &value, 300, 1200, "%d W/m\xC2\xB2") && value != shown)
    launcher_model_set_solar_full_sun(m, value);
  tooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
  ImGui::PopStyleVar();
}

// ---- Input card ------------------------------------------------------------

struct InputOption {
  // One optional checkbox of the input card: `available` decides whether it is drawn, `enabled`
  // whether it is ticked, and `toggle` runs when the player clicks it.
  int (*available)(const LauncherModel*);
  int (*enabled)(const LauncherModel*);
  void (*toggle)(LauncherModel*);
  const char* label;
  const char* tip;  // null: none
};

const LauncherTheme& fallback_theme() {
  // Built on the first call and kept for the process, so the returned reference stays valid; it
  // serves callers that pass no theme.
  static const LauncherTheme theme = launcher_theme_by_name(nullptr);
  return theme;
}

}  // namespace

void draw_aspect_row(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme != nullptr ? *theme : fallback_theme();
  // Two sources can supply choices, a list of labels or a non-zero aspect_choices. The row is left
  // out only when neither is present.
  if (!((m->aspect_labels != nullptr && m->aspect_label_count > 0) || m->aspect_choices != 0))
    return;
  const char* experimental = launcher_i18n_text("EXPERIMENTAL");
  // Reserves the button and, when marked experimental, the gap and the word behind it: a word 90
  // pixels wide gives 180 + 8 + 90 = 278. The word is then drawn at the end of the function in
  // exactly that space.
  const float width =
      180.0f + (m->aspect_experimental ? 8.0f + ImGui::CalcTextSize(experimental).x : 0.0f);
  settings_row_label(has_text(m->aspect_caption) ? m->aspect_caption : "Aspect ratio", t, width);
  // The caption changes with each click and would change the button's ID with it; the fixed scope
  // also keeps it apart from another button showing the same text.
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(launcher_i18n_text(launcher_model_aspect_label(m)), ImVec2(180.0f, kButtonH)))
    launcher_model_cycle_aspect(m);
  if (has_text(m->aspect_tooltip) && ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", m->aspect_tooltip);
  ImGui::PopID();
  if (!m->aspect_experimental) return;
  ImGui::SameLine(0.0f, 8.0f);
  coloured_text(experimental, t.warn);
}

// The preset block runs first because picking a preset changes the options below it, which then
// draw their new values in the same frame. No heading or child window is opened here;
// panel_video_draw adds both.
void draw_display_controls(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme != nullptr ? *theme : fallback_theme();
  quality_block(m, t);
  if (video_card_extended(m))
    extended_layout(m, t);
  else
    basic_layout(m, t);
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme != nullptr ? *theme : fallback_theme();
  eyebrow_tracked("AUDIO");
  // A profile with a fixed sample rate leaves no choice, so the row is skipped; with no profile at
  // all it is shown. The test stands before button_row because that call draws.
  if ((m->profile == nullptr || m->profile->fixed_sample_rate == 0) &&
      button_row("Sample rate", t, launcher_model_freq_label(m), 150.0f))
    launcher_model_cycle_freq(m);
  volume_row(m, t);
  output_device_row(m, t);
  // Here too the offered test must come first, or the checkbox would be drawn for hosts that lack
  // the option.
  if (m->spu_hq_offered &&
      checkbox_row("High-quality SPU", t, "##spuhq", m->settings.spu_hq != 0))
    launcher_model_toggle_spu_hq(m);
  msu1_row(m, t);
  if (m->languages != nullptr && m->language_count > 0) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    eyebrow_tracked("LOCALIZATION");
    if (button_row("Language", t, launcher_model_language_label(m), 150.0f))
      launcher_model_cycle_language(m);
  }
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* theme) {
  tarsel_ui::begin_auto_child("disp", 0.0f, true);
  eyebrow_tracked("DISPLAY");
  draw_display_controls(m, theme);
  tarsel_ui::end_auto_child();
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* theme) {
  tarsel_ui::begin_auto_child("audio", 0.0f, true);
  draw_audio_controls(m, theme);
  tarsel_ui::end_auto_child();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme != nullptr ? *theme : fallback_theme();
  tarsel_ui::begin_auto_child("system", 0.0f, true);
  eyebrow_tracked("SYSTEM");
  // Larger padding for the whole form, popped before the child window ends so that the pushes and
  // pops stay nested.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
  // This test also guards the named form, which formats bios_name without checking it again.
  if (has_text(m->bios_name))
    system_named_form(m, t);
  else
    system_unnamed_form(m, t);
  ImGui::PopStyleVar();
  tarsel_ui::end_auto_child();
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme != nullptr ? *theme : fallback_theme();
  tarsel_ui::begin_auto_child("hotkeys", 0.0f, true);
  eyebrow_tracked("HOTKEYS");
  // Bit i stands for hotkey i: a mask of 5 shows hotkeys 0 and 2. The measuring loop and the
  // drawing loop apply the same test, so hidden names do not widen the column.
  const unsigned mask = shown_hotkey_mask(m);
  float widest = 0.0f;
  for (int i = 0; i < 18; ++i)
    if ((mask >> i) & 1u)
      widest = std::max(widest, ImGui::CalcTextSize(launcher_i18n_text(launcher_hotkey_name(i))).x);
  const float width = available_width();
  // EndTable belongs inside this block, since it may be called only after BeginTable returned
  // true.
  if (ImGui::BeginTable("hk", hotkey_columns(width), 0, ImVec2(width, 0.0f))) {
    for (int i = 0; i < 18; ++i) {
      if (((mask >> i) & 1u) == 0) continue;
      ImGui::TableNextColumn();
      ImGui::PushID(i);
      const char* name = launcher_i18n_text(launcher_hotkey_name(i));
      ImGui::AlignTextToFramePadding();
      coloured_text(name, t.text_dim);
      // The gap makes up for the name's own width so that the buttons align: with a widest name of
      // 100, a name of 60 gets a gap of 56 and its button starts at 116, just as the widest one's
      // does.
      ImGui::SameLine(0.0f, widest + 16.0f - ImGui::CalcTextSize(name).x);
      // Taken once, before the button, because the click below may start a capture. Testing the
      // model again at the pop would then remove three colours that were not pushed.
      const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
      const char* caption = capturing                          ? launcher_i18n_text("[ press... ]")
                            : m->hotkey_labels[i][0] != '\0' ? m->hotkey_labels[i]
                                                             : launcher_i18n_text("(unbound)");
      // A running capture keeps the accent face under the mouse too.
      if (capturing)
        for (ImGuiCol slot : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
          ImGui::PushStyleColor(slot, to_vec4(t.accent));
      // Several hotkeys can show "(unbound)" or the same key, so the ID pushed from `i` is what
      // tells their buttons apart.
      if (ImGui::Button(caption, ImVec2(130.0f, 0.0f))) launcher_model_begin_hk_capture(m, i);
      if (capturing) ImGui::PopStyleColor(3);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // The reason for a refused key is shown only while the capture is still running; a leftover text
  // is not drawn afterwards.
  if (m->hotkey_capture_active && m->hotkey_refused[0] != '\0')
    wrapped_text(m->hotkey_refused, t.warn);
  tarsel_ui::end_auto_child();
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme != nullptr ? *theme : fallback_theme();
  tarsel_ui::begin_auto_child("solar", 0.0f, true);
  eyebrow_tracked("SOLAR SENSOR");
  draw_solar_controls(m, t);
  tarsel_ui::end_auto_child();
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme != nullptr ? *theme : fallback_theme();
  tarsel_ui::begin_auto_child("identity", 0.0f, true);
  eyebrow_tracked("ONLINE");
  coloured_text(launcher_i18n_text("Player name"), t.text_dim);
  ImGui::SetNextItemWidth(available_width());
  // ImGui edits the settings buffer in place, so no model operation runs for a change here. The
  // size passed is that of the whole array, and the hint is visible while the name is empty.
  ImGui::InputTextWithHint("##identity_name", launcher_i18n_text("console default"),
                           m->settings.identity_name, sizeof m->settings.identity_name);
  tooltip("The name other players see online (the console nickname). Leave empty for the default.");
  if (has_text(m->identity_note)) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    wrapped_text(m->identity_note, t.text_dim);
  }
  tarsel_ui::end_auto_child();
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme != nullptr ? *theme : fallback_theme();
  // The order of the entries is the order on the card. Another option needs just one more entry
  // with its three functions; the loop below has no case of its own for any option.
  static const InputOption kOptions[] = {
      {launcher_model_multitap_available, launcher_model_multitap_enabled,
       launcher_model_toggle_multitap, "Multitap",
       "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
       "controller ports. Netplay lobbies with 3 or more players always use multitap."},
      {launcher_model_multitap_analog_available, launcher_model_multitap_analog_enabled,
       launcher_model_toggle_multitap_analog, "Multitap analog (hack)",
       "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
       "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the "
       "lobby."},
      {launcher_model_virtual_stylus_available, launcher_model_virtual_stylus_enabled,
       launcher_model_toggle_virtual_stylus, "Virtual Stylus", nullptr},
  };
  tarsel_ui::begin_auto_child("input", 0.0f, true);
  eyebrow_tracked("INPUT");
  // Set by the first box drawn and not by the first entry, so skipped options leave no gap at the
  // top.
  bool drawn = false;
  float bottom = 0.0f;
  for (const InputOption& option : kOptions) {
    if (!option.available(m)) continue;
    // space_s between two drawn boxes, whatever the style's item spacing.
    if (drawn)
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, bottom + t.space_s));
    const bool enabled = option.enabled(m) != 0;
    // The checkbox works on a copy, and the model toggles only when that copy ends up different
    // from what was drawn.
    bool ticked = enabled;
    if (ImGui::Checkbox(launcher_i18n_text(option.label), &ticked) && ticked != enabled)
      option.toggle(m);
    // Taken directly after the checkbox, while it is still the last item; the next drawn box is
    // placed from this edge.
    bottom = ImGui::GetItemRectMax().y;
    if (option.tip != nullptr) wrapped_tooltip(option.tip, 320.0f);
    drawn = true;
  }
  tarsel_ui::end_auto_child();
}
