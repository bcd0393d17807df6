#include "gba/scanline_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "gba/foreign_layers.h"
#include "gba/object_sampling.h"

const uint8_t* (*g_extra_obj_provider)(uint32_t* count) = nullptr;

namespace gba {
namespace {

using render_detail::rd16;
using render_detail::rds16;

constexpr uint32_t kDispcntFrameSelect = 1u << 4;
constexpr uint32_t kDispcntObj1D = 1u << 6;
constexpr uint32_t kDispcntForcedBlank = 1u << 7;
constexpr uint32_t kDispcntObj = 1u << 12;
constexpr uint32_t kDispcntWin0 = 1u << 13;
constexpr uint32_t kDispcntWin1 = 1u << 14;
constexpr uint32_t kDispcntObjWin = 1u << 15;

using render_detail::kObjPalette;

// Set on a thread whose lines keep to the portable ways (tests compare them
// with the vector ways).
thread_local bool t_portable_ways = false;

#if defined(__x86_64__) || defined(__i386__)
// Whether this thread's lines take the AVX2 (SSSE3) ways: the host has the
// instructions and the thread was not told to keep to the portable ways.
inline bool avx2_ways() {
  static const bool host = __builtin_cpu_supports("avx2");
  return host && !t_portable_ways;
}
inline bool ssse3_ways() {
  static const bool host = __builtin_cpu_supports("ssse3");
  return host && !t_portable_ways;
}

#define VASK_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#endif

struct LineState {
  uint8_t window_control[kNativeWidth];
  PixelCandidate top[kNativeWidth];
  PixelCandidate below[kNativeWidth];
  uint16_t bldcnt;
  bool semi_transparent_objects;  // a semi-transparent object pixel was inserted
  // Published object focus (validated) and, with background capture, the
  // captured text-background pixel of every column.
  const GbaForeignObjFocusTransform* focus;
  bool capturing;
  PixelCandidate capture[kNativeWidth];
};

inline void insert(LineState& s, uint32_t x, const PixelCandidate& c) {
  if (c.key < s.top[x].key) {
    s.below[x] = s.top[x];
    s.top[x] = c;
  } else if (c.key < s.below[x].key) {
    s.below[x] = c;
  }
}

inline void insert_background_pixel(LineState& s, uint32_t x, uint32_t bg, int32_t key,
                                    uint16_t color) {
  PixelCandidate c;
  c.color = color;
  c.key = key;
  c.layer = static_cast<uint8_t>(bg);
  c.first_target = (s.window_control[x] & 0x20) && (s.bldcnt & (1u << bg));
  c.second_target = (s.bldcnt & (1u << (8 + bg))) != 0;
  c.present = true;
  insert(s, x, c);
}

// ---- Backgrounds -----------------------------------------------------------

// kCapture: a foreign focus with background capture is published (the
// capture test then runs for every drawn pixel; otherwise it costs nothing).
template <bool kCapture>
void draw_text_background(LineState& s, uint32_t bg, uint32_t line, const uint8_t* regs,
                          const uint8_t* vram, const uint8_t* palette) {
  const uint16_t cnt = rd16(regs, 0x08 + 2 * bg);
  const uint32_t hofs = rd16(regs, 0x10 + 4 * bg);
  const uint32_t vofs = rd16(regs, 0x12 + 4 * bg);
  const int32_t key = static_cast<int32_t>((cnt & 3u) * 4096 + kBackgroundKeyOffset + bg);
  const uint32_t char_base = ((cnt >> 2) & 3u) * 0x4000;
  const bool colors256 = (cnt & 0x80) != 0;
  const uint32_t screen_base = ((cnt >> 8) & 31u) * 0x800;
  const bool wide = (cnt & 0x4000) != 0;
  const bool tall = (cnt & 0x8000) != 0;
  const uint8_t enable_bit = static_cast<uint8_t>(1u << bg);
  const bool first_target = (s.bldcnt & (1u << bg)) != 0;
  const bool second_target = (s.bldcnt & (1u << (8 + bg))) != 0;

  const uint32_t y = (vofs + line) & (tall ? 0x1FFu : 0xFFu);
  const uint32_t block_row = (y >> 8) * (wide ? 2 : 1);
  const uint32_t map_row = screen_base + block_row * 0x800 + (y & 0xF8) * 8;
  const uint32_t x_mask = wide ? 0x1FFu : 0xFFu;

  // Background capture for the foreign focus: pixels of the chosen map tiles
  // inside the chosen screen rectangle are kept above the foreign picture.
  bool capture = false;
  uint32_t cap_tx0 = 0, cap_tx1 = 0, cap_sx0 = 0, cap_sx1 = 0;
  if (kCapture && (s.focus->bg_mask & (1u << bg))) {
    const GbaForeignObjFocusTransform& f = *s.focus;
    const uint32_t tile_row = y >> 3;
    capture =
        tile_row >= f.capture_tile_y && tile_row < uint32_t{f.capture_tile_y} + f.capture_tile_h &&
        line >= f.capture_screen_y && line < uint32_t{f.capture_screen_y} + f.capture_screen_h;
    cap_tx0 = f.capture_tile_x;
    cap_tx1 = uint32_t{f.capture_tile_x} + f.capture_tile_w;
    cap_sx0 = f.capture_screen_x;
    cap_sx1 = uint32_t{f.capture_screen_x} + f.capture_screen_w;
  }

  uint32_t x = 0;
  while (x < kNativeWidth) {
    const uint32_t X = (hofs + x) & x_mask;
    const uint32_t span = std::min(8 - (X & 7), kNativeWidth - x);
    const uint32_t map_address = map_row + (X >= 256 ? 0x800 : 0) + ((X >> 3) & 31) * 2;
    const uint16_t entry = rd16(vram, map_address);
    const uint32_t tile = entry & 0x3FFu;
    const bool hflip = (entry & 0x400) != 0;
    const bool vflip = (entry & 0x800) != 0;
    const uint32_t bank = entry >> 12;
    uint32_t r = y & 7;
    if (vflip) r = 7 - r;
    const uint32_t data = colors256 ? char_base + tile * 64 + r * 8 : char_base + tile * 32 + r * 4;

    // Tile rows are 4 or 8 aligned bytes, so a row lies wholly inside VRAM
    // or wholly past its end (transparent).
    if (data + (colors256 ? 7 : 3) < kVramSize) {
      // A tile row of colour 0 only is transparent throughout.
      uint64_t row_bits = 0;
      std::memcpy(&row_bits, vram + data, colors256 ? 8 : 4);
      if (row_bits == 0) {
        x += span;
        continue;
      }
      uint16_t indices[8];
      if (colors256) {
        for (uint32_t p = 0; p < 8; ++p) indices[p] = vram[data + p];
      } else {
        for (uint32_t p = 0; p < 8; p += 2) {
          const uint8_t byte = vram[data + p / 2];
          indices[p] = static_cast<uint16_t>((byte & 15u) ? bank * 16 + (byte & 15u) : 0);
          indices[p + 1] = static_cast<uint16_t>((byte >> 4) ? bank * 16 + (byte >> 4) : 0);
        }
      }
      const uint32_t flip = hflip ? 7 : 0;
      if (!kCapture) {
        // The candidate is the same for every pixel of the layer but for its
        // colour and whether the column's window lets it be a first target.
        PixelCandidate c;
        c.key = key;
        c.layer = static_cast<uint8_t>(bg);
        c.second_target = second_target;
        c.present = true;
        for (uint32_t j = 0; j < span; ++j) {
          const uint32_t col = x + j;
          const uint32_t index = indices[((X + j) & 7) ^ flip];
          const uint8_t wc = s.window_control[col];
          if (index == 0 || !(wc & enable_bit)) continue;
          c.color = rd16(palette, index * 2);
          c.first_target = first_target && (wc & 0x20);
          insert(s, col, c);
        }
        x += span;
        continue;
      }
      for (uint32_t j = 0; j < span; ++j) {
        const uint32_t col = x + j;
        const uint32_t index = indices[((X + j) & 7) ^ flip];
        if (index == 0 || !(s.window_control[col] & enable_bit)) continue;
        insert_background_pixel(s, col, bg, key, rd16(palette, index * 2));
        if (kCapture && capture) {
          const uint32_t tile_column = ((X + j) & x_mask) >> 3;
          if (tile_column >= cap_tx0 && tile_column < cap_tx1 && col >= cap_sx0 && col < cap_sx1) {
            PixelCandidate& c = s.capture[col];
            c.color = rd16(palette, index * 2);
            c.key = key;
            c.layer = static_cast<uint8_t>(bg);
            c.first_target = (s.window_control[col] & 0x20) && (s.bldcnt & (1u << bg));
            c.second_target = (s.bldcnt & (1u << (8 + bg))) != 0;
            c.present = true;
          }
        }
      }
    }
    x += span;
  }
}

struct AffineLine {
  int32_t tx0, ty0, pa, pc;
};

AffineLine affine_origin(uint32_t bg, uint32_t line, const uint8_t* regs) {
  const render_detail::AffineRegisters a = render_detail::affine_registers(regs, bg);
  const int32_t l = static_cast<int32_t>(line);
  return {a.ref_x + l * a.pb, a.ref_y + l * a.pd, a.pa, a.pc};
}

// Screen blocks start at most at 31 * 0x800 and hold at most 128 x 128
// entries; character blocks start at most at 0xC000 and an entry names one of
// 256 tiles of 64 bytes: every map entry and tile byte an affine background
// can name lies inside VRAM.
static_assert(31 * 0x800 + 128 * 128 <= kVramSize && 3 * 0x4000 + 256 * 64 <= kVramSize);

// The texture walk of an affine background's line: the texture point of
// column 0 and its step from column to column, and the layer's geometry.
struct AffineWalk {
  const uint8_t* chars;
  const uint8_t* map;
  bool wrap;
  uint32_t size_mask;  // (128 << n) - 1 texels a side
  uint32_t row_shift;  // log2 of the map entries a row
  uint32_t fx, fy, step_x, step_y;
};

AffineWalk affine_walk(uint32_t bg, uint32_t line, const uint8_t* regs, const uint8_t* vram) {
  const uint16_t cnt = rd16(regs, 0x08 + 2 * bg);
  const uint32_t size_shift = 7 + ((cnt >> 14) & 3u);
  const AffineLine a = affine_origin(bg, line, regs);
  return {vram + ((cnt >> 2) & 3u) * 0x4000,
          vram + ((cnt >> 8) & 31u) * 0x800,
          (cnt & 0x2000) != 0,
          (1u << size_shift) - 1,
          size_shift - 3,
          static_cast<uint32_t>(a.tx0),
          static_cast<uint32_t>(a.ty0),
          static_cast<uint32_t>(a.pa),
          static_cast<uint32_t>(a.pc)};
}

// The palette index of every column of the walk (0: transparent or off the
// layer), one column at a time.
template <bool kWrap>
void affine_indices_portable(const AffineWalk& w, uint8_t* indices) {
  uint32_t fx = w.fx;
  uint32_t fy = w.fy;
  for (uint32_t x = 0; x < kNativeWidth; ++x, fx += w.step_x, fy += w.step_y) {
    uint32_t utx = static_cast<uint32_t>(static_cast<int32_t>(fx) >> 8);
    uint32_t uty = static_cast<uint32_t>(static_cast<int32_t>(fy) >> 8);
    if constexpr (kWrap) {
      utx &= w.size_mask;
      uty &= w.size_mask;
    } else if ((utx | uty) > w.size_mask) {  // negative coordinates compare large
      indices[x] = 0;
      continue;
    }
    const uint32_t tile = w.map[((uty >> 3) << w.row_shift) + (utx >> 3)];
    indices[x] = w.chars[tile * 64u + (uty & 7) * 8 + (utx & 7)];
  }
}

void affine_indices_portable(const AffineWalk& w, uint8_t* indices) {
  if (w.wrap) {
    affine_indices_portable<true>(w, indices);
  } else {
    affine_indices_portable<false>(w, indices);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same eight columns at a time, the map entries and tile bytes fetched
// by gathers. A gather reads four bytes where one is wanted: the last map
// entry and tile byte an affine layer can name lie more than three bytes
// before the end of VRAM, and off-layer columns fetch from a texel inside
// the layer before they are cleared.
static_assert(31 * 0x800 + 128 * 128 + 3 <= kVramSize && 3 * 0x4000 + 256 * 64 + 3 <= kVramSize);
__attribute__((target("avx2"))) void affine_indices_avx2(const AffineWalk& w, uint8_t* indices) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i step_x = _mm256_set1_epi32(static_cast<int32_t>(w.step_x));
  const __m256i step_y = _mm256_set1_epi32(static_cast<int32_t>(w.step_y));
  __m256i fx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(w.fx)),
                                _mm256_mullo_epi32(lanes, step_x));
  __m256i fy = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(w.fy)),
                                _mm256_mullo_epi32(lanes, step_y));
  const __m256i advance_x = _mm256_slli_epi32(step_x, 3);
  const __m256i advance_y = _mm256_slli_epi32(step_y, 3);
  const __m256i size_mask = _mm256_set1_epi32(static_cast<int32_t>(w.size_mask));
  const __m128i row_shift = _mm_cvtsi32_si128(static_cast<int32_t>(w.row_shift));
  const __m256i k7 = _mm256_set1_epi32(7);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i squeeze =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const int* map = reinterpret_cast<const int*>(w.map);
  const int* chars = reinterpret_cast<const int*>(w.chars);
  for (uint32_t x = 0; x < kNativeWidth; x += 8) {
    __m256i utx = _mm256_srai_epi32(fx, 8);
    __m256i uty = _mm256_srai_epi32(fy, 8);
    fx = _mm256_add_epi32(fx, advance_x);
    fy = _mm256_add_epi32(fy, advance_y);
    __m256i on_layer = _mm256_set1_epi32(-1);
    if (!w.wrap) {
      on_layer = _mm256_cmpeq_epi32(_mm256_andnot_si256(size_mask, _mm256_or_si256(utx, uty)),
                                    _mm256_setzero_si256());
    }
    utx = _mm256_and_si256(utx, size_mask);
    uty = _mm256_and_si256(uty, size_mask);
    const __m256i entry = _mm256_add_epi32(_mm256_sll_epi32(_mm256_srli_epi32(uty, 3), row_shift),
                                           _mm256_srli_epi32(utx, 3));
    const __m256i tile = _mm256_and_si256(_mm256_i32gather_epi32(map, entry, 1), byte);
    const __m256i texel =
        _mm256_add_epi32(_mm256_slli_epi32(tile, 6),
                         _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(uty, k7), 3),
                                          _mm256_and_si256(utx, k7)));
    const __m256i index =
        _mm256_and_si256(_mm256_and_si256(_mm256_i32gather_epi32(chars, texel, 1), byte), on_layer);
    const __m256i packed = _mm256_shuffle_epi8(index, squeeze);
    const uint32_t lo = static_cast<uint32_t>(_mm256_extract_epi32(packed, 0));
    const uint32_t hi = static_cast<uint32_t>(_mm256_extract_epi32(packed, 4));
    std::memcpy(indices + x, &lo, 4);
    std::memcpy(indices + x + 4, &hi, 4);
  }
}

