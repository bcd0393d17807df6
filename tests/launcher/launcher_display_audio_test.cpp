// Display and audio options of the launcher model: cycles, clamps, labels,
// offer checks, renderer lists, aspect and view-mode stepping, presets.
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/flow/launcher_model_init.h"
#include "core/model/launcher_display.h"
#include "core/model/launcher_model.h"
#include "launcher_test_util.h"

namespace {

// Works on a bare model with no window. Each case sets fields directly, calls the model's
// operations and reads the settings back.
class launcher_display_audio : public LauncherFolder {
 protected:
  // A GBA model with every display offer switched on.
  LauncherModel* offered() {
    TarselLauncherCHostConfig host{};
    host.console_title = "GAME BOY ADVANCE";
    launcher_model_init(m(), nullptr, &host, nullptr);
    LauncherModel* mm = m();
    // The zeroed host offers none of these, so they are switched on by hand after the init.
    // Without its offer, a guarded operation leaves the settings as they are and a row of the
    // table below would test nothing.
    mm->sharp_scaling_offered = mm->affine_filter_offered = mm->frame_blend_offered = 1;
    mm->run_ahead_offered = mm->widescreen_offered = mm->adaptive_view_offered = 1;
    mm->integer_scale_offered = mm->vsync_offered = mm->fmv_filter_offered = 1;
    mm->shader_offered = mm->rewind_offered = mm->scanlines_offered = 1;
    mm->screen_kind_offered = mm->renderer_offered = 1;
    return mm;
  }
  LauncherModel* m() { return model_.get(); }
  TarselLauncherCSettings& s() { return model_->settings; }
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

// One row of the table: put before into the field, run op, expect after. The pointer to member
// lets a single loop cover many different settings.
struct Step {
  const char* name;
  int32_t TarselLauncherCSettings::*field;
  // A std::function returning void drops the result of what it wraps, so model calls that return a
  // value fit here as well as the lambdas.
  std::function<void(LauncherModel*)> op;
  int before;
  int after;
};

// Values outside a list matter because they can come from an edited settings file, and each list
// has its own rule. An interval of 7 counts as 15 and so steps to 30, a depth of 75 counts as 50
// and steps to 100, and supersampling 9 counts as 4 and wraps to 1.
TEST_F(launcher_display_audio, CyclesAndClamps) {
  using S = TarselLauncherCSettings;
  // Setters differ on bad input. Scale 9 is clamped to 6 and run-ahead 7 to 4, but vsync 4 is
  // refused and the old value stays. Scanline strength has a floor of 1, and switching scanlines
  // on at strength 0 raises it to 50 so that the effect can be seen.
  const Step steps[] = {
      {"scale 6 wraps", &S::window_scale, launcher_model_cycle_scale, 6, 1},
      {"scale 0 restarts", &S::window_scale, launcher_model_cycle_scale, 0, 1},
      {"scale set 9", &S::window_scale, [](LauncherModel* m) { launcher_model_set_scale(m, 9); }, 2,
       6},
      {"run ahead set 7", &S::run_ahead,
       [](LauncherModel* m) { launcher_model_set_run_ahead(m, 7); }, 0, 4},
      {"fullscreen 2 wraps", &S::fullscreen, launcher_model_cycle_fullscreen, 2, 0},
      {"fullscreen -3 as 0", &S::fullscreen, launcher_model_cycle_fullscreen, -3, 1},
      {"fullscreen 7 as 2", &S::fullscreen, launcher_model_cycle_fullscreen, 7, 0},
      {"fullscreen toggle 2", &S::fullscreen, launcher_model_toggle_fullscreen, 2, 0},
      {"window 960", &S::window_width, launcher_model_cycle_window_size, 960, 1280},
      {"window 1000", &S::window_width, launcher_model_cycle_window_size, 1000, 1280},
      {"window 1920", &S::window_width, launcher_model_cycle_window_size, 1920, 960},
      {"vsync set 4 refused", &S::vsync, [](LauncherModel* m) { launcher_model_set_vsync(m, 4); },
       1, 1},
      {"vsync 3 wraps", &S::vsync, launcher_model_cycle_vsync, 3, 1},
      {"vsync 0", &S::vsync, launcher_model_cycle_vsync, 0, 2},
      {"vsync toggle 3", &S::vsync, launcher_model_toggle_vsync, 3, 2},
      {"vsync toggle 2", &S::vsync, launcher_model_toggle_vsync, 2, 1},
      {"supersampling 0", &S::supersampling, launcher_model_cycle_supersampling, 0, 2},
      {"supersampling 4", &S::supersampling, launcher_model_cycle_supersampling, 4, 1},
      {"supersampling 9", &S::supersampling, launcher_model_cycle_supersampling, 9, 1},
      {"aa 4", &S::antialiasing, launcher_model_cycle_aa, 4, 8},
      {"aa 8", &S::antialiasing, launcher_model_cycle_aa, 8, 0},
      {"aa 3", &S::antialiasing, launcher_model_cycle_aa, 3, 0},
      {"fmv 4", &S::fmv_filter, launcher_model_cycle_fmv_filter, 4, 1},
      {"fmv 0", &S::fmv_filter, launcher_model_cycle_fmv_filter, 0, 1},
      {"interp 240", &S::interp_fps, launcher_model_cycle_interp_fps, 240, 0},
      {"interp 0", &S::interp_fps, launcher_model_cycle_interp_fps, 0, 90},
      {"interp 100", &S::interp_fps, launcher_model_cycle_interp_fps, 100, 90},
      {"depth 200", &S::rewind_depth, launcher_model_cycle_rewind_depth, 200, 50},
      {"depth 75", &S::rewind_depth, launcher_model_cycle_rewind_depth, 75, 100},
      {"interval 12", &S::rewind_interval, launcher_model_cycle_rewind_interval, 12, 15},
      {"interval 30", &S::rewind_interval, launcher_model_cycle_rewind_interval, 30, 1},
      {"interval 7", &S::rewind_interval, launcher_model_cycle_rewind_interval, 7, 30},
      {"scanlines on sets 50", &S::scanline_strength, launcher_model_toggle_scanlines, 0, 50},
      {"strength 0 -> 1", &S::scanline_strength,
       [](LauncherModel* m) { launcher_model_set_scanline_strength_pct(m, 0); }, 40, 1},
      {"freq 22050", &S::audio_rate, launcher_model_cycle_freq, 22050, 32000},
      {"freq 48000", &S::audio_rate, launcher_model_cycle_freq, 48000, 32040},
      {"freq 32040", &S::audio_rate, launcher_model_cycle_freq, 32040, 32000},
      {"volume +30", &S::volume, [](LauncherModel* m) { launcher_model_volume_delta(m, 30); }, 90,
       100},
      {"volume -95", &S::volume, [](LauncherModel* m) { launcher_model_volume_delta(m, -95); }, 90,
       0},
      {"screen kind 4 wraps", &S::screen_kind, launcher_model_cycle_screen_kind, 4, 0},
      {"screen kind 9 clamps", &S::screen_kind, launcher_model_cycle_screen_kind, 9, 0},
  };
  for (const Step& step : steps) {
    // Initialises the model again for each row, so that flags changed by one operation do not
    // carry over into the next.
    offered();
    s().*step.field = step.before;
    step.op(m());
    // The row name is the only clue to which of the many rows failed, so keep the names distinct.
    EXPECT_EQ(s().*step.field, step.after) << step.name;
  }
}

TEST_F(launcher_display_audio, ReturnValues) {
  offered();
  s().antialiasing = 4;
  EXPECT_EQ(launcher_model_cycle_aa(m()), 4);  // the value before the step
  s().volume = 95;
  // The call returns the raw sum, 95 + 20 = 115, while the setting holds 100. A caller that shows
  // the volume must read the setting.
  EXPECT_EQ(launcher_model_volume_delta(m(), 20), 115);  // only the lower clamp
  EXPECT_EQ(s().volume, 100);
  s().deadzone[0] = 47;
  // 47 moves to 50, the top step, and the next call wraps to 0. The step is written to the second
  // player's entry as well, though it is computed from the first.
  EXPECT_EQ(launcher_model_cycle_deadzone_pct(m()), 50);
  EXPECT_EQ(s().deadzone[1], 50);
  EXPECT_EQ(launcher_model_cycle_deadzone_pct(m()), 0);
  s().linear_filter = 0;
  s().sharp_scaling = 1;
  // The two filters exclude each other: switching linear filtering on clears sharp scaling. This
  // call returns the new value, unlike the antialiasing cycle above.
  EXPECT_EQ(launcher_model_toggle_filter(m()), 1);
  EXPECT_EQ(s().sharp_scaling, 0);
}

// Labels must give a readable text for values outside their list, since the stored number is not
// corrected first: supersampling 7 reads "4x" and a dead zone of 70 reads "50%".
TEST_F(launcher_display_audio, Labels) {
  offered();
  struct Case {
    std::function<void(TarselLauncherCSettings&)> set;
    std::function<const char*(const LauncherModel*)> label;
    const char* expected;
  };
  // Heights follow from width and aspect, rounded down: 1280 * 9 / 21 = 548.57 gives 548, and 1600
  // * 9 / 16 gives 900. A width of 0 counts as 960. The bytes C3 97 are the UTF-8 multiplication
  // sign.
  const Case cases[] = {
      {[](auto& s) { s.window_scale = 0; }, launcher_model_scale_label, "1x"},
      {[](auto& s) { s.window_scale = 3; }, launcher_model_scale_label, "3x"},
      {[](auto& s) { s.window_width = 1280, s.aspect_index = 2; }, launcher_model_window_size_label,
       "1280 \xC3\x97 548"},
      {[](auto& s) { s.window_width = 0, s.aspect_index = 0; }, launcher_model_window_size_label,
       "960 \xC3\x97 720"},
      {[](auto& s) { s.window_width = 1600, s.aspect_index = 1; }, launcher_model_window_size_label,
       "1600 \xC3\x97 900"},
      {[](auto& s) { s.fullscreen = 9; }, launcher_model_fullscreen_label, "Exclusive"},
      {[](auto& s) { s.vsync = 3; }, launcher_model_vsync_label, "Adaptive"},
      {[](auto& s) { s.vsync = 0; }, launcher_model_vsync_label, "On"},
      {[](auto& s) { s.supersampling = 7; }, launcher_model_supersampling_label, "4x"},
      {[](auto& s) { s.antialiasing = 6; }, launcher_model_aa_label, "On"},
      {[](auto& s) { s.fmv_filter = 0; }, launcher_model_fmv_filter_label, "Bicubic"},
      {[](auto& s) { s.interp_fps = 0; }, launcher_model_interp_fps_label, "Display refresh"},
      {[](auto& s) { s.interp_fps = 144; }, launcher_model_interp_fps_label, "144 fps"},
      {[](auto& s) { s.rewind_depth = -1; }, launcher_model_rewind_depth_label, "50"},
      {[](auto& s) { s.rewind_interval = 5; }, launcher_model_rewind_interval_label, "15"},
      {[](auto& s) { s.audio_rate = 44100; }, launcher_model_freq_label, "44100 Hz"},
      {[](auto& s) { s.deadzone[0] = 70; }, launcher_model_deadzone_pct_label, "50%"},
      {[](auto& s) { s.audio_device[0] = '\0'; }, launcher_model_audio_device_label,
       "(system default)"},
      {[](auto& s) { s.sharp_scaling = 1; }, launcher_model_scaling_filter_label,
       "Sharp fractional"},
      {[](auto& s) { s.screen_kind = 4; }, launcher_model_screen_kind_label, "Classic"},
      {[](auto& s) { s.ws_cells = 0; }, launcher_model_ws_cells_label, "8 cells"},
      {[](auto& s) { s.display_layout = 3; }, launcher_model_display_layout_label, "Default"},
      {[](auto& s) { s.renderer_index = 1; }, launcher_model_renderer_label, "OpenGL"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // All rows share one model, so a setting from an earlier row stays in force. A new row must
    // set every field its label depends on.
    cases[i].set(s());
    EXPECT_STREQ(cases[i].label(m()), cases[i].expected) << "case " << i;
  }
  // Labels accept a null model and give the default text, so a caller need not check first.
  EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
  EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
  EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
  // 5 is the last preset name, used once settings differ from a preset. 6 is past the end and
  // gives an empty text, not null.
  EXPECT_STREQ(launcher_model_quality_label(5), "Custom");
  EXPECT_STREQ(launcher_model_quality_label(6), "");
}

// A profile without screen names offers the handheld's first four.
TEST_F(launcher_display_audio, ScreenKindsOfAProfileWithoutNames) {
  // A changed copy, so the shared profile stays untouched for other cases. The model keeps only a
  // pointer to it, so it has to live as long as the calls below.
  LauncherSystemProfile bare = kSystemProfileSnes;
  bare.screen_kinds = nullptr;
  bare.screen_kind_count = 0;
  offered();
  m()->profile = &bare;
  s().screen_kind = 3;
  EXPECT_STREQ(launcher_model_screen_kind_label(m()), "Backlit");
  // With four kinds the last index is 3, so the cycle wraps to 0. The GBA profile accepts 4 as
  // well.
  launcher_model_cycle_screen_kind(m());
  EXPECT_EQ(s().screen_kind, 0);
  s().screen_kind = 9;
  // 9 is clamped to 3 for the label, the last of the four.
  EXPECT_STREQ(launcher_model_screen_kind_label(m()), "Backlit");
}

// Without the host's offers the guarded operations change nothing.
TEST_F(launcher_display_audio, ZeroedHostMakesGuardedCallsNoOps) {
  TarselLauncherCHostConfig host{};
  launcher_model_init(m(), nullptr, &host, nullptr);
  // Taken after the init, so the comparison below sees only what the guarded calls do and not the
  // defaults.
  const TarselLauncherCSettings before = s();
  // A newly guarded operation belongs in this list. It is run twice, once with offers missing and
  // once with a null model.
  void (*const guarded[])(LauncherModel*) = {
      launcher_model_cycle_scaling_filter,
      launcher_model_toggle_affine_filter,
      launcher_model_toggle_frame_blend,
      launcher_model_toggle_widescreen,
      launcher_model_toggle_adaptive_view,
      launcher_model_toggle_integer_scale,
      launcher_model_cycle_vsync,
      launcher_model_toggle_vsync,
      launcher_model_cycle_fmv_filter,
      launcher_model_clear_shader_path,
      launcher_model_toggle_rewind_enabled,
      launcher_model_cycle_rewind_depth,
      launcher_model_cycle_rewind_interval,
      launcher_model_toggle_scanlines,
      launcher_model_cycle_screen_kind,
      launcher_model_cycle_language,
      launcher_model_cycle_display_layout,
      launcher_model_quality_redetect,
      launcher_model_apply_renderer_settings,
  };
  for (auto op : guarded) op(m());
  // Operations that take a value cannot sit in the list above. Their arguments are valid choices,
  // so it is the missing offer that stops them and not a range check.
  launcher_model_set_run_ahead(m(), 3);
  launcher_model_set_vsync(m(), 3);
  launcher_model_set_shader_path(m(), "crt.glsl");
  launcher_model_set_scanline_strength_pct(m(), 70);
  launcher_model_set_renderer(m(), 1);
  launcher_model_quality_select(m(), 2);
  launcher_model_ws_cells_delta(m(), 2);
  // Compares the whole settings block byte by byte, so a change to a field nobody thought of also
  // fails.
  EXPECT_EQ(std::memcmp(&before, &s(), sizeof before), 0);
  // A null model is ignored everywhere.
  for (auto op : guarded) op(nullptr);
  // Cycling the scale needs no offer, so it is not in the list, but it still has to accept null
  // and then returns 0.
  EXPECT_EQ(launcher_model_cycle_scale(nullptr), 0);
}

TEST_F(launcher_display_audio, ShaderChoiceSwitchesToOpenGl) {
  const char* one_id[] = {"soft"};
  offered();
  // The model holds a pointer to this array and does not own it, so the array must stay in scope
  // while the model uses the list.
  m()->renderer_ids = one_id;
  m()->renderer_count = 1;
  // Starts on the software renderer, so the switch made by the shader choice is visible.
  std::strcpy(s().renderer_id, "soft");
  launcher_model_set_shader_path(m(), "shaders/crt.glsl");
  EXPECT_STREQ(s().shader_path, "shaders/crt.glsl");
  // Choosing a shader moves the output method and the renderer index together, since the shader
  // needs OpenGL. The index becomes 1 even though this host's list has one entry.
  EXPECT_EQ(s().output_method, 2);
  EXPECT_EQ(s().renderer_index, 1);
  EXPECT_STREQ(s().renderer_id, "");  // the host lists no second renderer

  const char* two_ids[] = {"soft", "gl"};
  m()->renderer_ids = two_ids;
  m()->renderer_count = 2;
  launcher_model_set_shader_path(m(), "shaders/lcd.glsl");
  // With two entries, index 1 has an id, so index and id agree again.
  EXPECT_STREQ(s().renderer_id, "gl");
  launcher_model_clear_shader_path(m());
  EXPECT_STREQ(s().shader_path, "");
}

TEST_F(launcher_display_audio, RendererLists) {
  const char* ids[] = {"soft", "gl", "vk"};
  const char* labels[] = {"Software", "", "Vulkan"};
  offered();
  m()->renderer_ids = ids;
  m()->renderer_labels = labels;
  m()->renderer_count = 3;
  std::strcpy(s().renderer_id, "vk");
  // The saved id decides and the index is worked out from it: "vk" is the third entry, so the
  // index becomes 2.
  launcher_model_apply_renderer_settings(m());
  EXPECT_EQ(s().renderer_index, 2);
  // Steps from the last entry round to the first and updates the id with the index. If only the
  // index moved, the next apply would go back to the old id.
  launcher_model_toggle_renderer(m());
  EXPECT_EQ(s().renderer_index, 0);
  EXPECT_STREQ(s().renderer_id, "soft");
  EXPECT_STREQ(launcher_model_renderer_label_at(m(), 1), "gl");  // empty label: the id
  launcher_model_set_renderer_id(m(), "gl");
  EXPECT_EQ(s().renderer_index, 1);
  std::strcpy(s().renderer_id, "unknown");
  // An id the host no longer lists falls back to the first entry, and the stored id is rewritten
  // to match.
  launcher_model_apply_renderer_settings(m());
  EXPECT_EQ(s().renderer_index, 0);
  EXPECT_STREQ(s().renderer_id, "soft");

  // Labels only: an index outside the list goes to the first OpenGL one.
  const char* named[] = {"Software", "Hardware (OpenGL)"};
  m()->renderer_ids = nullptr;
  m()->renderer_labels = named;
  m()->renderer_count = 2;
  // 5 is outside a list of two. The fallback here is entry 1, found by its label, and not entry 0
  // as for an unknown id.
  s().renderer_index = 5;
  launcher_model_apply_renderer_settings(m());
  EXPECT_EQ(s().renderer_index, 1);
  // The count holds with labels alone, without an id list.
  EXPECT_EQ(launcher_model_renderer_count(m()), 2);
}

TEST_F(launcher_display_audio, AspectAndViewModeCycles) {
  offered();
  m()->adaptive_view_offered = 0;
  // Bit n of the mask allows aspect n, so 0x4 allows index 2. Native, index 0, needs no bit and is
  // part of the cycle in any case.
  m()->aspect_choices = 0x4;  // 21:9 only
  s().aspect_index = 0;
  launcher_model_cycle_aspect(m());
  EXPECT_EQ(s().aspect_index, 2);
  launcher_model_cycle_aspect(m());
  EXPECT_EQ(s().aspect_index, 0);

  // 0x6 sets bits 1 and 2, which offers both wide aspects.
  m()->aspect_choices = 0x6;
  m()->adaptive_view_offered = 1;
  s().adaptive_view = 0;
  // The expected labels after each step from native. Adaptive comes after the wide aspects, and
  // the fourth step returns to the start.
  const char* expected[] = {"16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"};
  for (const char* label : expected) {
    launcher_model_cycle_view_mode(m());
    EXPECT_STREQ(launcher_model_view_mode_label(m()), label);
  }
  // Adaptive view in full screen holds the aspect.
  s().adaptive_view = 1;
  s().fullscreen = 1;
  // The mask still allows 16:9, so without the hold this call would step to index 1.
  launcher_model_cycle_aspect(m());
  EXPECT_EQ(s().aspect_index, 0);

  // The simple host: Native -> 16:9 fixed -> Adaptive -> Native.
  m()->aspect_choices = 0;
  // Both flags are cleared to start from Native. With no aspect bits the cycle works on these two
  // flags and not on the aspect index.
  s().adaptive_view = 0;
  s().widescreen = 0;
  const char* simple[] = {"16:9 fixed", "Adaptive", "Native"};
  for (const char* label : simple) {
    launcher_model_cycle_view_mode(m());
    EXPECT_STREQ(launcher_model_view_mode_label(m()), label);
  }
}

// The setting stores the host's own value and not its position in the list. 7 is the third entry,
// so the toggle wraps to the first value, 0.
TEST_F(launcher_display_audio, TextureFilterWithHostValues) {
  const char* labels[] = {"Point", "Smooth", "xBR"};
  const int32_t values[] = {0, 3, 7};
  offered();
  m()->texture_filter_labels = labels;
  m()->texture_filter_values = values;
  m()->texture_filter_count = 3;
  s().texture_filter = 7;
  EXPECT_EQ(launcher_model_toggle_texture_filter(m()), 0);
  s().texture_filter = 5;
  EXPECT_STREQ(launcher_model_texture_filter_label(m()), "Point");
  // An unknown value goes to the first entry and is not stepped past it: 5 gives 0, not 3.
  EXPECT_EQ(launcher_model_toggle_texture_filter(m()), 0);
  EXPECT_EQ(launcher_model_normalize_texture_filter(m(), 3), 3);
  // Normalising keeps a listed value such as 3 and turns any other, here 4, into the first one.
  EXPECT_EQ(launcher_model_normalize_texture_filter(m(), 4), 0);
}

// Records the preset of the last callback. 0 means that it has not run, which the refused choice
// below depends on.
int g_applied = 0;
// Stands in for the host's preset function. It changes one setting, so that applying a preset has
// a real effect to track.
void apply_preset(int preset, TarselLauncherCSettings* s) {
  g_applied = preset;
  s->supersampling = preset;
}

TEST_F(launcher_display_audio, QualityPresetsTrackChanges) {
  offered();
  // Preset n uses bit n - 1: 0x5 sets bits 0 and 2, which are presets 1 and 3. Preset 2 would need
  // 0x2.
  m()->quality_presets = 0x5;  // Low and High
  m()->quality_apply = apply_preset;
  EXPECT_TRUE(launcher_model_quality_offered(m()));
  launcher_model_quality_select(m(), 2);  // Medium is not offered
  EXPECT_EQ(g_applied, 0);
  launcher_model_quality_select(m(), 3);
  EXPECT_EQ(g_applied, 3);
  EXPECT_EQ(s().quality_preset, 3);
  // Nothing has changed since the preset was applied, so tracking must keep it. This guards
  // against reporting Custom straight after a choice.
  launcher_model_quality_track(m());
  EXPECT_EQ(s().quality_preset, 3);
  s().antialiasing = 8;
  launcher_model_quality_track(m());
  // One setting changed by hand turns the preset into 5, Custom, while the base still remembers 3
  // as the preset it came from.
  EXPECT_EQ(s().quality_preset, 5);
  EXPECT_EQ(s().quality_base, 3);
}

}  // namespace
