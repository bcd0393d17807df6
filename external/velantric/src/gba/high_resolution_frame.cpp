/*
 * Builds frames at scale_ times the native resolution by sampling affine backgrounds, and text
 * tiles matched to replacement images, at sub-pixel positions. For each line, begin_line resets
 * the line state and tells whether there is anything to refine; window, blank and submit then add
 * native information, and resolve samples the refined layers and blends the output. Other lines
 * can go through upscale_line, which repeats pixels. Both paths mark their row, and latch
 * publishes a frame only when all rows are marked. The replacement images live in one registry
 * shared by all frame objects.
 */
#include "gba/high_resolution_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "gba/object_sampling.h"

namespace gba {
namespace {

constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint32_t kMatchVram = 0x10000;  // map and tile data must lie in the first 64 KiB

using render_detail::rd16;
// Reads the low 28 bits as a signed number, so a difference taken across the wrap stays small:
// 0x0FFFFFFF becomes -1.
inline int64_t wrap28(int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v) & 0x0FFFFFFFu;
  return static_cast<int64_t>(u ^ 0x08000000u) - 0x08000000;
}
// Repeating the top bits at the bottom reaches the full range: 31 becomes 248 | 7 = 255 and 16
// becomes 132.
inline uint8_t expand5(uint32_t v) {
  return static_cast<uint8_t>((v << 3) | (v >> 2));
}
// Places the 5-bit channels 21 bits apart so one multiplication weights all three. The weights in
// resolve add up to 65536, and 31 * 65536 + 32768 = 2064384 is below 2^21, so no channel carries
// into the next.
inline uint64_t spread(uint16_t c) {
  return uint64_t{c & 31u} | (uint64_t{(c >> 5) & 31u} << 21) | (uint64_t{(c >> 10) & 31u} << 42);
}

// index and resampled both refer to positions in images, index from 0 and resampled from 1, so
// hd_tiles_set has to clear them whenever the list changes.
struct Registry {
  std::vector<HdTileImage> images;
  std::unordered_map<uint64_t, std::pair<uint16_t, uint16_t>> index;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> resampled;
  uint32_t matched = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Later code relies on these rules: resample indexes rgba by width and height, match_hd_tiles
// reads 32 bytes (8 by 8 pixels at 4 bits) for each tile of the grid, and the index keeps tile
// numbers in 16 bits, so 65536 tiles is the limit.
bool image_is_sound(const HdTileImage& image, size_t position) {
  const char* problem = nullptr;
  if (image.width == 0 || image.height == 0 || image.tile_columns == 0 || image.tile_rows == 0) {
    problem = "a size is zero";
  } else if (uint64_t{image.width} * image.height * 4 != image.rgba.size()) {
    problem = "pixel data does not match its size";
  } else if (uint64_t{image.tile_columns} * image.tile_rows * 32 != image.tiles.size()) {
    problem = "tile list does not match its tile columns and rows";
  } else if (uint64_t{image.tile_columns} * image.tile_rows > 65536 || position >= 65536) {
    problem = "too many tiles or images";
  }
  if (!problem) return true;
  std::fprintf(stderr, "[gba:hd] skipping HD tile image %zu: %s\n", position, problem);
  return false;
}

// Resamples image `number` (1-based) to the target size for scale s.
std::vector<uint8_t> resample(const HdTileImage& img, uint32_t s) {
  // The target is the area the tiles cover on screen, whatever the source's size: 4 by 2 tiles at
  // scale 4 give 128 by 64 pixels. rx and ry are source pixels per target pixel.
  const uint32_t tw = s * img.tile_columns * 8;
  const uint32_t th = s * img.tile_rows * 8;
  std::vector<uint8_t> out(size_t{tw} * th * 4, 0);
  const float rx = static_cast<float>(img.width) / static_cast<float>(tw);
  const float ry = static_cast<float>(img.height) / static_cast<float>(th);
  const int32_t iw = static_cast<int32_t>(img.width);
  const int32_t ih = static_cast<int32_t>(img.height);
  auto src = [&](int32_t y, int32_t x, int ch) {
    return static_cast<float>(img.rgba[(size_t(y) * img.width + size_t(x)) * 4 + size_t(ch)]);
  };
  auto clamp_byte = [](float v) {
    return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v)));
  };
  // If neither axis shrinks, four neighbours are blended. If either does, the area average below
  // handles both, so that no source pixel is skipped.
  if (rx <= 1.0f && ry <= 1.0f) {
    for (uint32_t i = 0; i < th; ++i) {
      // The halves align pixel centres. With ry 0.5, row 0 maps to -0.25: floor gives -1, and
      // clamping both rows to 0 repeats the edge.
      const float sy = (static_cast<float>(i) + 0.5f) * ry - 0.5f;
      const float fy0 = std::floor(sy);
      const float fy = sy - fy0;
      const int32_t y0 = std::clamp(static_cast<int32_t>(fy0), 0, ih - 1);
      const int32_t y1 = std::clamp(static_cast<int32_t>(fy0) + 1, 0, ih - 1);
      for (uint32_t j = 0; j < tw; ++j) {
        const float sx = (static_cast<float>(j) + 0.5f) * rx - 0.5f;
        const float fx0 = std::floor(sx);
        const float fx = sx - fx0;
        const int32_t x0 = std::clamp(static_cast<int32_t>(fx0), 0, iw - 1);
        const int32_t x1 = std::clamp(static_cast<int32_t>(fx0) + 1, 0, iw - 1);
        for (int ch = 0; ch < 4; ++ch) {
          const float v = (src(y0, x0, ch) * (1 - fx) + src(y0, x1, ch) * fx) * (1 - fy) +
                          (src(y1, x0, ch) * (1 - fx) + src(y1, x1, ch) * fx) * fy + 0.5f;
          out[(size_t(i) * tw + j) * 4 + size_t(ch)] = clamp_byte(v);
        }
      }
    }
    return out;
  }
  for (uint32_t i = 0; i < th; ++i) {
    const float ys = static_cast<float>(i) * ry;
    const float ye = static_cast<float>(i + 1) * ry;
    // Rows ya up to but not including yb touch the interval. With ry 1.5, target row 1 covers 1.5
    // to 3.0, so source row 1 weighs 0.5 and row 2 weighs 1.
    const int32_t ya = std::max(0, static_cast<int32_t>(std::floor(ys)));
    const int32_t yb = std::min(ih, static_cast<int32_t>(std::ceil(ye)));
    for (uint32_t j = 0; j < tw; ++j) {
      const float xs = static_cast<float>(j) * rx;
      const float xe = static_cast<float>(j + 1) * rx;
      const int32_t xa = std::max(0, static_cast<int32_t>(std::floor(xs)));
      const int32_t xb = std::min(iw, static_cast<int32_t>(std::ceil(xe)));
      uint8_t* px = &out[(size_t(i) * tw + j) * 4];
      if (ya >= yb || xa >= xb) continue;  // no rows or columns: zero pixel
      float sum[4] = {0, 0, 0, 0};
      float total = 0;
      for (int32_t y = ya; y < yb; ++y) {
        const float wy =
            std::min(static_cast<float>(y + 1), ye) - std::max(static_cast<float>(y), ys);
        for (int32_t x = xa; x < xb; ++x) {
          const float wx =
              std::min(static_cast<float>(x + 1), xe) - std::max(static_cast<float>(x), xs);
          const float w = wx * wy;
          total += w;
          for (int ch = 0; ch < 4; ++ch) sum[ch] += src(y, x, ch) * w;
        }
      }
      for (int ch = 0; ch < 4; ++ch) {
        // Dividing by the weight actually gathered keeps the brightness right even where clamping
        // shortens the interval.
        px[ch] = clamp_byte(total > 0 ? sum[ch] / total + 0.5f : 0.5f);
      }
    }
  }
  return out;
}

}  // namespace

