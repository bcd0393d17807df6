// Display and audio options of the launcher model.
//
// The settings cards change the display and audio fields of the model's
// settings copy only through these operations: setters that clamp, toggles,
// cycles through fixed lists and the labels the cards show. An option the
// host may withhold checks its offer byte and does nothing without it; every
// operation ignores a null model. Labels that format a number return a
// buffer of their own, valid until the next call of the same function.
#pragma once

#include "core/model/launcher_model.h"

extern "C" {

// Scale, filters and frame options.
void launcher_model_set_scale(LauncherModel* model, int scale);
int launcher_model_cycle_scale(LauncherModel* model);
// Takes the model as const, as the other label functions here do, so drawing a card cannot change
// a setting. Ask again after a set or cycle call instead of keeping the earlier pointer.
const char* launcher_model_scale_label(const LauncherModel* model);
int launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
// Takes the wanted count itself, not a step. A caller that offers plus and minus buttons has to
// work out the new value first; the setter clamps it.
void launcher_model_set_run_ahead(LauncherModel* model, int frames);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_toggle_integer_scale(LauncherModel* model);

// Window, full screen and vertical sync.
void launcher_model_set_fullscreen(LauncherModel* model, int mode);
// The mode is an int rather than a flag, and it can be changed by a set, a cycle or a toggle. Do
// not assume that one cycle step does the same as the toggle.
int launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
int launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int mode);
// Cycle and toggle are separate operations on the same option, so a card should keep to the one
// its label and button describe.
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);

// Rendering quality.
int launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
int launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
int launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
// The const model means the adjusted value is only returned, never stored. A caller that wants to
// keep it must write it back itself.
int launcher_model_normalize_texture_filter(const LauncherModel* model, int value);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
// Separate from the setter, so a card can offer removal without having to pass an empty path.
void launcher_model_clear_shader_path(LauncherModel* model);
int launcher_model_toggle_geometry_correction(LauncherModel* model);
int launcher_model_toggle_perspective_texturing(LauncherModel* model);
int launcher_model_toggle_frame_interp(LauncherModel* model);
int launcher_model_toggle_spu_hq(LauncherModel* model);
int launcher_model_toggle_skip_fmv(LauncherModel* model);
int launcher_model_toggle_turbo_loads(LauncherModel* model);
// A query only: the const model keeps it from switching the correction off. The toggle above stays
// the way to change the setting.
int launcher_model_geometry_correction_inert(const LauncherModel* model);
int launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);

// Rewind and scan lines.
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
// Setter and getter both use percent, so a value that was read can be passed straight back. As
// setters clamp, read the strength again after setting it, before showing it.
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int percent);
int launcher_model_scanline_strength_pct(const LauncherModel* model);

// Language and sound.
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
int launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
// The change is relative to the stored volume: pass -5 to lower it by five, not the volume that
// should result.
int launcher_model_volume_delta(LauncherModel* model, int delta);
int launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
// The device is given by name, not by its position in a list, so the caller needs no index to
// select one.
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);

// Screen kinds (the handheld's screen models).
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);

// Aspect, view mode, layouts and widescreen cells.
int launcher_model_aspect_offered(const LauncherModel* model, int kind);
const char* launcher_model_aspect_label(const LauncherModel* model);
// Takes no kind, so it moves on from the current aspect, while launcher_model_aspect_offered
// answers for one given kind at a time.
void launcher_model_cycle_aspect(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
// Takes a signed step, as the volume does: 1 asks for one more and -1 for one fewer.
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);

// Renderers, internal resolution and quality presets.
int launcher_model_renderer_count(const LauncherModel* model);
int launcher_model_renderer_offered(const LauncherModel* model);
const char* launcher_model_renderer_id(const LauncherModel* model);
// A renderer can be chosen by string id here or by index in the next function. The two are not
// interchangeable: convert neither into the other by parsing.
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
void launcher_model_set_renderer(LauncherModel* model, int index);
void launcher_model_toggle_renderer(LauncherModel* model);
// Names the renderer at a given index without selecting it, so a list can be filled while the
// current choice stays as it is.
const char* launcher_model_renderer_label_at(const LauncherModel* model, int index);
const char* launcher_model_renderer_label(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
// Takes a model it may write to, unlike the offer, label and note queries around it, so it does
// not belong in code that only draws.
void launcher_model_apply_renderer_settings(LauncherModel* model);
int launcher_model_render_pipeline_offered(const LauncherModel* model);
int launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
int launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int index);
// The index counterpart of the label below: both describe the current choice, while the _at
// variant above describes whichever index it is given.
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int index);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
int launcher_model_quality_offered(const LauncherModel* model);
// Depends on the preset alone and takes no model, so all presets can be labelled before one is
// selected.
const char* launcher_model_quality_label(int preset);
void launcher_model_quality_select(LauncherModel* model, int preset);
// Takes no preset, unlike the select call above: the outcome has to come from the model and not
// from the caller.
void launcher_model_quality_redetect(LauncherModel* model);
void launcher_model_quality_track(LauncherModel* model);

}  // extern "C"
