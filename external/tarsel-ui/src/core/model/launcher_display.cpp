// Display and audio options of the launcher model (see launcher_display.h).
#include "core/model/launcher_display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The value after `value` in `cycle` (wrapping), or `fallback` when `value`
// is not in it.
int next_in(int value, std::initializer_list<int> cycle, int fallback) {
  for (auto it = cycle.begin(); it != cycle.end(); ++it) {
    if (*it != value) continue;
    // The end test runs before the next entry is read, so the last entry wraps instead of reading
    // past the list. With {1, 2, 3}, 2 gives 3 and 3 gives 1, while an unlisted 7 leaves the loop
    // and gives the fallback.
    return std::next(it) == cycle.end() ? *cycle.begin() : *std::next(it);
  }
  return fallback;
}

bool listed(int value, std::initializer_list<int> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Host lists may hold null entries; passing them through here lets a label function answer an
// empty string instead of a null pointer.
const char* text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

// Flips a 0/1 field and answers the new value.
int flip(int32_t& field) {
  // Any nonzero value counts as on, so a stored 7 becomes 0 and the next flip gives 1.
  field = field != 0 ? 0 : 1;
  return field;
}

// Needs the offer flag, both parallel arrays and a positive count, because callers then index
// labels and values with the same position. The model pointer must already be checked for null, as
// for the two helpers below.
bool internal_resolutions_listed(const LauncherModel* m) {
  return m->supersampling_offered && m->internal_resolution_labels != nullptr &&
         m->internal_resolution_values != nullptr && m->internal_resolution_count > 0;
}

bool has_host_aspect_labels(const LauncherModel* m) {
  return m->aspect_labels != nullptr && m->aspect_label_count > 0;
}

// Both the host's offer and the player's setting must be on. A stored adaptive_view of 1 therefore
// has no effect on the aspect and view mode functions while the host does not offer the option.
bool adaptive_on(const LauncherModel* m) {
  return m->adaptive_view_offered && m->settings.adaptive_view != 0;
}

constexpr const char* kAspectNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

// The fields a quality preset sets; a change to any of them makes the
// preset "Custom".
bool video_fields_differ(const TarselLauncherCSettings& a, const TarselLauncherCSettings& b) {
  // The comparison is field by field, so settings left out of it, such as integer_scale or vsync,
  // can change without turning a preset into "Custom". A field that a preset starts to set has to
  // be added here too, or a player's change to it would go unnoticed by
  // launcher_model_quality_track.
  return a.internal_resolution != b.internal_resolution || a.supersampling != b.supersampling ||
         a.dynamic_resolution != b.dynamic_resolution ||
         a.dynamic_resolution_min != b.dynamic_resolution_min ||
         a.render_thread != b.render_thread || a.present_thread != b.present_thread ||
         a.smooth_motion != b.smooth_motion || a.antialiasing != b.antialiasing ||
         a.texture_filter != b.texture_filter || a.fmv_filter != b.fmv_filter ||
         a.geometry_correction != b.geometry_correction ||
         a.perspective_texturing != b.perspective_texturing || a.frame_interp != b.frame_interp ||
         a.interp_fps != b.interp_fps;
}

// The order matters. The host callback fills in the settings first, then the preset numbers are
// written over whatever it left in those two fields, and the snapshot is taken last. The snapshot
// thus equals the settings just applied, and launcher_model_quality_track sees no difference until
// something else changes. The caller must have passed preset_allowed, since the callback is used
// unchecked.
void apply_quality(LauncherModel* m, int preset) {
  m->quality_apply(preset, &m->settings);
  m->settings.quality_preset = preset;
  m->settings.quality_base = preset;
  m->quality_snapshot = m->settings;
  m->quality_snapshot_valid = 1;
}

bool preset_allowed(const LauncherModel* m, int preset) {
  // Preset n is bit n - 1 of the mask: 0xA (binary 1010) allows presets 2 and 4. The range test
  // comes first, which keeps the shift count within 0 to 3.
  return preset >= 1 && preset <= 4 && (m->quality_presets & (1u << (preset - 1))) != 0 &&
         m->quality_apply != nullptr;
}

}  // namespace