uint64_t tile_hash(const uint8_t* tile) {
  // The hash only narrows the search; match_hd_tiles compares the real bytes before it accepts an
  // image.
  uint64_t h = kFnvBasis;
  for (uint32_t i = 0; i < 32; ++i) {
    h ^= tile[i];
    h *= kFnvPrime;
  }
  return h;
}

void hd_tiles_set(std::vector<HdTileImage> images) {
  Registry& r = registry();
  r.images.clear();
  r.index.clear();
  r.resampled.clear();
  r.matched = 0;
  std::vector<HdTileImage> kept;
  for (size_t i = 0; i < images.size(); ++i) {
    if (image_is_sound(images[i], kept.size())) kept.push_back(std::move(images[i]));
  }
  // Tiles are counted over all kept images first, because one that occurs twice does not tell
  // which image or position a map cell belongs to. Such tiles and the blank one stay out of the
  // index, so an image needs at least one unique tile to be found.
  std::unordered_map<uint64_t, uint32_t> occurrences;
  for (const HdTileImage& image : kept) {
    for (size_t t = 0; t * 32 < image.tiles.size(); ++t)
      ++occurrences[tile_hash(&image.tiles[t * 32])];
  }
  const uint8_t zero[32] = {};
  const uint64_t blank = tile_hash(zero);
  for (size_t i = 0; i < kept.size(); ++i) {
    const HdTileImage& image = kept[i];
    for (size_t t = 0; t * 32 < image.tiles.size(); ++t) {
      const uint64_t h = tile_hash(&image.tiles[t * 32]);
      if (h == blank || occurrences[h] > 1) continue;
      r.index[h] = {static_cast<uint16_t>(i), static_cast<uint16_t>(t)};
    }
  }
  r.images = std::move(kept);
}

bool hd_tiles_active() {
  return !registry().images.empty();
}
uint32_t hd_tiles_matched() {
  return registry().matched;
}

// ---- Surfaces ------------------------------------------------------------------