#endif

void affine_indices(const AffineWalk& w, uint8_t* indices) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_ways()) return affine_indices_avx2(w, indices);
#endif
  affine_indices_portable(w, indices);
}

// Visits each column of an affine background's line that the window enables
// and `open(x)` leaves free, with the palette index of its opaque pixel. The
// texture point steps by PA/PC from column to column.
template <typename Open, typename Visit>
inline void for_each_affine_pixel(uint32_t bg, uint32_t line, const uint8_t* regs,
                                  const uint8_t* vram, const uint8_t* window_control, Open&& open,
                                  Visit&& visit) {
  const uint8_t enable_bit = static_cast<uint8_t>(1u << bg);
  uint8_t indices[kNativeWidth];
  affine_indices(affine_walk(bg, line, regs, vram), indices);
  for (uint32_t x = 0; x < kNativeWidth; ++x) {
    const uint8_t index = indices[x];
    if (index == 0 || !(window_control[x] & enable_bit) || !open(x)) continue;
    visit(x, index);
  }
}

// Visits each column of the bitmap background's line (modes 3-5) that the
// window enables and `open(x)` leaves free, with its opaque colour.
template <typename Open, typename Visit>
inline void for_each_bitmap_pixel(uint32_t mode, uint16_t dispcnt, uint32_t line,
                                  const uint8_t* regs, const uint8_t* vram, const uint8_t* palette,
                                  const uint8_t* window_control, Open&& open, Visit&& visit) {
  const int32_t width = mode == 5 ? 160 : 240;
  const int32_t height = mode == 5 ? 128 : 160;
  const uint32_t frame = (mode != 3 && (dispcnt & kDispcntFrameSelect)) ? 0xA000 : 0;
  const AffineLine a = affine_origin(2, line, regs);

  for (uint32_t x = 0; x < kNativeWidth; ++x) {
    if (!(window_control[x] & 0x04) || !open(x)) continue;
    const int32_t xi = static_cast<int32_t>(x);
    const int32_t tx = (a.tx0 + xi * a.pa) >> 8;
    const int32_t ty = (a.ty0 + xi * a.pc) >> 8;
    if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
    const uint32_t offset = static_cast<uint32_t>(ty * width + tx);
    uint16_t color;
    if (!render_detail::bitmap_texel(mode, frame, offset, vram, palette, &color)) continue;
    visit(x, color);
  }
}

constexpr auto kEveryColumn = [](uint32_t) { return true; };

void draw_affine_background(LineState& s, uint32_t bg, uint32_t line, const uint8_t* regs,
                            const uint8_t* vram, const uint8_t* palette) {
  const uint16_t cnt = rd16(regs, 0x08 + 2 * bg);
  const int32_t key = static_cast<int32_t>((cnt & 3u) * 4096 + kBackgroundKeyOffset + bg);
  for_each_affine_pixel(bg, line, regs, vram, s.window_control, kEveryColumn,
                        [&](uint32_t x, uint8_t index) {
                          insert_background_pixel(s, x, bg, key, rd16(palette, index * 2u));
                        });
}

void draw_bitmap_background(LineState& s, uint32_t mode, uint16_t dispcnt, uint32_t line,
                            const uint8_t* regs, const uint8_t* vram, const uint8_t* palette) {
  const uint16_t cnt = rd16(regs, 0x0C);
  const int32_t key = static_cast<int32_t>((cnt & 3u) * 4096 + kBitmapKeyOffset);
  for_each_bitmap_pixel(
      mode, dispcnt, line, regs, vram, palette, s.window_control, kEveryColumn,
      [&](uint32_t x, uint16_t color) { insert_background_pixel(s, x, 2, key, color); });
}

// ---- Objects ---------------------------------------------------------------

using render_detail::ObjectAttrs;
using render_detail::ObjectLine;
using render_detail::ObjectList;

void draw_objects(LineState& s, uint32_t line, uint16_t dispcnt, const uint8_t* vram,
                  const uint8_t* oam, const uint8_t* palette) {
  const ObjectList list(oam);
  const bool obj_second = (s.bldcnt & 0x1000) != 0;
  const int32_t l = static_cast<int32_t>(line);
  for (uint32_t n = list.size(); n-- > 0;) {
    const uint8_t* entry = list.entry(n);
    if (rd16(entry, 0) & 0x800) continue;  // OBJ-window object or prohibited mode
    ObjectAttrs a;
    if (!render_detail::decode_object(entry, dispcnt, a)) continue;
    int x = a.x, y = a.y, scale = 256;
    if (s.focus) {
      const ForeignFocusResult r =
          apply_obj_focus(*s.focus, &x, &y, a.box_w, a.box_h, a.tile, !a.affine, n);
      if (r.status == kFocusHidden) continue;
      if (!a.affine) scale = r.scale;
    }
    ObjectLine o;
    if (!render_detail::object_on_line(a, x, y, l, scale, dispcnt, oam, o)) continue;
    const bool semi_transparent = ((a.a0 >> 10) & 3u) == 1;
    const int32_t key = static_cast<int32_t>(((a.a2 >> 10) & 3u) * 4096 + n);
    render_detail::sample_object(o, vram, 0, static_cast<int32_t>(kNativeWidth),
                                 [&](int32_t sx, uint32_t index) {
                                   const uint32_t x_col = static_cast<uint32_t>(sx);
                                   const uint8_t wc = s.window_control[x_col];
                                   if (!(wc & 0x10)) return;
                                   PixelCandidate c;
                                   c.color = rd16(palette, kObjPalette + index * 2);
                                   c.key = key;
                                   c.layer = 4;
                                   c.first_target = (wc & 0x20) && semi_transparent;
                                   s.semi_transparent_objects |= semi_transparent;
                                   c.second_target = obj_second;
                                   c.present = true;
                                   insert(s, x_col, c);
                                 });
  }
}

// ---- Foreign layers --------------------------------------------------------

inline PixelCandidate foreign_candidate(const LineState& s, uint32_t x, uint16_t color) {
  PixelCandidate c;
  c.color = color;
  c.key = kForeignKey;
  c.layer = 2;
  c.first_target = (s.window_control[x] & 0x20) && (s.bldcnt & 0x04);
  c.second_target = (s.bldcnt & 0x400) != 0;
  c.present = true;
  return c;
}

// The published picture replaces the game's backgrounds; captured tiles stay.
void apply_foreign_background(LineState& s, uint32_t line, const uint16_t* picture) {
  const uint16_t* row = picture + line * kNativeWidth;
  for (uint32_t x = 0; x < kNativeWidth; ++x) {
    s.top[x] = s.capturing && s.capture[x].present ? s.capture[x] : foreign_candidate(s, x, row[x]);
    s.below[x] = {0, kEmptyKey, 5, false, false, false};
  }
}

void apply_screen_overlay(LineState& s, uint32_t line, const GbaForeignScreenOverlay& o) {
  const int32_t r = static_cast<int32_t>(line) - o.y;
  if (r < 0 || r >= o.height) return;
  for (int32_t c = 0; c < o.width; ++c) {
    const int32_t x = o.x + c;
    if (x < 0 || x >= static_cast<int32_t>(kNativeWidth)) continue;
    const uint32_t ux = static_cast<uint32_t>(x);
    if (!(s.window_control[ux] & 0x04)) continue;
    const uint32_t at = static_cast<uint32_t>(r) * o.stride + static_cast<uint32_t>(c);
    const uint32_t v = o.weights[at];
    if (v < 1 || v > 16) continue;
    const uint16_t color = blend_overlay_color(o.pixels[at], s.top[ux].color, v);
    s.below[ux] = s.top[ux];
    s.top[ux] = foreign_candidate(s, ux, color);
  }
}

// ---- Composition -----------------------------------------------------------

inline constexpr uint8_t expand5(uint32_t v) {
  return static_cast<uint8_t>((v << 3) | (v >> 2));
}

constexpr auto kExpand5 = [] {
  std::array<uint8_t, 32> table{};
  for (uint32_t v = 0; v < 32; ++v) table[v] = expand5(v);
  return table;
}();

inline void write_pixel(uint8_t* px, uint32_t r, uint32_t g5, uint32_t b) {
  px[0] = kExpand5[r];
  px[1] = kExpand5[g5];
  px[2] = kExpand5[b];
}

// RGB888 of the green and blue fields of a BGR555 word (c >> 5, ten bits)
// at bytes 1 and 2; the red byte is looked up apart. Both tables stay in the
// first-level cache, unlike one entry per 15-bit colour.
constexpr auto kGreenBlue888 = [] {
  std::array<uint32_t, 1024> table{};
  for (uint32_t gb = 0; gb < table.size(); ++gb) {
    table[gb] = uint32_t{expand5(gb & 31u)} << 8 | uint32_t{expand5(gb >> 5)} << 16;
  }
  return table;
}();

inline uint32_t rgb888(uint32_t c) {
  return kExpand5[c & 31u] | kGreenBlue888[(c >> 5) & 1023u];
}

void compose(const LineState& s, const uint8_t* regs, uint8_t* row) {
  const uint16_t bldalpha = rd16(regs, 0x52);
  const uint16_t bldy = rd16(regs, 0x54);
  const uint32_t eva = std::min<uint32_t>(bldalpha & 31u, 16);
  const uint32_t evb = std::min<uint32_t>((bldalpha >> 8) & 31u, 16);
  const uint32_t evy_raw = bldy & 31u;
  const uint32_t evy = std::min<uint32_t>(evy_raw, 16);
  const uint32_t mode = (s.bldcnt >> 6) & 3u;
  const bool brightness = (mode == 2 || mode == 3) && evy_raw != 0;

  if (mode != 1 && !brightness && !s.semi_transparent_objects) {
    // No effect can apply on this line: every column shows its top colour,
    // stored four bytes at a time (each store's fourth byte is overwritten
    // by the next column; the last column stores three).
    for (uint32_t x = 0; x + 1 < kNativeWidth; ++x) {
      const uint32_t v = rgb888(s.top[x].color);
      std::memcpy(row + x * 3, &v, 4);
    }
    const uint32_t last = rgb888(s.top[kNativeWidth - 1].color);
    std::memcpy(row + (kNativeWidth - 1) * 3, &last, 3);
    return;
  }

  for (uint32_t x = 0; x < kNativeWidth; ++x) {
    const PixelCandidate& t = s.top[x];
    const PixelCandidate& b = s.below[x];
    uint8_t* px = row + x * 3;
    const uint32_t c = t.color;
    const uint32_t r = c & 31u;
    const uint32_t bl = (c >> 10) & 31u;
    if ((mode == 1 || t.layer == 4) && t.first_target && b.present && b.second_target &&
        !(t.layer == 4 && b.layer == 4)) {
      const uint32_t g = ((c >> 5) & 31u) * 2 + (c >> 15);
      const uint32_t d = b.color;
      const uint32_t rd = d & 31u;
      const uint32_t gd = ((d >> 5) & 31u) * 2 + (d >> 15);
      const uint32_t bd = (d >> 10) & 31u;
      const uint32_t ro = std::min<uint32_t>(31, (r * eva + rd * evb + 8) >> 4);
      const uint32_t go = std::min<uint32_t>(63, (g * eva + gd * evb + 8) >> 4);
      const uint32_t bo = std::min<uint32_t>(31, (bl * eva + bd * evb + 8) >> 4);
      write_pixel(px, ro, go >> 1, bo);
    } else if (brightness && t.first_target) {
      const uint32_t g = ((c >> 5) & 31u) * 2 + (c >> 15);
      if (mode == 2) {
        write_pixel(px, r + (((31 - r) * evy + 8) >> 4), (g + (((63 - g) * evy + 8) >> 4)) >> 1,
                    bl + (((31 - bl) * evy + 8) >> 4));
      } else {
        write_pixel(px, r - ((r * evy + 7) >> 4), (g - ((g * evy + 7) >> 4)) >> 1,
                    bl - ((bl * evy + 7) >> 4));
      }
    } else {
      write_pixel(px, r, (c >> 5) & 31u, bl);
    }
  }
}

