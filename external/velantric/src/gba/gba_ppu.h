// The console's picture unit: LCD beam timing (228 lines of 308 dots of 4
// cycles), the per-line internal reference points of the affine backgrounds,
// line rendering at HBlank and the frame latch at VBlank. The display
// registers, VRAM, OAM and palette RAM live elsewhere and are handed in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "gba/picture_memory_marks.h"
#include "gba/snapshot.h"

// Installed by the game layer: sees (and may change) the line's register image
// and a private copy of OAM before the line is drawn.
extern void (*g_present_scanline_hook)(unsigned line, uint8_t* registers, uint8_t* oam);

namespace gba {

class GbaHighResolutionFrame;
class LineRenderWorker;

// Timing events reported by GbaPpu::tick, each at most once per call.
using PpuEvents = uint32_t;
inline constexpr PpuEvents kPpuVBlank = 1u << 0;
inline constexpr PpuEvents kPpuHBlank = 1u << 8;
inline constexpr PpuEvents kPpuVCountMatch = 1u << 16;
inline constexpr PpuEvents kPpuFrameWrap = 1u << 24;

inline constexpr uint32_t kCyclesPerDot = 4;
inline constexpr uint32_t kDotsPerLine = 308;
inline constexpr uint32_t kHBlankDot = 252;
inline constexpr uint32_t kLinesPerFrame = 228;
inline constexpr uint32_t kVBlankLine = 160;

inline constexpr uint32_t kMaxMarginX = 520;
inline constexpr uint32_t kMaxMarginY = 352;
inline constexpr uint32_t kFramebufferWidth = 240 + 2 * kMaxMarginX;
inline constexpr uint32_t kFramebufferHeight = 160 + 2 * kMaxMarginY;
inline constexpr uint32_t kFramebufferBytes = kFramebufferWidth * kFramebufferHeight * 3;
inline constexpr uint32_t kSnapshotPictureBytes = 240 * 160 * 3;

// Internal reference point of BG2 or BG3 (20.8 fixed point).
struct AffineReference {
  int32_t x = 0;
  int32_t y = 0;
  bool x_loaded = false;
  bool y_loaded = false;
  bool x_written = false;
  bool y_written = false;
};

class GbaPpu;

// Whoever presents a picture unit's frames elsewhere. A multi-machine
// session tells it when a state load replaced the console it watched.
// Nothing in the programs installs one.
class GbaPresentationObserver {
 public:
  virtual ~GbaPresentationObserver() = default;
  virtual void machine_replaced(GbaPpu& replacement) = 0;
};

class GbaPpu {
 public:
  GbaPpu();
  ~GbaPpu();
  GbaPpu(const GbaPpu&) = delete;
  GbaPpu& operator=(const GbaPpu&) = delete;

  void reset();

  // Advances the beam; `vcount_setting` is DISPSTAT bits 8..15. A step that
  // ends before the next HBlank or line end only moves the beam, inline.
  PpuEvents tick(uint32_t cycles, uint16_t vcount_setting) {
    const uint64_t pending = uint64_t{cycle_remainder} + cycles;
    const uint32_t boundary = dot < kHBlankDot ? kHBlankDot : kDotsPerLine;
    if (dot < boundary && pending / kCyclesPerDot < boundary - dot) {
      dot += static_cast<uint32_t>(pending / kCyclesPerDot);
      cycle_remainder = static_cast<uint32_t>(pending % kCyclesPerDot);
      return 0;
    }
    return tick_through_events(cycles, vcount_setting);
  }
  // Cycles until the next HBlank or line end (at least 1).
  uint32_t cycles_until_next_event() const {
    const uint32_t target = dot < kHBlankDot ? kHBlankDot : kDotsPerLine;
    const uint32_t d = (target - dot) * kCyclesPerDot;
    return d > cycle_remainder ? d - cycle_remainder : 1;
  }

  void render_scanline(uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                       const uint8_t* oam, const uint8_t* palette);
  void mark_framebuffer_latched();
  void latch_framebuffer(uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                         const uint8_t* oam, const uint8_t* palette);
  // Whole frame into `out` (width() x height() x 3 bytes) from the given
  // registers; changes nothing in the unit.
  void render(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
              const uint8_t* oam, const uint8_t* palette) const;
  void render_presentation_scanline(const GbaPpu& other, uint32_t line, uint16_t dispcnt,
                                    const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                                    const uint8_t* palette);