void GbaHighResolutionFrame::Surface::update(uint16_t bgcnt, const uint8_t* vram) {
  // The key holds the bits that choose the pixels: size, map base and tile base. Priority and
  // wrap-around are read in resolve, so changing them forces no redraw.
  const uint32_t new_key = bgcnt & 0xDF0Cu;
  const uint32_t new_size = 128u << (bgcnt >> 14);
  const uint8_t* block = vram + ((bgcnt >> 2) & 3u) * 0x4000;
  const uint32_t cells_per_row = new_size / 8;
  const uint32_t map_bytes = cells_per_row * cells_per_row;
  const uint32_t map_base = ((bgcnt >> 8) & 31u) * 0x800;
  // The map may run past VRAM for a high screen base; those bytes read as 0.
  std::vector<uint8_t> new_map(map_bytes, 0);
  if (map_base < 0x18000) {
    std::memcpy(new_map.data(), vram + map_base, std::min<uint32_t>(map_bytes, 0x18000 - map_base));
  }
  const uint32_t char_base = ((bgcnt >> 2) & 3u) * 0x4000;
  const uint32_t char_bytes = std::min<uint32_t>(0x4000, 0x18000 - char_base);
  // resolve calls this for each affine line, so an unchanged map and tile block must end here
  // without redrawing.
  if (new_key == key && chars.size() == 0x4000 &&
      std::memcmp(chars.data(), block, char_bytes) == 0 && new_map == map) {
    return;
  }
  const bool redraw_all = new_key != key || chars.size() != 0x4000;
  bool dirty[256] = {};
  if (!redraw_all) {
    for (uint32_t t = 0; t < 256; ++t) {
      const uint32_t off = t * 64;
      if (off >= char_bytes) break;
      dirty[t] = std::memcmp(chars.data() + off, block + off,
                             std::min<uint32_t>(64, char_bytes - off)) != 0;
    }
  }
  if (redraw_all) {
    size = new_size;
    pixels.assign(size_t{size} * size, 0);
  }
  for (uint32_t cell = 0; cell < map_bytes; ++cell) {
    const uint8_t tile = new_map[cell];
    // With an unchanged key the old map has the same size, so the cells can be compared one to
    // one; a cell is redrawn if its entry changed or the tile it shows did.
    if (!redraw_all && new_map[cell] == map[cell] && !dirty[tile]) continue;
    const uint32_t cx = (cell % cells_per_row) * 8;
    const uint32_t cy = (cell / cells_per_row) * 8;
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        const uint32_t off = tile * 64u + y * 8 + x;
        // Surfaces hold palette indices rather than colours, so palette changes need no redraw.
        pixels[size_t{cy + y} * size + cx + x] = off < char_bytes ? block[off] : 0;
      }
    }
  }
  // These copies are what the next call compares with. They are replaced after the redraw because
  // the loop above still needs the old map.
  chars.assign(0x4000, 0);
  std::memcpy(chars.data(), block, char_bytes);
  map = std::move(new_map);
  key = new_key;
}

// ---- Frame ---------------------------------------------------------------------

GbaHighResolutionFrame::Buffer GbaHighResolutionFrame::allocate(size_t bytes) {
  // calloc leaves untouched pages unmapped, so a large frame costs nothing
  // until it is drawn.
  void* p = std::calloc(bytes ? bytes : 1, 1);
  // A request for 0 bytes is raised to 1, since calloc may return null for size 0 and that would
  // look like a failure.
  if (!p) throw std::bad_alloc();
  return Buffer(static_cast<uint8_t*>(p));
}

GbaHighResolutionFrame::GbaHighResolutionFrame(uint32_t scale) : scale_(scale) {
  if (scale < 2 || scale > 16) {
    throw std::invalid_argument("internal resolution must be from 1 through 16");
  }
}

void GbaHighResolutionFrame::configure(uint32_t width, uint32_t height) {
  if (width == width_ && height == height_) return;
  if (width < 240 || width > 1280 || height < 160 || height > 864) {
    throw std::invalid_argument("invalid high-resolution presentation dimensions");
  }
  // Three bytes per pixel, scaled on both axes: 240 by 160 at scale 4 takes 1843200 bytes. The
  // buffers are allocated before any member changes, so a failure here leaves the old frame in
  // place.
  const size_t big = size_t{width} * height * 3 * scale_ * scale_;
  Buffer working = allocate(big);
  Buffer latched = allocate(big);
  Buffer native = allocate(size_t{width} * height * 3);
  front_.assign(width, Pixel{});
  second_.assign(width, Pixel{});
  for (auto& line : hd_pixels_) line.assign(width, HdPixel{});
  window_.assign(width, 0x3F);
  blank_.assign(width, 0);
  row_written_.assign(height, 0);
  working_ = std::move(working);
  latched_ = std::move(latched);
  native_ = std::move(native);
  width_ = width;
  height_ = height;
  invalidate();
}

void GbaHighResolutionFrame::invalidate() {
  // update masks its keys to 16 bits, so all ones matches none of them and forces a full redraw.
  surfaces_[0].key = surfaces_[1].key = 0xFFFFFFFFu;
  previous_[0] = previous_[1] = AffineLineState{};
  std::fill(row_written_.begin(), row_written_.end(), 0);
  rows_written_ = 0;
  matched_this_frame_ = false;
  latched_valid_ = false;
}

void GbaHighResolutionFrame::begin_frame() {
  // Dropping the line history keeps setup_affine from measuring a step between lines of two
  // different frames.
  previous_[0] = previous_[1] = AffineLineState{};
  std::fill(row_written_.begin(), row_written_.end(), 0);
  rows_written_ = 0;
  matched_this_frame_ = false;
}

