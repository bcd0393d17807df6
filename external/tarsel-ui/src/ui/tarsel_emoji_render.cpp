// The colour-emoji back end and the dispatcher (see tarsel_emoji.h).
//
// The back end opens the system's colour emoji font once per process with
// FreeType, shapes the sequence with HarfBuzz (a joiner sequence the font
// knows becomes one glyph), lays the glyphs' colour bitmaps side by side at
// the font's own strike size and box-scales the result to the asked height.
// A font that cannot be opened, or has no colour glyphs, leaves the back
// end failed for the process; the probe then names it "none".
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "ui/tarsel_emoji.h"
#include "ui/tarsel_emoji_pixels.h"

#ifndef TARSEL_EMOJI_FONT
#define TARSEL_EMOJI_FONT "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"
#endif

namespace {

constexpr int kMaxSide = 1024;

struct Backend {
  bool init_ran = false;
  bool init_ok = false;
  bool probe_ran = false;
  bool probe_ok = false;
  std::string font_path = TARSEL_EMOJI_FONT;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
};

Backend& backend() {
  static Backend b;
  return b;
}

void close_backend(Backend& b) {
  if (b.font != nullptr) hb_font_destroy(b.font);
  if (b.face != nullptr) FT_Done_Face(b.face);
  if (b.library != nullptr) FT_Done_FreeType(b.library);
  b.font = nullptr;
  b.face = nullptr;
  b.library = nullptr;
}

// Bitmap colour fonts carry fixed strikes: the largest is taken, so
// scaling only ever shrinks.
bool choose_size(FT_Face face) {
  if (face->num_fixed_sizes > 0) {
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i)
      if (face->available_sizes[i].height > face->available_sizes[best].height) best = i;
    return FT_Select_Size(face, best) == 0;
  }
  return FT_Set_Pixel_Sizes(face, 0, 128) == 0;
}

bool init_backend(Backend& b) {
  if (b.init_ran) return b.init_ok;
  b.init_ran = true;
  if (FT_Init_FreeType(&b.library) != 0) return false;
  if (FT_New_Face(b.library, b.font_path.c_str(), 0, &b.face) != 0 || !FT_HAS_COLOR(b.face) ||
      !choose_size(b.face)) {
    close_backend(b);
    return false;
  }
  b.font = hb_ft_font_create_referenced(b.face);
  b.init_ok = b.font != nullptr;
  if (!b.init_ok) close_backend(b);
  return b.init_ok;
}

// A canvas of premultiplied RGBA pixels the glyphs are drawn onto.
struct Canvas {
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  std::vector<uint8_t> rgba;
};

struct PlacedGlyph {
  FT_UInt index;
  int pen_x;
};

// Loads one glyph's colour bitmap; false when the font has no picture for it.
bool load_glyph(FT_Face face, FT_UInt index) {
  if (FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
    return false;
  const FT_Bitmap& bm = face->glyph->bitmap;
  return bm.width > 0 && bm.rows > 0 &&
         (bm.pixel_mode == FT_PIXEL_MODE_BGRA || bm.pixel_mode == FT_PIXEL_MODE_GRAY);
}

void draw_glyph(const FT_GlyphSlot slot, int x0, int y0, Canvas& c) {
  const FT_Bitmap& bm = slot->bitmap;
  for (unsigned row = 0; row < bm.rows; ++row) {
    const uint8_t* src = bm.buffer + static_cast<long>(row) * bm.pitch;
    for (unsigned col = 0; col < bm.width; ++col) {
      const int x = x0 + static_cast<int>(col) - c.left, y = y0 + static_cast<int>(row) - c.top;
      if (x < 0 || y < 0 || x >= c.width() || y >= c.height()) continue;
      uint8_t rgba[4];
      if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
        const uint8_t* p = src + col * 4;
        rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0], rgba[3] = p[3];
      } else {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = src[col];
      }
      uint8_t* d = c.rgba.data() + (static_cast<size_t>(y) * c.width() + x) * 4;
      const unsigned keep = 255u - rgba[3];
      for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(rgba[k] + d[k] * keep / 255u);
    }
  }
}

void unpremultiply(std::vector<uint8_t>& rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 0 || a == 255) continue;
    for (int k = 0; k < 3; ++k)
      rgba[i + k] = static_cast<uint8_t>(std::min(255u, rgba[i + k] * 255u / a));
  }
}