  // Called by the register file on writes to BG2X/BG2Y/BG3X/BG3Y.
  void note_affine_reference_write(uint32_t bg, bool is_y);
  // Called by the register file before a reference-point write that lands
  // `delay` cycles from now (a DMA unit further into its run), with the
  // register image as it stands. A write landing after the next line has
  // begun finds that line's reference points already taken: the registers
  // as they stand now are kept for it, and the write counts for the line
  // after.
  void hold_line_start_references(const uint8_t* io, uint32_t delay);
  // Called by the register file before DISPCNT changes from `old_value` to
  // `new_value`. A background or the objects switched on (bits 8-12), and
  // the end of a forced blank (bit 7), reach the picture only from the third
  // line after the one being drawn; switching off, the windows and starting
  // a forced blank take effect at once.
  void note_dispcnt_write(uint16_t old_value, uint16_t new_value);
  // DISPCNT as the current line is drawn with, from the register value.
  uint16_t line_dispcnt(uint16_t dispcnt) const;
  // Cycles until the current line ends and the next one takes its reference
  // points.
  uint32_t cycles_until_line_end() const {
    const uint32_t d = (kDotsPerLine - dot) * kCyclesPerDot;
    return d > cycle_remainder ? d - cycle_remainder : 0;
  }

  // Lines drawn from `vram`, `oam` and `palette` (the bus arrays) go to a
  // worker thread from now on, whenever it draws them exactly as this thread
  // would: not with margins, a high-resolution frame, extra objects or
  // foreign presentation layers, nor from other memories. Returns the
  // worker, which the bus must tell of every store into those memories
  // (GbaBus::picture_log); Machine::draw_lines_on_worker does both.
  LineRenderWorker* draw_lines_on_worker(const uint8_t* vram, const uint8_t* oam,
                                         const uint8_t* palette);
  // Back to drawing every line on this thread; the bus's picture_log must
  // be cleared first.
  void draw_lines_here();
  bool draws_lines_on_worker() const { return line_worker_ != nullptr; }
  // Waits until the worker has drawn every line handed to it. The unit's own
  // entry points do this before they touch working_framebuffer; so does
  // whoever changes what the worker reads besides the memories (the foreign
  // presentation layers, the extra-object provider).
  void settle_lines() const;
  // When not null, the worker adds the time it spends drawing there.
  void set_line_time_sink(std::atomic<uint64_t>* sink);

  // Waits until the worker has drawn every line of the last latched frame;
  // the lines of the frame after it may still be drawing.
  void settle_latched_lines() const;
  // The picture latched at the last VBlank, as settled. Whoever reads
  // latched_framebuffer while lines may go to the worker reads through this.
  const std::vector<uint8_t>& latched_picture() const {
    settle_latched_lines();
    return latched_framebuffer;
  }
  // Makes every row of working_framebuffer hold what was drawn there last.
  void settle_working_framebuffer();
  // The native 240 x 160 rows of the working picture into `out`, as settled.
  void copy_working_picture(uint8_t* out) const;

  void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);
  void set_rasterization_enabled(bool enabled);
  // Scales 2..16 present through a high-resolution frame. When the frame for
  // a new scale cannot be allocated, std::bad_alloc leaves the unit as it was.
  void set_internal_resolution(uint32_t scale, bool (*filter)(int, int));
  uint32_t internal_resolution() const;

  void serialize(velantric::debug::SnapshotWriter& writer) const;
  void deserialize(velantric::debug::SnapshotReader& reader);

  // Geometry of the image in use: margins around the 240 x 160 picture.
  uint32_t width() const { return margin_left + 240 + margin_right; }
  uint32_t height() const { return margin_top + 160 + margin_bottom; }
  // Cycles until the next HBlank of a visible line (where HBlank DMA runs)
  // and until the next VBlank starts.
  uint64_t cycles_until_visible_hblank() const {
    uint64_t dots = kHBlankDot - dot;
    uint32_t next_line = vcount;
    if (dot >= kHBlankDot) {
      dots = kDotsPerLine - dot + kHBlankDot;
      next_line = (vcount + 1) % kLinesPerFrame;
    }
    if (next_line >= kVBlankLine) dots += uint64_t{kLinesPerFrame - next_line} * kDotsPerLine;
    return dots * kCyclesPerDot - cycle_remainder;
  }
  uint64_t cycles_until_vblank() const {
    const uint32_t lines =
        vcount < kVBlankLine ? kVBlankLine - 1 - vcount : kLinesPerFrame - 1 - vcount + kVBlankLine;
    return uint64_t{cycles_until_line_end()} + uint64_t{lines} * kDotsPerLine * kCyclesPerDot;
  }
  bool has_margins() const {
    return (margin_left | margin_right | margin_top | margin_bottom) != 0;
  }