void GbaHighResolutionFrame::match_hd_tiles(uint16_t dispcnt, const uint8_t* regs,
                                            const uint8_t* vram) {
  Registry& reg = registry();
  // Set even when nothing matches, so the search over the maps runs once per frame, at the first
  // line begin_line accepts while images are loaded.
  matched_this_frame_ = true;
  frame_matches_ = 0;
  const uint32_t mode = dispcnt & 7u;
  for (HdLayer& layer : layers_) layer.active = false;
  if (mode > 1) return;
  for (uint32_t b = 0; b < 4; ++b) {
    HdLayer& layer = layers_[b];
    const uint16_t cnt = rd16(regs, 0x08 + 2 * b);
    // Skips disabled backgrounds, the ones that are not text layers in mode 1, and 256-colour
    // tiles (0x80), because the images list 32-byte tiles of 16 colours.
    if (!(dispcnt & (1u << (8 + b))) || (mode == 1 && b >= 2) || (cnt & 0x80)) continue;
    layer.columns = (cnt & 0x4000) ? 64 : 32;
    layer.rows = (cnt & 0x8000) ? 64 : 32;
    layer.cells.assign(size_t{layer.columns} * layer.rows, HdCell{});
    layer.row_has_cells.assign(layer.rows, 0);
    const uint32_t char_base = ((cnt >> 2) & 3u) * 0x4000;
    const uint32_t screen_base = ((cnt >> 8) & 31u) * 0x800;
    // Entry of cell (y, x), or -1 when its tile cannot be used.
    auto entry_at = [&](uint32_t y, uint32_t x) -> int32_t {
      // Large maps consist of 0x800-byte blocks of 32 by 32 entries. In a 64 by 64 map, row 40,
      // column 33 is in block 2 + 1 = 3, at 3 * 0x800 + 8 * 64 + 2 = 6658 bytes from screen_base.
      const uint32_t block =
          (y >= 32 ? 1u : 0u) * (layer.columns == 64 ? 2u : 1u) + (x >= 32 ? 1u : 0u);
      const uint32_t address = screen_base + block * 0x800 + (y & 31) * 64 + (x & 31) * 2;
      const uint16_t entry = address + 1 < kMatchVram ? rd16(vram, address) : 0;
      // Bits 10 and 11 flip the tile, so the stored bytes would not be in the order seen on
      // screen.
      if (entry & 0x0C00) return -1;
      if (char_base + (entry & 0x3FFu) * 32 + 32 > kMatchVram) return -1;
      return entry;
    };
    for (uint32_t y = 0; y < layer.rows; ++y) {
      for (uint32_t x = 0; x < layer.columns; ++x) {
        // Cells covered by an earlier placement are passed over, so an image is not matched again
        // for each of its tiles.
        if (layer.cells[size_t{y} * layer.columns + x].image != 0) continue;
        const int32_t entry = entry_at(y, x);
        if (entry < 0) continue;
        const uint8_t* data = vram + char_base + (static_cast<uint32_t>(entry) & 0x3FFu) * 32;
        const auto found = reg.index.find(tile_hash(data));
        if (found == reg.index.end()) continue;
        const uint32_t i = found->second.first;
        const uint32_t t = found->second.second;
        const HdTileImage& image = reg.images[i];
        const uint32_t tc = image.tile_columns, tr = image.tile_rows;
        // An image larger than the map would overlap itself.
        if (tc > layer.columns || tr > layer.rows) continue;
        // Steps back from the tile found to the image's top-left cell, wrapping as the map does.
        // Tile 5 of an image 4 columns wide is at row 1, column 1; found in cell (0, 0) of a 32 by
        // 32 map, it puts the origin at (31, 31).
        const uint32_t origin_row = (y + layer.rows - (t / tc) % layer.rows) % layer.rows;
        const uint32_t origin_col = (x + layer.columns - (t % tc) % layer.columns) % layer.columns;
        bool ok = true;
        // The image must be present tile for tile, which also rules out a hash collision.
        for (uint32_t r = 0; r < tr && ok; ++r) {
          for (uint32_t c = 0; c < tc && ok; ++c) {
            const int32_t e =
                entry_at((origin_row + r) % layer.rows, (origin_col + c) % layer.columns);
            ok = e >= 0 && std::memcmp(vram + char_base + (static_cast<uint32_t>(e) & 0x3FFu) * 32,
                                       &image.tiles[(size_t{r} * tc + c) * 32], 32) == 0;
          }
        }
        if (!ok) continue;
        for (uint32_t r = 0; r < tr; ++r) {
          const uint32_t row = (origin_row + r) % layer.rows;
          layer.row_has_cells[row] = 1;
          for (uint32_t c = 0; c < tc; ++c) {
            HdCell& cell =
                layer.cells[size_t{row} * layer.columns + (origin_col + c) % layer.columns];
            // Stored plus one, so that 0 can mean a cell without an image.
            cell.image = static_cast<uint16_t>(i + 1);
            cell.column = static_cast<uint8_t>(c);
            cell.row = static_cast<uint8_t>(r);
          }
        }
        layer.active = true;
        ++frame_matches_;
      }
    }
  }
}

void GbaHighResolutionFrame::prepare_hd_line(uint32_t line, uint16_t dispcnt, const uint8_t* regs) {
  hd_mask_ = 0;
  for (uint32_t b = 0; b < 4; ++b) {
    HdLayer& layer = layers_[b];
    if (!layer.active || !(dispcnt & (1u << (8 + b)))) continue;
    const uint32_t y = (line + rd16(regs, 0x12 + 4 * b)) & 0x1FFu;
    const uint32_t map_row = (y % (layer.rows * 8)) / 8;
    if (!layer.row_has_cells[map_row]) continue;
    std::vector<HdPixel>& hd = hd_pixels_[b];
    std::fill(hd.begin(), hd.end(), HdPixel{});
    const uint32_t hofs = rd16(regs, 0x10 + 4 * b) & 0x1FFu;
    bool any = false;
    for (uint32_t j = 0; j < width_; ++j) {
      const int64_t nx = static_cast<int64_t>(j) - left_;
      // The native 240 columns start at left_; the side margins get no replacement pixels.
      if (nx < 0 || nx >= 240) continue;
      const uint32_t mx = hofs + static_cast<uint32_t>(nx);
      const HdCell& cell =
          layer.cells[size_t{map_row} * layer.columns + (mx % (layer.columns * 8)) / 8];
      if (cell.image == 0) continue;
      // The position is in native pixels within the image: map pixel 13 in image column 2 gives 5
      // + 16 = 21.
      hd[j] = {cell.image, static_cast<uint16_t>((mx & 7) + cell.column * 8u),
               static_cast<uint16_t>((y & 7) + cell.row * 8u)};
      any = true;
    }
    if (any) {
      hd_mask_ |= 1u << b;
      // A smaller key lies in front, by priority and then by background number: priority 1 on BG2
      // gives 4096 + 4092 + 2 = 8190. resolve uses the same formula for affine layers, so both
      // kinds sort together.
      hd_key_[b] = static_cast<int32_t>((rd16(regs, 0x08 + 2 * b) & 3u) * 4096 + 4092 + b);
    }
  }
}

