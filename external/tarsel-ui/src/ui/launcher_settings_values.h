// What the Settings view's display, audio and solar cards show, decided
// without drawing: which layout the display card takes and whether it sizes
// to its content, the values the scale combo, the lowest-resolution combo,
// the FMV button and the full-sun slider start from. The draw functions in
// launcher_settings_cards.cpp take these; tests check them without a window.
// Pure functions of the model; no state.
#pragma once

#include "core/model/launcher_model.h"

// True when the host offers any option beyond the common ones (the display
// card then sizes itself to its content).
bool video_card_grows(const LauncherModel* model);

// True when the display card draws its extended layout: the host offers one
// of the window-size cycle, renderer choice, supersampling, antialiasing,
// texture filtering, screen model, scanlines, FMV filter, frame
// interpolation, skip FMV, perspective textures or rewind.
bool video_card_extended(const LauncherModel* model);

// True when the audio card sizes itself to its content (high-quality sound,
// languages or output devices offered).
bool audio_card_grows(const LauncherModel* model);

// The scale the "Window scale" combo shows: a stored scale below 1 shows 1.
int window_scale_shown(int stored_scale);

// The lowest dynamic resolution the combo shows and selects: 1, 1080 and
// 1440 as stored, every other value as 720.
int dynamic_resolution_min_shown(int stored);
// The combo's item text for a shown value ("Native", "720p", "1080p", "1440p").
const char* dynamic_resolution_min_label(int stored);

// The "FMV filtering" button: while antialiasing is offered and off it is
// disabled and captioned "Nearest"; otherwise the model's filter label.
struct FmvButton {
  const char* caption;
  bool disabled;
};
FmvButton fmv_filter_button(const LauncherModel* model);

// The full-sun slider's value: the stored irradiance, or 900 when it is 0
// or less.
int solar_full_sun_shown(int stored);

// The hotkeys the card lists, one bit per hotkey (0..17): the profile's
// mask (0x7FF without a profile), the three solar hotkeys with a solar
// sensor, Open launcher when the host offers it.
unsigned shown_hotkey_mask(const LauncherModel* model);
// The hotkey table's column count for a card `width` wide: one per 280
// pixels, one to three.
int hotkey_columns(float width);
