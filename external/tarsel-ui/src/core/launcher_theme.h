// The launcher's colour themes, one per console family, shared by the
// launcher's own windows and the in-game settings menu's renderers.
//
// A theme is seventeen colour slots (red, green, blue, alpha in 0..1) and the
// layout metrics; the colours differ per console, the metrics do not (only
// the scan-line flag does). launcher_theme_by_name picks a theme from a
// console identifier ("gba" in this program).
#pragma once

#include <cstdint>

struct LauncherColor {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
};

struct LauncherTheme {
  LauncherColor background;      // window background, clear colour
  LauncherColor background_mid;  // backdrop colour at 42 % of the height
  LauncherColor surface_raised;  // child, popup and panel backgrounds
  LauncherColor card;            // card faces; hovered headers
  LauncherColor control;         // frames and buttons
  LauncherColor control_hover;   // hovered frames, buttons, headers; selection bar
  LauncherColor border;          // borders and separators
  LauncherColor accent;          // active buttons and headers
  LauncherColor accent_dim;      // call-to-action body
  LauncherColor accent_text;     // call-to-action label
  LauncherColor eyebrow;         // captions, headings, selected values, status
  LauncherColor text;
  LauncherColor text_dim;  // secondary text, hints, disabled text
  LauncherColor ok;
  LauncherColor warn;
  LauncherColor info;
  LauncherColor shadow;
  float space_xs = 4.0f;
  float space_s = 8.0f;   // item spacing, text inset from a row's top
  float space_m = 16.0f;  // text inset from a row's sides
  float space_l = 24.0f;  // window padding
  float radius_frame = 6.0f;
  float radius_window = 14.0f;
  float row_height = 44.0f;
  float font_size = 18.0f;
  float control_height = 34.0f;  // launcher only
  float caption_size = 13.0f;    // launcher only
  float focus_width = 2.5f;
  uint32_t scanlines = 0;
};

LauncherTheme launcher_theme_by_name(const char* id);
LauncherTheme launcher_theme_n64();
LauncherTheme launcher_theme_nes();
LauncherTheme launcher_theme_gbc();
LauncherTheme launcher_theme_gb();
LauncherTheme launcher_theme_genesis();

// A slot as 0xRRGGBB (each channel rounded to the nearest byte).
uint32_t launcher_color_rgb(const LauncherColor& color);