// The empty second slot of every column.
constexpr auto kEmptyRow = [] {
  std::array<PixelCandidate, kNativeWidth> row{};
  for (PixelCandidate& c : row) c = {0, kEmptyKey, 5, false, false, false};
  return row;
}();

// Every column of `row` set to `c`, by doubling copies.
inline void fill_row(PixelCandidate* row, const PixelCandidate& c) {
  row[0] = c;
  uint32_t done = 1;
  while (done < kNativeWidth) {
    const uint32_t n = std::min(done, kNativeWidth - done);
    std::memcpy(row + done, row, n * sizeof(PixelCandidate));
    done += n;
  }
}

// Sets the kBytes bytes at `p` to `value` by 16-byte stores (and an 8-byte
// one for the tail), written out so that they stay stores: for the few
// hundred bytes of a line's buffers they cost less than the string store or
// library call a memset (or a loop of stores) becomes.
template <size_t kBytes>
inline void fill_line_bytes(uint8_t* p, uint8_t value) {
  static_assert(kBytes % 8 == 0);
#if defined(__x86_64__) || defined(__i386__)
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  [&]<size_t... kBlock>(std::index_sequence<kBlock...>) {
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(p + kBlock * 16), v), ...);
  }
  (std::make_index_sequence<kBytes / 16>{});
  if constexpr (kBytes % 16 != 0) _mm_storel_epi64(reinterpret_cast<__m128i*>(p + kBytes - 8), v);
#else
  std::memset(p, value, kBytes);
#endif
}

// Sets the kWords words at `p` to `value`, 64 bytes a step: the fill loop a
// std::fill_n becomes stores 16 bytes a step.
template <size_t kWords>
inline void fill_line_words(uint32_t* p, uint32_t value) {
#if defined(__x86_64__) || defined(__i386__)
  static_assert(kWords % 16 == 0);
  const __m128i v = _mm_set1_epi32(static_cast<int32_t>(value));
  for (size_t at = 0; at < kWords; at += 16) {
    __m128i* block = reinterpret_cast<__m128i*>(p + at);
    _mm_storeu_si128(block, v);
    _mm_storeu_si128(block + 1, v);
    _mm_storeu_si128(block + 2, v);
    _mm_storeu_si128(block + 3, v);
  }
#else
  std::fill_n(p, kWords, value);
#endif
}

// Vertical membership of a window: top <= line < bottom', no wrap-around.
inline bool window_covers_line(uint16_t v, uint32_t line) {
  const uint32_t bottom = v & 0xFF;
  const uint32_t top = v >> 8;
  const uint32_t end = top > bottom ? kNativeHeight : std::min(bottom, kNativeHeight);
  return top <= line && line < end;
}

struct WindowSpan {
  uint32_t left, right;
};
inline WindowSpan window_columns(uint16_t h) {
  const uint32_t right = h & 0xFF;
  const uint32_t left = h >> 8;
  return {left, left > right ? kNativeWidth : std::min(right, kNativeWidth)};
}

// Window control (WININ/WINOUT bits 0..5) of every column of `line`. False
// when no window is enabled: every column then gets 0x3F.
bool fill_window_control(uint8_t* window_control, uint32_t line, uint16_t dispcnt,
                         const uint8_t* regs, const uint8_t* vram, const uint8_t* oam) {
  if (!(dispcnt & (kDispcntWin0 | kDispcntWin1 | kDispcntObjWin))) {
    fill_line_bytes<kNativeWidth>(window_control, 0x3F);
    return false;
  }
  const bool win0 = (dispcnt & kDispcntWin0) && window_covers_line(rd16(regs, 0x44), line);
  const bool win1 = (dispcnt & kDispcntWin1) && window_covers_line(rd16(regs, 0x46), line);
  const bool obj_window = (dispcnt & kDispcntObjWin) != 0;
  bool mask[kNativeWidth] = {};
  if (obj_window) {
    mark_obj_window_scanline(mask, line, dispcnt, vram, oam, kNativeWidth, kNativeHeight);
  }
  const WindowSpan span0 = window_columns(rd16(regs, 0x40));
  const WindowSpan span1 = window_columns(rd16(regs, 0x42));
  const uint16_t winin = rd16(regs, 0x48);
  const uint16_t winout = rd16(regs, 0x4A);
  for (uint32_t x = 0; x < kNativeWidth; ++x) {
    uint32_t control;
    if (win0 && span0.left <= x && x < span0.right) {
      control = winin & 0xFF;
    } else if (win1 && span1.left <= x && x < span1.right) {
      control = winin >> 8;
    } else if (obj_window && mask[x]) {
      control = winout >> 8;
    } else {
      control = winout & 0xFF;
    }
    window_control[x] = static_cast<uint8_t>(control & 0x3F);
  }
  return true;
}

// ---- Tile rows ------------------------------------------------------------

static_assert(std::endian::native == std::endian::little,
              "tile rows are read as little-endian words");

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store64(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}

// Copies kBytes bytes by 8-byte moves: for the 64 bytes of a map row the
// string move a memcpy becomes costs more than the copy.
template <size_t kBytes>
inline void copy_line_bytes(void* to, const uint8_t* from) {
  static_assert(kBytes % 8 == 0);
  uint8_t* out = static_cast<uint8_t*>(to);
  [&]<size_t... kWord>(std::index_sequence<kWord...>) {
    (store64(out + kWord * 8, load64(from + kWord * 8)), ...);
  }
  (std::make_index_sequence<kBytes / 8>{});
}

constexpr uint64_t kByteLsbs = 0x0101010101010101ull;

// Bit p set for every byte p of `v` whose bit 0 is set (other bits clear).
inline uint32_t byte_lsbs_to_bits(uint64_t v) {
  return static_cast<uint32_t>((v * 0x0102040810204080ull) >> 56);
}

// Bit p set for every nonzero byte p.
inline uint32_t nonzero_bytes(uint64_t v) {
#if defined(__x86_64__)
  // One byte compare (every x86-64 host has SSE2) in place of the folds and
  // the multiply.
  const __m128i zero =
      _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
  return ~static_cast<uint32_t>(_mm_movemask_epi8(zero)) & 0xFFu;
#else
  v |= v >> 4;
  v |= v >> 2;
  v |= v >> 1;
  return byte_lsbs_to_bits(v & kByteLsbs);
#endif
}

// Byte p = 1 for every set bit p of an 8-bit mask.
constexpr auto kBitsToBytes = [] {
  std::array<uint64_t, 256> table{};
  for (uint32_t m = 0; m < 256; ++m) {
    for (uint32_t p = 0; p < 8; ++p) {
      if (m & (1u << p)) table[m] |= uint64_t{1} << (8 * p);
    }
  }
  return table;
}();

// The eight 4-bit pixels of a tile row (pixel p in nibble p) as bytes.
inline uint64_t nibbles_to_bytes(uint32_t row) {
#if defined(__x86_64__)
  // The low and the high nibbles interleaved by one byte unpack (SSE2) in
  // place of three folds of shifts and masks.
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(row));
  const __m128i bytes =
      _mm_and_si128(_mm_unpacklo_epi8(v, _mm_srli_epi16(v, 4)), _mm_set1_epi8(0x0F));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
#else
  uint64_t v = row;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
  v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
  return v;
#endif
}

// Bit j set where byte j of the window control has `bit`'s layer enabled.
inline uint32_t window_bits(const uint8_t* window_control, uint32_t bit) {
  return byte_lsbs_to_bits((load64(window_control) >> bit) & kByteLsbs);
}

#if defined(__x86_64__) || defined(__i386__)
// Bit t set for every tile t (0..31) of a text line whose row is not
// transparent throughout, eight tiles at a time: the map entries (tile t
// is entries[(tile_x0 + t) & tile_mask], two spare entries after the 64)
// and the rows fetched by gathers. 256-colour rows past the end of VRAM
// (transparent) are not read.
template <bool kColors256>
__attribute__((target("avx2"))) inline uint32_t opaque_tile_rows_avx2(
    const uint16_t* entries, uint32_t tile_x0, uint32_t tile_mask, uint32_t row_plain,
    uint32_t row_flipped, const uint8_t* vram) {
  constexpr int kTileShift = kColors256 ? 6 : 5;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i vflip = _mm256_set1_epi32(0x800);
  const __m256i plain = _mm256_set1_epi32(static_cast<int32_t>(row_plain));
  const __m256i flipped = _mm256_set1_epi32(static_cast<int32_t>(row_flipped));
  const int* words = reinterpret_cast<const int*>(vram);
  uint32_t opaque = 0;
  for (uint32_t t = 0; t < 32; t += 8) {
    const __m256i slot = _mm256_and_si256(
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(tile_x0 + t)), lanes),
        _mm256_set1_epi32(static_cast<int32_t>(tile_mask)));
    const __m256i entry = _mm256_i32gather_epi32(reinterpret_cast<const int*>(entries), slot, 2);
    const __m256i data = _mm256_add_epi32(
        _mm256_slli_epi32(_mm256_and_si256(entry, _mm256_set1_epi32(0x3FF)), kTileShift),
        _mm256_blendv_epi8(plain, flipped,
                           _mm256_cmpeq_epi32(_mm256_and_si256(entry, vflip), vflip)));
    __m256i rows;
    if constexpr (kColors256) {
      const __m256i inside =
          _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(kVramSize - 7)), data);
      rows = _mm256_or_si256(_mm256_mask_i32gather_epi32(zero, words, data, inside, 1),
                             _mm256_mask_i32gather_epi32(zero, words + 1, data, inside, 1));
    } else {
      rows = _mm256_i32gather_epi32(words, data, 1);
    }
    const uint32_t transparent = static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(rows, zero))));
    opaque |= (~transparent & 0xFFu) << t;
  }
  return opaque;
}
#endif