void GbaHighResolutionFrame::setup_affine(int bg, uint32_t line, const uint8_t* regs) {
  const int n = bg - 2;
  AffineLineState& cur = current_[n];
  AffineLineState& prev = previous_[n];
  cur.active = true;
  cur.line = static_cast<int32_t>(line);
  cur.bgcnt = rd16(regs, 0x08 + 2 * static_cast<uint32_t>(bg));
  cur.surface = n;
  const render_detail::AffineRegisters a =
      render_detail::affine_registers(regs, static_cast<uint32_t>(bg));
  cur.pa = a.pa;
  cur.pc = a.pc;
  const int64_t pb = a.pb;
  const int64_t pd = a.pd;
  cur.x = static_cast<int64_t>(line) * pb + a.ref_x;
  cur.y = static_cast<int64_t>(line) * pd + a.ref_y;
  cur.x_step = pb;
  cur.y_step = pd;
  cur.pa_step = cur.pc_step = 0;
  // If the line directly above had the same bgcnt, the measured change between the two replaces pb
  // and pd. resolve then spreads effects that change registers per line over the sub-rows, taking
  // the last step as a forecast because the next line's registers are not known yet.
  if (prev.active && prev.line == cur.line - 1 && prev.bgcnt == cur.bgcnt) {
    cur.x_step = wrap28(cur.x - prev.x);
    cur.y_step = wrap28(cur.y - prev.y);
    cur.pa_step = cur.pa - prev.pa;
    cur.pc_step = cur.pc - prev.pc;
  }
  prev = cur;
  affine_mask_ |= 1u << bg;
}

bool GbaHighResolutionFrame::begin_line(uint32_t line, uint32_t left_margin, uint32_t top_margin,
                                        uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                                        const uint8_t* palette, bool (*filter)(int, int),
                                        bool smoothing) {
  current_[0] = current_[1] = AffineLineState{};
  affine_mask_ = 0;
  hd_mask_ = 0;
  // Lines past the 160 visible ones and lines under forced blank have nothing to refine.
  if (line > 159 || (dispcnt & 0x80)) {
    previous_[0] = previous_[1] = AffineLineState{};
    return false;
  }
  left_ = left_margin;
  if (hd_tiles_active()) {
    if (!matched_this_frame_) match_hd_tiles(dispcnt, regs, vram);
    prepare_hd_line(line, dispcnt, regs);
  }
  if (filter) {
    const uint32_t mode = dispcnt & 7u;
    const int l = static_cast<int>(line);
    // BG2 has an affine tile map in modes 1 and 2, BG3 in mode 2 only, which the 0x807 mask below
    // tests together with its enable bit. A line the filter refuses clears the history.
    if ((dispcnt & 0x400) && (mode == 1 || mode == 2) && filter(2, l)) {
      setup_affine(2, line, regs);
    } else {
      previous_[0] = AffineLineState{};
    }
    if ((dispcnt & 0x807) == 0x802 && filter(3, l)) {
      setup_affine(3, line, regs);
    } else {
      previous_[1] = AffineLineState{};
    }
  } else {
    previous_[0] = previous_[1] = AffineLineState{};
  }
  // False means there is no refined layer, so resolve has nothing to sample for this line.
  if (affine_mask_ == 0 && hd_mask_ == 0) return false;
  if (affine_mask_ != 0) ++affine_lines;
  // resolve writes to this row directly, so line + top_margin must stay below height_. VRAM and
  // palette are kept as pointers and must remain valid until then.
  row_ = line + top_margin;
  vram_ = vram;
  palette_ = palette;
  smoothing_ = smoothing;
  bldcnt_ = rd16(regs, 0x50);
  bldalpha_ = rd16(regs, 0x52);
  const uint16_t bldy = rd16(regs, 0x54);
  // Weights from 16 to 31 all count as 16, which bit 4 alone decides.
  evy_ = (bldy & 0x10) ? 16 : (bldy & 0x1Fu);
  // The backdrop is palette entry 0, with a key far behind the largest background key, 3 * 4096 +
  // 4092 + 3 = 16383. The key of empty is larger still, and its valid flag keeps it out of
  // blending.
  const Pixel backdrop{rd16(palette, 0),
                       0x70000000,
                       5,
                       (bldcnt_ & 0x20) != 0,
                       (bldcnt_ & 0x2000) != 0,
                       true,
                       false,
                       255,
                       0,
                       0,
                       0};
  const Pixel empty{0, 0x7FFFFFFF, 5, false, false, false, false, 255, 0, 0, 0};
  std::fill(front_.begin(), front_.end(), backdrop);
  std::fill(second_.begin(), second_.end(), empty);
  std::fill(window_.begin(), window_.end(), 0x3F);
  std::fill(blank_.begin(), blank_.end(), 0);
  return true;
}

