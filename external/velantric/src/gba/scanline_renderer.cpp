#include "gba/scanline_renderer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "gba/foreign_layers.h"
#include "gba/object_sampling.h"

const uint8_t* (*g_extra_obj_provider)(uint32_t* count) = nullptr;

namespace gba {
namespace {

using render_detail::rd16;
using render_detail::rds16;
// 28-bit signed reference point register (20.8 fixed point).
inline int32_t rds28(const uint8_t* p, uint32_t offset) {
  uint32_t v = rd16(p, offset) | (uint32_t{rd16(p, offset + 2)} << 16);
  v &= 0x0FFFFFFFu;
  if (v & 0x08000000u) v |= 0xF0000000u;
  return static_cast<int32_t>(v);
}

constexpr uint32_t kDispcntFrameSelect = 1u << 4;
constexpr uint32_t kDispcntObj1D = 1u << 6;
constexpr uint32_t kDispcntForcedBlank = 1u << 7;
constexpr uint32_t kDispcntObj = 1u << 12;
constexpr uint32_t kDispcntWin0 = 1u << 13;
constexpr uint32_t kDispcntWin1 = 1u << 14;
constexpr uint32_t kDispcntObjWin = 1u << 15;

using render_detail::kObjPalette;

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
  const uint32_t base = 0x20 + (bg - 2) * 0x10;
  const int32_t pa = rds16(regs, base + 0);
  const int32_t pb = rds16(regs, base + 2);
  const int32_t pc = rds16(regs, base + 4);
  const int32_t pd = rds16(regs, base + 6);
  const int32_t ref_x = rds28(regs, base + 8);
  const int32_t ref_y = rds28(regs, base + 12);
  const int32_t l = static_cast<int32_t>(line);
  return {ref_x + l * pb, ref_y + l * pd, pa, pc};
}

void draw_affine_background(LineState& s, uint32_t bg, uint32_t line, const uint8_t* regs,
                            const uint8_t* vram, const uint8_t* palette) {
  const uint16_t cnt = rd16(regs, 0x08 + 2 * bg);
  const int32_t key = static_cast<int32_t>((cnt & 3u) * 4096 + kBackgroundKeyOffset + bg);
  const uint32_t char_base = ((cnt >> 2) & 3u) * 0x4000;
  const uint32_t screen_base = ((cnt >> 8) & 31u) * 0x800;
  const bool wrap = (cnt & 0x2000) != 0;
  const int32_t size = 128 << ((cnt >> 14) & 3u);
  const uint8_t enable_bit = static_cast<uint8_t>(1u << bg);
  const AffineLine a = affine_origin(bg, line, regs);

  for (uint32_t x = 0; x < kNativeWidth; ++x) {
    if (!(s.window_control[x] & enable_bit)) continue;
    const int32_t xi = static_cast<int32_t>(x);
    int32_t tx = (a.tx0 + xi * a.pa) >> 8;
    int32_t ty = (a.ty0 + xi * a.pc) >> 8;
    if (wrap) {
      tx &= size - 1;
      ty &= size - 1;
    } else if (tx < 0 || ty < 0 || tx >= size || ty >= size) {
      continue;
    }
    const uint32_t utx = static_cast<uint32_t>(tx);
    const uint32_t uty = static_cast<uint32_t>(ty);
    const uint32_t map_address =
        screen_base + (uty >> 3) * static_cast<uint32_t>(size / 8) + (utx >> 3);
    if (map_address >= kVramSize) continue;
    const uint32_t pixel_address = char_base + vram[map_address] * 64u + (uty & 7) * 8 + (utx & 7);
    if (pixel_address >= kVramSize) continue;
    const uint8_t index = vram[pixel_address];
    if (index == 0) continue;
    insert_background_pixel(s, x, bg, key, rd16(palette, index * 2u));
  }
}

void draw_bitmap_background(LineState& s, uint32_t mode, uint16_t dispcnt, uint32_t line,
                            const uint8_t* regs, const uint8_t* vram, const uint8_t* palette) {
  const uint16_t cnt = rd16(regs, 0x0C);
  const int32_t key = static_cast<int32_t>((cnt & 3u) * 4096 + kBitmapKeyOffset);
  const int32_t width = mode == 5 ? 160 : 240;
  const int32_t height = mode == 5 ? 128 : 160;
  const uint32_t frame = (mode != 3 && (dispcnt & kDispcntFrameSelect)) ? 0xA000 : 0;
  const AffineLine a = affine_origin(2, line, regs);

  for (uint32_t x = 0; x < kNativeWidth; ++x) {
    if (!(s.window_control[x] & 0x04)) continue;
    const int32_t xi = static_cast<int32_t>(x);
    const int32_t tx = (a.tx0 + xi * a.pa) >> 8;
    const int32_t ty = (a.ty0 + xi * a.pc) >> 8;
    if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
    const uint32_t offset = static_cast<uint32_t>(ty * width + tx);
    uint16_t color;
    if (!render_detail::bitmap_texel(mode, frame, offset, vram, palette, &color)) continue;
    insert_background_pixel(s, x, 2, key, color);
  }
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

// BGR555 (bit 15 ignored) to the three output bytes R, G, B in memory
// order, little-endian in the low 24 bits.
const uint32_t* rgb888_table() {
  static const std::array<uint32_t, 32768> table = [] {
    std::array<uint32_t, 32768> t{};
    for (uint32_t c = 0; c < t.size(); ++c) {
      t[c] = uint32_t{kExpand5[c & 31u]} | uint32_t{kExpand5[(c >> 5) & 31u]} << 8 |
             uint32_t{kExpand5[(c >> 10) & 31u]} << 16;
    }
    return t;
  }();
  return table.data();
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
    // looked up whole and stored four bytes at a time (each store's fourth
    // byte is overwritten by the next column; the last column stores three).
    const uint32_t* rgb = rgb888_table();
    for (uint32_t x = 0; x + 1 < kNativeWidth; ++x) {
      const uint32_t v = rgb[s.top[x].color & 0x7FFFu];
      std::memcpy(row + x * 3, &v, 4);
    }
    const uint32_t last = rgb[s.top[kNativeWidth - 1].color & 0x7FFFu];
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
                         const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) {
  if (line >= kNativeHeight) return;
  if (dispcnt & kDispcntForcedBlank) {
    std::memset(row, 0xFF, kNativeRowBytes);
    return;
  }

  LineState s;
  s.bldcnt = rd16(regs, 0x50);
  s.semi_transparent_objects = false;
  s.focus = active_obj_focus();
  s.capturing = s.focus && s.focus->bg_capture;
  if (s.capturing) {
    for (PixelCandidate& c : s.capture) c = {0, kEmptyKey, 5, false, false, false};
  }

  // Window control of every column.
  const bool windows_off = !(dispcnt & (kDispcntWin0 | kDispcntWin1 | kDispcntObjWin));
  if (windows_off) {
    std::memset(s.window_control, 0x3F, sizeof s.window_control);
  } else {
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
      s.window_control[x] = static_cast<uint8_t>(control & 0x3F);
    }
  }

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

  if (const uint16_t* picture = foreign_presentation_internal::background()) {
    apply_foreign_background(s, line, picture);
  } else if (const GbaForeignScreenOverlay* overlay = active_screen_overlay()) {
    apply_screen_overlay(s, line, *overlay);
  }

  if (dispcnt & kDispcntObj) draw_objects(s, line, dispcnt, vram, oam, palette);

  compose(s, regs, row);
}

void render_scanline_internal(uint8_t* out, uint32_t line, uint16_t dispcnt,
                              const uint8_t* registers, const uint8_t* vram, const uint8_t* oam,
                              const uint8_t* palette) {
  if (line >= kNativeHeight) return;
  render_scanline_row(out + line * kNativeRowBytes, line, dispcnt, registers, vram, oam, palette);
}

}  // namespace gba