// Calls draw(at, row, bank) for every tile of text background `bg` on
// `line` whose row has an opaque pixel on the line: byte j of `row` is the
// palette index (without `bank`, the 16-colour bank's first index) of the
// pixel at column at + j, 0 where that pixel is transparent or off the line
// (the flips are applied). The first and the last tile of a scrolled line
// are cut apart from the loop over the whole tiles between them.
template <bool kColors256, bool kVector, typename Draw>
inline void for_each_text_tile_row(uint32_t bg, uint32_t line, uint16_t cnt, const uint8_t* regs,
                                   const uint8_t* vram, Draw&& draw) {
  const uint32_t hofs = rd16(regs, 0x10 + 4 * bg);
  const uint32_t vofs = rd16(regs, 0x12 + 4 * bg);
  const uint32_t char_base = ((cnt >> 2) & 3u) * 0x4000;
  const uint32_t screen_base = ((cnt >> 8) & 31u) * 0x800;
  const bool wide = (cnt & 0x4000) != 0;
  const bool tall = (cnt & 0x8000) != 0;

  const uint32_t y = (vofs + line) & (tall ? 0x1FFu : 0xFFu);
  const uint32_t block_row = (y >> 8) * (wide ? 2 : 1);
  const uint32_t map_row = screen_base + block_row * 0x800 + (y & 0xF8) * 8;
  // The line's map entries: 32 of one screen block, or 64 of two side by
  // side.
  // Two spare entries for the four-byte reads of opaque_tile_rows_avx2.
  uint16_t entries[64 + 2];
  copy_line_bytes<64>(entries, vram + map_row);
  if (wide) copy_line_bytes<64>(entries + 32, vram + map_row + 0x800);
  entries[64] = entries[65] = 0;
  const uint32_t tile_mask = wide ? 63 : 31;
  const uint32_t first = hofs & 7;  // pixel of the leftmost tile at column 0
  const uint32_t tile_x0 = hofs >> 3;
  constexpr uint32_t kRowBytes = kColors256 ? 8 : 4;
  constexpr uint32_t kTileBytes = kRowBytes * 8;
  // Offset of the line's row in a tile, plain and flipped vertically.
  const uint32_t row_plain = char_base + (y & 7) * kRowBytes;
  const uint32_t row_flipped = char_base + (7 - (y & 7)) * kRowBytes;
  // 16-colour tile rows all lie inside VRAM; a 256-colour row of a high
  // tile in the last character block lies past its end (transparent).
  static_assert(3 * 0x4000 + 1024 * 32 <= kVramSize);

  // Tile t's row of palette indices and its bank; false when the row is
  // transparent throughout.
  auto fetch = [&](uint32_t t, uint64_t& row, uint32_t& bank) {
    const uint16_t entry = entries[(tile_x0 + t) & tile_mask];
    const uint32_t data =
        (entry & 0x3FFu) * kTileBytes + ((entry & 0x800) ? row_flipped : row_plain);
    if (kColors256) {
      // Tile rows are 8 aligned bytes: wholly inside VRAM or past its end.
      if (data + kRowBytes > kVramSize) return false;
      row = load64(vram + data);
      if (row == 0) return false;
      bank = 0;
    } else {
      uint32_t bits;
      std::memcpy(&bits, vram + data, 4);
      if (bits == 0) return false;
      row = nibbles_to_bytes(bits);
      bank = (entry >> 12) * 16u;
    }
    if (entry & 0x400) row = __builtin_bswap64(row);
    return true;
  };

  // Bit t: tile t may have an opaque row. Most rows of a sparse layer are
  // transparent throughout; the vector way finds the others for the whole
  // line at once.
  uint32_t opaque = ~0u;
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (kVector) {
    opaque = opaque_tile_rows_avx2<kColors256>(entries, tile_x0, tile_mask, row_plain, row_flipped,
                                               vram);
  }
#endif
  uint64_t row;
  uint32_t bank;
  constexpr uint32_t kLast = kNativeWidth / 8;  // the tile cut at the line's end
  // The leftmost tile shows its pixels first..7 at columns 0..7 - first.
  if ((opaque & 1) && fetch(0, row, bank) && (row >>= 8 * first) != 0) draw(0, row, bank);
  for (uint32_t rest = opaque & ((1u << kLast) - 2); rest != 0; rest &= rest - 1) {
    const uint32_t t = static_cast<uint32_t>(std::countr_zero(rest));
    if (fetch(t, row, bank)) draw(t * 8 - first, row, bank);
  }
  // A scrolled line ends with the first `first` pixels of one more tile.
  if (first != 0 && (opaque & (1u << kLast)) && fetch(kLast, row, bank) &&
      (row &= (uint64_t{1} << 8 * first) - 1) != 0) {
    draw(kNativeWidth - first, row, bank);
  }
}

// kVector: transparent tile rows are found by opaque_tile_rows_avx2 (only
// inside the AVX2 ways, which take the walk in whole).
template <bool kVector, typename Draw>
inline void for_each_text_row(uint32_t bg, uint32_t line, const uint8_t* regs, const uint8_t* vram,
                              Draw&& draw) {
  const uint16_t cnt = rd16(regs, 0x08 + 2 * bg);
  if (cnt & 0x80) {
    for_each_text_tile_row<true, kVector>(bg, line, cnt, regs, vram, draw);
  } else {
    for_each_text_tile_row<false, kVector>(bg, line, cnt, regs, vram, draw);
  }
}

// ---- Layer stack ---------------------------------------------------------
//
// Without foreign layers the objects of a line are sampled first, into a
// buffer that keeps the two nearest object pixels of each column; they tell
// whether a semi-transparent object can blend. A line on which a colour
// effect can apply is then drawn as a stack of two slots per column: the
// backgrounds from the farthest to the nearest, each opaque pixel simply
// pushing the column's previous top down one slot, then the objects merged
// in by key. Each slot is the BGR555 word in the low half and a tag above
// it. Other lines take the plain path further down.

constexpr uint32_t kTagShift = 16;
constexpr uint32_t kTagObject = 4;
constexpr uint32_t kTagBackdrop = 5;
constexpr uint32_t kTagEmpty = 6;
constexpr uint32_t kTagSemiTransparent = 8;  // with kTagObject
constexpr uint32_t kTagLayerMask = 7;
constexpr uint32_t kObjectSemiTransparent = 1u << 31;
constexpr uint32_t kMaxObjectSpans = 16;

// Larger than every object key, smaller than the backdrop's.
constexpr int32_t kNoObjectKey = 0x7F7F7F7F;
static_assert(kNoObjectKey > kBackdropKey && kNoObjectKey < kEmptyKey);

struct LayerStack {
  uint8_t window_control[kNativeWidth + 8];  // 8 spare bytes of 0
  // 8 spare entries each, so that eight columns can be read and written
  // back from any column.
  uint32_t top[kNativeWidth + 8];
  uint32_t below[kNativeWidth + 8];
  // Nearest and second nearest object pixel of each column, by key, where
  // object_column is set (columns of a sampled object); object_lo..
  // object_hi-1 bound those columns.
  uint8_t object_column[kNativeWidth];
  int32_t object_key[kNativeWidth];
  int32_t object_key2[kNativeWidth];
  uint32_t object_pixel[kNativeWidth];  // palette index | kObjectSemiTransparent
  uint32_t object_lo, object_hi;
  uint32_t object_levels;  // bit p: an object of priority p was sampled
  // Columns of the sampled objects, while there are at most kMaxObjectSpans.
  struct Span {
    uint16_t lo, hi;
  } object_spans[16];
  uint32_t object_span_count;
  bool semi_transparent_objects;
  int32_t layer_key[kTagEmpty + 1];  // key of each layer tag on this line
  PictureMemoryMarks* marks;         // of the OAM and palette drawn from, or null
};

// One opaque pixel in front of everything drawn so far.
inline void push_pixel(LayerStack& s, uint32_t x, uint32_t pixel) {
  s.below[x] = s.top[x];
  s.top[x] = pixel;
}

// A layer's line as palette indices, one a column (0: no pixel there), with
// 8 spare bytes.
using LineIndices = uint8_t[kNativeWidth + 8];

// Pushes the pixel of every column with an index whose window enables
// layer `bg`, in colour palette[index] with tag `bg`, one column at a time.
void push_indexed_portable(LayerStack& s, const uint8_t* indices, uint32_t bg,
                           const uint8_t* palette) {
  const uint32_t tag = bg << kTagShift;
  const uint8_t enable_bit = static_cast<uint8_t>(1u << bg);
  for (uint32_t x = 0; x < kNativeWidth; ++x) {
    const uint32_t index = indices[x];
    if (index == 0 || !(s.window_control[x] & enable_bit)) continue;
    push_pixel(s, x, rd16(palette, index * 2) | tag);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Pushes colour palette[index] with `tag` at the columns x..x+7 whose lanes
// `push` sets, the colours fetched by a gather (four bytes from
// palette[index], index below 256, inside palette RAM).
// All ones in lane j for every set bit j of `draw` (j < 8).
VASK_AVX2_INLINE __m256i draw_lanes_avx2(uint32_t draw) {
  const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(draw)), bits),
                            bits);
}

VASK_AVX2_INLINE void push8_avx2(LayerStack& s, uint32_t x, __m256i index, __m256i push,
                                 const uint8_t* palette, __m256i tag) {
  const __m256i pixel =
      _mm256_or_si256(_mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(palette),
                                                              _mm256_slli_epi32(index, 1), 1),
                                       _mm256_set1_epi32(0xFFFF)),
                      tag);
  __m256i* top = reinterpret_cast<__m256i*>(s.top + x);
  __m256i* below = reinterpret_cast<__m256i*>(s.below + x);
  const __m256i t = _mm256_loadu_si256(top);
  _mm256_storeu_si256(below, _mm256_blendv_epi8(_mm256_loadu_si256(below), t, push));
  _mm256_storeu_si256(top, _mm256_blendv_epi8(t, pixel, push));
}

// The same eight columns at a time.
__attribute__((target("avx2"))) void push_indexed_avx2(LayerStack& s, const uint8_t* indices,
                                                       uint32_t bg, const uint8_t* palette) {
  const __m256i tag = _mm256_set1_epi32(static_cast<int32_t>(bg << kTagShift));
  const __m256i enable_bit = _mm256_set1_epi32(1 << bg);
  for (uint32_t x = 0; x < kNativeWidth; x += 8) {
    const __m256i index =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(indices + x)));
    const __m256i wc = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.window_control + x)));
    const __m256i push =
        _mm256_andnot_si256(_mm256_cmpeq_epi32(index, _mm256_setzero_si256()),
                            _mm256_cmpeq_epi32(_mm256_and_si256(wc, enable_bit), enable_bit));
    if (_mm256_testz_si256(push, push)) continue;
    push8_avx2(s, x, index, push, palette, tag);
  }
}

#endif

void push_indexed(LayerStack& s, const uint8_t* indices, uint32_t bg, const uint8_t* palette) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_ways()) return push_indexed_avx2(s, indices, bg, palette);
#endif
  push_indexed_portable(s, indices, bg, palette);
}

#if defined(__x86_64__) || defined(__i386__)
// Pushes the opaque pixels of a text background's tile row (byte j of `row`
// at column at + j; with kWindows only where the window enables layer
// `bg`) in colour palette[byte j of indices] with tag `tag`: the columns
// found by byte compares.
template <bool kWindows>
__attribute__((target("avx2"))) inline void push_tile_row_avx2(LayerStack& s, uint32_t at,
                                                               uint64_t row, uint64_t indices,
                                                               uint32_t bg, const uint8_t* palette,
                                                               uint32_t tag) {
  const __m128i pixels = _mm_cvtsi64_si128(static_cast<long long>(row));
  __m128i take = _mm_andnot_si128(_mm_cmpeq_epi8(pixels, _mm_setzero_si128()),
                                  _mm_set_epi64x(0, -1));
  if (kWindows) {
    const __m128i enable_bit = _mm_set1_epi8(static_cast<char>(1u << bg));
    const __m128i wc = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.window_control + at));
    take = _mm_and_si128(take, _mm_cmpeq_epi8(_mm_and_si128(wc, enable_bit), enable_bit));
  }
  if (_mm_testz_si128(take, take)) return;
  push8_avx2(s, at, _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(indices))),
             _mm256_cvtepi8_epi32(take), palette, _mm256_set1_epi32(static_cast<int32_t>(tag)));
}
#endif

// Pushes the opaque pixels of text background `bg` whose window enables the
// layer straight from its tile rows, in colour palette[index] with tag `bg`.
// kGather: through push_tile_row_avx2 (only inside the AVX2 way below).
template <bool kWindows, bool kGather>
inline void stack_text_rows(LayerStack& s, uint32_t bg, uint32_t line, const uint8_t* regs,
                            const uint8_t* vram, const uint8_t* palette) {
  const uint32_t tag = bg << kTagShift;
  for_each_text_row<kGather>(bg, line, regs, vram,
                    [&](uint32_t at, uint64_t row, uint32_t bank) {
                      // The bank joins each pixel's index (0..15 | bank * 16).
                      const uint64_t indices = row + bank * kByteLsbs;
#if defined(__x86_64__) || defined(__i386__)
                      if constexpr (kGather) {
                        return push_tile_row_avx2<kWindows>(s, at, row, indices, bg, palette, tag);
                      }
#endif
                      uint32_t draw = nonzero_bytes(row);
                      if (kWindows) draw &= window_bits(s.window_control + at, bg);
                      if (draw == 0) return;
                      do {
                        const uint32_t j = static_cast<uint32_t>(std::countr_zero(draw));
                        draw &= draw - 1;
                        const uint32_t index = static_cast<uint32_t>(indices >> (8 * j)) & 0xFFu;
                        push_pixel(s, at + j, rd16(palette, index * 2) | tag);
                      } while (draw != 0);
                    });
}

#if defined(__x86_64__) || defined(__i386__)
// The walk with every call taken in, as cover_text_background_avx2 does.
template <bool kWindows>
__attribute__((target("avx2"), flatten)) void stack_text_background_avx2(LayerStack& s, uint32_t bg,
                                                                         uint32_t line,
                                                                         const uint8_t* regs,
                                                                         const uint8_t* vram,
                                                                         const uint8_t* palette) {
  stack_text_rows<kWindows, true>(s, bg, line, regs, vram, palette);
}
#endif

template <bool kWindows>
void stack_text_background(LayerStack& s, uint32_t bg, uint32_t line, const uint8_t* regs,
                           const uint8_t* vram, const uint8_t* palette) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_ways()) return stack_text_background_avx2<kWindows>(s, bg, line, regs, vram, palette);
#endif
  stack_text_rows<kWindows, false>(s, bg, line, regs, vram, palette);
}

void stack_affine_background(LayerStack& s, uint32_t bg, uint32_t line, const uint8_t* regs,
                             const uint8_t* vram, const uint8_t* palette) {
  LineIndices indices;
  affine_indices(affine_walk(bg, line, regs, vram), indices);
  push_indexed(s, indices, bg, palette);
}

void stack_bitmap_background(LayerStack& s, uint32_t mode, uint16_t dispcnt, uint32_t line,
                             const uint8_t* regs, const uint8_t* vram, const uint8_t* palette) {
  const uint32_t tag = 2u << kTagShift;
  for_each_bitmap_pixel(mode, dispcnt, line, regs, vram, palette, s.window_control, kEveryColumn,
                        [&](uint32_t x, uint16_t color) { push_pixel(s, x, color | tag); });
}