extern "C" {

// ---- Scale, filters and frame options ---------------------------------------

void launcher_model_set_scale(LauncherModel* m, int n) {
  if (m != nullptr) m->settings.window_scale = std::clamp(n, 1, 6);
}

int launcher_model_cycle_scale(LauncherModel* m) {
  if (m == nullptr) return 0;
  int& v = m->settings.window_scale;
  // Values from 1 to 5 step up by one; 6 and anything out of range go to 1.
  v = v >= 1 && v <= 5 ? v + 1 : 1;
  return v;
}

const char* launcher_model_scale_label(const LauncherModel* m) {
  // The text lives in a static buffer, so the returned pointer stays valid but the next call to
  // this function overwrites it. Copy the text if it must outlast that call. The other labels here
  // that format a number work the same way, each with its own buffer.
  static char buf[16];
  const int v = m != nullptr ? m->settings.window_scale : 1;
  std::snprintf(buf, sizeof buf, "%dx", v < 2 ? 1 : v);
  return buf;
}

int launcher_model_toggle_filter(LauncherModel* m) {
  if (m == nullptr) return 0;
  const int on = flip(m->settings.linear_filter);
  // launcher_model_scaling_filter_label tests sharp_scaling first, so leaving it set would still
  // show "Sharp fractional" after Linear was switched on. Switching Linear off leaves
  // sharp_scaling alone.
  if (on && m->sharp_scaling_offered) m->settings.sharp_scaling = 0;
  return on;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (m == nullptr || !m->sharp_scaling_offered) return;
  TarselLauncherCSettings& s = m->settings;
  // Two flags encode three choices, walked as Nearest, Linear, Sharp fractional and back to
  // Nearest. The sharp flag is tested first and its branch clears both, so a stored state with
  // both flags set also ends up at Nearest.
  if (s.sharp_scaling != 0) {
    s.sharp_scaling = 0;
    s.linear_filter = 0;
  } else if (s.linear_filter != 0) {
    s.linear_filter = 0;
    s.sharp_scaling = 1;
  } else {
    s.linear_filter = 1;
  }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (m == nullptr) return "Nearest";
  if (m->settings.sharp_scaling != 0) return "Sharp fractional";
  return m->settings.linear_filter != 0 ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  if (m != nullptr && m->affine_filter_offered) flip(m->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (m != nullptr && m->frame_blend_offered) flip(m->settings.frame_blend);
}

void launcher_model_set_run_ahead(LauncherModel* m, int n) {
  // Out-of-range requests are pulled to the nearest limit: 9 stores 4 and -1 stores 0.
  if (m != nullptr && m->run_ahead_offered) m->settings.run_ahead = std::clamp(n, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m != nullptr && m->widescreen_offered) flip(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (m != nullptr && m->adaptive_view_offered) flip(m->settings.adaptive_view);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m != nullptr && m->integer_scale_offered) flip(m->settings.integer_scale);
}

// ---- Window, full screen and vertical sync ----------------------------------

void launcher_model_set_fullscreen(LauncherModel* m, int n) {
  if (m != nullptr) m->settings.fullscreen = std::clamp(n, 0, 2);
}

int launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (m == nullptr) return 0;
  int& v = m->settings.fullscreen;
  // Clamping before the step keeps the remainder in 0 to 2 even for a bad stored value: -5 counts
  // as 0 and gives 1, and 8 counts as 2 and gives 0.
  v = (std::clamp(v, 0, 2) + 1) % 3;
  return v;
}

void launcher_model_toggle_fullscreen(LauncherModel* m) {
  // Either full screen kind turns to 0, and 0 turns to 1. Toggling twice from Exclusive (2)
  // therefore ends at Borderless (1), as the earlier kind is not remembered.
  if (m != nullptr) m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  static const char* const kNames[] = {"Off", "Borderless", "Exclusive"};
  return kNames[m != nullptr ? std::clamp(m->settings.fullscreen, 0, 2) : 0];
}

int launcher_model_cycle_window_size(LauncherModel* m) {
  if (m == nullptr) return 0;
  int& w = m->settings.window_width;
  // 960 stands last in the cycle, so it wraps to 1280. An unlisted width also goes to 1280, which
  // fits the label below: it shows an unset width as 960, and the next step from there is 1280.
  w = next_in(w, {1280, 1600, 1920, 960}, 1280);
  return w;
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char buf[48];
  const int width = m != nullptr && m->settings.window_width > 0 ? m->settings.window_width : 960;
  const int aspect = m != nullptr ? m->settings.aspect_index : 0;
  // Integer division drops the fraction. A width of 1280 gives 960 for 4:3, 720 for 16:9 and 548
  // for 21:9 (11520 / 21 = 548.57). Any index from 2 up uses 21:9, and any negative one uses 4:3.
  const int height = aspect >= 2 ? width * 9 / 21 : aspect == 1 ? width * 9 / 16 : width * 3 / 4;
  // The two escaped bytes are the UTF-8 multiplication sign, which keeps the source itself plain
  // ASCII.
  std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", width, height);
  return buf;
}

void launcher_model_set_vsync(LauncherModel* m, int n) {
  // An invalid mode is ignored rather than clamped, so the current one stays in place.
  if (m != nullptr && m->vsync_offered && n >= 1 && n <= 3) m->settings.vsync = n;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
  if (m != nullptr && m->vsync_offered)
    m->settings.vsync = next_in(m->settings.vsync, {1, 2, 3}, 2);
}

void launcher_model_toggle_vsync(LauncherModel* m) {
  // Only 1 and 2 are stored here. Adaptive (3) goes to Off (2), and the next toggle gives On (1),
  // so getting back to Adaptive takes the cycle or the setter.
  if (m != nullptr && m->vsync_offered) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  if (m == nullptr) return "On";
  if (m->settings.vsync == 2) return "Off";
  return m->settings.vsync == 3 ? "Adaptive" : "On";
}

// ---- Rendering quality ------------------------------------------------------

int launcher_model_cycle_supersampling(LauncherModel* m) {
  if (m == nullptr) return 0;
  int& v = m->settings.supersampling;
  // Unset or negative values count as 1, the same reading the label gives them, so the first step
  // from 0 is 2. From 4 or more the cycle returns to 1.
  const int current = v < 1 ? 1 : v;
  v = current >= 4 ? 1 : current + 1;
  return v;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char buf[16];
  const int v = m != nullptr ? m->settings.supersampling : 1;
  if (v < 2) return "1x";
  std::snprintf(buf, sizeof buf, "%dx", std::min(v, 4));
  return buf;
}

int launcher_model_cycle_aa(LauncherModel* m) {
  if (m == nullptr) return 0;
  const int old = m->settings.antialiasing;
  m->settings.antialiasing = next_in(old, {0, 2, 4, 8}, 0);
  return old;
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  switch (m != nullptr ? m->settings.antialiasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
  // With a host list, a value passes only if it is listed, and anything else becomes the first
  // entry. Without a list the filter is a plain switch: 0 stays 0 and every other value becomes 1.
  // The result is returned and nothing is stored, so the caller has to write it back.
  if (m != nullptr && m->texture_filter_count > 0) {
    for (int i = 0; i < m->texture_filter_count; ++i)
      if (m->texture_filter_values[i] == value) return value;
    return m->texture_filter_values[0];
  }
  return value != 0 ? 1 : 0;
}

int launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (m == nullptr) return 0;
  int& v = m->settings.texture_filter;
  if (m->texture_filter_count <= 0) return flip(v);
  const int n = m->texture_filter_count;
  // The first entry is the starting answer, so a stored value missing from the list moves to it.
  // For a listed value the remainder wraps the step: with values 0, 3 and 5, a stored 5 sits at i
  // = 2 and (2 + 1) % 3 picks 0.
  int next = m->texture_filter_values[0];
  for (int i = 0; i < n; ++i)
    if (m->texture_filter_values[i] == v) next = m->texture_filter_values[(i + 1) % n];
  v = next;
  return v;
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  if (m == nullptr) return "Nearest";
  if (m->texture_filter_count > 0) {
    for (int i = 0; i < m->texture_filter_count; ++i)
      if (m->texture_filter_values[i] == m->settings.texture_filter)
        return text_or_empty(m->texture_filter_labels[i]);
    // An unlisted value is shown under the first label, the same entry that
    // launcher_model_normalize_texture_filter would choose for it.
    return text_or_empty(m->texture_filter_labels[0]);
  }
  return m->settings.texture_filter != 0 ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (m == nullptr || !m->fmv_filter_offered) return;
  // An unlisted value goes to 1, which agrees with the label: it shows such a value as Bicubic
  // (4), and the step after 4 is 1.
  m->settings.fmv_filter = next_in(m->settings.fmv_filter, {1, 2, 3, 4}, 1);
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  switch (m != nullptr ? m->settings.fmv_filter : 4) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (m == nullptr || !m->shader_offered) return;
  TarselLauncherCSettings& s = m->settings;
  launcher_copy_text(s.shader_path, sizeof s.shader_path, path);
  // The path is stored before this test, so choosing an empty path still clears the old one but
  // leaves the output method and the renderer as they were.
  if (s.shader_path[0] == '\0') return;
  s.output_method = 2;
  // Picking a shader also moves the player to the renderer at index 1. The id has to change with
  // the index, because launcher_model_apply_renderer_settings looks up the id when the host
  // supplies ids and would otherwise bring the old renderer back.
  s.renderer_index = 1;
  const bool second_id = m->renderer_ids != nullptr && m->renderer_count >= 2;
  launcher_copy_text(s.renderer_id, sizeof s.renderer_id, second_id ? m->renderer_ids[1] : "");
}

void launcher_model_clear_shader_path(LauncherModel* m) {
  if (m != nullptr && m->shader_offered) m->settings.shader_path[0] = '\0';
}

int launcher_model_toggle_geometry_correction(LauncherModel* m) {
  return m != nullptr ? flip(m->settings.geometry_correction) : 0;
}
int launcher_model_toggle_perspective_texturing(LauncherModel* m) {
  return m != nullptr ? flip(m->settings.perspective_texturing) : 0;
}
int launcher_model_toggle_frame_interp(LauncherModel* m) {
  return m != nullptr ? flip(m->settings.frame_interp) : 0;
}
int launcher_model_toggle_spu_hq(LauncherModel* m) {
  return m != nullptr ? flip(m->settings.spu_hq) : 0;
}
int launcher_model_toggle_skip_fmv(LauncherModel* m) {
  return m != nullptr ? flip(m->settings.skip_fmv) : 0;
}
int launcher_model_toggle_turbo_loads(LauncherModel* m) {
  return m != nullptr ? flip(m->settings.turbo_loads) : 0;
}

int launcher_model_geometry_correction_inert(const LauncherModel* m) {
  if (m == nullptr || m->settings.geometry_correction == 0) return 0;
  // Answers 1 when geometry correction is switched on but the resolution setting keeps it from
  // having an effect. Which setting decides depends on the host: with a resolution list it is the
  // stored value 1, not the list position; without one it is supersampling below 2.
  if (internal_resolutions_listed(m)) return m->settings.internal_resolution == 1;
  return m->settings.supersampling < 2;
}

int launcher_model_cycle_interp_fps(LauncherModel* m) {
  if (m == nullptr) return 0;
  int& v = m->settings.interp_fps;
  // The closing 0 is the choice that the label shows as "Display refresh", so the cycle runs from
  // 240 to display refresh and then to 90.
  v = next_in(v, {90, 120, 144, 165, 240, 0}, 90);
  return v;
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char buf[24];
  const int v = m != nullptr ? m->settings.interp_fps : 0;
  if (v == 0) return "Display refresh";
  std::snprintf(buf, sizeof buf, "%d fps", v);
  return buf;
}

// ---- Rewind and scan lines --------------------------------------------------

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m != nullptr && m->rewind_offered) flip(m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  if (m != nullptr && m->rewind_offered)
    m->settings.rewind_depth = next_in(m->settings.rewind_depth, {50, 100, 150, 200}, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  static char buf[16];
  const int v = m != nullptr ? m->settings.rewind_depth : 50;
  std::snprintf(buf, sizeof buf, "%d", listed(v, {50, 100, 150, 200}) ? v : 50);
  return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (m != nullptr && m->rewind_offered)
    m->settings.rewind_interval = next_in(m->settings.rewind_interval, {1, 4, 8, 12, 15, 30}, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char buf[16];
  const int v = m != nullptr ? m->settings.rewind_interval : 15;
  std::snprintf(buf, sizeof buf, "%d", listed(v, {1, 4, 8, 12, 15, 30}) ? v : 15);
  return buf;
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (m == nullptr || !m->scanlines_offered) return;
  // flip runs first and its result is the new state, so the strength is filled in only when scan
  // lines have just been switched on. A strength of 0 becomes 50; a strength chosen earlier is
  // kept.
  if (flip(m->settings.scanlines) && m->settings.scanline_strength == 0)
    m->settings.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int n) {
  if (m != nullptr && m->scanlines_offered) m->settings.scanline_strength = std::clamp(n, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  if (m == nullptr) return 50;
  const int v = m->settings.scanline_strength;
  // A stored strength outside 1 to 100 is reported as 50 without being changed in the settings.
  return v >= 1 && v <= 100 ? v : 50;
}

// ---- Language and sound -----------------------------------------------------

void launcher_model_cycle_language(LauncherModel* m) {
  if (m == nullptr || m->languages == nullptr || m->language_count <= 0) return;
  int& i = m->settings.language_index;
  // The index is clamped before the step because the language list may be shorter than a stored
  // index allows for. With three languages, a stored 9 counts as 2 and wraps to 0, and a negative
  // one counts as 0 and goes to 1.
  i = (std::clamp(i, 0, m->language_count - 1) + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
  if (m == nullptr || m->languages == nullptr || m->language_count <= 0) return "";
  return text_or_empty(
      m->languages[std::clamp(m->settings.language_index, 0, m->language_count - 1)]);
}

int launcher_model_cycle_freq(LauncherModel* m) {
  if (m == nullptr) return 0;
  int& v = m->settings.audio_rate;
  v = next_in(v, {32000, 44100, 48000, 32040}, 32000);
  return v;
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  static char buf[24];
  std::snprintf(buf, sizeof buf, "%d Hz", m != nullptr ? m->settings.audio_rate : 0);
  return buf;
}

int launcher_model_volume_delta(LauncherModel* m, int d) {
  if (m == nullptr) return 0;
  int sum = m->settings.volume + d;
  if (sum < 1) sum = 0;
  m->settings.volume = std::min(sum, 100);
  return sum;
}

int launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (m == nullptr) return 0;
  // Dividing and multiplying by 5 rounds down to a multiple of 5, so 12 counts as 10 and moves to
  // 15, and 47 counts as 45 and moves to 50. Only 50 itself passes the test on the next line and
  // wraps to 0.
  const int rounded = std::clamp(m->settings.deadzone[0], 0, 50) / 5 * 5;
  const int next = rounded > 45 ? 0 : rounded + 5;
  // The step is worked out from the first player's value alone and written to the first two
  // entries, so a different value in the second is overwritten.
  m->settings.deadzone[0] = next;
  m->settings.deadzone[1] = next;
  return next;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char buf[16];
  std::snprintf(buf, sizeof buf, "%d%%",
                m != nullptr ? std::clamp(m->settings.deadzone[0], 0, 50) : 0);
  return buf;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m != nullptr)
    launcher_copy_text(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
  if (m == nullptr || m->settings.audio_device[0] == '\0') return "(system default)";
  return m->settings.audio_device;
}

// ---- Screen kinds -----------------------------------------------------------

namespace {
// The profile's screen names, or the handheld's built-in four.
int screen_kinds(const LauncherModel* m, const char* const** names) {
  // The profile's list is used only if it has both names and a positive count. The returned count
  // is thus at least 1, which both callers rely on when they clamp to count - 1 and when the cycle
  // takes a remainder by it.
  if (m->profile != nullptr && m->profile->screen_kinds != nullptr &&
      m->profile->screen_kind_count > 0) {
    *names = m->profile->screen_kinds;
    return m->profile->screen_kind_count;
  }
  *names = kSystemProfileGba.screen_kinds;
  return 4;
}
}  // namespace

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  if (m == nullptr) return "";
  const char* const* names = nullptr;
  const int count = screen_kinds(m, &names);
  return text_or_empty(names[std::clamp(m->settings.screen_kind, 0, count - 1)]);
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (m == nullptr || !m->screen_kind_offered) return;
  const char* const* names = nullptr;
  const int count = screen_kinds(m, &names);
  m->settings.screen_kind = (std::clamp(m->settings.screen_kind, 0, count - 1) + 1) % count;
}

// ---- Aspect, view mode, layouts and widescreen cells ------------------------

int launcher_model_aspect_offered(const LauncherModel* m, int kind) {
  // Kind 0 (4:3) is available even without a model. The wider kinds each need their own bit in
  // aspect_choices: a mask of 0x4 offers 21:9 but not 16:9.
  if (kind == 0) return 1;
  if (m == nullptr) return 0;
  if (kind == 1) return (m->aspect_choices & 0x2u) != 0;
  if (kind == 2) return (m->aspect_choices & 0x4u) != 0;
  return 0;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (m == nullptr) return kAspectNames[0];
  if (has_host_aspect_labels(m))
    return text_or_empty(
        m->aspect_labels[std::clamp(m->settings.aspect_index, 0, m->aspect_label_count - 1)]);
  return kAspectNames[std::clamp(m->settings.aspect_index, 0, 2)];
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (m == nullptr) return;
  // While the adaptive view is active in full screen, the aspect setting is left untouched.
  if (adaptive_on(m) && m->settings.fullscreen != 0) return;
  int& i = m->settings.aspect_index;
  // Host labels replace the built-in three aspects, so the cycle walks the whole label list and
  // does not look at aspect_choices.
  if (has_host_aspect_labels(m)) {
    i = (std::clamp(i, 0, m->aspect_label_count - 1) + 1) % m->aspect_label_count;
    return;
  }
  const bool wide = launcher_model_aspect_offered(m, 1);
  const bool ultra = launcher_model_aspect_offered(m, 2);
  // With both wide kinds the index runs 0, 1, 2, 0. With only 21:9 it skips 1 and runs 0, 2, 0;
  // with only 16:9 it alternates between 0 and 1. If neither is offered, the index stays as it is.
  if (ultra) {
    if (i == 0)
      i = wide ? 1 : 2;
    else if (i == 1)
      i = 2;
    else
      i = 0;
  } else if (wide) {
    i = i == 0 ? 1 : 0;
  }
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (m == nullptr) return;
  TarselLauncherCSettings& s = m->settings;
  // With neither host labels nor aspect bits, the only fixed views are native and the widescreen
  // flag, so this function works on that flag instead of aspect_index.
  const bool simple = !has_host_aspect_labels(m) && m->aspect_choices == 0;
  // The adaptive view is the last stop of the cycle. Leaving it also resets the fixed view,
  // because the widescreen flag or the aspect index can still hold the value from before. With
  // 16:9, 21:9 and adaptive offered, the steps are index 0, 1, 2, adaptive with the index still 2,
  // and then 0 again.
  if (adaptive_on(m)) {
    s.adaptive_view = 0;
    if (simple)
      s.widescreen = 0;
    else
      s.aspect_index = 0;
    return;
  }
  if (simple) {
    // This is the end of the fixed views: widescreen is already on or cannot be chosen. The flag
    // is cleared and the adaptive view follows if it is offered; otherwise the view is back at
    // native.
    if (!m->widescreen_offered || s.widescreen != 0) {
      s.widescreen = 0;
      if (m->adaptive_view_offered) s.adaptive_view = 1;
    } else {
      s.widescreen = 1;
    }
    return;
  }
  if (has_host_aspect_labels(m)) {
    // Steps through the host's labels until the last one. At the last label, or with an index
    // outside the list, control drops to the final choice at the bottom.
    if (s.aspect_index + 1 < m->aspect_label_count && s.aspect_index >= 0) {
      ++s.aspect_index;
      return;
    }
  } else if (s.aspect_index == 0 &&
             (launcher_model_aspect_offered(m, 1) || launcher_model_aspect_offered(m, 2))) {
    s.aspect_index = launcher_model_aspect_offered(m, 1) ? 1 : 2;
    return;
  } else if (s.aspect_index == 1 && launcher_model_aspect_offered(m, 2)) {
    s.aspect_index = 2;
    return;
  }
  // Reached when no wider fixed view remains. Without an adaptive view, the cycle starts over at
  // index 0.
  if (m->adaptive_view_offered)
    s.adaptive_view = 1;
  else
    s.aspect_index = 0;
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (m == nullptr) return "Native";
  // The adaptive view is tested first, as in the cycle above, because the aspect index or
  // widescreen flag beneath it may still name a fixed view.
  if (adaptive_on(m)) return "Adaptive";
  if (has_host_aspect_labels(m)) return launcher_model_aspect_label(m);
  if (m->aspect_choices == 0) return m->settings.widescreen != 0 ? "16:9 fixed" : "Native";
  return kAspectNames[std::clamp(m->settings.aspect_index, 0, 2)];
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (m == nullptr || m->display_layouts == nullptr || m->display_layout_count <= 0) return;
  int& i = m->settings.display_layout;
  i = (std::clamp(i, 0, m->display_layout_count - 1) + 1) % m->display_layout_count;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (m == nullptr || m->display_layouts == nullptr || m->display_layout_count <= 0)
    return "Default";
  return text_or_empty(
      m->display_layouts[std::clamp(m->settings.display_layout, 0, m->display_layout_count - 1)]);
}

void launcher_model_ws_cells_delta(LauncherModel* m, int d) {
  if (m == nullptr || m->profile == nullptr || !m->profile->ws_cells_offered) return;
  // A stored 0 means the default of 8, so one step up from it gives 9 and one step down gives 7.
  // The clamp keeps the result in 1 to 16, so a step does not store 0 again.
  const int cells = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
  m->settings.ws_cells = std::clamp(cells + d, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char buf[24];
  const int v = m != nullptr ? m->settings.ws_cells : 0;
  std::snprintf(buf, sizeof buf, "%d cells", v == 0 ? 8 : std::clamp(v, 1, 16));
  return buf;
}

// ---- Renderers --------------------------------------------------------------

int launcher_model_renderer_count(const LauncherModel* m) {
  if (m == nullptr) return 2;
  // An id list is taken at its word, even when it is empty. Without one, a missing or non-positive
  // count stands for the built-in pair of renderers.
  if (m->renderer_ids != nullptr) return std::max(m->renderer_count, 0);
  if (m->renderer_labels != nullptr) return m->renderer_count > 0 ? m->renderer_count : 2;
  return 2;
}

int launcher_model_renderer_offered(const LauncherModel* m) {
  return m != nullptr && m->renderer_offered &&
         (m->renderer_ids == nullptr || m->renderer_count > 0);
}

const char* launcher_model_renderer_id(const LauncherModel* m) {
  return m != nullptr ? m->settings.renderer_id : "";
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
  if (m == nullptr || !m->renderer_offered || m->renderer_ids == nullptr || id == nullptr) return;
  for (int i = 0; i < m->renderer_count; ++i) {
    // Null entries are skipped before the string comparison. An id that is not in the list ends
    // the loop without a match and leaves the current renderer selected.
    if (m->renderer_ids[i] == nullptr || std::strcmp(m->renderer_ids[i], id) != 0) continue;
    m->settings.renderer_index = i;
    launcher_copy_text(m->settings.renderer_id, sizeof m->settings.renderer_id, m->renderer_ids[i]);
    return;
  }
}

void launcher_model_set_renderer(LauncherModel* m, int i) {
  if (m == nullptr || !m->renderer_offered) return;
  const int count = launcher_model_renderer_count(m);
  // The inner maximum keeps the upper limit at 0 when the id list is empty, since std::clamp
  // requires its low bound not to exceed the high one.
  const int index = std::clamp(i, 0, std::max(count - 1, 0));
  m->settings.renderer_index = index;
  // Index and id are stored as a pair. The test against count avoids reading an empty list, where
  // index is 0 and count is 0 too; with no id to name, the stored id is replaced by empty text.
  const char* id = m->renderer_ids != nullptr && index < count ? m->renderer_ids[index] : "";
  launcher_copy_text(m->settings.renderer_id, sizeof m->settings.renderer_id, id);
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (m == nullptr) return;
  TarselLauncherCSettings& s = m->settings;
  // An id list has the new id copied along with the new index; a list of labels alone moves just
  // the index. With neither, the index switches between 0 and 1.
  if (m->renderer_ids != nullptr && m->renderer_count > 0) {
    s.renderer_index =
        (std::clamp(s.renderer_index, 0, m->renderer_count - 1) + 1) % m->renderer_count;
    launcher_copy_text(s.renderer_id, sizeof s.renderer_id, m->renderer_ids[s.renderer_index]);
  } else if (m->renderer_labels != nullptr && m->renderer_count > 0) {
    s.renderer_index =
        (std::clamp(s.renderer_index, 0, m->renderer_count - 1) + 1) % m->renderer_count;
  } else {
    flip(s.renderer_index);
  }
}

const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
  const bool in_list = m != nullptr && i >= 0 && i < m->renderer_count;
  const char* label = in_list && m->renderer_labels != nullptr ? m->renderer_labels[i] : nullptr;
  // Once the host supplies ids, its lists are the only source of names: the label if it has text,
  // then the id, and nothing for an index out of range. The profile's names and the built-in names
  // serve only hosts without ids.
  if (m != nullptr && m->renderer_ids != nullptr) {
    if (label != nullptr && label[0] != '\0') return label;
    return in_list ? text_or_empty(m->renderer_ids[i]) : "";
  }
  if (label != nullptr && label[0] != '\0') return label;
  if (m != nullptr && m->profile != nullptr && m->profile->renderer_labels != nullptr &&
      (i == 0 || i == 1))
    return text_or_empty(m->profile->renderer_labels[i]);
  return i == 1 ? "OpenGL" : "Software";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  return launcher_model_renderer_label_at(m, m != nullptr ? m->settings.renderer_index : 0);
}

const char* launcher_model_renderer_note(const LauncherModel* m) {
  return m != nullptr ? text_or_empty(m->renderer_note) : "";
}

void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (m == nullptr || !m->renderer_offered) return;
  TarselLauncherCSettings& s = m->settings;
  if (m->renderer_ids != nullptr && m->renderer_count > 0) {
    // The stored id decides and the stored index is replaced, so a saved choice survives a change
    // in the order of the list. If the id is not found, index 0 stays and the first renderer is
    // selected.
    int index = 0;
    for (int i = 0; i < m->renderer_count; ++i)
      if (m->renderer_ids[i] != nullptr && std::strcmp(m->renderer_ids[i], s.renderer_id) == 0) {
        index = i;
        break;
      }
    s.renderer_index = index;
    launcher_copy_text(s.renderer_id, sizeof s.renderer_id, m->renderer_ids[index]);
  } else if (m->renderer_labels != nullptr && m->renderer_count > 0) {
    // Without ids, an index within the list is kept as it is. One outside it selects the first
    // label containing "OpenGL", or entry 0 if there is none: with "Software" and "OpenGL", a
    // stored 5 becomes 1.
    if (s.renderer_index < 0 || s.renderer_index >= m->renderer_count) {
      s.renderer_index = 0;
      for (int i = 0; i < m->renderer_count; ++i)
        if (m->renderer_labels[i] != nullptr &&
            std::strstr(m->renderer_labels[i], "OpenGL") != nullptr) {
          s.renderer_index = i;
          break;
        }
    }
  } else {
    s.renderer_index = s.renderer_index != 0 ? 1 : 0;
  }
}

int launcher_model_render_pipeline_offered(const LauncherModel* m) {
  return m != nullptr && m->render_pipeline_offered && m->settings.renderer_index == 1;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
  // The dependent options need both the pipeline offer, which includes renderer index 1, and the
  // render thread switched on.
  return launcher_model_render_pipeline_offered(m) && m->settings.render_thread != 0;
}

// ---- Internal resolution ----------------------------------------------------

int launcher_model_internal_resolution_offered(const LauncherModel* m) {
  return m != nullptr && internal_resolutions_listed(m);
}

int launcher_model_internal_resolution_count(const LauncherModel* m) {
  // A null model or an incomplete list gives 0. The functions below lean on this: their range
  // checks against the count fail before the model or its arrays are read.
  return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i) {
  if (i < 0 || i >= launcher_model_internal_resolution_count(m)) return "";
  return text_or_empty(m->internal_resolution_labels[i]);
}

int launcher_model_internal_resolution_index(const LauncherModel* m) {
  const int count = launcher_model_internal_resolution_count(m);
  // The settings hold the resolution's value, not its position, so the position is searched for
  // each time. The -1 for an unlisted value is passed on to the label function, which answers it
  // with empty text.
  for (int i = 0; i < count; ++i)
    if (m->internal_resolution_values[i] == m->settings.internal_resolution) return i;
  return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
  return launcher_model_internal_resolution_label_at(m,
                                                     launcher_model_internal_resolution_index(m));
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? text_or_empty(m->internal_resolution_note)
                                                       : "";
}

void launcher_model_set_internal_resolution(LauncherModel* m, int i) {
  if (i >= 0 && i < launcher_model_internal_resolution_count(m))
    m->settings.internal_resolution = m->internal_resolution_values[i];
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
  // Only a value missing from the list is replaced, by the first entry; a listed one stays. When
  // no list is offered, nothing is changed.
  if (launcher_model_internal_resolution_offered(m) &&
      launcher_model_internal_resolution_index(m) < 0)
    m->settings.internal_resolution = m->internal_resolution_values[0];
}

// ---- Quality presets --------------------------------------------------------

int launcher_model_quality_offered(const LauncherModel* m) {
  return m != nullptr && (m->quality_presets & 0xFu) != 0 && m->quality_apply != nullptr;
}

const char* launcher_model_quality_label(int preset) {
  static const char* const kNames[] = {"", "Low", "Medium", "High", "Ultra", "Custom"};
  return preset >= 0 && preset <= 5 ? kNames[preset] : "";
}

void launcher_model_quality_select(LauncherModel* m, int p) {
  if (m != nullptr && preset_allowed(m, p)) apply_quality(m, p);
}

void launcher_model_quality_redetect(LauncherModel* m) {
  if (m == nullptr || m->quality_detect == nullptr) return;
  const int p = m->quality_detect();
  // A result outside 1 to 4 is dropped before anything is stored. A valid one is recorded even if
  // the host does not allow that preset, in which case the settings stay as they are.
  if (p < 1 || p > 4) return;
  m->quality_detected = p;
  if (preset_allowed(m, p)) apply_quality(m, p);
}

void launcher_model_quality_track(LauncherModel* m) {
  // Only the presets 1 to 4 are tracked. Once the preset has become 5, this test ends the call
  // early, so putting the old values back by hand does not restore the preset's name; it has to be
  // selected again.
  if (m == nullptr || m->settings.quality_preset < 1 || m->settings.quality_preset > 4) return;
  // With no snapshot yet, the current settings become the baseline and this call reports no
  // change. Only differences that arise after it can turn the preset into "Custom".
  if (!m->quality_snapshot_valid) {
    m->quality_snapshot = m->settings;
    m->quality_snapshot_valid = 1;
    return;
  }
  if (!video_fields_differ(m->settings, m->quality_snapshot)) return;
  // The base is saved before the preset is overwritten, so it still tells which preset the custom
  // settings started from. High with one field changed becomes base 3 and preset 5.
  m->settings.quality_base = m->settings.quality_preset;
  m->settings.quality_preset = 5;
}

}  // extern "C"
