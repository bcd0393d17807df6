// Optional presentation at an integer multiple (2..16) of the output size.
// Lines that show a filtered affine background or a background tile covered
// by an HD replacement image are composed here at full resolution from the
// candidates the wide renderer reports; every other line is pixel-replicated
// from the native row. HD images are placed by recognising their source
// tiles in the text-background maps once per guest frame.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gba {

// One replacement image: premultiplied RGBA8 pixels and the 4-bit tiles it
// replaces (tile_columns x tile_rows tiles of 32 bytes, row-major).
struct HdTileImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tile_columns = 0;
  uint32_t tile_rows = 0;
  std::vector<uint8_t> rgba;
  std::vector<uint8_t> tiles;
};

// Replaces the registry contents; an empty list switches HD tiles off.
// Images that do not describe themselves consistently are skipped with one
// line on standard error.
void hd_tiles_set(std::vector<HdTileImage> images);
bool hd_tiles_active();
// Image placements found in the last completely latched frame.
uint32_t hd_tiles_matched();
// 64-bit FNV-1a of a 32-byte tile with this system's offset basis.
uint64_t tile_hash(const uint8_t* tile);

class GbaHighResolutionFrame {
 public:
  struct Pixel {
    uint16_t color = 0;
    int32_t key = 0x7FFFFFFF;
    uint8_t layer = 5;
    bool first_target = false;
    bool second_target = false;
    bool valid = false;
    bool rgb = false;
    uint8_t alpha = 255;
    uint8_t red = 0, green = 0, blue = 0;
  };
  struct HdPixel {
    uint16_t image = 0;  // 1-based, 0 = none
    uint16_t x = 0, y = 0;
  };
  struct HdCell {
    uint16_t image = 0;
    uint8_t column = 0, row = 0;
  };
  struct HdLayer {
    std::vector<HdCell> cells;
    std::vector<uint8_t> row_has_cells;
    uint32_t columns = 32, rows = 32;
    bool active = false;
  };
  struct Surface {
    uint32_t key = 0xFFFFFFFFu;
    uint32_t size = 0;
    std::vector<uint8_t> chars;
    std::vector<uint8_t> map;
    std::vector<uint8_t> pixels;
    void update(uint16_t bgcnt, const uint8_t* vram);
  };
  struct AffineLineState {
    bool active = false;
    uint16_t bgcnt = 0;
    int surface = 0;
    int32_t line = -2;
    int64_t x = 0, y = 0, pa = 0, pc = 0;
    int64_t x_step = 0, y_step = 0, pa_step = 0, pc_step = 0;
  };

  explicit GbaHighResolutionFrame(uint32_t scale);

  void configure(uint32_t width, uint32_t height);
  void invalidate();
  void begin_frame();
  bool begin_line(uint32_t line, uint32_t left_margin, uint32_t top_margin, uint16_t dispcnt,
                  const uint8_t* registers, const uint8_t* vram, const uint8_t* palette,
                  bool (*filter)(int, int), bool smoothing);
  void window(uint32_t x, uint8_t mask);
  void submit(uint32_t x, uint16_t color, int32_t key, uint8_t layer, bool first_target,
              bool second_target);
  // Marks column x as a pillar-box column (output black).
  void blank(uint32_t x);
  static void insert(Pixel& front, Pixel& second, const Pixel& candidate);
  void resolve();
  void upscale_line(uint32_t row, const uint8_t* rgb_line);
  void wrote_line(uint32_t row);
  void latch();
  static const char* sampler_implementation();

  uint32_t scale() const { return scale_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool latched_valid() const { return latched_valid_; }
  // (scale x width) x (scale x height) RGB888 pixels.
  const uint8_t* latched_frame() const { return latched_.get(); }
  const uint8_t* working_frame() const { return working_.get(); }
  // Native-size scratch frame (width x height x 3) for a second render pass.
  uint8_t* native_frame() { return native_.get(); }

  uint64_t complete_frames = 0;
  uint64_t affine_lines = 0;
  uint64_t samples = 0;

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;
  static Buffer allocate(size_t bytes);

  void match_hd_tiles(uint16_t dispcnt, const uint8_t* registers, const uint8_t* vram);
  void prepare_hd_line(uint32_t line, uint16_t dispcnt, const uint8_t* registers);
  bool sample_hd(const HdPixel& hd, uint32_t m, uint32_t k, Pixel& out);
  void write_color(uint8_t* out, const Pixel& front, const Pixel& second) const;
  void write_color_rgb(uint8_t* out, const Pixel& front, const Pixel& second) const;
  void setup_affine(int bg, uint32_t line, const uint8_t* registers);

  uint32_t scale_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;

  uint32_t left_ = 0;
  uint32_t row_ = 0;
  uint16_t bldcnt_ = 0;
  uint16_t bldalpha_ = 0;
  uint32_t evy_ = 0;
  const uint8_t* vram_ = nullptr;
  const uint8_t* palette_ = nullptr;
  bool smoothing_ = false;
  uint32_t affine_mask_ = 0;
  uint32_t hd_mask_ = 0;
  int32_t hd_key_[4] = {};

  AffineLineState current_[2];
  AffineLineState previous_[2];
  Surface surfaces_[2];
  HdLayer layers_[4];

  std::vector<Pixel> front_;
  std::vector<Pixel> second_;
  std::vector<HdPixel> hd_pixels_[4];
  std::vector<uint8_t> window_;
  std::vector<uint8_t> blank_;

  uint16_t bg_palette_[256] = {};
  uint64_t spread_[256] = {};
  std::vector<uint8_t> row_written_;
  uint32_t rows_written_ = 0;
  bool matched_this_frame_ = false;
  uint32_t frame_matches_ = 0;

  Buffer working_;
  Buffer latched_;
  Buffer native_;
  bool latched_valid_ = false;
};

}  // namespace gba