// Height on screen of the entry's box; 0 for entries never drawn.
inline int32_t object_box_height(uint16_t a0, uint16_t a1) {
  if (((a0 >> 8) & 3u) == 2) return 0;
  const uint32_t shape = a0 >> 14;
  if (shape == 3) return 0;
  const int32_t h = kSpriteWH[shape][a1 >> 14].h;
  return (a0 & 0x300) == 0x300 ? h * 2 : h;
}

// Calls visit(x, bank + index) for every nonzero byte `index` of `row`
// whose column x (`column` + byte) is on the line.
template <typename Visit>
inline void visit_object_row(int32_t column, uint64_t row, uint32_t bank, Visit& visit) {
  for (int32_t x = column; row != 0; ++x, row >>= 8) {
    const uint32_t index = static_cast<uint32_t>(row & 0xFF);
    if (index == 0 || x < 0 || x >= static_cast<int32_t>(kNativeWidth)) continue;
    visit(x, bank + index);
  }
}

// The tile rows of a regular object's line at its own size: calls
// draw(column, row, bank) for every source tile row with an opaque pixel,
// where byte j of `row` is the palette index (without `bank`, the 16-colour
// bank's first index; 0 where transparent) of the pixel shown at screen
// column `column` + j, the horizontal flip applied. Columns may lie off the
// line.
template <typename Draw>
inline void for_each_regular_object_row(const ObjectLine& o, const uint8_t* vram, Draw&& draw) {
  const uint32_t sy = static_cast<uint32_t>(o.sy);
  const uint32_t k = o.colors256 ? 2 : 1;
  const uint32_t tiles = static_cast<uint32_t>(o.w) / 8;
  const uint32_t tile_row = o.one_d ? o.tile + (sy / 8) * tiles * k : o.tile + (sy / 8) * 32;
  const uint32_t bank = o.colors256 ? 0 : o.bank * 16;
  for (uint32_t t = 0; t < tiles; ++t) {
    const uint32_t tile_index = tile_row + t * k;
    // Rows are 4 or 8 aligned bytes: wholly inside object VRAM or past it.
    uint64_t row = 0;
    if (o.colors256) {
      const uint32_t address = render_detail::kObjVram + tile_index * 32 + (sy & 7) * 8;
      if (address + 7 < kVramSize) row = load64(vram + address);
    } else {
      const uint32_t address = render_detail::kObjVram + tile_index * 32 + (sy & 7) * 4;
      if (address + 3 < kVramSize) {
        uint32_t bits;
        std::memcpy(&bits, vram + address, 4);
        row = nibbles_to_bytes(bits);
      }
    }
    if (row == 0) continue;
    // Source pixel i = 8t + j shows at column x0 + i, or flipped at
    // x0 + w - 1 - i: the tile's pixels then run backwards from its end.
    if (o.hflip) {
      draw(o.x0 + o.w - 8 - static_cast<int32_t>(t * 8), __builtin_bswap64(row), bank);
    } else {
      draw(o.x0 + static_cast<int32_t>(t * 8), row, bank);
    }
  }
}

// render_detail::sample_object for a regular object at its own size, a
// source tile row at a time: calls visit(x, index) for every opaque pixel of
// the object's row whose column x is on the line.
template <typename Visit>
inline void sample_regular_object(const ObjectLine& o, const uint8_t* vram, Visit&& visit) {
  for_each_regular_object_row(o, vram, [&](int32_t column, uint64_t row, uint32_t bank) {
    visit_object_row(column, row, bank, visit);
  });
}

#if defined(__x86_64__) || defined(__i386__)
// Stacks the opaque pixels of an object's tile row (as
// for_each_regular_object_row gives it) at columns x..x+7 whose window shows
// objects: each column's two nearest keys and nearest pixel updated by
// compares, minimums and blends. Whether a pixel got through the window.
__attribute__((target("avx2"))) inline bool stack_object_row_avx2(LayerStack& s, uint32_t x,
                                                                  uint64_t row, uint32_t bank,
                                                                  int32_t key, uint32_t flags) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i object_bit = _mm256_set1_epi32(0x10);
  const __m256i k = _mm256_set1_epi32(key);
  const __m256i index = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(row)));
  const __m256i wc = _mm256_cvtepu8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.window_control + x)));
  const __m256i take =
      _mm256_andnot_si256(_mm256_cmpeq_epi32(index, zero),
                          _mm256_cmpeq_epi32(_mm256_and_si256(wc, object_bit), object_bit));
  if (_mm256_testz_si256(take, take)) return false;
  __m256i* key_at = reinterpret_cast<__m256i*>(s.object_key + x);
  __m256i* key2_at = reinterpret_cast<__m256i*>(s.object_key2 + x);
  __m256i* pixel_at = reinterpret_cast<__m256i*>(s.object_pixel + x);
  const __m256i keys = _mm256_loadu_si256(key_at);
  const __m256i keys2 = _mm256_loadu_si256(key2_at);
  // A column's keys are kept in order: the new one becomes the nearest, or
  // else the second nearest where it is nearer than that.
  const __m256i nearer = _mm256_and_si256(take, _mm256_cmpgt_epi32(keys, k));
  _mm256_storeu_si256(key_at, _mm256_blendv_epi8(keys, _mm256_min_epi32(keys, k), take));
  _mm256_storeu_si256(
      key2_at, _mm256_blendv_epi8(keys2, _mm256_min_epi32(keys2, _mm256_max_epi32(keys, k)), take));
  const __m256i pixel =
      _mm256_or_si256(_mm256_add_epi32(index, _mm256_set1_epi32(static_cast<int32_t>(bank))),
                      _mm256_set1_epi32(static_cast<int32_t>(flags)));
  _mm256_storeu_si256(pixel_at, _mm256_blendv_epi8(_mm256_loadu_si256(pixel_at), pixel, nearer));
  return true;
}

// Gives the columns lo.. of an object's span that no object reached yet
// their empty keys and marks them, eight at a time while eight remain before
// hi. Returns the first column left.
__attribute__((target("avx2"))) inline uint32_t open_object_columns_avx2(LayerStack& s,
                                                                        uint32_t lo,
                                                                        uint32_t hi) {
  const __m256i empty = _mm256_set1_epi32(kNoObjectKey);
  uint32_t x = lo;
  for (; x + 8 <= hi; x += 8) {
    const __m256i fresh = _mm256_cmpeq_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.object_column + x))),
        _mm256_setzero_si256());
    __m256i* key_at = reinterpret_cast<__m256i*>(s.object_key + x);
    __m256i* key2_at = reinterpret_cast<__m256i*>(s.object_key2 + x);
    _mm256_storeu_si256(key_at, _mm256_blendv_epi8(_mm256_loadu_si256(key_at), empty, fresh));
    _mm256_storeu_si256(key2_at, _mm256_blendv_epi8(_mm256_loadu_si256(key2_at), empty, fresh));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.object_column + x), _mm_set1_epi8(1));
  }
  return x;
}

// The visits of stack_objects for a regular object at its own size, eight
// columns of a tile row at a time where they all lie on the line (the others
// go through `visit` one by one). Returns semi_flag when a pixel got through
// the window.
template <typename Visit>
__attribute__((target("avx2"))) inline uint32_t stack_regular_object_avx2(
    LayerStack& s, const ObjectLine& o, const uint8_t* vram, int32_t key, uint32_t semi_flag,
    Visit& visit) {
  bool shown = false;
  for_each_regular_object_row(o, vram, [&](int32_t column, uint64_t row, uint32_t bank) {
    if (column < 0 || column > static_cast<int32_t>(kNativeWidth) - 8) {
      return visit_object_row(column, row, bank, visit);
    }
    shown |= stack_object_row_avx2(s, static_cast<uint32_t>(column), row, bank, key,
                                   256u | semi_flag);
  });
  return shown ? semi_flag : 0;
}
#endif

constexpr uint32_t kOamBytes = 1024;

// Entries of OAM whose box covers each line, found once per OAM picture: a
// game mostly rewrites OAM once per frame, so keeping the sets until OAM
// changes replaces a walk over every entry on every line. The console's
// change mark tells without comparing; other OAM bytes are compared with the
// copy the sets were built from.
// Per-thread state of the renderer, kept on the heap: static thread-local
// storage comes out of every thread's stack, including small ones.
template <typename T>
T& thread_state() {
  thread_local std::unique_ptr<T> state;
  if (!state) state = std::make_unique<T>();
  return *state;
}

// A copy of OAM or palette RAM kept by a cache: the bytes and where they
// were taken from (null until they are).
template <size_t kBytes>
struct MemoryCopy {
  const uint8_t* source = nullptr;
  uint8_t bytes[kBytes];

  // Whether the copy still holds `memory` unchanged without comparing: the
  // change mark `mark` of the console memory `watched` (see
  // PictureMemoryMarks) names this copy, and the copy came from there.
  bool marked_current(const void* mark, const uint8_t* watched, const uint8_t* memory) const {
    return mark == this && memory == watched && source == memory;
  }
  // Notes that the copy now holds `memory`, and marks it when `memory` is
  // the console memory `watched`.
  void taken_from(const uint8_t* memory, const uint8_t* watched, const void** mark) {
    source = memory;
    if (mark != nullptr && memory == watched) *mark = this;
  }
};

struct ObjectLineSets {
  MemoryCopy<kOamBytes> oam;
  uint64_t lines[kNativeHeight][2];  // bit n: entry n
};

const uint64_t* objects_covering(const uint8_t* oam, uint32_t line, PictureMemoryMarks* marks) {
  ObjectLineSets& sets = thread_state<ObjectLineSets>();
  if (marks != nullptr && sets.oam.marked_current(marks->oam_copy, marks->oam, oam)) {
    return sets.lines[line];
  }
  if (sets.oam.source == nullptr || std::memcmp(sets.oam.bytes, oam, kOamBytes) != 0) {
    std::memcpy(sets.oam.bytes, oam, kOamBytes);
    std::memset(sets.lines, 0, sizeof sets.lines);
    for (uint32_t n = 0; n < 128; ++n) {
      const uint16_t a0 = rd16(oam, n * 8);
      if (a0 & 0x800) continue;
      const int32_t box_h = object_box_height(a0, rd16(oam, n * 8 + 2));
      int32_t y = a0 & 0xFF;
      if (y >= 160) y -= 256;
      const int32_t first = std::max<int32_t>(0, y);
      const int32_t end = std::min<int32_t>(static_cast<int32_t>(kNativeHeight), y + box_h);
      for (int32_t l = first; l < end; ++l) sets.lines[l][n >> 6] |= uint64_t{1} << (n & 63);
    }
  }
  sets.oam.taken_from(oam, marks ? marks->oam : nullptr, marks ? &marks->oam_copy : nullptr);
  return sets.lines[line];
}