void GbaHighResolutionFrame::window(uint32_t x, uint8_t mask) {
  if (x >= width_) return;
  window_[x] = mask;
  // Until the first submit, front_[x] is the backdrop, and the window decides whether it may take
  // part in colour effects. Called after submit, this would change the flag of another layer's
  // pixel.
  front_[x].first_target = (mask & 0x20) && (bldcnt_ & 0x20);
}

void GbaHighResolutionFrame::blank(uint32_t x) {
  if (x < width_) blank_[x] = 1;
}

void GbaHighResolutionFrame::insert(Pixel& front, Pixel& second, const Pixel& c) {
  // Blending needs just the two front-most pixels. Keys 8190, 4094 and 16383 in turn leave 4094 in
  // front and 8190 second. On equal keys the earlier pixel stays in front.
  if (c.key < front.key) {
    second = front;
    front = c;
  } else if (c.key < second.key) {
    second = c;
  }
}

void GbaHighResolutionFrame::submit(uint32_t x, uint16_t color, int32_t key, uint8_t layer,
                                    bool first_target, bool second_target) {
  if (x >= width_) return;
  if (layer < 4) {
    // Native pixels make way for the refined ones resolve adds: on the whole line for an affine
    // layer, only in matched columns for a tile layer. Otherwise the coarse pixel would compete
    // with the fine one.
    if (affine_mask_ & (1u << layer)) return;
    if ((hd_mask_ & (1u << layer)) && hd_pixels_[layer][x].image != 0) return;
  }
  Pixel c;
  c.color = color;
  c.key = key;
  c.layer = layer;
  c.first_target = first_target;
  c.second_target = second_target;
  c.valid = true;
  insert(front_[x], second_[x], c);
}

bool GbaHighResolutionFrame::sample_hd(const HdPixel& hd, uint32_t m, uint32_t k, Pixel& out) {
  Registry& reg = registry();
  // Turns away numbers past the end of the list, as can happen if hd_tiles_set installs fewer
  // images after the line was prepared.
  if (hd.image == 0 || hd.image > reg.images.size()) return false;
  const HdTileImage& image = reg.images[hd.image - 1u];
  const uint32_t tw = scale_ * image.tile_columns * 8;
  const uint32_t th = scale_ * image.tile_rows * 8;
  auto key = std::make_pair(uint32_t{hd.image}, scale_);
  auto it = reg.resampled.find(key);
  // An image is resampled when its first pixel is needed and stays cached until hd_tiles_set.
  if (it == reg.resampled.end()) it = reg.resampled.emplace(key, resample(image, scale_)).first;
  // m and k pick the sub-pixel: at scale 4, x 21 with m 3 is target column 87.
  const uint32_t px = std::min(scale_ * hd.x + m, tw - 1);
  const uint32_t py = std::min(scale_ * hd.y + k, th - 1);
  const uint8_t* p = &it->second[(size_t{py} * tw + px) * 4];
  // A fully transparent pixel is not inserted, so the layers behind show through. The native tile
  // does not reappear, because submit has already dropped it.
  if (p[3] == 0) return false;
  out.rgb = true;
  out.alpha = p[3];
  out.red = p[0];
  out.green = p[1];
  out.blue = p[2];
  return true;
}

void GbaHighResolutionFrame::write_color(uint8_t* out, const Pixel& f, const Pixel& s) const {
  const uint32_t mode = (bldcnt_ >> 6) & 3u;
  const uint32_t c = f.color;
  uint32_t r = c & 31u, b = (c >> 10) & 31u;
  // Green is computed with 6 bits, bit 15 of the colour being the lowest, and returns to 5 bits
  // after the effect.
  const uint32_t g6 = (((c >> 5) & 31u) << 1) | (c >> 15);
  uint32_t g = (c >> 5) & 31u;
  // Blending needs a first target directly in front of a second target. Layer 4, the objects,
  // blends in any mode if so flagged, but not onto another object.
  if ((mode == 1 || f.layer == 4) && f.first_target && s.valid && s.second_target &&
      !(f.layer == 4 && s.layer == 4)) {
    const uint32_t eva = (bldalpha_ & 0x10) ? 16 : (bldalpha_ & 0x1Fu);
    const uint32_t evb = (bldalpha_ & 0x1000) ? 16 : ((bldalpha_ >> 8) & 0x1Fu);
    const uint32_t d = s.color;
    const uint32_t g6b = (((d >> 5) & 31u) << 1) | (d >> 15);
    // The + 8 rounds to nearest. The limit is needed because the weights can add up to 32: 20 and
    // 20 at 16 each give 648 >> 4 = 40, cut to 31.
    r = std::min<uint32_t>(31, (r * eva + (d & 31u) * evb + 8) >> 4);
    b = std::min<uint32_t>(31, (b * eva + ((d >> 10) & 31u) * evb + 8) >> 4);
    g = std::min<uint32_t>(63, (g6 * eva + g6b * evb + 8) >> 4) >> 1;
  } else if (mode == 2 && f.first_target) {
    r = r + (((31 - r) * evy_ + 8) >> 4);
    b = b + (((31 - b) * evy_ + 8) >> 4);
    // One shift divides by 16 and drops the sixth bit: black at evy 16 gives (63 * 16 + 8) >> 5 =
    // 31.
    g = (16 * g6 + (63 - g6) * evy_ + 8) >> 5;
  } else if (mode == 3 && f.first_target) {
    // With + 7 an exact half rounds down: 8 at evy 1 loses 15 >> 4 = 0, while 31 at evy 16 loses
    // all 31.
    r = r - ((evy_ * r + 7) >> 4);
    b = b - ((evy_ * b + 7) >> 4);
    g = (g6 - ((evy_ * g6 + 7) >> 4)) >> 1;
  }
  out[0] = expand5(r);
  out[1] = expand5(g);
  out[2] = expand5(b);
}

