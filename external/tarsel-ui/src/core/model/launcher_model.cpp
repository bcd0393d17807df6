/*
 * Builds the launcher's model from the host configuration, the saved settings and a starting path,
 * then handles page changes, restoring defaults and handing the settings back. lm_init_from_host
 * must run first because it zeroes the model; lm_init_profile then sets the profile that
 * lm_init_game needs for option ranges and for selecting a file. Host values are copied before the
 * settings are normalised, since the host decides which ranges apply. Many texts and lists are
 * kept as the host's own pointers and must outlive the model. launcher_model_commit copies the
 * settings out and may remember the chosen file in a sidecar for the next start.
 */
#include "core/model/launcher_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files/launcher_file_checks.h"
#include "core/files/launcher_sidecars.h"
#include "core/model/launcher_model_ops.h"

namespace {

// The upper bound is applied last, so with hi below lo the result is hi. Callers that pass count -
// 1 therefore check first that the count is positive.
int clamp_int(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
float clamp_float(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
uint8_t flag(int32_t v) { return v != 0 ? 1 : 0; }
int bool01(int32_t v) { return v != 0 ? 1 : 0; }

bool one_of(int v, std::initializer_list<int> values) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// Returns one of the two pointers without copying, so the chosen text must live as long as its
// user. Null and empty are treated alike.
const char* text_or(const char* text, const char* fallback) {
  return (text != nullptr && text[0] != '\0') ? text : fallback;
}

// A list and its count are kept together only when both are usable.
template <typename T>
void copy_list(T* out_list, int32_t* out_count, T list, int64_t count) {
  // Otherwise both outputs keep their former values, which during start-up are the zeros set by
  // lm_init_from_host. Readers can thus rely on a positive count meaning a non-null list.
  if (list != nullptr && count >= 1) {
    *out_list = list;
    *out_count = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  }
}

// Group 1.
void copy_host_basics(LauncherModel* m, const TarselLauncherCHostConfig* h) {
  m->game_title = text_or(h->game_title, "Unknown Game");
  // Null becomes an empty text, but unlike the title an empty region is kept, because
  // read_disc_identity has its own fallback for it.
  m->region_label = h->region_label != nullptr ? h->region_label : "";
  m->console_title = h->console_title;
  m->rom_sidecar_name = h->rom_sidecar_name;
  m->widescreen_offered = flag(h->widescreen_offered);
  m->msu1_offered = flag(h->msu1_offered);
  m->msu1_note = h->msu1_note;
  m->msu1_patch_path = h->msu1_patch_path;
  m->edition_label = h->edition_label;
  m->edition_description = h->edition_description;
  m->has_save_path = h->save_path != nullptr && h->save_path[0] != '\0';
  launcher_copy_text(m->save_path, sizeof m->save_path, h->save_path);
  m->solar_offered = flag(h->solar_offered);
  // The session flag has a different name on the host's side: it comes from settings_preloaded.
  m->in_session = flag(h->settings_preloaded);
  m->open_launcher_hotkey = flag(h->open_launcher_hotkey);
  m->integer_scale_offered = flag(h->integer_scale_offered);
  m->hdpack_offered = flag(h->hdpack_offered);
  m->password_text_path = h->password_text_path;
  m->password_hint = h->password_hint;
  m->password_record_path = h->password_record_path;
  m->password_record_note = h->password_record_note;
  m->password_record_size = h->password_record_size;
  m->password_record_offset = h->password_record_offset;
  m->zapper_offered = flag(h->zapper_offered);
  m->disc_identify = h->disc_identify;
  m->sbi_import = h->sbi_import;
  m->memcard_inspect = h->memcard_inspect;
  m->bios_verify = h->bios_verify;
  m->bios_verify_for_game = h->bios_verify_for_game;
  m->bios_verify_context = h->bios_verify_context;
  m->sidecars_by_host = flag(h->sidecars_by_host);
  m->sidecar_persist = h->sidecar_persist;
  m->sidecar_persist_discs = h->sidecar_persist_discs;
  m->sidecar_context = h->sidecar_context;
}

// Group 2: only with the host's preparation switch; the two optimisation
// jobs and their texts come along regardless.
void copy_host_preparation(LauncherModel* m, const TarselLauncherCHostConfig* h) {
  m->pgo_optimize = h->pgo_optimize;
  m->pgo_status_text = h->pgo_status_text;
  m->pgo_done_text = h->pgo_done_text;
  m->fmv_timing = h->fmv_timing;
  m->fmv_status_text = h->fmv_status_text;
  m->fmv_done_text = h->fmv_done_text;
  // Everything below stays zero or null when preparation is not offered, so readers must allow for
  // missing callbacks and texts.
  if (!h->builds_offered) return;
  m->builds_offered = 1;
  m->setup_on_start = flag(h->setup_on_start);
  m->prepare_uses_selection = flag(h->prepare_uses_selection);
  m->rebuild_after_prepare = flag(h->rebuild_after_prepare);
  m->restart_after_build = flag(h->restart_after_build);
  m->prepare_required = flag(h->prepare_required);
  m->toolchain_step = flag(h->toolchain_step);
  m->prepare_button_label = h->prepare_button_label;
  m->prepare_step_note = h->prepare_step_note;
  m->prepare_step_title = h->prepare_step_title;
  m->prepare_status_text = h->prepare_status_text;
  m->prepare_done_text = h->prepare_done_text;
  m->rebuild_status_text = h->rebuild_status_text;
  m->rebuild_done_text = h->rebuild_done_text;
  m->disc_prepare_simple = h->disc_prepare_simple;
  m->disc_prepare = h->disc_prepare;
  m->rebuild = h->rebuild;
  m->toolchain_ready = h->toolchain_ready;
  m->toolchain_ensure = h->toolchain_ensure;
  m->toolchain_versions = h->toolchain_versions;
  m->setup_note = h->setup_note;
  m->bios_prepare = h->bios_prepare;
  m->bios_prepare_title = h->bios_prepare_title;
  m->bios_prepare_note = h->bios_prepare_note;
  m->bios_prepare_button = h->bios_prepare_button;
  m->bios_prepare_status = h->bios_prepare_status;
  m->bios_ready_text = h->bios_ready_text;
}

// Groups 3 to 8.
void copy_host_media_and_video(LauncherModel* m, const TarselLauncherCHostConfig* h) {
  m->boxart_path = h->boxart_path;
  // The cap also bounds the loop over ports in normalise_offered_options, which indexes per-port
  // arrays in the model and the settings.
  m->pak_ports = clamp_int(h->pak_ports, 0, 4);
  m->pak_inspect = h->pak_inspect;
  copy_list(&m->audio_devices, &m->audio_device_count, h->audio_devices, h->audio_device_count);
  copy_list(&m->renderer_labels, &m->renderer_count, h->renderer_labels, h->renderer_count);
  // Ids alone are enough to set the count, so renderer_labels can be null while renderer_count is
  // positive.
  if (h->renderer_ids != nullptr && h->renderer_count >= 1) {
    m->renderer_ids = h->renderer_ids;
    m->renderer_count = h->renderer_count;
  }
  m->renderer_note = h->renderer_note;
  // Labels and values are parallel arrays, so one without the other is ignored. A positive count
  // also guarantees the first value that normalise_offered_options falls back to.
  if (h->internal_resolution_labels != nullptr && h->internal_resolution_values != nullptr &&
      h->internal_resolution_count >= 1) {
    m->internal_resolution_labels = h->internal_resolution_labels;
    m->internal_resolution_values = h->internal_resolution_values;
    m->internal_resolution_count = h->internal_resolution_count;
  }
  m->internal_resolution_note = h->internal_resolution_note;
  m->dynamic_resolution_offered = flag(h->dynamic_resolution_offered);
  m->render_pipeline_offered = flag(h->render_pipeline_offered);
  m->quality_presets = h->quality_presets;
  m->quality_detected = h->quality_detected;
  m->quality_hardware_text = h->quality_hardware_text;
  m->quality_apply = h->quality_apply;
  m->quality_detect = h->quality_detect;

  m->bindings_elsewhere = flag(h->bindings_elsewhere);
  m->mouse_offered = flag(h->mouse_offered);
  m->gyro_offered = flag(h->gyro_offered);
  m->sharp_scaling_offered = flag(h->sharp_scaling_offered);
  m->affine_filter_offered = flag(h->affine_filter_offered);
  m->frame_blend_offered = flag(h->frame_blend_offered);
  m->run_ahead_offered = flag(h->run_ahead_offered);
  m->shader_offered = flag(h->shader_offered);

  // Both the switch and the interface are required, so code that sees netplay_on set can use
  // m->netplay without a null check.
  m->netplay_on = h->netplay_enabled != 0 && h->netplay != nullptr;
  m->netplay_pages_notify = h->netplay_pages_notify;
  m->netplay = h->netplay;
  if (m->netplay_on && h->netplay_view_labels != nullptr && h->netplay_view_count >= 1) {
    m->netplay_view_labels = h->netplay_view_labels;
    m->netplay_view_count = clamp_int(h->netplay_view_count, 0, 16);
  }

  m->mod_provider = h->mod_provider;

  m->rom_patch_offered = flag(h->rom_patch_offered);
  m->rom_patch_note = h->rom_patch_note;
  m->rom_patch_cache_dir = h->rom_patch_cache_dir;
  m->rom_patch_expected_sha1 = h->rom_patch_expected_sha1;
}

// Group 9.
void copy_host_view_and_assist(LauncherModel* m, const TarselLauncherCHostConfig* h) {
  copy_list(&m->aspect_labels, &m->aspect_label_count, h->aspect_labels, h->aspect_label_count);
  m->aspect_experimental = flag(h->aspect_experimental);
  m->aspect_caption = h->aspect_caption;
  m->aspect_tooltip = h->aspect_tooltip;
  m->adaptive_view_offered = flag(h->adaptive_view_offered);
  copy_list(&m->display_layouts, &m->display_layout_count, h->display_layouts,
            h->display_layout_count);
  m->assist_tools_offered = flag(h->assist_tools_offered);
  m->assist_tools_note = h->assist_tools_note;
  m->stylus_offered = flag(h->stylus_offered);
  m->host_bindings = flag(h->zapper_in_settings);
  m->assist_actions = h->assist_actions;
  m->assist_action_count = clamp_int(h->assist_action_count, 0, 8);
  // The host counts actions from 1 and the model from 0: with four actions, 3 gives index 2, while
  // 0 and 5 give -1 for none. assist_action_count must already be set.
  m->assist_chord_index =
      (h->assist_chord_action >= 1 && h->assist_chord_action <= m->assist_action_count)
          ? h->assist_chord_action - 1
          : -1;
  m->credits_text = h->credits_text;
  // A missing minimum becomes 2, and the maximum is never below the minimum: a host giving 4 and 0
  // gets the range 4 to 4. The later clamp of assist_ff_multiplier depends on this order.
  m->ff_multiplier_min = h->ff_multiplier_min > 0 ? h->ff_multiplier_min : 2;
  m->ff_multiplier_max = std::max(m->ff_multiplier_min, h->ff_multiplier_max);
}

// Group 10.
void copy_host_players_and_offers(LauncherModel* m, const TarselLauncherCHostConfig* h) {
  // Zero means the host did not say and gives 2. Other values are clamped, so 12 becomes 8 and -3
  // becomes 1; lm_init_profile may lower the result further.
  m->player_count = h->player_count == 0 ? 2 : clamp_int(h->player_count, 1, 8);
  m->expected_crc32 = h->expected_crc32;
  m->crc32_given = h->crc32_given;
  // If the list or its count is missing, the model's count stays 0, which the launch checks read
  // as no digest of this kind being required.
  if (h->expected_sha256 != nullptr && h->sha256_count >= 1) {
    m->expected_sha256 = h->expected_sha256;
    m->sha256_count = h->sha256_count;
  }
  if (h->expected_sha1 != nullptr && h->sha1_count >= 1) {
    m->expected_sha1 = h->expected_sha1;
    m->sha1_count = h->sha1_count;
  }
  m->pad_modes_offered = flag(h->pad_modes_offered);
  m->pad_modes_per_player = flag(h->pad_modes_per_player);
  m->default_pad_mode = clamp_int(h->default_pad_mode, 0, 2);
  m->transfer_pak_offered = flag(h->transfer_pak_offered);
  m->aspect_choices = h->aspect_choices;
  m->window_size_offered = flag(h->window_size_offered);
  m->renderer_offered = flag(h->renderer_offered);
  m->supersampling_offered = flag(h->supersampling_offered);
  m->aa_offered = flag(h->aa_offered);
  m->texture_filter_offered = flag(h->texture_filter_offered);
  if (h->texture_filter_labels != nullptr && h->texture_filter_values != nullptr &&
      h->texture_filter_count > 0) {
    m->texture_filter_labels = h->texture_filter_labels;
    m->texture_filter_values = h->texture_filter_values;
    m->texture_filter_count = h->texture_filter_count;
  }
  m->fmv_filter_offered = flag(h->fmv_filter_offered);
  m->screen_kind_offered = flag(h->screen_kind_offered);
  m->scanlines_offered = flag(h->scanlines_offered);
  copy_list(&m->rom_patterns, &m->rom_pattern_count, h->rom_patterns, h->rom_pattern_count);
  m->rom_filter_label = h->rom_filter_label;
  m->frame_interp_offered = flag(h->frame_interp_offered);
  m->spu_hq_offered = flag(h->spu_hq_offered);
  m->rewind_offered = flag(h->rewind_offered);
  m->vsync_offered = flag(h->vsync_offered);
  m->skip_fmv_offered = flag(h->skip_fmv_offered);
  m->perspective_offered = flag(h->perspective_offered);
  m->bios_required = flag(h->bios_required);
  m->bios_name = h->bios_name;
  copy_list(&m->bios_patterns, &m->bios_pattern_count, h->bios_patterns, h->bios_pattern_count);
  m->bios_filter_label = h->bios_filter_label;
  m->deadzone_offered = flag(h->deadzone_offered);
  m->identity_offered = flag(h->identity_offered);
  m->identity_note = h->identity_note;
  m->media_noun = text_or(h->media_noun, "ROM");
  copy_list(&m->languages, &m->language_count, h->languages, h->language_count);
  // Disc slots: the leading entries with a default path, at most eight.
  if (h->discs != nullptr) {
    // Counting stops at the first entry without a default path: with paths at 0, 1 and 3 the model
    // has two discs. The limit is tested first, so no entry beyond the host's count is read.
    int n = 0;
    const int limit = clamp_int(h->disc_count, 0, 8);
    while (n < limit && h->discs[n].default_path != nullptr && h->discs[n].default_path[0] != '\0')
      ++n;
    if (n > 0) {
      m->discs = h->discs;
      m->disc_count = n;
    }
  }
}

// Step 5: the settings copy within the ranges the model knows.
void normalise_settings(LauncherModel* m) {
  TarselLauncherCSettings& s = m->settings;
  // Without a list of views the count is 0, so any saved index returns to 0.
  if (s.netplay_view_index < 0 || s.netplay_view_index >= m->netplay_view_count)
    s.netplay_view_index = 0;
  if (m->disc_count > 0) {
    // The saved value counts from 1 and the slot from 0: with two discs a saved 3 is clamped to 2
    // and selects slot 1. Zero or less selects the first slot.
    m->disc_selected = s.disc_number > 0 ? clamp_int(s.disc_number, 1, m->disc_count) - 1 : 0;
  } else {
    // With no slots the index is -1, the same answer launcher_model_disc_selected gives.
    m->disc_selected = -1;
  }
  // These are fixed steps rather than a range, so a value between two of them goes to the default
  // instead of the nearest step.
  if (!one_of(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
  if (!one_of(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
  if (m->rom_patch_offered) {
    // Left on without a path, the patch would make launcher_model_can_launch refuse every file.
    if (s.rom_patch_path[0] == '\0') s.rom_patch_enabled = 0;
    s.rom_patch_enabled = bool01(s.rom_patch_enabled);
  } else {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
  }
  if (s.assist_ff_multiplier <= 0) s.assist_ff_multiplier = m->ff_multiplier_min;
  s.assist_ff_multiplier = clamp_int(s.assist_ff_multiplier, m->ff_multiplier_min, m->ff_multiplier_max);
  // Emptied at each start whatever the saved settings held, so no patch source or digest is
  // carried over from an earlier run.
  s.rom_patch_source_path[0] = '\0';
  s.rom_patch_sha1[0] = '\0';
  s.rom_patch_crc32[0] = '\0';
}

// Step 6.
void apply_assist_defaults(LauncherModel* m, const TarselLauncherCHostConfig* h) {
  TarselLauncherCSettings& s = m->settings;
  // Both arrays are needed. All eight entries of each are copied whatever the action count, so the
  // host must supply eight.
  if (h != nullptr && h->assist_default_keys != nullptr && h->assist_default_pads != nullptr) {
    for (int i = 0; i < 8; ++i) {
      m->assist_default_keys[i] = h->assist_default_keys[i];
      m->assist_default_pads[i] = h->assist_default_pads[i];
    }
    for (int i = 0; i < m->assist_action_count; ++i) {
      // Zero counts as not set, so a saved binding of 0 is replaced by the default each time the
      // model is built.
      if (s.assist_keys[i] == 0) s.assist_keys[i] = m->assist_default_keys[i];
      if (s.assist_pads[i] == 0) s.assist_pads[i] = m->assist_default_pads[i];
    }
  } else {
    // With no defaults from the host, the bindings loaded at start serve as the defaults.
    std::memcpy(m->assist_default_keys, s.assist_keys, sizeof m->assist_default_keys);
    std::memcpy(m->assist_default_pads, s.assist_pads, sizeof m->assist_default_pads);
  }
}

// Step 7.
void normalise_filters(LauncherModel* m) {
  TarselLauncherCSettings& s = m->settings;
  if (m->sharp_scaling_offered) {
    s.linear_filter = bool01(s.linear_filter);
    // The two filters exclude each other and linear filtering wins: with both saved as on, sharp
    // scaling is switched off. linear_filter must be reduced to 0 or 1 before this test.
    s.sharp_scaling = (s.sharp_scaling != 0 && s.linear_filter == 0) ? 1 : 0;
  }
  if (m->frame_blend_offered) s.frame_blend = bool01(s.frame_blend);
  if (m->run_ahead_offered) s.run_ahead = clamp_int(s.run_ahead, 0, 4);
}

// Steps 13 to 22: per-console and per-option ranges.
void normalise_offered_options(LauncherModel* m) {
  // Saved values are mostly corrected only for options the host offers; the others pass through
  // unchanged, so launcher_model_commit hands them back as they came. The profile must already be
  // chosen.
  TarselLauncherCSettings& s = m->settings;
  if (m->pad_modes_offered) {
    const LauncherSystemProfile* p = m->profile;
    for (int player = 0; player < 8; ++player) {
      // An id the profile does not list falls back to its first mode. If the profile lists no
      // modes at all, the saved value is kept.
      if (m->pad_modes_per_player && p->pad_mode_count > 0) {
        bool known = false;
        for (int i = 0; i < p->pad_mode_count; ++i) known |= p->pad_modes[i].id == s.pad_mode[player];
        if (!known) s.pad_mode[player] = p->pad_modes[0].id;
      } else if (!m->pad_modes_per_player) {
        // With one mode shared by everyone, the host's default replaces the saved mode of all
        // eight players.
        s.pad_mode[player] = m->default_pad_mode;
      }
    }
  }
  for (int port = 0; port < m->pak_ports; ++port) {
    // Cleared before inspecting, so a port with no file or a failed inspection shows an empty
    // record and a valid flag of 0.
    std::memset(&m->pak_cartridge[port], 0, sizeof m->pak_cartridge[port]);
    m->pak_cartridge_valid[port] = 0;
    if (m->pak_inspect != nullptr && s.pak_rom_path[port][0] != '\0') {
      TarselLauncherCPakCartridge record{};
      // An empty save path is passed as null, which tells the callback that no save was chosen.
      const char* save = s.pak_save_path[port][0] != '\0' ? s.pak_save_path[port] : nullptr;
      if (m->pak_inspect(s.pak_rom_path[port], save, &record) != 0) {
        m->pak_cartridge[port] = record;
        m->pak_cartridge_valid[port] = 1;
      }
    }
  }
  // A list of labels takes precedence over aspect_choices, and only one of the two ever decides
  // the index.
  if (m->aspect_label_count > 0) {
    s.aspect_index = clamp_int(s.aspect_index, 0, m->aspect_label_count - 1);
  } else if (m->aspect_choices != 0) {
    // Steps down to the next lower index that is offered. A saved 2 with neither 2 nor 1 offered
    // ends at 0, which is accepted without a test.
    int index = clamp_int(s.aspect_index, 0, 2);
    while (index > 0 && !launcher_model_aspect_offered(m, index)) --index;
    s.aspect_index = index;
  }
  if (m->display_layout_count > 0)
    s.display_layout = clamp_int(s.display_layout, 0, m->display_layout_count - 1);
  if (m->window_size_offered && !one_of(s.window_width, {960, 1280, 1600, 1920}))
    s.window_width = 960;
  if (m->supersampling_offered) {
    if (s.supersampling == 0) s.supersampling = 1;
    s.supersampling = clamp_int(s.supersampling, 1, 4);
    if (m->internal_resolution_count > 0) {
      bool listed = false;
      // An unlisted resolution becomes the first listed one, not the closest.
      for (int i = 0; i < m->internal_resolution_count; ++i)
        listed |= m->internal_resolution_values[i] == s.internal_resolution;
      if (!listed) s.internal_resolution = m->internal_resolution_values[0];
    }
  }
  if (m->screen_kind_offered) {
    // A profile without its own count is treated as having four kinds, so the highest index is
    // then 3.
    const int kinds = m->profile->screen_kind_count > 0 ? m->profile->screen_kind_count : 4;
    s.screen_kind = clamp_int(s.screen_kind, 0, kinds - 1);
  }
  s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
  if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  launcher_model_apply_renderer_settings(m);
  if (m->frame_interp_offered && !one_of(s.interp_fps, {0, 90, 120, 144, 165, 240})) s.interp_fps = 0;
  if (m->vsync_offered && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
  if (m->language_count > 0) s.language_index = clamp_int(s.language_index, 0, m->language_count - 1);
  if (m->deadzone_offered) {
    // Integer division rounds down to a multiple of 5 before clamping: 23 becomes 20, and 57
    // becomes 55 and then 50. Only the first entry is read, and both entries get its result.
    const int dz = clamp_int(s.deadzone[0] / 5 * 5, 0, 50);
    s.deadzone[0] = dz;
    s.deadzone[1] = dz;
  }
  if (m->mouse_offered) {
    // A sensitivity that is not above zero marks the whole mouse group as unset, so all of it is
    // reset together. Written as a negated comparison, the test also catches NaN, which clamping
    // would let through.
    if (!(s.mouse_sensitivity > 0.0f)) {
      s.mouse_enabled = 0;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 0;
      s.mouse_bind[0] = s.mouse_bind[1] = s.mouse_bind[2] = 0;
      s.input_source[0] = 1;
    } else {
      s.mouse_sensitivity = clamp_float(s.mouse_sensitivity, 0.01f, 0.5f);
    }
  }
  if (m->gyro_offered) {
    // Zero or less means unset and gives 1.0, whereas a positive value is only clamped: 10 becomes
    // 4.
    s.gyro_sensitivity = s.gyro_sensitivity > 0.0f ? clamp_float(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
  }
  // Zero means unset and gives 8; anything else is clamped, so 20 becomes 16 and -1 becomes 1.
  if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : clamp_int(s.ws_cells, 1, 16);
}

// Step 23: the caller's file when it opens, else a remembered one.
void choose_starting_rom(LauncherModel* m, const char* rom_path) {
  if (lm_file_opens(rom_path)) {
    launcher_model_set_rom(m, rom_path);
    return;
  }
  const char* sidecar = text_or(m->rom_sidecar_name, "rom.cfg");
  // The part after the last separator is compared below, so a sidecar given as "cfg/rom.cfg" is
  // not followed by a second try under "rom.cfg".
  const char* base = sidecar;
  for (const char* p = sidecar; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  char found[1024] = {0};
  char missing[1024] = {0};
  // Tries the host's sidecar name, then the two common names, and stops at the first success. A
  // common name equal to the host's is skipped.
  bool ok = lm_try_cached_rom_name(sidecar, found, missing);
  if (!ok && !qzv_streq_ci(base, "rom.cfg")) ok = lm_try_cached_rom_name("rom.cfg", found, missing);
  if (!ok && !qzv_streq_ci(base, "disc.cfg")) ok = lm_try_cached_rom_name("disc.cfg", found, missing);
  // If nothing was remembered, the caller's path is selected even though it did not open, so the
  // model still shows what was asked for. A null path selects nothing.
  launcher_model_set_rom(m, ok ? found : rom_path);
  if (!ok) launcher_copy_text(m->rom_remembered_missing, sizeof m->rom_remembered_missing, missing);
}

// Unlike launcher_model_rom_verified, this is true for a selected file when the host gave no
// digests.
bool every_given_digest_matched(const LauncherModel* m) {
  if (!m->rom_selected) return false;
  if (m->crc32_given && !m->crc32_ok) return false;
  if (m->sha256_count > 0 && !m->sha256_ok) return false;
  if (m->sha1_count > 0 && !m->sha1_ok) return false;
  return true;
}

}  // namespace

void lm_init_from_host(LauncherModel* m, const TarselLauncherCSettings* settings,
                       const TarselLauncherCHostConfig* host) {
  // Zero is the starting value for everything the copy steps skip. The type must stay plain data:
  // a member such as std::string would be broken by this.
  std::memset(m, 0, sizeof *m);
  // These defaults serve a start without a host configuration, where none of the copy steps run.
  m->game_title = "Unknown Game";
  m->region_label = "";
  m->player_count = 2;
  m->media_noun = "ROM";
  m->assist_chord_index = -1;
  m->ff_multiplier_min = 2;
  m->ff_multiplier_max = 2;
  if (host != nullptr) {
    copy_host_basics(m, host);
    copy_host_preparation(m, host);
    copy_host_media_and_video(m, host);
    copy_host_view_and_assist(m, host);
    copy_host_players_and_offers(m, host);
  }
  if (settings != nullptr) m->settings = *settings;
  // Needs the host's values for disc slots, netplay views and multiplier limits. The assist step
  // after it likewise needs the action count.
  normalise_settings(m);
  apply_assist_defaults(m, host);
  normalise_filters(m);
  // Details of a netplay launch must not carry over from the settings passed in, so they are
  // cleared after the copy.
  std::memset(&m->settings.netplay_launch, 0, sizeof m->settings.netplay_launch);
}

void lm_init_profile(LauncherModel* m, const TarselLauncherCHostConfig* host) {
  if (host != nullptr && host->defaults != nullptr) {
    m->defaults = *host->defaults;
    m->can_restore_defaults = 1;
  }
  m->settings.adaptive_view = m->adaptive_view_offered ? bool01(m->settings.adaptive_view) : 0;
  // Zero counts as enabled here and only a negative value as disabled, so an untouched field
  // leaves the card on.
  for (int32_t& slot : m->settings.memcard_enabled) slot = slot >= 0 ? 1 : 0;
  m->profile = launcher_choose_profile(host);
  // A profile maximum of 0 sets no limit. Otherwise it can only lower the count: 8 players with a
  // maximum of 2 become 2.
  if (m->profile->max_players > 0) m->player_count = std::max(1, std::min(m->player_count, m->profile->max_players));
}

// Options are normalised before the file is chosen, and the BIOS verdict is refreshed last because
// it can depend on that file. lm_init_profile must have run, since both of the first steps read
// m->profile.
void lm_init_game(LauncherModel* m, const char* rom_path) {
  normalise_offered_options(m);
  choose_starting_rom(m, rom_path);
  launcher_model_password_reload(m);
  lm_inspect_memcard(m, 0);
  lm_inspect_memcard(m, 1);
  m->view = kViewDashboard;
  m->action = 0;
  m->current_player = 0;
  launcher_model_refresh_bios_status(m);
}

void lm_init_labels(LauncherModel* m) {
  lm_refresh_binding_labels(m);
  for (auto& label : m->hotkey_labels) label[0] = '\0';
}

extern "C" void launcher_model_commit(LauncherModel* m, TarselLauncherCSettings* settings) {
  if (m == nullptr) return;
  // The settings are always handed back; the returns below only decide whether the file is also
  // remembered for the next start.
  if (settings != nullptr) *settings = m->settings;
  if (m->builds_offered || m->disc_count > 1 || m->profile == nullptr || m->profile->disc_media)
    return;
  if (!lm_file_opens(m->rom_path)) return;
  const bool digests_given = m->crc32_given || m->sha256_count > 0 || m->sha1_count > 0;
  // A file that fails a given digest is not remembered. When the host gave none, being able to
  // open the file is enough.
  if (digests_given && !every_given_digest_matched(m)) return;
  char full[4096];
  // The absolute path keeps the entry valid when the next start has another working directory.
  // Longer paths are dropped because choose_starting_rom reads them back into 1024 bytes,
  // terminator included.
  if (realpath(m->rom_path, full) == nullptr || std::strlen(full) > 1023) return;
  const char* name = text_or(m->rom_sidecar_name, "rom.cfg");
  const char* dir = launcher_program_dir();
  if (dir[0] == '\0') return;
  lm_write_sidecar_in_dir(dir, name, full);
}

extern "C" void launcher_model_set_view(LauncherModel* m, int view) {
  if (m == nullptr || view < 0 || view > 9) return;
  const bool netplay_view = view == kViewNetplay || view == kViewLobby || view == kViewNetplayRoom ||
                            view == kViewNetplaySignIn;
  // The host is told once on entering the netplay pages. Moving on to another page, such as the
  // settings, keeps netplay active; only the dashboard ends it.
  if (netplay_view && m->netplay_on && !m->netplay_active) {
    m->netplay_active = 1;
    if (m->netplay_pages_notify != nullptr) m->netplay_pages_notify(1);
  } else if (view == kViewDashboard && m->netplay_active) {
    // Called before the flag is cleared, so netplay_active is 1 during both the entering and the
    // leaving notification.
    if (m->netplay_pages_notify != nullptr) m->netplay_pages_notify(0);
    m->netplay_active = 0;
  }
  // The transient mark belongs to a single visit, so it is dropped on leaving the page but kept
  // when the same page is set again.
  if (m->view == kViewNetplay && view != kViewNetplay) m->netplay_page_transient = 0;
  m->view = view;
}

extern "C" const char* launcher_view_name(int index) {
  static constexpr const char* kNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                           "Mods",      "Assist Tools", "Credits", "Lobby"};
  // An index without a name gives "?" rather than null, so the result can be printed directly.
  return (index >= 0 && index < 8) ? kNames[index] : "?";
}

extern "C" void launcher_model_open_config(LauncherModel* m, int player) {
  if (m == nullptr) return;
  m->current_player = clamp_int(player, 0, 7);
  launcher_model_set_view(m, kViewController);
}

extern "C" int launcher_model_can_restore_defaults(const LauncherModel* m) {
  return m != nullptr && m->can_restore_defaults ? 1 : 0;
}

extern "C" void launcher_model_request_restore_defaults(LauncherModel* m) {
  // Only records the request. The settings change when launcher_model_restore_defaults runs, and
  // launcher_model_cancel_restore_defaults withdraws the request without touching them.
  if (m != nullptr && m->can_restore_defaults) m->restore_defaults_pending = 1;
}

extern "C" void launcher_model_cancel_restore_defaults(LauncherModel* m) {
  if (m != nullptr) m->restore_defaults_pending = 0;
}

extern "C" void launcher_model_restore_defaults(LauncherModel* m) {
  if (m == nullptr || !m->can_restore_defaults) return;
  // Replaces every setting, including those changed since start. lm_init_profile copied the
  // defaults unchecked, so the rewind and run-ahead values are brought into the same ranges as at
  // start.
  m->settings = m->defaults;
  TarselLauncherCSettings& s = m->settings;
  if (!one_of(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
  if (!one_of(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
  s.run_ahead = clamp_int(s.run_ahead, 0, 4);
  m->restore_defaults_pending = 0;
}
