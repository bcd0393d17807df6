// The Settings cards' value rules (see launcher_settings_values.h).
#include "ui/launcher_settings_values.h"

#include <algorithm>
#include <cmath>

#include "core/model/launcher_display.h"

// Turns the model's offer flags and stored settings into what the cards show: layout, fallback
// values, labels and column count. Unusable stored numbers are replaced only in the returned
// result, so the settings keep what was stored. Apart from the two grow checks, functions taking a
// model need a non-null pointer.
bool video_card_extended(const LauncherModel* m) {
  return m->window_size_offered || m->renderer_offered || m->supersampling_offered ||
         m->aa_offered || m->texture_filter_offered || m->screen_kind_offered ||
         m->scanlines_offered || m->fmv_filter_offered || m->frame_interp_offered ||
         m->skip_fmv_offered || m->perspective_offered || m->rewind_offered;
}

// The null test must come first, because video_card_extended dereferences the model unchecked.
bool video_card_grows(const LauncherModel* m) {
  if (m == nullptr) return false;
  return video_card_extended(m) || (m->aspect_labels != nullptr && m->aspect_label_count > 0) ||
         m->aspect_choices != 0 || m->shader_offered || m->sharp_scaling_offered ||
         m->affine_filter_offered || m->frame_blend_offered || m->vsync_offered ||
         m->run_ahead_offered || m->display_layout_count > 0 || m->integer_scale_offered ||
         m->hdpack_offered;
}

bool audio_card_grows(const LauncherModel* m) {
  return m != nullptr && (m->spu_hq_offered || m->language_count > 0 ||
                          (m->audio_devices != nullptr && m->audio_device_count > 0));
}

int window_scale_shown(int stored_scale) {
  return std::max(1, stored_scale);
}

int dynamic_resolution_min_shown(int stored) {
  return stored == 1 || stored == 1080 || stored == 1440 ? stored : 720;
}

// Switches on the normalised value, so a stored 900 becomes 720 and reads "720p".
const char* dynamic_resolution_min_label(int stored) {
  switch (dynamic_resolution_min_shown(stored)) {
    case 1: return "Native";
    case 1080: return "1080p";
    case 1440: return "1440p";
    default: return "720p";
  }
}

// With antialiasing offered but set to 0, the stored filter is ignored and the flag is true.
FmvButton fmv_filter_button(const LauncherModel* m) {
  if (m->aa_offered && m->settings.antialiasing == 0) return {"Nearest", true};
  return {launcher_model_fmv_filter_label(m), false};
}

int solar_full_sun_shown(int stored) {
  return stored > 0 ? stored : 900;
}

// Without a profile, bits 0 to 10 are set; solar then makes 0x7FF into 0x3FFF.
unsigned shown_hotkey_mask(const LauncherModel* m) {
  unsigned mask = m->profile != nullptr ? m->profile->hotkey_mask : 0x7FFu;
  if (m->solar_offered) mask |= (1u << 11) | (1u << 12) | (1u << 13);
  if (m->open_launcher_hotkey) mask |= 1u << 16;
  // Drops profile bits above 17.
  return mask & 0x3FFFFu;
}

// A width of 600 gives 2 columns; zero still gives 1.
int hotkey_columns(float width) {
  const float n = std::floor(width / 280.0f);
  return n >= 3.0f ? 3 : n >= 2.0f ? 2 : 1;
}
