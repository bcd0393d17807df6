/*
 * Draws one output line that may be wider than the native 240 columns, and may lie above or below
 * the native 160 rows, into an RGB888 image. render_scanline_wide first settles the window control
 * of each output column, then lays the backdrop. Backgrounds, the foreign overlay and objects
 * follow in that order. Nearly all of them go through put, which keeps the two nearest candidates
 * per column; compose_pixel then blends that pair. The g_ws_ globals are hooks and switches read
 * while a line is drawn, so they must not change during one.
 */
#include "gba/wide_renderer.h"

#include <algorithm>
#include <cstring>

#include "gba/foreign_layers.h"
#include "gba/high_resolution_frame.h"
#include "gba/object_sampling.h"
#include "gba/scanline_renderer.h"

// Asked only for source points outside the native 240x160 area. A result of 1 uses *entry, 2 keeps
// the entry already read from VRAM, and anything else leaves the pixel without this layer.
int (*g_ws_tilemap_provider)(int bg, int x, int y, uint16_t* entry) = nullptr;
// `column` is the output column, while *x starts as the native column and is returned as one. A
// negative result drops the pixel, 0 keeps its place, and a positive one takes *x.
int (*g_ws_bg_x_provider)(int bg, int column, int line, int* x) = nullptr;
// Bit n lets the hook act on background n.
int g_ws_bg_x_provider_layers = 0x0F;
// Unlike the hook above, this one receives the native column. It is asked first, and a positive
// result replaces both coordinates and keeps the x hook from being asked.
int (*g_ws_bg_xy_provider)(int bg, int x, int line, int* out_x, int* out_y) = nullptr;
int g_ws_bg_xy_provider_layers = 0x0F;
// Filtering needs both this switch and a nonzero answer from the provider. clear_wide_view_hooks
// drops the provider but leaves the switch as it is.
int g_ws_affine_filter_enabled = 0;
int (*g_ws_affine_filter_provider)(int bg, int line) = nullptr;
// Tested here only for being nonzero: it opens the margin rows and lets margin pixels of text
// layers and objects ignore the window's layer bits.
int g_ws_authored_margin_layers = 0;
int g_ws_pillarbox = 0;
int g_ws_pillarbox_left = 0;
int g_ws_pillarbox_right = 0;
// A value of 0 or more overrides the caller's left margin; -1 means no override, since 0 is a
// valid position.
int g_ws_native_view_left = -1;
// Asked before g_ws_obj_x_provider, which gets its turn only when this one returns 0. Both start
// from the raw 9-bit x.
int (*g_ws_obj_attr_x_provider)(int index, uint16_t attr0, uint16_t attr1, uint16_t attr2,
                                int* x) = nullptr;
int (*g_ws_obj_x_provider)(int x9, int* x) = nullptr;
// A nonzero result also makes the object eligible for margin rows, where other objects are
// skipped.
int (*g_ws_obj_attr_y_provider)(int index, uint16_t attr0, uint16_t attr1, uint16_t attr2,
                                int* y) = nullptr;
int g_ws_obj_native_clip = 0;
const uint8_t* (*g_ws_obj_margin_provider)(int line, int* x0, int* count) = nullptr;

int g_ws_extra_left = 0;
int g_ws_extra_right = 0;
int g_ws_extra = 0;
int g_ws_view_width = 0;
int g_ws_active = 0;

namespace gba {

// The layer masks go back to 0x0F rather than 0, so a hook installed afterwards acts on all four
// backgrounds until its mask is narrowed.
void clear_wide_view_hooks() {
  g_ws_tilemap_provider = nullptr;
  g_ws_bg_x_provider = nullptr;
  g_ws_bg_x_provider_layers = 0x0F;
  g_ws_bg_xy_provider = nullptr;
  g_ws_bg_xy_provider_layers = 0x0F;
  g_ws_affine_filter_provider = nullptr;
  g_ws_authored_margin_layers = 0;
  g_ws_pillarbox = 0;
  g_ws_pillarbox_left = 0;
  g_ws_pillarbox_right = 0;
  g_ws_native_view_left = -1;
  g_ws_obj_attr_x_provider = nullptr;
  g_ws_obj_x_provider = nullptr;
  g_ws_obj_attr_y_provider = nullptr;
  g_ws_obj_native_clip = 0;
  g_ws_obj_margin_provider = nullptr;
}

namespace {

using render_detail::ObjectAttrs;
using render_detail::ObjectLine;
using render_detail::ObjectList;
using render_detail::rd16;
using render_detail::rds16;

// Signed copies, because native columns and lines are compared with negative values throughout.
constexpr int32_t kW = static_cast<int32_t>(kNativeWidth);
constexpr int32_t kH = static_cast<int32_t>(kNativeHeight);

// Window geometry of one line, evaluated at any native column (columns
// outside 0..239 are outside WIN0, WIN1 and the OBJ window).
struct Windows {
  bool any;
  bool win0_enabled, win1_enabled, obj_enabled;
  bool win0, win1;  // vertical membership of the line
  // Half-open column ranges: a window covers l <= x < r, so l == r covers nothing.
  int32_t l0, r0, l1, r1;
  uint16_t winin, winout;
  const bool* obj_mask;  // 240 entries, or null on margin rows