// Keeps the two nearest object pixels of every column. Objects come from the
// highest index down, so a later pixel is nearer unless its priority is
// farther. kVector: regular objects go through stack_regular_object_avx2
// (only inside the AVX2 way below, which takes it in whole).
template <bool kVector>
inline void stack_objects_with(LayerStack& s, uint32_t line, uint16_t dispcnt, const uint8_t* vram,
                               const uint8_t* oam) {
  const ObjectList list(oam);
  const int32_t l = static_cast<int32_t>(line);
  bool any = false;
  auto draw = [&](uint32_t n) {
    const uint8_t* entry = list.entry(n);
    const uint16_t a0 = rd16(entry, 0);
    if (a0 & 0x800) return;  // OBJ-window object or prohibited mode
    // Rows of the entry's box: line - y below the box height (y of 160..255
    // counts as negative).
    const int32_t box_h = object_box_height(a0, rd16(entry, 2));
    int32_t y = a0 & 0xFF;
    if (y >= 160) y -= 256;
    if (l - y < 0 || l - y >= box_h) return;
    ObjectAttrs a;
    if (!render_detail::decode_object(entry, dispcnt, a)) return;
    ObjectLine o;
    if (!render_detail::object_on_line(a, a.x, a.y, l, 256, dispcnt, oam, o)) return;
    const int32_t first = std::max<int32_t>(0, o.x0);
    const int32_t end = std::min<int32_t>(static_cast<int32_t>(kNativeWidth), o.x0 + o.columns);
    if (first >= end) return;
    const uint32_t lo = static_cast<uint32_t>(first);
    const uint32_t hi = static_cast<uint32_t>(end);
    if (!any) {
      fill_line_bytes<sizeof s.object_column>(s.object_column, 0);
      s.object_lo = lo;
      s.object_hi = hi;
      any = true;
    } else {
      s.object_lo = std::min(s.object_lo, lo);
      s.object_hi = std::max(s.object_hi, hi);
    }
    uint32_t x = lo;
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (kVector) x = open_object_columns_avx2(s, lo, hi);
#endif
    for (; x < hi; ++x) {
      if (s.object_column[x]) continue;
      s.object_column[x] = 1;
      s.object_key[x] = kNoObjectKey;
      s.object_key2[x] = kNoObjectKey;
    }
    const int32_t key = static_cast<int32_t>(((a.a2 >> 10) & 3u) * 4096 + n);
    const uint32_t semi_flag = ((a.a0 >> 10) & 3u) == 1 ? kObjectSemiTransparent : 0;
    s.object_levels |= 1u << ((a.a2 >> 10) & 3u);
    if (s.object_span_count < kMaxObjectSpans) {
      s.object_spans[s.object_span_count] = {static_cast<uint16_t>(lo), static_cast<uint16_t>(hi)};
    }
    ++s.object_span_count;
    // Whether a semi-transparent pixel got through the window, gathered in
    // a word: a flag kept in memory costs a stalled reload per pixel.
    uint32_t shown_semi = 0;
    auto visit = [&](int32_t sx, uint32_t index) {
      const uint32_t x = static_cast<uint32_t>(sx);
      if (!(s.window_control[x] & 0x10)) return;
      shown_semi |= semi_flag;
      if (key < s.object_key[x]) {
        s.object_key2[x] = s.object_key[x];
        s.object_key[x] = key;
        s.object_pixel[x] = (256 + index) | semi_flag;
      } else if (key < s.object_key2[x]) {
        s.object_key2[x] = key;
      }
    };
    if (!o.affine && !o.scaled) {
#if defined(__x86_64__) || defined(__i386__)
      if constexpr (kVector) {
        shown_semi |= stack_regular_object_avx2(s, o, vram, key, semi_flag, visit);
      } else
#endif
        sample_regular_object(o, vram, visit);
    } else {
      render_detail::sample_object(o, vram, 0, static_cast<int32_t>(kNativeWidth), visit);
    }
    if (shown_semi != 0) s.semi_transparent_objects = true;
  };
  if (list.extra_count != 0) {
    for (uint32_t n = list.size(); n-- > 0;) draw(n);
    return;
  }
  const uint64_t* covering = objects_covering(oam, line, s.marks);
  for (uint32_t word = 2; word-- > 0;) {
    for (uint64_t bits = covering[word]; bits != 0;) {
      const uint32_t bit = 63 - static_cast<uint32_t>(std::countl_zero(bits));
      bits &= ~(uint64_t{1} << bit);
      draw(word * 64 + bit);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The object walk with every call taken in, so that the vector updates of
// a line's objects share their set-up.
__attribute__((target("avx2"), flatten)) void stack_objects_avx2(LayerStack& s, uint32_t line,
                                                                 uint16_t dispcnt,
                                                                 const uint8_t* vram,
                                                                 const uint8_t* oam) {
  stack_objects_with<true>(s, line, dispcnt, vram, oam);
}
#endif

void stack_objects(LayerStack& s, uint32_t line, uint16_t dispcnt, const uint8_t* vram,
                   const uint8_t* oam) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_ways()) return stack_objects_avx2(s, line, dispcnt, vram, oam);
#endif
  stack_objects_with<false>(s, line, dispcnt, vram, oam);
}

// Merges the object pixels into the columns' slots.
void merge_objects(LayerStack& s, const uint8_t* palette) {
  for (uint32_t x = s.object_lo; x < s.object_hi; ++x) {
    if (!s.object_column[x]) continue;
    const int32_t key = s.object_key[x];
    if (key == kNoObjectKey) continue;
    const int32_t top_key = s.layer_key[(s.top[x] >> kTagShift) & kTagLayerMask];
    const int32_t below_key = s.layer_key[(s.below[x] >> kTagShift) & kTagLayerMask];
    const uint32_t entry = s.object_pixel[x];
    const uint32_t tag = (kTagObject | ((entry & kObjectSemiTransparent) ? kTagSemiTransparent : 0))
                         << kTagShift;
    const uint32_t pixel = rd16(palette, (entry & 0x1FFu) * 2) | tag;
    // The second object only matters as the pixel under the first.
    if (key < top_key) {
      s.below[x] = s.object_key2[x] < top_key ? kTagObject << kTagShift : s.top[x];
      s.top[x] = pixel;
    } else if (key < below_key) {
      s.below[x] = pixel;
    }
  }
}

void stack_backgrounds(LayerStack& s, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                       const uint8_t* vram, const uint8_t* palette, bool windows) {
  const uint32_t mode = dispcnt & 7u;
  if (mode >= 3 && mode <= 5) {
    if (dispcnt & (1u << 10)) {
      stack_bitmap_background(s, mode, dispcnt, line, regs, vram, palette);
    }
    return;
  }
  // Enabled backgrounds of the mode, text or affine.
  uint32_t kinds = 0;  // bit bg: present, bit 4 + bg: affine
  switch (mode) {
    case 0: kinds = 0x0F; break;
    case 1: kinds = 0x07 | 0x40; break;
    case 2: kinds = 0x0C | 0xC0; break;
    default: return;
  }
  kinds &= (dispcnt >> 8) | 0xF0u;
  // From the farthest to the nearest: larger keys first.
  uint32_t order[4];
  uint32_t count = 0;
  for (uint32_t bg = 0; bg < 4; ++bg) {
    if (kinds & (1u << bg)) order[count++] = bg;
  }
  for (uint32_t i = 1; i < count; ++i) {
    const uint32_t bg = order[i];
    uint32_t j = i;
    for (; j > 0 && s.layer_key[order[j - 1]] < s.layer_key[bg]; --j) order[j] = order[j - 1];
    order[j] = bg;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bg = order[i];
    if (kinds & (16u << bg)) {
      stack_affine_background(s, bg, line, regs, vram, palette);
    } else {
      if (windows) {
        stack_text_background<true>(s, bg, line, regs, vram, palette);
      } else {
        stack_text_background<false>(s, bg, line, regs, vram, palette);
      }
    }
  }
}

// ---- Plain lines -----------------------------------------------------------
//
// With no colour effect a column shows only its nearest pixel, so the layers
// are drawn from the nearest to the farthest and each draws only into
// columns nothing nearer covers yet, straight in RGB888 through a converted
// copy of palette RAM. Text backgrounds work on whole tile rows: the eight
// palette indices of a row in one 64-bit word (byte p: pixel p), a mask of
// its opaque pixels, and the mask of the columns still open.

// RGB888 of every palette entry, converted again only where palette RAM
// changed since the previous line.
struct PaletteRgb {
  MemoryCopy<1024> words;
  uint32_t rgb[512];
};

const uint32_t* palette_rgb888(const uint8_t* palette, PictureMemoryMarks* marks) {
  PaletteRgb& p = thread_state<PaletteRgb>();
  if (marks != nullptr && p.words.marked_current(marks->palette_copy, marks->palette, palette)) {
    return p.rgb;
  }
  uint8_t* words = p.words.bytes;
  if (p.words.source == nullptr || std::memcmp(words, palette, sizeof p.words.bytes) != 0) {
    constexpr uint32_t kBlock = 64;  // bytes compared and converted together
    for (uint32_t at = 0; at < sizeof p.words.bytes; at += kBlock) {
      if (p.words.source != nullptr && std::memcmp(words + at, palette + at, kBlock) == 0) continue;
      std::memcpy(words + at, palette + at, kBlock);
      for (uint32_t i = at / 2; i < (at + kBlock) / 2; ++i) p.rgb[i] = rgb888(rd16(palette, i * 2));
    }
  }
  p.words.taken_from(palette, marks ? marks->palette : nullptr,
                     marks ? &marks->palette_copy : nullptr);
  return p.rgb;
}

constexpr auto kAllCovered = [] {
  std::array<uint8_t, kNativeWidth + 8> covered{};
  for (uint8_t& c : covered) c = 1;
  return covered;
}();

struct PlainLine {
  // Meaningful where covered; 8 spare entries so that eight columns can be
  // written from any column.
  uint32_t rgb[kNativeWidth + 8];
  // 1 where a layer's pixel is in `rgb`; 8 spare bytes so that eight
  // columns can be read from any column.
  uint8_t covered[kNativeWidth + 8];
  const uint8_t* window_control;  // kNativeWidth + 8 bytes
  const uint32_t* colors;         // palette_rgb888
};

#if defined(__x86_64__) || defined(__i386__)
// Covers the columns at..at+7 still open (and, with kWindows, whose window
// enables layer `bg`) where `row` has an opaque pixel, in colour
// colors[byte j of row]. The columns to take are found by byte compares and
// the eight colours fetched by one gather that reads only those lanes and
// keeps the others' values (bytes are below 256 and `colors` is
// palette_rgb888's table from at most a 16-colour bank's start, so every
// fetch stays inside its 512 entries): no branch on where a tile row is
// transparent, which mispredicts on tiles with such pixels scattered over
// them.
template <bool kWindows>
__attribute__((target("avx2"))) inline void cover_tile_row_avx2(PlainLine& p, uint32_t at, uint64_t row,
                                          const uint32_t* colors, uint32_t bg) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i pixels = _mm_cvtsi64_si128(static_cast<long long>(row));
  const __m128i covered = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.covered + at));
  __m128i take = _mm_andnot_si128(_mm_cmpeq_epi8(pixels, zero), _mm_cmpeq_epi8(covered, zero));
  if (kWindows) {
    const __m128i enable_bit = _mm_set1_epi8(static_cast<char>(1u << bg));
    const __m128i wc = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.window_control + at));
    take = _mm_and_si128(take, _mm_cmpeq_epi8(_mm_and_si128(wc, enable_bit), enable_bit));
  }
  if (_mm_testz_si128(take, take)) return;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p.covered + at),
                   _mm_or_si128(covered, _mm_and_si128(take, _mm_set1_epi8(1))));
  __m256i* out = reinterpret_cast<__m256i*>(p.rgb + at);
  _mm256_storeu_si256(
      out, _mm256_mask_i32gather_epi32(_mm256_loadu_si256(out), reinterpret_cast<const int*>(colors),
                                       _mm256_cvtepu8_epi32(pixels), _mm256_cvtepi8_epi32(take), 4));
}
#endif

// kGather: the tile rows go through cover_tile_row_avx2 (only inside the
// AVX2 way below, which takes it in whole).
template <bool kWindows, bool kGather>
inline void cover_text_rows(PlainLine& p, uint32_t bg, uint32_t line, const uint8_t* regs,
                            const uint8_t* vram) {
  const uint8_t* window_control = p.window_control;
  for_each_text_row<kGather>(bg, line, regs, vram, [&](uint32_t at, uint64_t row, uint32_t bank) {
    const uint32_t* colors = p.colors + bank;
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (kGather) return cover_tile_row_avx2<kWindows>(p, at, row, colors, bg);
#endif
    const uint64_t covered = load64(p.covered + at);
    uint32_t draw = nonzero_bytes(row) & ~nonzero_bytes(covered);
    if (kWindows) draw &= window_bits(window_control + at, bg);
    if (draw == 0) return;
    store64(p.covered + at, covered | kBitsToBytes[draw]);
    uint32_t* out = p.rgb + at;
    if (draw == 0xFF) {
      for (uint32_t j = 0; j < 8; ++j) out[j] = colors[(row >> (8 * j)) & 0xFFu];
      return;
    }
    do {
      const uint32_t j = static_cast<uint32_t>(std::countr_zero(draw));
      draw &= draw - 1;
      out[j] = colors[(row >> (8 * j)) & 0xFFu];
    } while (draw != 0);
  });
}

#if defined(__x86_64__) || defined(__i386__)
// The walk with every call taken in, so that the gathers of a line's tiles
// share their constants and no call is paid per tile.
template <bool kWindows>
__attribute__((target("avx2"), flatten)) void cover_text_background_avx2(PlainLine& p, uint32_t bg,
                                                                         uint32_t line,
                                                                         const uint8_t* regs,
                                                                         const uint8_t* vram) {
  cover_text_rows<kWindows, true>(p, bg, line, regs, vram);
}
#endif

template <bool kWindows>
void cover_text_background(PlainLine& p, uint32_t bg, uint32_t line, const uint8_t* regs,
                           const uint8_t* vram) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_ways()) return cover_text_background_avx2<kWindows>(p, bg, line, regs, vram);
#endif
  cover_text_rows<kWindows, false>(p, bg, line, regs, vram);
}

void cover_affine_background(PlainLine& p, uint32_t bg, uint32_t line, const uint8_t* regs,
                             const uint8_t* vram) {
  for_each_affine_pixel(
      bg, line, regs, vram, p.window_control, [&](uint32_t x) { return p.covered[x] == 0; },
      [&](uint32_t x, uint8_t index) {
        p.rgb[x] = p.colors[index];
        p.covered[x] = 1;
      });
}

void cover_bitmap_background(PlainLine& p, uint32_t mode, uint16_t dispcnt, uint32_t line,
                             const uint8_t* regs, const uint8_t* vram, const uint8_t* palette) {
  for_each_bitmap_pixel(
      mode, dispcnt, line, regs, vram, palette, p.window_control,
      [&](uint32_t x) { return p.covered[x] == 0; },
      [&](uint32_t x, uint16_t color) {
        p.rgb[x] = rgb888(color);
        p.covered[x] = 1;
      });
}