// Works in 8 bits per channel, so a palette colour is widened first and can then mix with an image
// pixel.
void GbaHighResolutionFrame::write_color_rgb(uint8_t* out, const Pixel& f, const Pixel& s) const {
  auto rgb_of = [](const Pixel& p, uint32_t c[3]) {
    if (p.rgb) {
      c[0] = p.red;
      c[1] = p.green;
      c[2] = p.blue;
    } else {
      c[0] = expand5(p.color & 31u);
      c[1] = expand5((p.color >> 5) & 31u);
      c[2] = expand5((p.color >> 10) & 31u);
    }
  };
  uint32_t c[3], c2[3] = {0, 0, 0};
  rgb_of(f, c);
  if (s.valid) rgb_of(s, c2);
  if (f.rgb && f.alpha < 255) {
    // The pixel behind fills in the missing opacity: at alpha 128, a 200 behind adds 200 * 127 /
    // 255 = 99. The front colour is not scaled, so it is treated as already multiplied by its
    // alpha. The sum can pass 255, hence the limits below.
    for (int i = 0; i < 3; ++i) c[i] += c2[i] * (255u - f.alpha) / 255u;
  }
  const uint32_t mode = (bldcnt_ >> 6) & 3u;
  if ((mode == 1 || f.layer == 4) && f.first_target && s.valid && s.second_target &&
      !(f.layer == 4 && s.layer == 4)) {
    const uint32_t eva = (bldalpha_ & 0x10) ? 16 : (bldalpha_ & 0x1Fu);
    const uint32_t evb = (bldalpha_ & 0x1000) ? 16 : ((bldalpha_ >> 8) & 0x1Fu);
    for (int i = 0; i < 3; ++i) c[i] = std::min<uint32_t>(255, (c[i] * eva + c2[i] * evb) >> 4);
  } else if (mode == 3 && f.first_target) {
    for (int i = 0; i < 3; ++i) c[i] = c[i] - std::min(c[i], c[i] * evy_ / 16);
  } else if (mode == 2 && f.first_target) {
    for (int i = 0; i < 3; ++i) c[i] = c[i] + (255 - std::min<uint32_t>(c[i], 255)) * evy_ / 16;
  }
  for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(std::min<uint32_t>(c[i], 255));
}

