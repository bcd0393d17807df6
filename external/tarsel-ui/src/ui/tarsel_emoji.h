// Colour emoji for the launcher's netplay pages: finding emoji sequences in
// UTF-8 text and turning one sequence into a colour bitmap.
//
// Four pieces, all plain functions: the scanner (keycaps, flag pairs,
// presentation selectors, skin tones, tag sequences and joiner chains), the
// flag sheet (a PNG of country flags in a 26 x 26 grid addressed by the two
// letters of a regional-indicator pair), the colour-emoji back end (the
// system's colour emoji font through FreeType and HarfBuzz) and the
// dispatcher that picks the sheet for the flags it holds and the back end
// for everything else. The emoji text of the chat panel (ui/np_emoji_text.h)
// caches the bitmaps; nothing here caches or prints. UI thread only: the
// sheet and the back end's state are process-wide without locks.
#pragma once

#include <cstdint>

extern "C" {

// A rendered bitmap: rows top to bottom, 4 x width bytes each, R G B A with
// straight alpha. The pixels are the caller's, released by
// `tarsel_emoji_free`.
struct TarselEmojiBitmap {
  int32_t width;
  int32_t height;
  uint8_t* pixels;
};

// 1 with the offset and length of the first emoji sequence at or after
// `start`; 0 when there is none or an argument is null.
int tarsel_emoji_scan(const char* text, int length, int start, int* out_offset, int* out_length);

// The flag sheet. A load that fails keeps the previous sheet.
int tarsel_emoji_flags_load(const char* path);
int tarsel_emoji_flags_available();
int tarsel_emoji_flags_has(char first, char second);
// 1 and the upper-case letters when the text is exactly one regional-
// indicator pair (8 bytes).
int tarsel_emoji_flags_code(const char* text, int length, char* out_first, char* out_second);
int tarsel_emoji_flags_render(char first, char second, int size, TarselEmojiBitmap* out);

// The dispatcher: the sheet for a pair it marks, else the back end (after
// its one-time probe).
int tarsel_emoji_render(const char* text, int length, int size, TarselEmojiBitmap* out);
void tarsel_emoji_free(TarselEmojiBitmap* bitmap);

// "freetype" when the probe (U+1F600 at 16 pixels) succeeded, else "none".
const char* tarsel_emoji_backend_name();
int tarsel_emoji_backend_available();

// The colour-emoji back end itself: the sequence shaped into glyphs of the
// colour font, their colour bitmaps scaled to `size` pixels high.
int tarsel_emoji_render_freetype(const char* text, int length, int size, TarselEmojiBitmap* out);
const char* tarsel_emoji_freetype_name();

}  // extern "C"

// Tests: forget the back end's probe and initialisation and use the font at
// `font_path` (null: the installed colour emoji font) from the next call on.
void tarsel_emoji_backend_reset_for_tests(const char* font_path);
// Tests: drop the flag sheet.
void tarsel_emoji_flags_reset_for_tests();