// The nearest object pixels of priority `priority` where nothing nearer is.
void cover_objects(PlainLine& p, const LayerStack& s, uint32_t priority) {
  // A column whose nearest object pixel has another priority, or that has
  // none (kNoObjectKey >> 12 is no priority), is left alone.
  auto of_priority = [&](uint32_t x) {
    return static_cast<uint32_t>(s.object_key[x] >> 12) == priority;
  };
  if (s.object_span_count > kMaxObjectSpans) {
    for (uint32_t x = s.object_lo; x < s.object_hi; ++x) {
      if (!s.object_column[x] || p.covered[x] || !of_priority(x)) continue;
      p.rgb[x] = p.colors[s.object_pixel[x] & 0x1FFu];
      p.covered[x] = 1;
    }
    return;
  }
  // Every column of a span has its keys, so each is taken or left without
  // a branch: where an object has a pixel follows the sprite's outline,
  // which a branch kept mispredicting. Overlapping spans visit a column
  // twice; it is covered the second time.
  for (uint32_t i = 0; i < s.object_span_count; ++i) {
    for (uint32_t x = s.object_spans[i].lo; x < s.object_spans[i].hi; ++x) {
      const bool take = of_priority(x) & (p.covered[x] == 0);
      const uint32_t rgb = p.colors[(take ? s.object_pixel[x] : 0u) & 0x1FFu];
      p.rgb[x] = take ? rgb : p.rgb[x];
      p.covered[x] = static_cast<uint8_t>(p.covered[x] | take);
    }
  }
}

// Every column's RGB888 value (high byte clear), or `backdrop` where no
// layer covers it, stored as three bytes.
void pack_rgb888_portable(const uint32_t* rgb, const uint8_t* covered, uint32_t backdrop,
                          uint8_t* row) {
  for (uint32_t x = 0; x < kNativeWidth; x += 8) {
    uint64_t v[8];
    for (uint32_t j = 0; j < 8; ++j) v[j] = covered[x + j] ? rgb[x + j] : backdrop;
    const uint64_t words[3] = {v[0] | v[1] << 24 | v[2] << 48,
                               v[2] >> 16 | v[3] << 8 | v[4] << 32 | v[5] << 56,
                               v[5] >> 8 | v[6] << 16 | v[7] << 40};
    std::memcpy(row + x * 3, words, 24);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with byte shuffles: four columns per 16-byte lane squeezed to 12
// bytes, each store's last four bytes overwritten by the next one.
__attribute__((target("ssse3"))) void pack_rgb888_ssse3(const uint32_t* rgb, const uint8_t* covered,
                                                        uint32_t backdrop, uint8_t* row) {
  const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m128i fill = _mm_set1_epi32(static_cast<int32_t>(backdrop));
  uint8_t last[16];
  for (uint32_t x = 0; x < kNativeWidth; x += 4) {
    int32_t cover4;
    std::memcpy(&cover4, covered + x, 4);
    const __m128i open =
        _mm_cmpeq_epi8(_mm_shuffle_epi8(_mm_cvtsi32_si128(cover4), spread), _mm_setzero_si128());
    const __m128i v = _mm_or_si128(
        _mm_andnot_si128(open, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + x))),
        _mm_and_si128(open, fill));
    const __m128i packed = _mm_shuffle_epi8(v, squeeze);
    if (x + 4 < kNativeWidth) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * 3), packed);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(last), packed);
      std::memcpy(row + x * 3, last, 12);
    }
  }
}

// Eight columns per step.
__attribute__((target("avx2"))) void pack_rgb888_avx2(const uint32_t* rgb, const uint8_t* covered,
                                                      uint32_t backdrop, uint8_t* row) {
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i fill = _mm256_set1_epi32(static_cast<int32_t>(backdrop));
  uint8_t last[16];
  for (uint32_t x = 0; x < kNativeWidth; x += 8) {
    const __m256i open = _mm256_cmpeq_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(covered + x))),
        _mm256_setzero_si256());
    const __m256i v = _mm256_blendv_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + x)), fill, open);
    const __m256i packed = _mm256_shuffle_epi8(v, squeeze);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * 3), _mm256_castsi256_si128(packed));
    if (x + 8 < kNativeWidth) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * 3 + 12),
                       _mm256_extracti128_si256(packed, 1));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(last), _mm256_extracti128_si256(packed, 1));
      std::memcpy(row + x * 3 + 12, last, 12);
    }
  }
}

#endif

void pack_rgb888(const uint32_t* rgb, const uint8_t* covered, uint32_t backdrop, uint8_t* row) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_ways()) return pack_rgb888_avx2(rgb, covered, backdrop, row);
  if (ssse3_ways()) return pack_rgb888_ssse3(rgb, covered, backdrop, row);
#endif
  pack_rgb888_portable(rgb, covered, backdrop, row);
}

template <bool kWindows>
void render_plain(LayerStack& s, uint8_t* row, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                  const uint8_t* vram, const uint8_t* palette) {
  // Kept from line to line so that the columns no layer covers hold
  // defined (if stale) values for the packing.
  PlainLine& p = thread_state<PlainLine>();
  p.window_control = s.window_control;
  p.colors = palette_rgb888(palette, s.marks);
  fill_line_bytes<sizeof p.covered>(p.covered, 0);

  const uint32_t mode = dispcnt & 7u;
  uint32_t kinds = 0;  // bit bg: enabled, bit 4 + bg: affine, bit 8: bitmap
  switch (mode) {
    case 0: kinds = 0x0F; break;
    case 1: kinds = 0x07 | 0x40; break;
    case 2: kinds = 0x0C | 0xC0; break;
    case 3:
    case 4:
    case 5: kinds = 0x04 | 0x100; break;
    default: break;
  }
  kinds &= (dispcnt >> 8) | 0x1F0u;
  uint32_t at_priority[4] = {};  // bit bg: an enabled background of that priority
  for (uint32_t bg = 0; bg < 4; ++bg) {
    if (kinds & (1u << bg)) at_priority[rd16(regs, 0x08 + 2 * bg) & 3u] |= 1u << bg;
  }
  for (uint32_t priority = 0; priority < 4; ++priority) {
    if (s.object_levels & (1u << priority)) cover_objects(p, s, priority);
    for (uint32_t bgs = at_priority[priority]; bgs != 0; bgs &= bgs - 1) {
      const uint32_t bg = static_cast<uint32_t>(std::countr_zero(bgs));
      if (kinds & 0x100) {
        cover_bitmap_background(p, mode, dispcnt, line, regs, vram, palette);
      } else if (kinds & (16u << bg)) {
        cover_affine_background(p, bg, line, regs, vram);
      } else {
        cover_text_background<kWindows>(p, bg, line, regs, vram);
      }
    }
  }
  pack_rgb888(p.rgb, p.covered, p.colors[0], row);  // the backdrop where nothing covers
}

// Lines with a colour effect: each column's top pixel blended with the one
// below it, brightened or darkened, or shown as it is.
//
// What a column does follows from its top and below tags (layer and
// semi-transparency) where its window allows effects: it blends when the
// top tag may blend and the below tag is a second target (but not an object
// over an object), else it brightens or darkens when the top tag is a first
// target and the line has a brightness effect, else it shows its top
// colour. Bit t of each mask stands for tag t.
struct EffectMasks {
  uint32_t blend_top;      // a first target that blends (any, or objects only outside mode 1)
  uint32_t second;         // a second target
  uint32_t brighten_top;   // a first target, when the line brightens or darkens
  uint32_t eva, evb, evy;  // the factors, at most 16
  bool darken;             // brightness decrease (else increase)
};

EffectMasks effect_masks(const uint8_t* regs, uint16_t bldcnt) {
  const uint16_t bldalpha = rd16(regs, 0x52);
  const uint16_t bldy = rd16(regs, 0x54);
  const uint32_t mode = (bldcnt >> 6) & 3u;
  const bool brightness = (mode == 2 || mode == 3) && (bldy & 31u) != 0;
  EffectMasks m{};
  m.eva = std::min<uint32_t>(bldalpha & 31u, 16);
  m.evb = std::min<uint32_t>((bldalpha >> 8) & 31u, 16);
  m.evy = std::min<uint32_t>(bldy & 31u, 16);
  m.darken = mode == 3;
  // Tag t is layer t & 7 (an object with t & 8 semi-transparent). A first
  // target is a background or the backdrop its BLDCNT bit names, or a
  // semi-transparent object; tags 6 and 7 (empty) are never targets.
  const uint32_t first_layers = bldcnt & 0x2Fu;  // backgrounds and backdrop, not objects
  const uint32_t first =
      first_layers | first_layers << 8 | 1u << (kTagObject | kTagSemiTransparent);
  const uint32_t second_layers = (bldcnt >> 8) & 0x3Fu;
  constexpr uint32_t kObjectTags = 1u << kTagObject | 1u << (kTagObject | kTagSemiTransparent);
  m.blend_top = first & (mode == 1 ? 0xFFFFu : kObjectTags);
  m.second = second_layers | second_layers << 8;
  m.brighten_top = brightness ? first : 0;
  return m;
}

inline bool object_tag(uint32_t tag) {
  return (tag & kTagLayerMask) == kTagObject;
}

// RGB888 of every column (high byte clear), one column at a time.
void compose_effects_portable(const LayerStack& s, const EffectMasks& m, uint32_t* rgb) {
  for (uint32_t x = 0; x < kNativeWidth; ++x) {
    const uint32_t t = s.top[x];
    const uint32_t c = t & 0xFFFFu;
    const uint32_t top = (t >> kTagShift) & 0x0Fu;
    const uint32_t below = (s.below[x] >> kTagShift) & 0x0Fu;
    const bool effects = (s.window_control[x] & 0x20) != 0;
    const bool blend = effects && ((m.blend_top >> top) & (m.second >> below) & 1u) != 0 &&
                       !(object_tag(top) && object_tag(below));
    const bool brighten = effects && !blend && ((m.brighten_top >> top) & 1u) != 0;
    if (!blend && !brighten) {
      rgb[x] = rgb888(c);
      continue;
    }
    const uint32_t r = c & 31u;
    const uint32_t g = ((c >> 5) & 31u) * 2 + (c >> 15);  // six bits with bit 15
    const uint32_t bl = (c >> 10) & 31u;
    uint32_t out;
    if (blend) {
      const uint32_t d = s.below[x] & 0xFFFFu;
      const uint32_t rd = d & 31u;
      const uint32_t gd = ((d >> 5) & 31u) * 2 + (d >> 15);
      const uint32_t bd = (d >> 10) & 31u;
      const uint32_t ro = std::min<uint32_t>(31, (r * m.eva + rd * m.evb + 8) >> 4);
      const uint32_t go = std::min<uint32_t>(63, (g * m.eva + gd * m.evb + 8) >> 4);
      const uint32_t bo = std::min<uint32_t>(31, (bl * m.eva + bd * m.evb + 8) >> 4);
      out = ro | (go >> 1) << 5 | bo << 10;
    } else if (!m.darken) {
      const uint32_t evy = m.evy;
      out = (r + (((31 - r) * evy + 8) >> 4)) | ((g + (((63 - g) * evy + 8) >> 4)) >> 1) << 5 |
            (bl + (((31 - bl) * evy + 8) >> 4)) << 10;
    } else {
      const uint32_t evy = m.evy;
      out = (r - ((r * evy + 7) >> 4)) | ((g - ((g * evy + 7) >> 4)) >> 1) << 5 |
            (bl - ((bl * evy + 7) >> 4)) << 10;
    }
    rgb[x] = rgb888(out);
  }
}

#if defined(__x86_64__) || defined(__i386__)

// Red, green (five bits and six with bit 15) and blue of eight BGR555 words.
struct Channels8 {
  __m256i r, g5, g6, b;
};

VASK_AVX2_INLINE Channels8 channels8(__m256i c) {
  const __m256i k31 = _mm256_set1_epi32(31);
  Channels8 v;
  v.r = _mm256_and_si256(c, k31);
  v.g5 = _mm256_and_si256(_mm256_srli_epi32(c, 5), k31);
  v.g6 = _mm256_add_epi32(_mm256_slli_epi32(v.g5, 1),
                          _mm256_and_si256(_mm256_srli_epi32(c, 15), _mm256_set1_epi32(1)));
  v.b = _mm256_and_si256(_mm256_srli_epi32(c, 10), k31);
  return v;
}

// The factors and products stay below 2^16, so 16-bit multiplies of the
// low halves (the high halves are 0) give them exactly.
VASK_AVX2_INLINE __m256i mix8(__m256i top, __m256i below, __m256i eva, __m256i evb, __m256i limit) {
  const __m256i sum =
      _mm256_add_epi16(_mm256_mullo_epi16(top, eva), _mm256_mullo_epi16(below, evb));
  return _mm256_min_epi32(limit, _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(8)), 4));
}

VASK_AVX2_INLINE __m256i brighten8(__m256i v, __m256i evy, __m256i limit, bool darken) {
  if (darken) {
    const __m256i step = _mm256_mullo_epi16(v, evy);
    return _mm256_sub_epi32(v, _mm256_srli_epi32(_mm256_add_epi32(step, _mm256_set1_epi32(7)), 4));
  }
  const __m256i step = _mm256_mullo_epi16(_mm256_sub_epi32(limit, v), evy);
  return _mm256_add_epi32(v, _mm256_srli_epi32(_mm256_add_epi32(step, _mm256_set1_epi32(8)), 4));
}