  static bool covers(uint16_t v, int32_t line) {
    const int32_t bottom = v & 0xFF;
    const int32_t top = v >> 8;
    const int32_t end = top > bottom ? kH : std::min(bottom, kH);
    return top <= line && line < end;
  }
  // Same rule as covers, for columns: 0x00F0 gives 0 to 239, and a left edge beyond the right one
  // extends to column 239.
  static void span(uint16_t h, int32_t& l, int32_t& r) {
    const int32_t right = h & 0xFF;
    l = h >> 8;
    r = l > right ? kW : std::min(right, kW);
  }
  // The first match wins: WIN0, WIN1, the OBJ window, then outside. In the result, bits 0-3 admit
  // backgrounds, bit 4 objects and bit 5 colour effects; without windows 0x3F admits them all.
  uint8_t control_at(int32_t x, bool in0, bool in1, bool obj_ok) const {
    if (!any) return 0x3F;
    uint32_t c;
    if (in0 && l0 <= x && x < r0) {
      c = winin & 0xFF;
    } else if (in1 && l1 <= x && x < r1) {
      c = winin >> 8;
    } else if (obj_enabled && obj_ok && obj_mask && x >= 0 && x < kW && obj_mask[x]) {
      c = winout >> 8;
    } else {
      c = winout & 0xFF;
    }
    return static_cast<uint8_t>(c & 0x3F);
  }
  // Control of the line itself at native column x.
  uint8_t at(int32_t x) const { return control_at(x, win0, win1, true); }
  // Control at a remapped source point (sx, sy).
  uint8_t at_point(int32_t sx, int32_t sy, int32_t line) const {
    if (!any) return 0x3F;
    // Only the line being drawn has an OBJ window mask, so the full test is possible just here.
    if (sy == line) return at(sx);
    // Another row needs its own vertical test; the win0 and win1 flags hold for the current line
    // only.
    const bool in0 = win0_enabled && covers(static_cast<uint16_t>(rd_v0), sy);
    const bool in1 = win1_enabled && covers(static_cast<uint16_t>(rd_v1), sy);
    if (in0 && l0 <= sx && sx < r0) return static_cast<uint8_t>(winin & 0x3F);
    if (in1 && l1 <= sx && sx < r1) return static_cast<uint8_t>((winin >> 8) & 0x3F);
    // The OBJ window's shape on another row is not known, so a point that neither WIN0 nor WIN1
    // claims is hidden.
    if (obj_enabled) return 0;
    return static_cast<uint8_t>(winout & 0x3F);
  }
  // Raw vertical registers of WIN0 and WIN1, kept so that at_point can test rows other than the
  // current one.
  uint16_t rd_v0, rd_v1;
};

struct WideLine {
  uint32_t width;
  // Output column of native column 0: native x = i - left, so with left = 40 output column 0 is
  // native column -40.
  int32_t left;
  int32_t line;
  bool margin_row;
  uint16_t bldcnt;
  // Must be filled before any layer is drawn, as every layer tests it per output column.
  uint8_t window_control[kMaxWideColumns];
  PixelCandidate top[kMaxWideColumns];
  PixelCandidate below[kMaxWideColumns];
  GbaHighResolutionFrame* hr;
  bool authored;  // authored margin layers
};

// Lower keys are nearer. With keys 100 and 200 held, 50 gives 50 and 100, while 150 gives 100 and
// 150. Distinct keys end the same in whatever order they arrive; with equal keys the earlier
// candidate stays in front.
inline void insert(WideLine& s, uint32_t i, const PixelCandidate& c) {
  if (c.key < s.top[i].key) {
    s.below[i] = s.top[i];
    s.top[i] = c;
  } else if (c.key < s.below[i].key) {
    s.below[i] = c;
  }
}

inline void put(WideLine& s, uint32_t i, const PixelCandidate& c) {
  // The high-resolution frame gets each candidate put here, including those insert then discards.
  if (s.hr) s.hr->submit(i, c.color, c.key, c.layer, c.first_target, c.second_target);
  insert(s, i, c);
}

inline PixelCandidate bg_candidate(const WideLine& s, uint32_t bg, int32_t key, uint16_t color,
                                   uint8_t control) {
  PixelCandidate c;
  c.color = color;
  c.key = key;
  c.layer = static_cast<uint8_t>(bg);
  // Being a first target also needs the window's effect bit; being a second target depends on
  // BLDCNT alone.
  c.first_target = (control & 0x20) && (s.bldcnt & (1u << bg));
  c.second_target = (s.bldcnt & (1u << (8 + bg))) != 0;
  c.present = true;
  return c;
}

inline bool hook_applies(int mask, uint32_t bg) {
  return (mask >> bg) & 1;
}

// ---- Text backgrounds --------------------------------------------------------

struct TextBg {
  uint32_t bg;
  // Priority outweighs the background number: priority 2 on background 1 gives 8193 plus the
  // offset, and at equal priority the lower-numbered background is in front.
  int32_t key;
  uint32_t char_base, screen_base;
  bool colors256, wide, tall;
  uint32_t hofs, vofs;
};

TextBg text_bg(uint32_t bg, const uint8_t* regs) {
  const uint16_t cnt = rd16(regs, 0x08 + 2 * bg);
  TextBg t;
  t.bg = bg;
  t.key = static_cast<int32_t>((cnt & 3u) * 4096 + kBackgroundKeyOffset + bg);
  t.char_base = ((cnt >> 2) & 3u) * 0x4000;
  t.colors256 = (cnt & 0x80) != 0;
  t.screen_base = ((cnt >> 8) & 31u) * 0x800;
  t.wide = (cnt & 0x4000) != 0;
  t.tall = (cnt & 0x8000) != 0;
  t.hofs = rd16(regs, 0x10 + 4 * bg) & 0x1FFu;
  t.vofs = rd16(regs, 0x12 + 4 * bg) & 0x1FFu;
  return t;
}

// X and Y must already be wrapped to the map size. The map is made of 0x800-byte blocks of 32x32
// two-byte entries. In a 512x512 map, X = 300 and Y = 260 give block row 2 (0x1000), the right
// block (0x800) and column 5 (10 bytes): screen_base + 0x180A.
inline uint32_t map_address(const TextBg& t, uint32_t X, uint32_t Y) {
  const uint32_t block_row = (Y >> 8) * (t.wide ? 2 : 1);
  return t.screen_base + block_row * 0x800 + (Y & 0xF8) * 8 + (X >= 256 ? 0x800 : 0) +
         ((X >> 3) & 31) * 2;
}

// Palette index of the pixel (X, Y) of the tile named by `entry`, 0 when
// transparent.
inline uint32_t text_pixel(const TextBg& t, uint16_t entry, uint32_t X, uint32_t Y,
                           const uint8_t* vram) {
  const uint32_t tile = entry & 0x3FFu;
  uint32_t r = Y & 7;
  if (entry & 0x800) r = 7 - r;
  uint32_t p = X & 7;
  if (entry & 0x400) p = 7 - p;
  if (t.colors256) {
    const uint32_t start = t.char_base + tile * 64;
    // A high character base plus a high tile number can pass the end of VRAM: 0xC000 + 1023 * 64
    // is 114624. Such tiles are transparent.
    if (start >= kVramSize) return 0;
    return vram[start + r * 8 + p];
  }
  const uint32_t address = t.char_base + tile * 32 + r * 4 + p / 2;
  if (address >= kVramSize) return 0;  // cannot happen with 1024 tiles; kept for safety
  const uint8_t byte = vram[address];
  // The low nibble is the left pixel of each pair.
  const uint32_t nibble = (p & 1) ? (byte >> 4) : (byte & 15u);
  // Nibble 0 is transparent in every bank, so it must not become bank * 16. Bank 3 with nibble 5
  // gives index 53.
  return nibble == 0 ? 0 : (entry >> 12) * 16 + nibble;
}

// Native columns of a visible line: the native renderer's span-wise fetch.
void text_direct(WideLine& s, const TextBg& t, const uint8_t* vram, const uint8_t* palette) {
  // Works tile by tile, reading the map entry once per span. It consults no hooks, so draw_text
  // uses it only when none applies to the layer and the line is a native one.
  const uint32_t line = static_cast<uint32_t>(s.line);
  const uint32_t y = (t.vofs + line) & (t.tall ? 0x1FFu : 0xFFu);
  const uint32_t block_row = (y >> 8) * (t.wide ? 2 : 1);
  const uint32_t map_row = t.screen_base + block_row * 0x800 + (y & 0xF8) * 8;
  const uint32_t x_mask = t.wide ? 0x1FFu : 0xFFu;
  const uint8_t enable_bit = static_cast<uint8_t>(1u << t.bg);
  // Only the native columns that lie inside the output.
  const int32_t first = std::max<int32_t>(0, -s.left);
  const int32_t last = std::min<int32_t>(kW, static_cast<int32_t>(s.width) - s.left);
  uint32_t x = static_cast<uint32_t>(std::max(first, 0));
  while (static_cast<int32_t>(x) < last) {
    const uint32_t X = (t.hofs + x) & x_mask;
    // Ends the span at the tile's edge or the last column. With a scroll of 5 the first span has 3
    // pixels and the next ones 8.
    const uint32_t span = std::min<uint32_t>(8 - (X & 7), static_cast<uint32_t>(last) - x);
    const uint16_t entry = rd16(vram, map_row + (X >= 256 ? 0x800 : 0) + ((X >> 3) & 31) * 2);
    const uint32_t tile = entry & 0x3FFu;
    uint32_t r = y & 7;
    if (entry & 0x800) r = 7 - r;
    const uint32_t data =
        t.colors256 ? t.char_base + tile * 64 + r * 8 : t.char_base + tile * 32 + r * 4;
    // Testing the last byte of the tile row once covers every read of the span.
    if (data + (t.colors256 ? 7 : 3) < kVramSize) {
      // XOR with 7 mirrors the pixel number just as 7 - p does.
      const uint32_t flip = (entry & 0x400) ? 7 : 0;
      const uint32_t bank = entry >> 12;
      for (uint32_t j = 0; j < span; ++j) {
        const uint32_t p = ((X + j) & 7) ^ flip;
        uint32_t index;
        if (t.colors256) {
          index = vram[data + p];
        } else {
          const uint8_t byte = vram[data + p / 2];
          const uint32_t nibble = (p & 1) ? (byte >> 4) : (byte & 15u);
          index = nibble ? bank * 16 + nibble : 0;
        }
        const uint32_t i = static_cast<uint32_t>(static_cast<int32_t>(x + j) + s.left);
        if (index == 0 || !(s.window_control[i] & enable_bit)) continue;
        // A candidate no nearer than the second one cannot change the result. The shortcut is off
        // with a high-resolution frame, which is to be given hidden candidates too.
        if (!s.hr && t.key >= s.below[i].key) continue;
        put(s, i, bg_candidate(s, t.bg, t.key, rd16(palette, index * 2), s.window_control[i]));
      }
    }
    x += span;
  }
}

// One pixel by the slow path: the hooks move the source point, the windows decide whether it
// shows, and only then are the map and tile read. Each early return leaves the column as the other
// layers made it.
void text_hooked_column(WideLine& s, const Windows& win, const TextBg& t, uint32_t i, bool xy_hook,
                        bool x_hook, const uint8_t* vram, const uint8_t* palette) {
  const int32_t nx = static_cast<int32_t>(i) - s.left;
  const bool outside = nx < 0 || nx >= kW;
  int32_t sx = nx, sy = s.line;
  bool remapped = false;
  if (xy_hook) {
    int ox = nx, oy = s.line;
    const int r = g_ws_bg_xy_provider(static_cast<int>(t.bg), nx, s.line, &ox, &oy);
    if (r < 0) return;
    if (r != 0) {
      sx = ox;
      sy = oy;
      remapped = true;
    }
  }
  const uint8_t bit = static_cast<uint8_t>(1u << t.bg);
  const bool authored = s.authored && (s.margin_row || outside);
  // Remapped pixels pass here because their window test is made at the source point further down.
  if (!(s.window_control[i] & bit) && !authored && !remapped) return;
  bool x_value = false;
  if (x_hook && !remapped) {
    int v = nx;
    const int r = g_ws_bg_x_provider(static_cast<int>(t.bg), static_cast<int>(i), s.line, &v);
    if (r < 0) return;
    if (r != 0) {
      sx = v;
      x_value = true;
    }
  }
  // A column shifted by the x hook inside the native area keeps its own window, already tested
  // above. Shifted margin columns and remapped pixels answer to the window at the place they are
  // taken from.
  if ((remapped || x_value) && (outside || remapped) && sx >= 0 && sx < kW) {
    if (!(win.at_point(sx, sy, s.line) & bit)) return;
  }
  const uint32_t x_size = t.wide ? 512 : 256;
  const uint32_t y_size = t.tall ? 512 : 256;
  // The sizes are powers of two, so the mask also wraps negative positions: sx = -8 without scroll
  // in a 256-pixel map reads X = 248.
  const uint32_t X = static_cast<uint32_t>(sx + static_cast<int32_t>(t.hofs)) & (x_size - 1);
  const uint32_t Y = static_cast<uint32_t>(sy + static_cast<int32_t>(t.vofs)) & (y_size - 1);
  // Read even for outside points, since it serves when no provider is set or the provider answers
  // 2.
  uint16_t entry = rd16(vram, map_address(t, X, Y));
  if ((sx < 0 || sx >= kW || sy < 0 || sy >= kH) && g_ws_tilemap_provider) {
    uint16_t provided = 0;
    const int r = g_ws_tilemap_provider(static_cast<int>(t.bg), sx, sy, &provided);
    if (r == 1) {
      entry = provided;
    } else if (r != 2) {
      return;
    }
  }
  const uint32_t index = text_pixel(t, entry, X, Y, vram);
  if (index == 0) return;
  // The control also decides the effect bit, so a remapped pixel takes that from its source point
  // as well.
  const uint8_t control = remapped ? win.at_point(sx, sy, s.line) : s.window_control[i];
  put(s, i, bg_candidate(s, t.bg, t.key, rd16(palette, index * 2), control));
}

void draw_text(WideLine& s, const Windows& win, uint32_t bg, const uint8_t* regs,
               const uint8_t* vram, const uint8_t* palette) {
  const TextBg t = text_bg(bg, regs);
  const bool xy_hook = g_ws_bg_xy_provider && hook_applies(g_ws_bg_xy_provider_layers, bg);
  const bool x_hook = g_ws_bg_x_provider && hook_applies(g_ws_bg_x_provider_layers, bg);
  // Hooks and margin rows need the per-column path. Otherwise the native columns go the fast way
  // and the loop below fills in just the margins.
  const bool direct = !s.margin_row && !xy_hook && !x_hook;
  if (direct) text_direct(s, t, vram, palette);
  for (uint32_t i = 0; i < s.width; ++i) {
    const int32_t nx = static_cast<int32_t>(i) - s.left;
    if (direct && nx >= 0 && nx < kW) continue;
    // Also spares the hook calls for columns where this layer could not show.
    if (!s.hr && t.key >= s.below[i].key) continue;
    text_hooked_column(s, win, t, i, xy_hook, x_hook, vram, palette);
  }
}

// ---- Affine and bitmap backgrounds ---------------------------------------------

struct AffineOrigin {
  // Texture position at output column 0 and its step per column, with 8 fraction bits.
  int64_t tx0, ty0, pa, pc;
};

AffineOrigin affine_origin(uint32_t bg, int32_t line, int32_t left, const uint8_t* regs) {
  const render_detail::AffineRegisters a = render_detail::affine_registers(regs, bg);
  const int64_t pa = a.pa, pb = a.pb, pc = a.pc, pd = a.pd;
  const int64_t x = a.ref_x, y = a.ref_y;
  // Steps down by `line` rows and back by `left` columns. With left = 40 and pa = 0x100, output
  // column 0 starts 40 texels before the native left edge.
  return {x + line * pb - left * pa, y + line * pd - left * pc, pa, pc};
}

// Texel index of an affine map at (tx, ty), or -1 when outside the map (no
// wrap) or beyond VRAM; 0 is transparent.
inline int32_t affine_texel(int32_t tx, int32_t ty, int32_t size, bool wrap, uint32_t screen_base,
                            uint32_t char_base, const uint8_t* vram) {
  if (wrap) {
    // The map size is a power of two, so the mask wraps negative coordinates too.
    tx &= size - 1;
    ty &= size - 1;
  } else if (tx < 0 || ty < 0 || tx >= size || ty >= size) {
    return -1;
  }
  const uint32_t utx = static_cast<uint32_t>(tx);
  const uint32_t uty = static_cast<uint32_t>(ty);
  // One byte per tile, size / 8 tiles per row: in a 256-pixel map, tx = 20 and ty = 9 read byte 1
  // * 32 + 2 = 34.
  const uint32_t map = screen_base + (uty >> 3) * static_cast<uint32_t>(size / 8) + (utx >> 3);
  if (map >= kVramSize) return -1;
  const uint32_t pixel = char_base + vram[map] * 64u + (uty & 7) * 8 + (utx & 7);
  if (pixel >= kVramSize) return -1;
  return vram[pixel];
}

void draw_affine(WideLine& s, uint32_t bg, const uint8_t* regs, const uint8_t* vram,
                 const uint8_t* palette) {
  const uint16_t cnt = rd16(regs, 0x08 + 2 * bg);
  const int32_t key = static_cast<int32_t>((cnt & 3u) * 4096 + kBackgroundKeyOffset + bg);
  const uint32_t char_base = ((cnt >> 2) & 3u) * 0x4000;
  const uint32_t screen_base = ((cnt >> 8) & 31u) * 0x800;
  const bool wrap = (cnt & 0x2000) != 0;
  const int32_t size = 128 << ((cnt >> 14) & 3u);
  const uint8_t bit = static_cast<uint8_t>(1u << bg);
  const AffineOrigin a = affine_origin(bg, s.line, s.left, regs);
  // The provider is asked once per line, so filtering holds for the whole line of this background.
  const bool filtered = g_ws_affine_filter_enabled && g_ws_affine_filter_provider &&
                        g_ws_affine_filter_provider(static_cast<int>(bg), s.line);
  for (uint32_t i = 0; i < s.width; ++i) {
    if (!(s.window_control[i] & bit)) continue;
    const int64_t fx = a.tx0 + static_cast<int64_t>(i) * a.pa;
    const int64_t fy = a.ty0 + static_cast<int64_t>(i) * a.pc;
    // The shift rounds down, so a point just left of the map becomes texel -1 and is not pulled
    // into texel 0.
    const int32_t tx = static_cast<int32_t>(fx >> 8);
    const int32_t ty = static_cast<int32_t>(fy >> 8);
    const int32_t index = affine_texel(tx, ty, size, wrap, screen_base, char_base, vram);
    // Covers both a point without a texel (-1) and a transparent one (0).
    if (index <= 0) continue;
    uint16_t color = rd16(palette, static_cast<uint32_t>(index) * 2);
    if (filtered) {
      const int32_t i1 = affine_texel(tx + 1, ty, size, wrap, screen_base, char_base, vram);
      const int32_t i2 = affine_texel(tx, ty + 1, size, wrap, screen_base, char_base, vram);
      const int32_t i3 = affine_texel(tx + 1, ty + 1, size, wrap, screen_base, char_base, vram);
      // Blends only when all four texels are opaque, so the edges of shapes stay sharp and no
      // transparent colour bleeds in.
      if (i1 > 0 && i2 > 0 && i3 > 0) {
        const uint32_t wx = static_cast<uint32_t>(fx & 0xFF);
        const uint32_t wy = static_cast<uint32_t>(fy & 0xFF);
        // The weights add up to 65536. At fractions of 128 each is 16384; at fractions of 0 the
        // first has the full weight and the colour keeps its value.
        const uint32_t w[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
        const uint16_t c[4] = {color, rd16(palette, static_cast<uint32_t>(i1) * 2),
                               rd16(palette, static_cast<uint32_t>(i2) * 2),
                               rd16(palette, static_cast<uint32_t>(i3) * 2)};
        uint32_t out = 0;
        for (uint32_t shift = 0; shift <= 10; shift += 5) {
          uint32_t sum = 0;
          for (int k = 0; k < 4; ++k) sum += ((c[k] >> shift) & 31u) * w[k];
          // Adding half a unit rounds to nearest. Components 10, 10, 20 and 20 at equal weights
          // sum to 983040, which gives 15.
          out |= ((sum + 0x8000) >> 16) << shift;
        }
        color = static_cast<uint16_t>(out);
      }
    }
    put(s, i, bg_candidate(s, bg, key, color, s.window_control[i]));
  }
}

void draw_bitmap(WideLine& s, uint32_t mode, uint16_t dispcnt, const uint8_t* regs,
                 const uint8_t* vram, const uint8_t* palette) {
  const uint16_t cnt = rd16(regs, 0x0C);
  const int32_t key = static_cast<int32_t>((cnt & 3u) * 4096 + kBitmapKeyOffset);
  const int32_t width = mode == 5 ? 160 : 240;
  const int32_t height = mode == 5 ? 128 : 160;
  // Mode 3 has a single page, so the page bit counts only in modes 4 and 5.
  const uint32_t frame = (mode != 3 && (dispcnt & 0x10)) ? 0xA000 : 0;
  const AffineOrigin a = affine_origin(2, s.line, s.left, regs);
  for (uint32_t i = 0; i < s.width; ++i) {
    if (!(s.window_control[i] & 0x04)) continue;
    const int64_t tx = (a.tx0 + static_cast<int64_t>(i) * a.pa) >> 8;
    const int64_t ty = (a.ty0 + static_cast<int64_t>(i) * a.pc) >> 8;
    // Bitmaps do not wrap; outside them the layers behind show through.
    if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
    const uint32_t offset = static_cast<uint32_t>(ty * width + tx);
    uint16_t color;
    if (!render_detail::bitmap_texel(mode, frame, offset, vram, palette, &color)) continue;
    put(s, i, bg_candidate(s, 2, key, color, s.window_control[i]));
  }
}

// ---- Foreign overlay -----------------------------------------------------------

void draw_overlay(WideLine& s, const GbaForeignScreenOverlay& o) {
  const int32_t r = s.line - o.y;
  if (r < 0 || r >= o.height) return;
  for (int32_t c = 0; c < o.width; ++c) {
    // Overlay positions are native ones, so the left margin is added to reach the output column.
    const int32_t x = o.x + c + s.left;
    if (x < 0 || x >= static_cast<int32_t>(s.width)) continue;
    const uint32_t ux = static_cast<uint32_t>(x);
    if (!(s.window_control[ux] & 0x04)) continue;
    const uint32_t at = static_cast<uint32_t>(r) * o.stride + static_cast<uint32_t>(c);
    const uint32_t v = o.weights[at];
    // A weight of 0 leaves the column as it is, and weights above 16 are ignored.
    if (v < 1 || v > 16) continue;
    PixelCandidate p;
    // Mixes with whatever is on top at this moment, so backgrounds must be drawn before the
    // overlay and objects after it.
    p.color = blend_overlay_color(o.pixels[at], s.top[ux].color, v);
    p.key = kForeignKey;
    p.layer = 2;
    p.first_target = (s.window_control[ux] & 0x20) && (s.bldcnt & 0x04);
    p.second_target = (s.bldcnt & 0x400) != 0;
    p.present = true;
    // Goes on top without comparing keys; objects drawn later are still ordered against
    // kForeignKey.
    s.below[ux] = s.top[ux];
    s.top[ux] = p;
  }
}

// ---- Objects -------------------------------------------------------------------

void draw_objects(WideLine& s, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                  const uint8_t* palette) {
  const ObjectList list(oam);
  const GbaForeignObjFocusTransform* focus = active_obj_focus();
  const bool obj_second = (s.bldcnt & 0x1000) != 0;
  const int32_t width = static_cast<int32_t>(s.width);
  for (uint32_t n = list.size(); n-- > 0;) {
    const uint8_t* entry = list.entry(n);
    // Bit 11 of attribute 0 marks object-window objects and the prohibited mode, neither of which
    // is drawn as a picture.
    if (rd16(entry, 0) & 0x800) continue;
    ObjectAttrs a;
    if (!render_detail::decode_object(entry, dispcnt, a)) continue;
    const int index = static_cast<int>(n);
    int y = a.y;
    bool y_provided = false;
    if (g_ws_obj_attr_y_provider) {
      int v = y;
      if (g_ws_obj_attr_y_provider(index, a.a0, a.a1, a.a2, &v)) {
        y = v;
        y_provided = true;
      }
    }
    // A margin row takes only objects whose y the provider supplied.
    if (s.margin_row && !y_provided) continue;
    int x = a.x;
    bool x_given = false;
    if (g_ws_obj_attr_x_provider) {
      int v = a.a1 & 0x1FF;
      if (g_ws_obj_attr_x_provider(index, a.a0, a.a1, a.a2, &v)) {
        x = v;
        x_given = true;
      }
    }
    if (!x_given && g_ws_obj_x_provider) {
      int v = a.a1 & 0x1FF;
      if (g_ws_obj_x_provider(a.a1 & 0x1FF, &v)) x = v;
    }
    int scale = 256;
    if (focus) {
      const ForeignFocusResult r =
          apply_obj_focus(*focus, &x, &y, a.box_w, a.box_h, a.tile, !a.affine, n);
      if (r.status == kFocusHidden) continue;
      // Affine objects are moved by the focus but keep scale 256.
      if (!a.affine) scale = r.scale;
    }
    ObjectLine o;
    if (!render_detail::object_on_line(a, x, y, s.line, scale, dispcnt, oam, o)) continue;
    const bool semi = ((a.a0 >> 10) & 3u) == 1;
    // Priority first, then list position: priority 1 at position 5 gives 4101, in front of
    // position 6 at the same priority.
    const int32_t key = static_cast<int32_t>(((a.a2 >> 10) & 3u) * 4096 + n);
    // Native column X + k lands on output column X + left + k.
    int32_t lo = -s.left, hi = width - s.left;
    // With width 320 and left 40 the range is native columns -40 to 279; the clip narrows it to 0
    // to 239. These bounds also keep the column index in the callback inside the line arrays.
    if (g_ws_obj_native_clip) {
      lo = std::max(lo, 0);
      hi = std::min(hi, kW);
    }
    render_detail::sample_object(o, vram, lo, hi, [&](int32_t nx, uint32_t texel) {
      const uint32_t i = static_cast<uint32_t>(nx + s.left);
      // Only an object placed by the y provider may ignore the window's object bit, and only in
      // the margins.
      const bool authored = y_provided && s.authored && (s.margin_row || nx < 0 || nx >= kW);
      const uint8_t wc = s.window_control[i];
      if (!(wc & 0x10) && !authored) return;
      PixelCandidate c;
      c.color = rd16(palette, render_detail::kObjPalette + texel * 2);
      c.key = key;
      c.layer = 4;
      c.first_target = ((wc & 0x20) || authored) && semi;
      c.second_target = obj_second;
      c.present = true;
      put(s, i, c);
    });
  }
}

// Draws ready-made object pixels, six bytes per column: a colour whose bit 15 means empty, the
// priority, the order within it, and a byte that is 1 for semi-transparent. The caller must have
// checked that the provider is set.
void draw_margin_objects(WideLine& s) {
  int x0 = 0, count = 0;
  const uint8_t* records = g_ws_obj_margin_provider(s.line, &x0, &count);
  // Rejects a missing record array and implausible ranges before any record is read.
  if (!records || count < 1 || count > 1280 || x0 < -1280 || x0 > 1280) return;
  const bool obj_second = (s.bldcnt & 0x1000) != 0;
  for (int k = 0; k < count; ++k) {
    const int32_t nx = x0 + k;
    // On native rows the native columns belong to draw_objects.
    if (!s.margin_row && nx >= 0 && nx < kW) continue;
    const int32_t col = nx + s.left;
    if (col < 0 || col >= static_cast<int32_t>(s.width)) continue;
    const uint8_t* r = records + k * 6;
    const uint16_t color = rd16(r, 0);
    if (color & 0x8000) continue;
    if (r[2] > 3) continue;
    const uint32_t i = static_cast<uint32_t>(col);
    const uint8_t wc = s.window_control[i];
    if (!(wc & 0x10) && !s.authored) continue;
    PixelCandidate c;
    c.color = color;
    // Same scale as the object keys: priority 2 and order 10 give 8202. On a tie with an object
    // from draw_objects, that object stays in front because it was drawn first.
    c.key = static_cast<int32_t>(r[2] * 4096u + (r[3] & 0x7Fu));
    c.layer = 4;
    c.first_target = r[4] == 1 && (wc & 0x20);
    c.second_target = obj_second;
    c.present = true;
    put(s, i, c);
  }
}

// ---- Composition ---------------------------------------------------------------

inline uint8_t expand5(uint32_t v) {
  // Repeats the top bits at the bottom so that the full range is reached: 31 becomes 255 and 16
  // becomes 132.
  return static_cast<uint8_t>((v << 3) | (v >> 2));
}

inline void compose_pixel(uint8_t* px, const PixelCandidate& t, const PixelCandidate& b,
                          uint32_t mode, uint32_t eva, uint32_t evb, uint32_t evy,
                          bool brightness) {
  const uint32_t c = t.color;
  const uint32_t r = c & 31u;
  const uint32_t bl = (c >> 10) & 31u;
  // Green is handled with six bits, colour bit 15 being the lowest, and goes back to five bits
  // after the effect.
  const uint32_t g = ((c >> 5) & 31u) * 2 + (c >> 15);
  uint32_t ro = r, go5 = (c >> 5) & 31u, bo = bl;
  // A first-target object blends whatever effect is selected, but not with another object. If no
  // second target lies directly beneath, the pixel can still take the brightness effect below.
  if ((mode == 1 || t.layer == 4) && t.first_target && b.present && b.second_target &&
      !(t.layer == 4 && b.layer == 4)) {
    const uint32_t d = b.color;
    const uint32_t gd = ((d >> 5) & 31u) * 2 + (d >> 15);
    // Coefficients are sixteenths and 8 rounds the sum: 20 and 10 at 8/16 each give 248 >> 4 = 15.
    // The sum can exceed 31 and is capped.
    ro = std::min<uint32_t>(31, (r * eva + (d & 31u) * evb + 8) >> 4);
    go5 = std::min<uint32_t>(63, (g * eva + gd * evb + 8) >> 4) >> 1;
    bo = std::min<uint32_t>(31, (bl * eva + ((d >> 10) & 31u) * evb + 8) >> 4);
  } else if (brightness && t.first_target) {
    if (mode == 2) {
      // Moves towards white: 10 at evy 8 gains (21 * 8 + 8) >> 4 = 11 and becomes 21. At evy 16 it
      // reaches 31.
      ro = r + (((31 - r) * evy + 8) >> 4);
      go5 = (g + (((63 - g) * evy + 8) >> 4)) >> 1;
      bo = bl + (((31 - bl) * evy + 8) >> 4);
    } else {
      // Moves towards black: 10 at evy 8 loses (80 + 7) >> 4 = 5. At evy 16 nothing is left.
      ro = r - ((r * evy + 7) >> 4);
      go5 = (g - ((g * evy + 7) >> 4)) >> 1;
      bo = bl - ((bl * evy + 7) >> 4);
    }
  }
  px[0] = expand5(ro);
  px[1] = expand5(go5);
  px[2] = expand5(bo);
}

}  // namespace

// `out` is the start of the whole image, and top + line must name a row inside it; `line` may be
// negative for rows above the native picture.
void render_scanline_wide(uint8_t* out, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                          const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                          uint32_t width, uint32_t left_arg, uint32_t top,
                          GbaHighResolutionFrame* hr) {
  // Must come first: it keeps every column inside the WideLine arrays and also sets the row stride
  // used below.
  width = std::min(width, kMaxWideColumns);
  int32_t left = static_cast<int32_t>(left_arg);
  if (g_ws_native_view_left >= 0) {
    // Capped so that the native picture still ends inside the output: at width 320 the margin is
    // at most 80.
    left = std::min<int32_t>(g_ws_native_view_left, static_cast<int32_t>(width) - kW);
  }
  uint8_t* row = out + (static_cast<int64_t>(top) + line) * static_cast<int64_t>(width) * 3;
  const bool margin_row = line < 0 || line >= kH;
  // Margin rows stay black unless authored layers, a tilemap provider and a switched-off pillarbox
  // come together.
  if (margin_row &&
      !(g_ws_authored_margin_layers && g_ws_tilemap_provider && g_ws_pillarbox == 0)) {
    std::memset(row, 0, size_t{width} * 3);
    return;
  }
  // Forced blank turns the line white. Margin rows left black have already returned.
  if (dispcnt & 0x80) {
    std::memset(row, 0xFF, size_t{width} * 3);
    return;
  }

  WideLine s;
  s.width = width;
  s.left = left;
  s.line = line;
  s.margin_row = margin_row;
  s.bldcnt = rd16(regs, 0x50);
  s.hr = hr;
  s.authored = g_ws_authored_margin_layers != 0;

  Windows win{};
  win.win0_enabled = (dispcnt & 0x2000) != 0;
  win.win1_enabled = (dispcnt & 0x4000) != 0;
  win.obj_enabled = (dispcnt & 0x8000) != 0;
  win.any = win.win0_enabled || win.win1_enabled || win.obj_enabled;
  win.rd_v0 = rd16(regs, 0x44);
  win.rd_v1 = rd16(regs, 0x46);
  win.win0 = win.win0_enabled && Windows::covers(win.rd_v0, line);
  win.win1 = win.win1_enabled && Windows::covers(win.rd_v1, line);
  Windows::span(rd16(regs, 0x40), win.l0, win.r0);
  Windows::span(rd16(regs, 0x42), win.l1, win.r1);
  win.winin = rd16(regs, 0x48);
  win.winout = rd16(regs, 0x4A);
  bool obj_mask[kNativeWidth] = {};
  // The mask exists for native rows only; a null mask makes control_at skip the OBJ window.
  if (win.obj_enabled && !margin_row) {
    mark_obj_window_scanline(obj_mask, static_cast<uint32_t>(line), dispcnt, vram, oam,
                             kNativeWidth, kNativeHeight);
    win.obj_mask = obj_mask;
  } else {
    win.obj_mask = nullptr;
  }

  // A line whose native columns all share one window state can carry it into
  // the margins; otherwise provider-drawn margins are blanked.
  bool uniform = true;
  uint8_t uniform_control = 0x3F;
  if (win.any) {
    uniform_control = win.at(0);
    if (g_ws_tilemap_provider) {
      // Compares the native columns with column 0 and stops at the first difference. Without a
      // provider `uniform` stays true, so no margin is blanked for it.
      for (int32_t x = 1; x < kW && uniform; ++x) uniform = win.at(x) == uniform_control;
    }
  }
  for (uint32_t i = 0; i < width; ++i) {
    const int32_t nx = static_cast<int32_t>(i) - left;
    uint8_t c;
    if (!g_ws_tilemap_provider || (nx >= 0 && nx < kW) || s.authored) {
      c = win.at(nx);
    } else {
      // Zero hides all layers here, and the final loop paints these columns black.
      c = uniform ? uniform_control : 0;
    }
    s.window_control[i] = c;
    if (hr) hr->window(i, c);
  }

  const uint16_t backdrop = rd16(palette, 0);
  const bool backdrop_first = (s.bldcnt & 0x20) != 0;
  const bool backdrop_second = (s.bldcnt & 0x2000) != 0;
  for (uint32_t i = 0; i < width; ++i) {
    // The backdrop is a real candidate that can be blended, while the entry below it is marked
    // absent so that nothing blends with an empty place.
    s.top[i] = {backdrop,        kBackdropKey, 5, backdrop_first && (s.window_control[i] & 0x20),
                backdrop_second, true};
    s.below[i] = {0, kEmptyKey, 5, false, false, false};
  }

  const uint32_t mode = dispcnt & 7u;
  auto enabled = [dispcnt](uint32_t bg) { return (dispcnt & (1u << (8 + bg))) != 0; };
  switch (mode) {
    case 0:
      if (hr) {
        // Nearest first, so the frame sees the layers in priority order.
        uint32_t order[4] = {0, 1, 2, 3};
        // Sorts by priority, then number: priorities 1, 0, 0, 3 give 4, 1, 2, 15 and so the order
        // 1, 2, 0, 3.
        std::sort(order, order + 4, [regs](uint32_t a, uint32_t b) {
          return (rd16(regs, 0x08 + 2 * a) & 3u) * 4 + a < (rd16(regs, 0x08 + 2 * b) & 3u) * 4 + b;
        });
        for (uint32_t bg : order) {
          if (enabled(bg)) draw_text(s, win, bg, regs, vram, palette);
        }
      } else {
        // No sorting is needed here, as insert orders the candidates by key.
        for (uint32_t bg = 4; bg-- > 0;) {
          if (enabled(bg)) draw_text(s, win, bg, regs, vram, palette);
        }
      }
      break;
    case 1:
      // Affine and bitmap layers have no margin rows; only text layers and objects can appear
      // there.
      if (enabled(2) && !margin_row) draw_affine(s, 2, regs, vram, palette);
      if (enabled(1)) draw_text(s, win, 1, regs, vram, palette);
      if (enabled(0)) draw_text(s, win, 0, regs, vram, palette);
      break;
    case 2:
      if (!margin_row) {
        if (enabled(3)) draw_affine(s, 3, regs, vram, palette);
        if (enabled(2)) draw_affine(s, 2, regs, vram, palette);
      }
      break;
    case 3:
    case 4:
    case 5:
      if (enabled(2) && !margin_row) draw_bitmap(s, mode, dispcnt, regs, vram, palette);
      break;
    default: break;
  }

  if (!foreign_presentation_internal::background()) {
    if (const GbaForeignScreenOverlay* overlay = active_screen_overlay()) draw_overlay(s, *overlay);
  }

  if (dispcnt & 0x1000) {
    draw_objects(s, dispcnt, vram, oam, palette);
    if (g_ws_obj_margin_provider && g_ws_pillarbox == 0) draw_margin_objects(s);
  }

  const uint16_t bldalpha = rd16(regs, 0x52);
  const uint16_t bldy = rd16(regs, 0x54);
  // The fields hold up to 31, but 16 already means the full amount.
  const uint32_t eva = std::min<uint32_t>(bldalpha & 31u, 16);
  const uint32_t evb = std::min<uint32_t>((bldalpha >> 8) & 31u, 16);
  const uint32_t evy = std::min<uint32_t>(bldy & 31u, 16);
  const uint32_t effect = (s.bldcnt >> 6) & 3u;
  // With a brightness amount of 0 the formulas change nothing, so the step is skipped.
  const bool brightness = (effect == 2 || effect == 3) && (bldy & 31u) != 0;
  const bool any_bg = (dispcnt & 0x0F00) != 0;
  const int32_t right_edge = left + kW;
  for (uint32_t i = 0; i < width; ++i) {
    const int32_t ii = static_cast<int32_t>(i);
    const bool margin_col = ii < left || ii >= right_edge;
    // Margins go black when the native windows differ along the line and no authored layers are
    // on, or when a pillarbox covers that side. The pillarbox applies only while some background
    // is enabled.
    const bool black =
        (margin_col && !uniform && !s.authored) ||
        (any_bg && ((g_ws_pillarbox && margin_col) || (g_ws_pillarbox_left && ii < left) ||
                    (g_ws_pillarbox_right && ii >= right_edge)));
    uint8_t* px = row + size_t{i} * 3;
    if (black) {
      px[0] = px[1] = px[2] = 0;
      if (hr) hr->blank(i);
      continue;
    }
    compose_pixel(px, s.top[i], s.below[i], effect, eva, evb, evy, brightness);
  }
  // Must come after every candidate, window value and blanked column has been handed over.
  if (hr) hr->resolve();
}

}  // namespace gba