// Shapes the text; false when a glyph is missing from the font.
bool shape(Backend& b, const char* text, int length, std::vector<PlacedGlyph>* glyphs,
           int* advance) {
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text, length, 0, length);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(b.font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  bool ok = count > 0;
  long pen = 0;
  for (unsigned i = 0; i < count && ok; ++i) {
    ok = info[i].codepoint != 0;
    glyphs->push_back({info[i].codepoint, static_cast<int>((pen + pos[i].x_offset) / 64)});
    pen += pos[i].x_advance;
  }
  *advance = static_cast<int>(pen / 64);
  hb_buffer_destroy(buffer);
  return ok;
}

}  // namespace

extern "C" int tarsel_emoji_render_freetype(const char* text, int length, int size,
                                            TarselEmojiBitmap* out) {
  if (out == nullptr) return 0;
  *out = {};
  if (size <= 0 || text == nullptr || length <= 0) return 0;
  Backend& b = backend();
  if (!init_backend(b)) return 0;
  std::vector<PlacedGlyph> glyphs;
  int advance = 0;
  if (!shape(b, text, length, &glyphs, &advance)) return 0;
  // First pass: the box every bitmap and the pen's run cover.
  Canvas canvas;
  canvas.left = 0;
  canvas.right = advance;
  for (const PlacedGlyph& g : glyphs) {
    if (!load_glyph(b.face, g.index)) return 0;
    const FT_GlyphSlot slot = b.face->glyph;
    const int x = g.pen_x + slot->bitmap_left, y = -slot->bitmap_top;
    canvas.left = std::min(canvas.left, x);
    canvas.right = std::max(canvas.right, x + static_cast<int>(slot->bitmap.width));
    canvas.top = std::min(canvas.top, y);
    canvas.bottom = std::max(canvas.bottom, y + static_cast<int>(slot->bitmap.rows));
  }
  if (canvas.width() <= 0 || canvas.height() <= 0) return 0;
  canvas.rgba.assign(static_cast<size_t>(canvas.width()) * canvas.height() * 4, 0);
  for (const PlacedGlyph& g : glyphs) {
    if (!load_glyph(b.face, g.index)) return 0;
    const FT_GlyphSlot slot = b.face->glyph;
    draw_glyph(slot, g.pen_x + slot->bitmap_left, -slot->bitmap_top, canvas);
  }
  unpremultiply(canvas.rgba);
  const long width =
      (static_cast<long>(canvas.width()) * size + canvas.height() / 2) / canvas.height();
  if (width < 1 || width > kMaxSide || size > kMaxSide) return 0;
  const tarsel_emoji::PixelView view{canvas.rgba.data(), canvas.width() * 4, 0, 0,
                                     canvas.width(),     canvas.height()};
  return tarsel_emoji::box_scale(view, static_cast<int>(width), size, out);
}

extern "C" const char* tarsel_emoji_freetype_name() {
  return "freetype";
}

namespace {

bool probe() {
  Backend& b = backend();
  if (!b.probe_ran) {
    b.probe_ran = true;
    TarselEmojiBitmap bitmap{};
    b.probe_ok = tarsel_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &bitmap) != 0;
    tarsel_emoji_free(&bitmap);
  }
  return b.probe_ok;
}

}  // namespace

extern "C" const char* tarsel_emoji_backend_name() {
  return probe() ? tarsel_emoji_freetype_name() : "none";
}

extern "C" int tarsel_emoji_backend_available() {
  return probe() ? 1 : 0;
}

extern "C" int tarsel_emoji_render(const char* text, int length, int size, TarselEmojiBitmap* out) {
  if (out == nullptr) return 0;
  *out = {};
  if (size <= 0 || text == nullptr || length <= 0) return 0;
  char first = 0, second = 0;
  if (tarsel_emoji_flags_code(text, length, &first, &second) != 0 &&
      tarsel_emoji_flags_has(first, second) != 0)
    return tarsel_emoji_flags_render(first, second, size, out);
  if (!probe()) return 0;
  return tarsel_emoji_render_freetype(text, length, size, out);
}

void tarsel_emoji_backend_reset_for_tests(const char* font_path) {
  Backend& b = backend();
  close_backend(b);
  b = Backend{};
  if (font_path != nullptr) b.font_path = font_path;
}