VASK_AVX2_INLINE __m256i expand8(__m256i v) {
  return _mm256_or_si256(_mm256_slli_epi32(v, 3), _mm256_srli_epi32(v, 2));
}

// Lanes whose bit (mask >> lane) is set.
VASK_AVX2_INLINE __m256i tag_in8(__m256i mask, __m256i tags) {
  const __m256i k1 = _mm256_set1_epi32(1);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srlv_epi32(mask, tags), k1), k1);
}

// RGB888 of eight BGR555 colours given as channels.
VASK_AVX2_INLINE __m256i rgb888_8(__m256i r, __m256i g5, __m256i b) {
  return _mm256_or_si256(expand8(r), _mm256_or_si256(_mm256_slli_epi32(expand8(g5), 8),
                                                     _mm256_slli_epi32(expand8(b), 16)));
}

// The same eight columns at a time: the blended and brightened colours of
// the eight (as far as the line has such effects and one of the eight
// takes them) computed alike and the one the tags choose kept.
template <bool kBlends, bool kBrightens>
__attribute__((target("avx2"))) void compose_effects_avx2(const LayerStack& s, const EffectMasks& m,
                                                          uint32_t* rgb) {
  const __m256i k31 = _mm256_set1_epi32(31);
  const __m256i k63 = _mm256_set1_epi32(63);
  const __m256i k15 = _mm256_set1_epi32(15);
  const __m256i k7 = _mm256_set1_epi32(7);
  const __m256i object = _mm256_set1_epi32(kTagObject);
  const __m256i effects_bit = _mm256_set1_epi32(0x20);
  const __m256i blend_top = _mm256_set1_epi32(static_cast<int32_t>(m.blend_top));
  const __m256i second = _mm256_set1_epi32(static_cast<int32_t>(m.second));
  const __m256i brighten_top = _mm256_set1_epi32(static_cast<int32_t>(m.brighten_top));
  const __m256i eva = _mm256_set1_epi32(static_cast<int32_t>(m.eva));
  const __m256i evb = _mm256_set1_epi32(static_cast<int32_t>(m.evb));
  const __m256i evy = _mm256_set1_epi32(static_cast<int32_t>(m.evy));
  for (uint32_t x = 0; x < kNativeWidth; x += 8) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.top + x));
    const __m256i wc = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.window_control + x)));
    const __m256i effects = _mm256_cmpeq_epi32(_mm256_and_si256(wc, effects_bit), effects_bit);
    const __m256i top = _mm256_and_si256(_mm256_srli_epi32(t, kTagShift), k15);
    const Channels8 a = channels8(t);
    __m256i rr = a.r, gg = a.g5, bb = a.b;
    __m256i blend = _mm256_setzero_si256();
    if constexpr (kBlends) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.below + x));
      const __m256i below = _mm256_and_si256(_mm256_srli_epi32(d, kTagShift), k15);
      const __m256i both_objects =
          _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(top, k7), object),
                           _mm256_cmpeq_epi32(_mm256_and_si256(below, k7), object));
      blend = _mm256_andnot_si256(
          both_objects, _mm256_and_si256(effects, _mm256_and_si256(tag_in8(blend_top, top),
                                                                   tag_in8(second, below))));
      if (!_mm256_testz_si256(blend, blend)) {
        const Channels8 b = channels8(d);
        rr = _mm256_blendv_epi8(rr, mix8(a.r, b.r, eva, evb, k31), blend);
        gg = _mm256_blendv_epi8(gg, _mm256_srli_epi32(mix8(a.g6, b.g6, eva, evb, k63), 1), blend);
        bb = _mm256_blendv_epi8(bb, mix8(a.b, b.b, eva, evb, k31), blend);
      }
    }
    if constexpr (kBrightens) {
      const __m256i bright =
          _mm256_andnot_si256(blend, _mm256_and_si256(effects, tag_in8(brighten_top, top)));
      if (!_mm256_testz_si256(bright, bright)) {
        rr = _mm256_blendv_epi8(rr, brighten8(a.r, evy, k31, m.darken), bright);
        gg = _mm256_blendv_epi8(gg, _mm256_srli_epi32(brighten8(a.g6, evy, k63, m.darken), 1),
                                bright);
        bb = _mm256_blendv_epi8(bb, brighten8(a.b, evy, k31, m.darken), bright);
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgb + x), rgb888_8(rr, gg, bb));
  }
}

__attribute__((target("avx2"))) void compose_effects_avx2(const LayerStack& s, const EffectMasks& m,
                                                          uint32_t* rgb) {
  const bool blends = m.blend_top != 0 && m.second != 0;
  const bool brightens = m.brighten_top != 0;
  if (blends && brightens) {
    compose_effects_avx2<true, true>(s, m, rgb);
  } else if (blends) {
    compose_effects_avx2<true, false>(s, m, rgb);
  } else if (brightens) {
    compose_effects_avx2<false, true>(s, m, rgb);
  } else {
    compose_effects_avx2<false, false>(s, m, rgb);
  }
}

#endif

void compose_effects(const LayerStack& s, const EffectMasks& m, uint32_t* rgb) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_ways()) return compose_effects_avx2(s, m, rgb);
#endif
  compose_effects_portable(s, m, rgb);
}

void compose_stack(const LayerStack& s, const uint8_t* regs, uint16_t bldcnt, uint8_t* row) {
  uint32_t rgb[kNativeWidth];
  compose_effects(s, effect_masks(regs, bldcnt), rgb);
  pack_rgb888(rgb, kAllCovered.data(), 0, row);
}

// The line without foreign layers.
void render_stacked(uint8_t* row, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                    const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                    PictureMemoryMarks* marks) {
  LayerStack s;
  s.marks = marks;
  const uint16_t bldcnt = rd16(regs, 0x50);
  const bool windows = fill_window_control(s.window_control, line, dispcnt, regs, vram, oam);
  std::memset(s.window_control + kNativeWidth, 0, 8);

  s.semi_transparent_objects = false;
  s.object_lo = s.object_hi = 0;
  s.object_levels = 0;
  s.object_span_count = 0;
  if (dispcnt & kDispcntObj) stack_objects(s, line, dispcnt, vram, oam);

  const uint32_t effect = (bldcnt >> 6) & 3u;
  const bool two_slots = effect == 1 ||
                         ((effect == 2 || effect == 3) && (rd16(regs, 0x54) & 31u)) ||
                         s.semi_transparent_objects;
  if (!two_slots) {
    if (windows) {
      render_plain<true>(s, row, line, dispcnt, regs, vram, palette);
    } else {
      render_plain<false>(s, row, line, dispcnt, regs, vram, palette);
    }
    return;
  }

  for (uint32_t bg = 0; bg < 4; ++bg) {
    s.layer_key[bg] =
        static_cast<int32_t>((rd16(regs, 0x08 + 2 * bg) & 3u) * 4096 + kBackgroundKeyOffset + bg);
  }
  const uint32_t mode = dispcnt & 7u;
  if (mode >= 3 && mode <= 5) {
    s.layer_key[2] = static_cast<int32_t>((rd16(regs, 0x0C) & 3u) * 4096 + kBitmapKeyOffset);
  }
  s.layer_key[kTagObject] = kNoObjectKey;  // only ever compared as a top or below
  s.layer_key[kTagBackdrop] = kBackdropKey;
  s.layer_key[kTagEmpty] = kEmptyKey;

  fill_line_words<kNativeWidth>(s.top, rd16(palette, 0) | kTagBackdrop << kTagShift);
  fill_line_words<kNativeWidth>(s.below, kTagEmpty << kTagShift);
  stack_backgrounds(s, line, dispcnt, regs, vram, palette, windows);
  merge_objects(s, palette);
  compose_stack(s, regs, bldcnt, row);
}

}  // namespace

void mark_obj_window_scanline(bool* mask, uint32_t line, uint16_t dispcnt, const uint8_t* vram,
                              const uint8_t* oam, uint32_t width, uint32_t height) {
  if (line >= height || !(dispcnt & kDispcntObjWin)) return;
  const ObjectList list(oam);
  for (uint32_t n = list.size(); n-- > 0;) {
    const uint8_t* entry = list.entry(n);
    if (((rd16(entry, 0) >> 10) & 3u) != 2) continue;
    ObjectAttrs a;
    if (!render_detail::decode_object(entry, dispcnt, a)) continue;
    ObjectLine o;
    if (!render_detail::object_on_line(a, a.x, a.y, static_cast<int32_t>(line), 256, dispcnt, oam,
                                       o)) {
      continue;
    }
    render_detail::sample_object(o, vram, 0, static_cast<int32_t>(width),
                                 [&](int32_t x, uint32_t) { mask[x] = true; });
  }
}

void render_scanline_row(uint8_t* row, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                         const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                         PictureMemoryMarks* marks) {
  if (line >= kNativeHeight) return;
  if (dispcnt & kDispcntForcedBlank) {
    std::memset(row, 0xFF, kNativeRowBytes);
    return;
  }

  const GbaForeignObjFocusTransform* focus = active_obj_focus();
  const uint16_t* foreign_picture = foreign_presentation_internal::background();
  const GbaForeignScreenOverlay* overlay = foreign_picture ? nullptr : active_screen_overlay();
  if (!focus && !foreign_picture && !overlay) {
    render_stacked(row, line, dispcnt, regs, vram, oam, palette, marks);
    return;
  }

  // With foreign layers: every layer pixel competes for its column's two
  // slots by key.
  LineState s;
  s.bldcnt = rd16(regs, 0x50);
  s.semi_transparent_objects = false;
  s.focus = focus;
  s.capturing = s.focus && s.focus->bg_capture;
  if (s.capturing) {
    for (PixelCandidate& c : s.capture) c = {0, kEmptyKey, 5, false, false, false};
  }

  // Window control of every column.
  const bool windows_off = !fill_window_control(s.window_control, line, dispcnt, regs, vram, oam);

  // Backdrop in front of nothing, empty second slot.
  const uint16_t backdrop = rd16(palette, 0);
  const bool backdrop_second = (s.bldcnt & 0x2000) != 0;
  const bool backdrop_first = (s.bldcnt & 0x20) != 0;
  // Filled by block copies: building every candidate field by field cost
  // more than the rest of a plain line.
  const PixelCandidate backdrop_plain = {backdrop, kBackdropKey, 5, false, backdrop_second, true};
  const PixelCandidate backdrop_target = {backdrop,       kBackdropKey,    5,
                                          backdrop_first, backdrop_second, true};
  if (windows_off) {
    fill_row(s.top, backdrop_target);
  } else {
    for (uint32_t x = 0; x < kNativeWidth; ++x)
      s.top[x] = (s.window_control[x] & 0x20) != 0 ? backdrop_target : backdrop_plain;
  }
  std::memcpy(s.below, kEmptyRow.data(), sizeof s.below);

  const uint32_t mode = dispcnt & 7u;
  auto enabled = [dispcnt](uint32_t bg) { return (dispcnt & (1u << (8 + bg))) != 0; };
  auto draw_text = [&](uint32_t bg) {
    if (s.capturing) {
      draw_text_background<true>(s, bg, line, regs, vram, palette);
    } else {
      draw_text_background<false>(s, bg, line, regs, vram, palette);
    }
  };
  switch (mode) {
    case 0:
      for (uint32_t bg = 4; bg-- > 0;) {
        if (enabled(bg)) draw_text(bg);
      }
      break;
    case 1:
      if (enabled(2)) draw_affine_background(s, 2, line, regs, vram, palette);
      if (enabled(1)) draw_text(1);
      if (enabled(0)) draw_text(0);
      break;
    case 2:
      if (enabled(3)) draw_affine_background(s, 3, line, regs, vram, palette);
      if (enabled(2)) draw_affine_background(s, 2, line, regs, vram, palette);
      break;
    case 3:
    case 4:
    case 5:
      if (enabled(2)) draw_bitmap_background(s, mode, dispcnt, line, regs, vram, palette);
      break;
    default: break;
  }

  if (foreign_picture) {
    apply_foreign_background(s, line, foreign_picture);
  } else if (overlay) {
    apply_screen_overlay(s, line, *overlay);
  }

  if (dispcnt & kDispcntObj) draw_objects(s, line, dispcnt, vram, oam, palette);

  compose(s, regs, row);
}

void keep_to_portable_ways(bool portable) {
  t_portable_ways = portable;
}

bool host_has_vector_ways() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}

void render_scanline_internal(uint8_t* out, uint32_t line, uint16_t dispcnt,
                              const uint8_t* registers, const uint8_t* vram, const uint8_t* oam,
                              const uint8_t* palette, PictureMemoryMarks* marks) {
  if (line >= kNativeHeight) return;
  render_scanline_row(out + line * kNativeRowBytes, line, dispcnt, registers, vram, oam, palette,
                      marks);
}

}  // namespace gba
