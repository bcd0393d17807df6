// Register decoding and object sampling shared by the native, the wide and
// the high-resolution renderers: the little-endian register reads and an
// affine background's matrix and reference point, object attribute decoding
// with the skip rules, the geometry of one object on one line (regular
// objects optionally scaled, affine objects through their OAM matrix) and the
// texel fetch from object VRAM.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "gba/scanline_renderer.h"

namespace gba::render_detail {

// Little-endian hosts only: one 16-bit load, where two byte loads were not
// always merged.
static_assert(std::endian::native == std::endian::little, "register images are little-endian");
inline uint16_t rd16(const uint8_t* p, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, p + offset, 2);
  return v;
}
inline int32_t rds16(const uint8_t* p, uint32_t offset) {
  return static_cast<int16_t>(rd16(p, offset));
}
// 28-bit signed reference point register (20.8 fixed point).
inline int32_t rds28(const uint8_t* p, uint32_t offset) {
  uint32_t v = rd16(p, offset) | (uint32_t{rd16(p, offset + 2)} << 16);
  v &= 0x0FFFFFFFu;
  if (v & 0x08000000u) v |= 0xF0000000u;
  return static_cast<int32_t>(v);
}

// The matrix (PA-PD, 8.8 fixed point) and reference point of affine
// background 2 or 3, as the register image holds them.
struct AffineRegisters {
  int32_t pa, pb, pc, pd;
  int32_t ref_x, ref_y;
};
inline AffineRegisters affine_registers(const uint8_t* regs, uint32_t bg) {
  const uint32_t base = 0x20 + (bg - 2) * 0x10;
  return {rds16(regs, base + 0), rds16(regs, base + 2), rds16(regs, base + 4),
          rds16(regs, base + 6), rds28(regs, base + 8), rds28(regs, base + 12)};
}

// Colour of the bitmap-mode texel at `offset` of the frame starting at
// `frame`: mode 4 holds palette indices (0 is transparent), modes 3 and 5
// direct colours. False for a transparent texel or one outside video memory.
inline bool bitmap_texel(uint32_t mode, uint32_t frame, uint32_t offset, const uint8_t* vram,
                         const uint8_t* palette, uint16_t* color) {
  if (mode == 4) {
    const uint32_t address = frame + offset;
    if (address >= kVramSize) return false;
    const uint8_t index = vram[address];
    if (index == 0) return false;
    *color = rd16(palette, index * 2u);
    return true;
  }
  const uint32_t address = frame + offset * 2;
  if (address + 1 >= kVramSize) return false;
  *color = rd16(vram, address);
  return true;
}

inline constexpr uint32_t kObjVram = 0x10000;
inline constexpr uint32_t kObjPalette = 0x200;

// Attributes of one entry that passed the skip rules.
struct ObjectAttrs {
  uint16_t a0, a1, a2;
  int32_t x;  // 9-bit signed
  int32_t y;  // 0..159, or negative for 160..255
  int32_t w, h;
  int32_t box_w, box_h;  // bounding box (doubled for double-size affine objects)
  bool affine;
  uint32_t tile;
};

// False for entries that are never drawn: disabled, shape 3, or a tile below
// 512 in a bitmap mode (that object VRAM holds the bitmap).
inline bool decode_object(const uint8_t* entry, uint16_t dispcnt, ObjectAttrs& a) {
  a.a0 = rd16(entry, 0);
  if (((a.a0 >> 8) & 3u) == 2) return false;
  const uint32_t shape = a.a0 >> 14;
  if (shape == 3) return false;
  a.a1 = rd16(entry, 2);
  a.a2 = rd16(entry, 4);
  a.tile = a.a2 & 0x3FFu;
  const uint32_t mode = dispcnt & 7u;
  if (mode >= 3 && mode <= 5 && a.tile < 512) return false;
  const SpriteSize size = kSpriteWH[shape][a.a1 >> 14];
  a.w = size.w;
  a.h = size.h;
  a.affine = (a.a0 & 0x100) != 0;
  const bool double_size = a.affine && (a.a0 & 0x200);
  a.box_w = double_size ? a.w * 2 : a.w;
  a.box_h = double_size ? a.h * 2 : a.h;
  a.y = a.a0 & 0xFF;
  if (a.y >= 160) a.y -= 256;
  a.x = a.a1 & 0x1FF;
  if (a.x >= 256) a.x -= 512;
  return true;
}

// One object's geometry on one line, ready for per-column sampling.
struct ObjectLine {
  int32_t x0 = 0;       // screen column of the first displayed column
  int32_t columns = 0;  // displayed columns
  int32_t w = 0, h = 0;
  bool affine = false;
  bool hflip = false;
  bool scaled = false;
  int32_t sy = 0;                          // regular: source row
  int32_t px = 0, py = 0, pa = 0, pc = 0;  // affine: first column's texture point, step
  uint32_t tile = 0;
  uint32_t bank = 0;
  bool colors256 = false;
  bool one_d = false;
};

