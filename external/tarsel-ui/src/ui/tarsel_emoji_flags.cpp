// The flag sheet (see tarsel_emoji.h): a PNG of 26 x 26 equal cells, row =
// first letter, column = second letter, a cell counting as a flag when any
// of its pixels is not fully transparent.
#include <stb_image.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ui/tarsel_emoji.h"
#include "ui/tarsel_emoji_pixels.h"

namespace {

// One cell row and one cell column for each letter A to Z; the loader refuses a sheet that does
// not divide evenly by it.
constexpr int kGrid = 26;

// `marked` is worked out once at load, so later lookups read a bool and scan no pixels. `rgba`
// holds the whole sheet, four bytes a pixel.
struct FlagSheet {
  bool loaded = false;
  std::vector<uint8_t> rgba;
  int width = 0;
  int cell_width = 0;
  int cell_height = 0;
  bool marked[kGrid][kGrid] = {};
};

// The one sheet of the process, built empty on the first call and shared by the functions below.
FlagSheet& sheet() {
  static FlagSheet s;
  return s;
}

// Gives 0 to 25 in either case and -1 for other characters, so callers must test the sign before
// indexing.
int letter_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

bool cell_has_ink(const uint8_t* rgba, int width, int x0, int y0, int cw, int ch) {
  for (int y = y0; y < y0 + ch; ++y) {
    const uint8_t* row = rgba + (static_cast<size_t>(y) * width + x0) * 4;
    for (int x = 0; x < cw; ++x)
      if (row[x * 4 + 3] != 0) return true;
  }
  return false;
}

// The source span [first, end) a destination index covers.
void span(int index, double scale, int limit, int* first, int* end) {
  *first = static_cast<int>(index * scale);
  // Neighbouring spans meet without a gap: 5 source pixels into 2 have scale 2.5 and give [0, 2)
  // and [2, 5).
  int e = static_cast<int>((index + 1) * scale);
  // When enlarging, a span can round to nothing; it is widened to one pixel so that the averaging
  // has a sample.
  if (e < *first + 1) e = *first + 1;
  if (e > limit) e = limit;
  if (*first > limit - 1) *first = limit - 1;
  *end = e;
}

uint8_t clamp_byte(double v) {
  return v <= 0.0 ? 0 : (v >= 255.0 ? 255 : static_cast<uint8_t>(v));
}

}  // namespace

namespace tarsel_emoji {

// Averages the source pixels under each destination pixel. `out` must not be null and is emptied
// first; on success it owns a calloc buffer that `tarsel_emoji_free` releases.
int box_scale(const PixelView& src, int width, int height, TarselEmojiBitmap* out) {
  *out = {};
  if (width <= 0 || height <= 0 || src.width <= 0 || src.height <= 0) return 0;
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  auto* pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (pixels == nullptr) return 0;
  const double sx = static_cast<double>(src.width) / width;
  const double sy = static_cast<double>(src.height) / height;
  for (int y = 0; y < height; ++y) {
    int y0 = 0, y1 = 0;
    span(y, sy, src.height, &y0, &y1);
    for (int x = 0; x < width; ++x) {
      int x0 = 0, x1 = 0;
      span(x, sx, src.width, &x0, &x1);
      double sum_a = 0.0, r = 0.0, g = 0.0, b = 0.0;
      int count = 0;
      for (int yy = y0; yy < y1; ++yy) {
        const uint8_t* row = src.pixels + static_cast<size_t>(src.y + yy) * src.stride;
        for (int xx = x0; xx < x1; ++xx) {
          const uint8_t* p = row + static_cast<size_t>(src.x + xx) * 4;
          const double a = p[3] / 255.0;
          sum_a += a;
          // Colour is weighted by alpha so that clear pixels do not darken edges: one opaque red
          // and one clear black pixel average to red 255 with alpha 128.
          r += a * p[0];
          g += a * p[1];
          b += a * p[2];
          ++count;
        }
      }
      uint8_t* d = pixels + (static_cast<size_t>(y) * width + x) * 4;
      // The zeroed buffer already holds a clear pixel, and going on would divide by zero.
      if (sum_a <= 0.0) continue;
      d[0] = clamp_byte(r / sum_a + 0.5);
      d[1] = clamp_byte(g / sum_a + 0.5);
      d[2] = clamp_byte(b / sum_a + 0.5);
      d[3] = clamp_byte(sum_a / count * 255.0 + 0.5);
    }
  }
  out->width = width;
  out->height = height;
  out->pixels = pixels;
  return 1;
}

}  // namespace tarsel_emoji