void GbaHighResolutionFrame::resolve() {
  const uint32_t s = scale_;
  const AffineLineState* active[2] = {current_[0].active ? &current_[0] : nullptr,
                                      current_[1].active ? &current_[1] : nullptr};
  for (int n = 0; n < 2; ++n) {
    if (active[n]) surfaces_[n].update(active[n]->bgcnt, vram_);
  }
  // The palette is read for each resolved line, so changes between lines take effect.
  for (uint32_t i = 0; i < 256; ++i) {
    bg_palette_[i] = rd16(palette_, i * 2);
    spread_[i] = spread(bg_palette_[i]);
  }
  const size_t stride = size_t{width_} * s * 3;
  for (uint32_t k = 0; k < s; ++k) {
    struct Sub {
      int64_t pa, pc, x0, y0;
    } sub[2] = {};
    for (int n = 0; n < 2; ++n) {
      const AffineLineState* a = active[n];
      if (!a) continue;
      // Sub-row k lies k / s of the way to the next line and takes that share of each step.
      // Subtracting pa * left_ moves the start from native column 0 to the left edge of the frame,
      // so the layer fills the margins too.
      const int64_t pa = a->pa + a->pa_step * k / s;
      const int64_t pc = a->pc + a->pc_step * k / s;
      sub[n] = {pa, pc, a->x + a->x_step * k / s - pa * left_,
                a->y + a->y_step * k / s - pc * left_};
    }
    uint8_t* out_row = working_.get() + (size_t{row_} * s + k) * stride;
    for (uint32_t j = 0; j < width_; ++j) {
      const uint8_t win = window_[j];
      for (uint32_t m = 0; m < s; ++m) {
        uint8_t* px = out_row + (size_t{j} * s + m) * 3;
        if (blank_[j]) {
          px[0] = px[1] = px[2] = 0;
          continue;
        }
        // Copies are needed because each sub-pixel adds its own candidates to the same native
        // pair.
        Pixel front = front_[j];
        Pixel second = second_[j];
        for (int n = 0; n < 2; ++n) {
          const AffineLineState* a = active[n];
          const uint32_t bg = static_cast<uint32_t>(n) + 2;
          if (!a || !(win & (1u << bg))) continue;
          ++samples;
          const Surface& surf = surfaces_[n];
          // Coordinates have 8 fraction bits. With pa 256 and scale 4, sub-column 2 adds 2 * 256 /
          // 4 = 128, half a source pixel.
          const int64_t sx = sub[n].x0 + static_cast<int64_t>(j) * sub[n].pa +
                             static_cast<int64_t>(m) * sub[n].pa / s;
          const int64_t sy = sub[n].y0 + static_cast<int64_t>(j) * sub[n].pc +
                             static_cast<int64_t>(m) * sub[n].pc / s;
          int64_t tx = sx >> 8, ty = sy >> 8;
          const int64_t size = surf.size;
          const bool wrap = (a->bgcnt & 0x2000) != 0;
          if (wrap) {
            // size is a power of two, so the mask wraps negative positions as well: -1 & 127 is
            // 127.
            tx &= size - 1;
            ty &= size - 1;
          } else if (tx < 0 || ty < 0 || tx >= size || ty >= size) {
            continue;
          }
          const uint8_t index = surf.pixels[size_t(ty) * surf.size + size_t(tx)];
          if (index == 0) continue;
          uint16_t color = bg_palette_[index];
          if (smoothing_) {
            int64_t tx1 = tx + 1, ty1 = ty + 1;
            bool inside = true;
            if (wrap) {
              tx1 &= size - 1;
              ty1 &= size - 1;
            } else {
              inside = tx1 < size && ty1 < size;
            }
            if (inside) {
              const uint8_t i1 = surf.pixels[size_t(ty) * surf.size + size_t(tx1)];
              const uint8_t i2 = surf.pixels[size_t(ty1) * surf.size + size_t(tx)];
              const uint8_t i3 = surf.pixels[size_t(ty1) * surf.size + size_t(tx1)];
              // Index 0 is transparent and has no colour to blend, so pixels beside a hole or the
              // surface's edge keep their exact colour.
              if (i1 && i2 && i3) {
                const uint64_t fx = static_cast<uint64_t>(sx & 0xFF);
                const uint64_t fy = static_cast<uint64_t>(sy & 0xFF);
                // The four weights come from the low 8 bits of the position: fx 64 and fy 0 give
                // 49152 to this pixel and 16384 to its right neighbour. The constant adds half a
                // unit, 32768, to each channel, and the shifts by 16, 37 and 58 remove the weight
                // bits.
                const uint64_t v = spread_[index] * ((256 - fx) * (256 - fy)) +
                                   spread_[i1] * (fx * (256 - fy)) +
                                   spread_[i2] * ((256 - fx) * fy) + spread_[i3] * (fx * fy) +
                                   0x0200001000008000ull;
                color = static_cast<uint16_t>(((v >> 16) & 31u) | (((v >> 37) & 31u) << 5) |
                                              (((v >> 58) & 31u) << 10));
              }
            }
          }
          Pixel c;
          c.color = color;
          c.key = static_cast<int32_t>((a->bgcnt & 3u) * 4096 + 4092 + bg);
          c.layer = static_cast<uint8_t>(bg);
          // Window bit 5 permits colour effects, so it limits first targets; being a second target
          // does not depend on the window.
          c.first_target = (win & 0x20) && (bldcnt_ & (1u << bg));
          c.second_target = (bldcnt_ & (1u << (8 + bg))) != 0;
          c.valid = true;
          insert(front, second, c);
        }
        for (uint32_t b = 0; b < 4; ++b) {
          if (!(hd_mask_ & (1u << b)) || !(win & (1u << b))) continue;
          const HdPixel& hd = hd_pixels_[b][j];
          if (hd.image == 0) continue;
          Pixel c;
          if (!sample_hd(hd, m, k, c)) continue;
          c.color = 0;
          c.key = hd_key_[b];
          c.layer = static_cast<uint8_t>(b);
          c.first_target = (win & 0x20) && (bldcnt_ & (1u << b));
          c.second_target = (bldcnt_ & (1u << (8 + b))) != 0;
          c.valid = true;
          insert(front, second, c);
        }
        if (front.rgb || second.rgb) {
          write_color_rgb(px, front, second);
        } else {
          write_color(px, front, second);
        }
      }
    }
  }
  wrote_line(row_);
}

void GbaHighResolutionFrame::upscale_line(uint32_t row, const uint8_t* rgb_line) {
  if (row >= height_) return;
  const uint32_t s = scale_;
  const size_t stride = size_t{width_} * s * 3;
  uint8_t* first = working_.get() + size_t{row} * s * stride;
  for (uint32_t j = 0; j < width_; ++j) {
    const uint8_t* src = rgb_line + size_t{j} * 3;
    for (uint32_t m = 0; m < s; ++m) std::memcpy(first + (size_t{j} * s + m) * 3, src, 3);
  }
  // Only the first sub-row is built pixel by pixel; the others are copies of it.
  for (uint32_t k = 1; k < s; ++k) std::memcpy(first + k * stride, first, stride);
  wrote_line(row);
}

void GbaHighResolutionFrame::wrote_line(uint32_t row) {
  // A row counts once even if it is written twice, so rows_written_ reaches height_ only when no
  // row is missing.
  if (row >= height_ || row_written_[row]) return;
  row_written_[row] = 1;
  ++rows_written_;
}

void GbaHighResolutionFrame::latch() {
  // The height test keeps latch from accepting 0 rows of 0 before configure has run.
  if (height_ != 0 && rows_written_ == height_) {
    // Every row of the working frame is rewritten before the next latch, so
    // exchanging the buffers is as good as copying.
    std::swap(working_, latched_);
    latched_valid_ = true;
    ++complete_frames;
    registry().matched = frame_matches_;
  } else {
    // A partial frame is withheld, because its missing rows would still hold older contents of the
    // swapped buffer.
    latched_valid_ = false;
  }
}

const char* GbaHighResolutionFrame::sampler_implementation() {
  return "HLE (cached indexed affine surface)";
}

}  // namespace gba