// Geometry of object `a` placed at (x, y) on `line`; regular objects are drawn
// at scale s / 256. False when the object does not cover the line.
inline bool object_on_line(const ObjectAttrs& a, int32_t x, int32_t y, int32_t line, int32_t s,
                           uint16_t dispcnt, const uint8_t* oam, ObjectLine& o) {
  const int32_t row = line - y;
  o.affine = a.affine;
  o.w = a.w;
  o.h = a.h;
  o.x0 = x;
  o.tile = a.tile;
  o.colors256 = (a.a0 & 0x2000) != 0;
  o.bank = a.a2 >> 12;
  o.one_d = (dispcnt & (1u << 6)) != 0;
  if (!a.affine) {
    int32_t hs = a.h, ws = a.w;
    o.scaled = s != 256;
    if (o.scaled) {
      hs = (a.h * s + 128) / 256;
      ws = (a.w * s + 128) / 256;
      if (hs < 2) hs = 1;
      if (ws < 2) ws = 1;
    }
    if (row < 0 || row >= hs) return false;
    int32_t sy = o.scaled ? (row * 2 + 1) * a.h / (hs * 2) : row;
    if (a.a1 & 0x2000) sy = a.h - 1 - sy;
    o.sy = sy;
    o.columns = ws;
    o.hflip = (a.a1 & 0x1000) != 0;
    return true;
  }
  if (row < 0 || row >= a.box_h) return false;
  const uint32_t group = ((a.a1 >> 9) & 31u) * 32;
  const int32_t pa = rds16(oam, group + 6);
  const int32_t pb = rds16(oam, group + 14);
  const int32_t pc = rds16(oam, group + 22);
  const int32_t pd = rds16(oam, group + 30);
  const int32_t dy = row - a.box_h / 2;
  o.scaled = false;
  o.hflip = false;
  o.columns = a.box_w;
  o.pa = pa;
  o.pc = pc;
  o.px = pb * dy - pa * (a.box_w / 2);
  o.py = pd * dy - pc * (a.box_w / 2);
  return true;
}

// Object palette index of source pixel (sx, sy), 0 when transparent.
inline uint32_t object_texel(const ObjectLine& o, int32_t sx, int32_t sy, const uint8_t* vram) {
  const uint32_t usx = static_cast<uint32_t>(sx);
  const uint32_t usy = static_cast<uint32_t>(sy);
  const uint32_t k = o.colors256 ? 2 : 1;
  const uint32_t tile_index =
      o.one_d ? o.tile + ((usy / 8) * (static_cast<uint32_t>(o.w) / 8) + usx / 8) * k
              : o.tile + (usy / 8) * 32 + (usx / 8) * k;
  if (o.colors256) {
    const uint32_t address = kObjVram + tile_index * 32 + (usy & 7) * 8 + (usx & 7);
    if (address >= kVramSize) return 0;
    return vram[address];
  }
  const uint32_t address = kObjVram + tile_index * 32 + (usy & 7) * 4 + (usx & 7) / 2;
  if (address >= kVramSize) return 0;
  const uint8_t byte = vram[address];
  const uint32_t nibble = (usx & 1) ? (byte >> 4) : (byte & 15u);
  return nibble == 0 ? 0 : o.bank * 16 + nibble;
}

// Calls visit(x, index) for every opaque pixel of the object whose screen
// column x lies in lo..hi-1.
template <typename Visit>
inline void sample_object(const ObjectLine& o, const uint8_t* vram, int32_t lo, int32_t hi,
                          Visit&& visit) {
  const int32_t first = std::max<int32_t>(0, lo - o.x0);
  const int32_t last = std::min<int32_t>(o.columns, hi - o.x0);
  auto texel = [&](int32_t i, int32_t sx, int32_t sy) {
    const uint32_t index = object_texel(o, sx, sy, vram);
    if (index != 0) visit(o.x0 + i, index);
  };
  if (o.affine) {
    for (int32_t i = first; i < last; ++i) {
      const int32_t sx = ((o.px + i * o.pa) >> 8) + o.w / 2;
      const int32_t sy = ((o.py + i * o.pc) >> 8) + o.h / 2;
      if (sx < 0 || sy < 0 || sx >= o.w || sy >= o.h) continue;
      texel(i, sx, sy);
    }
  } else if (o.scaled) {
    for (int32_t i = first; i < last; ++i) {
      const int32_t sx = (i * 2 + 1) * o.w / (o.columns * 2);
      texel(i, o.hflip ? o.w - 1 - sx : sx, o.sy);
    }
  } else {
    for (int32_t i = first; i < last; ++i) texel(i, o.hflip ? o.w - 1 - i : i, o.sy);
  }
}

// Entries of OAM followed by the extra objects, visited from the highest index
// down to 0.
struct ObjectList {
  const uint8_t* oam;
  const uint8_t* extra;
  uint32_t extra_count;

  explicit ObjectList(const uint8_t* oam_bytes) : oam(oam_bytes), extra(nullptr), extra_count(0) {
    if (g_extra_obj_provider) {
      uint32_t count = 0;
      extra = g_extra_obj_provider(&count);
      extra_count = extra ? std::min(count, kMaxExtraObjects) : 0;
    }
  }
  uint32_t size() const { return 128 + extra_count; }
  const uint8_t* entry(uint32_t n) const { return n < 128 ? oam + n * 8 : extra + (n - 128) * 8; }
};

}  // namespace gba::render_detail