extern "C" int tarsel_emoji_flags_load(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  int w = 0, h = 0, channels = 0;
  // The final 4 makes stb_image deliver RGBA whatever channels the file has.
  stbi_uc* pixels = stbi_load(path, &w, &h, &channels, 4);
  if (pixels == nullptr) return 0;
  // A width of 520 gives cells 20 wide, while 530 is refused. The checks come before the sheet is
  // touched, so a refusal leaves the old one in place.
  if (w < kGrid || h < kGrid || w % kGrid != 0 || h % kGrid != 0) {
    stbi_image_free(pixels);
    return 0;
  }
  FlagSheet& s = sheet();
  s.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  s.width = w;
  s.cell_width = w / kGrid;
  s.cell_height = h / kGrid;
  // Every mark is rewritten, so none survives from an earlier sheet.
  for (int r = 0; r < kGrid; ++r)
    for (int c = 0; c < kGrid; ++c)
      s.marked[r][c] = cell_has_ink(s.rgba.data(), w, c * s.cell_width, r * s.cell_height,
                                    s.cell_width, s.cell_height);
  s.loaded = true;
  return 1;
}

extern "C" int tarsel_emoji_flags_available() {
  return sheet().loaded ? 1 : 0;
}

extern "C" int tarsel_emoji_flags_has(char first, char second) {
  const FlagSheet& s = sheet();
  const int r = letter_index(first), c = letter_index(second);
  // The sign tests must come before the array access, since a non-letter gives -1.
  return s.loaded && r >= 0 && c >= 0 && s.marked[r][c] ? 1 : 0;
}

// The last byte of each half runs from 0xA6 to 0xBF, and subtracting 0x65 gives 'A' to 'Z': 0xAB
// becomes 'F'. The outputs stay untouched when the answer is 0.
extern "C" int tarsel_emoji_flags_code(const char* text, int length, char* out_first,
                                       char* out_second) {
  if (text == nullptr || length != 8 || out_first == nullptr || out_second == nullptr) return 0;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  for (int i = 0; i < 8; i += 4)
    if (t[i] != 0xF0 || t[i + 1] != 0x9F || t[i + 2] != 0x87 || t[i + 3] < 0xA6 || t[i + 3] > 0xBF)
      return 0;
  *out_first = static_cast<char>(t[3] - 0x65);
  *out_second = static_cast<char>(t[7] - 0x65);
  return 1;
}

extern "C" int tarsel_emoji_flags_render(char first, char second, int size,
                                         TarselEmojiBitmap* out) {
  if (out == nullptr) return 0;
  *out = {};
  if (size <= 0 || tarsel_emoji_flags_has(first, second) == 0) return 0;
  const FlagSheet& s = sheet();
  // Keeps the cell's proportions, rounded: a 60 x 40 cell at size 20 becomes 30 wide.
  const int width =
      static_cast<int>(static_cast<double>(s.cell_width) * size / s.cell_height + 0.5);
  if (width <= 0) return 0;
  // The view borrows the sheet's pixels; its stride is a full sheet row in bytes, not a cell's.
  const tarsel_emoji::PixelView cell{s.rgba.data(),
                                     s.width * 4,
                                     letter_index(second) * s.cell_width,
                                     letter_index(first) * s.cell_height,
                                     s.cell_width,
                                     s.cell_height};
  return tarsel_emoji::box_scale(cell, width, size, out);
}

// Clearing the struct makes a repeated call free null, which does nothing.
extern "C" void tarsel_emoji_free(TarselEmojiBitmap* bitmap) {
  if (bitmap == nullptr) return;
  std::free(bitmap->pixels);
  *bitmap = {};
}

void tarsel_emoji_flags_reset_for_tests() {
  sheet() = FlagSheet{};
}