  // Present only while the internal resolution is above 1.
  std::unique_ptr<GbaHighResolutionFrame> high_resolution_frame;
  bool (*hd_tile_filter)(int, int) = nullptr;
  bool rasterization_enabled = true;
  GbaPresentationObserver* presentation_observer = nullptr;
  // Change marks of the console's OAM and palette RAM (wired by the machine),
  // handed to the renderer with every line; null when nothing marks them.
  PictureMemoryMarks* picture_marks = nullptr;
  uint32_t line = 0;
  uint32_t dot = 0;
  uint32_t cycle_remainder = 0;
  uint16_t vcount = 0;
  uint64_t frame_counter = 0;
  // The picture being drawn and the one latched at the last VBlank. Without
  // margins a latch trades the two buffers instead of copying the picture:
  // until a row is drawn again, working_framebuffer holds an older picture
  // there and the row reads from latched_framebuffer. Whoever reads or
  // writes working_framebuffer itself calls settle_working_framebuffer()
  // first (or reads through copy_working_picture()). The latch does not wait
  // for the worker: it may still be drawing the latched frame's last lines,
  // so latched_framebuffer is read through latched_picture().
  std::vector<uint8_t> working_framebuffer;
  std::vector<uint8_t> latched_framebuffer;
  bool framebuffer_latched = false;
  AffineReference affine_reference[2];
  // The reference-point registers (BG2X, BG2Y, BG3X, BG3Y) and written flags
  // kept for line `held_reference_line` by hold_line_start_references;
  // `held_reference_line` is kLinesPerFrame when nothing is held.
  uint8_t held_reference_regs[16] = {};
  bool held_reference_written[2][2] = {};
  uint32_t held_reference_line = kLinesPerFrame;
  // Absolute line (frame_counter * 228 + line) from which each DISPCNT
  // enable bit 8-12 counts as set, and until which a forced blank holds.
  uint64_t dispcnt_enable_from[5] = {};
  uint64_t forced_blank_until = 0;
  uint32_t margin_left = 0;
  uint32_t margin_right = 0;
  uint32_t margin_top = 0;
  uint32_t margin_bottom = 0;

 private:
  PpuEvents tick_through_events(uint32_t cycles, uint16_t vcount_setting);
  // Rows of working_framebuffer not drawn since the buffers were traded (bit
  // y of word y / 64), and whether they are traded now: then the bytes past
  // the native picture, which only margins use, sit in the other buffer.
  uint64_t stale_rows_[3] = {};
  bool buffers_traded_ = false;
  bool row_stale(uint32_t y) const { return (stale_rows_[y >> 6] >> (y & 63)) & 1u; }
  bool any_row_stale() const { return (stale_rows_[0] | stale_rows_[1] | stale_rows_[2]) != 0; }
  // Settles the rows and gives each buffer back its own bytes past the
  // native picture, before margins or a state load use the whole buffers.
  void untrade_framebuffers();
  // Both buffers were filled alike: nothing is stale or traded.
  void forget_trade() {
    stale_rows_[0] = stale_rows_[1] = stale_rows_[2] = 0;
    buffers_traded_ = false;
  }
  // Whether the worker can draw this line from these memories as this thread
  // would.
  bool worker_draws(const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) const;
  std::unique_ptr<LineRenderWorker> line_worker_;
  // The register image of the last line and what it was made from. A line
  // right after it, with the same registers, no reference points held or
  // written and the points as that line left them, gets the same image (the
  // points advance by PB/PD per line, and the image holds them less line *
  // PB/PD), so it takes this one and only advances the points.
  struct LineImage {
    bool valid = false;
    uint32_t line = 0;
    uint8_t io[0x60] = {};
    uint8_t registers[0x60] = {};
    AffineReference after[2];
  };
  LineImage last_line_image_;
  // Whether the last line went to the worker with last_line_image_'s
  // registers as they are (no scanline hook changed them): a line reusing
  // the image then needs no comparison there either.
  bool line_image_sent_ = false;
  bool reuse_line_image(uint32_t y, const uint8_t* io);
  void make_line_image(uint32_t y, const uint8_t* io, uint8_t* regs);
  // Draws line `line` (margin rows included) into `frame` laid out by the
  // current margins: the wide renderer when a margin is set, else the native one.
  void render_frame_line(uint8_t* frame, int32_t line, uint16_t dispcnt, const uint8_t* regs,
                         const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) const;
  void render_whole_frame(uint8_t* frame, uint16_t dispcnt, const uint8_t* regs,
                          const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) const;
};

}  // namespace gba
