#include "gba/gba_ppu.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "gba/foreign_layers.h"
#include "gba/high_resolution_frame.h"
#include "gba/line_render_worker.h"
#include "gba/object_sampling.h"
#include "gba/scanline_renderer.h"
#include "gba/wide_renderer.h"

void (*g_present_scanline_hook)(unsigned line, uint8_t* registers, uint8_t* oam) = nullptr;

namespace gba {
namespace {

constexpr uint32_t kOamBytes = 0x400;

inline void wr32(uint8_t* p, uint32_t offset, uint32_t v) {
  std::memcpy(p + offset, &v, 4);
}
using render_detail::rds16;
// Two's-complement arithmetic without signed overflow.
inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

GbaPpu::GbaPpu()
    : working_framebuffer(kFramebufferBytes, 0), latched_framebuffer(kFramebufferBytes, 0) {}

// The worker draws into the framebuffers: it stops before they go.
GbaPpu::~GbaPpu() {
  line_worker_.reset();
}

void GbaPpu::reset() {
  settle_lines();
  if (high_resolution_frame) high_resolution_frame->invalidate();
  foreign_presentation_internal::clear();
  frame_counter = 0;
  framebuffer_latched = false;
  line = 0;
  dot = 0;
  cycle_remainder = 0;
  vcount = 0;
  affine_reference[0] = AffineReference{};
  affine_reference[1] = AffineReference{};
  held_reference_line = kLinesPerFrame;
  for (uint64_t& from : dispcnt_enable_from) from = 0;
  forced_blank_until = 0;
  std::fill(working_framebuffer.begin(), working_framebuffer.end(), 0xFF);
  std::fill(latched_framebuffer.begin(), latched_framebuffer.end(), 0xFF);
  forget_trade();
}

PpuEvents GbaPpu::tick_through_events(uint32_t cycles, uint16_t vcount_setting) {
  // Carry in 64 bits so that a huge tick cannot wrap the remainder.
  uint64_t pending = uint64_t{cycle_remainder} + cycles;
  if (pending < kCyclesPerDot) {
    cycle_remainder = static_cast<uint32_t>(pending);
    return 0;
  }
  PpuEvents events = 0;
  while (pending >= kCyclesPerDot) {
    // Whole dots up to the next HBlank or line end at once: nothing happens
    // between them.
    const uint32_t boundary = dot < kHBlankDot ? kHBlankDot : kDotsPerLine;
    const uint32_t left = boundary > dot ? boundary - dot : 1;  // 1: a dot past the line end
    const uint64_t step = std::min<uint64_t>(pending / kCyclesPerDot, left);
    pending -= step * kCyclesPerDot;
    dot += static_cast<uint32_t>(step);
    if (dot == kHBlankDot) events |= kPpuHBlank;
    if (dot < kDotsPerLine) continue;
    dot = 0;
    ++line;
    if (line == kLinesPerFrame) {
      line = 0;
      ++frame_counter;
      events |= kPpuFrameWrap;
    } else if (line == kVBlankLine) {
      events |= kPpuVBlank;
    }
    vcount = static_cast<uint16_t>(line);
    if (vcount == vcount_setting) events |= kPpuVCountMatch;
  }
  cycle_remainder = static_cast<uint32_t>(pending);
  return events;
}

void GbaPpu::render_frame_line(uint8_t* frame, int32_t y, uint16_t dispcnt, const uint8_t* regs,
                               const uint8_t* vram, const uint8_t* oam,
                               const uint8_t* palette) const {
  if (!has_margins()) {
    if (y >= 0)
      render_scanline_internal(frame, static_cast<uint32_t>(y), dispcnt, regs, vram, oam, palette);
    return;
  }
  render_scanline_wide(frame, y, dispcnt, regs, vram, oam, palette, width(), margin_left,
                       margin_top, nullptr);
}

void GbaPpu::render_whole_frame(uint8_t* frame, uint16_t dispcnt, const uint8_t* regs,
                                const uint8_t* vram, const uint8_t* oam,
                                const uint8_t* palette) const {
  const int32_t first = has_margins() ? -static_cast<int32_t>(margin_top) : 0;
  const int32_t last = has_margins() ? 160 + static_cast<int32_t>(margin_bottom) : 160;
  for (int32_t y = first; y < last; ++y) {
    render_frame_line(frame, y, dispcnt, regs, vram, oam, palette);
  }
}

namespace {

bool same_reference(const AffineReference& a, const AffineReference& b) {
  return a.x == b.x && a.y == b.y && a.x_loaded == b.x_loaded && a.y_loaded == b.y_loaded &&
         a.x_written == b.x_written && a.y_written == b.y_written;
}

// Reference points that the next line only advances.
bool settled_reference(const AffineReference& ref) {
  return ref.x_loaded && ref.y_loaded && !ref.x_written && !ref.y_written;
}

}  // namespace

bool GbaPpu::reuse_line_image(uint32_t y, const uint8_t* io) {
  const LineImage& last = last_line_image_;
  if (!last.valid || y != last.line + 1 || held_reference_line == y ||
      g_present_scanline_hook != nullptr) {
    return false;
  }
  for (uint32_t i = 0; i < 2; ++i) {
    if (!settled_reference(affine_reference[i]) ||
        !same_reference(affine_reference[i], last.after[i])) {
      return false;
    }
  }
  if (!same_register_image(io, last.io)) return false;
  held_reference_line = kLinesPerFrame;  // one held for another line is dropped, as always
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t base = 0x20 + i * 0x10;
    // Both copies written from the sums: a copy of the whole point right
    // after its halves were stored waits for the stores.
    const int32_t next_x = wrap_add(affine_reference[i].x, rds16(io, base + 2));
    const int32_t next_y = wrap_add(affine_reference[i].y, rds16(io, base + 6));
    affine_reference[i].x = last_line_image_.after[i].x = next_x;
    affine_reference[i].y = last_line_image_.after[i].y = next_y;
  }
  last_line_image_.line = y;
  return true;
}

// The line's register image from the registers: the reference points held
// at its start put in, and the affine internal points taken or advanced.
void GbaPpu::make_line_image(uint32_t y, const uint8_t* io, uint8_t* regs) {
  std::memcpy(regs, io, kRegisterImageBytes);
  // Reference points held at this line's start, while later writes went on.
  const bool held = held_reference_line == y;
  held_reference_line = kLinesPerFrame;
  if (held) {
    std::memcpy(regs + 0x28, held_reference_regs, 8);
    std::memcpy(regs + 0x38, held_reference_regs + 8, 8);
  }

  // Internal reference points: reloaded from the registers at line 0 and
  // whenever the game wrote them since the previous line, otherwise advanced
  // by PB/PD per line. The image gets reference - line * P so that a renderer
  // adding line * P starts from the internal point.
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t base = 0x20 + i * 0x10;
    AffineReference& ref = affine_reference[i];
    const int32_t ref_x = render_detail::rds28(regs, base + 8);
    const int32_t ref_y = render_detail::rds28(regs, base + 12);
    const int32_t pb = rds16(regs, base + 2);
    const int32_t pd = rds16(regs, base + 6);
    // With held reference points, the writes since they were taken count for
    // the next line.
    const bool x_written = held ? held_reference_written[i][0] : ref.x_written;
    const bool y_written = held ? held_reference_written[i][1] : ref.y_written;
    if (y == 0) {
      ref.x = ref_x;
      ref.y = ref_y;
      ref.x_loaded = ref.y_loaded = true;
    } else {
      if (!ref.x_loaded || x_written) {
        ref.x = ref_x;
        ref.x_loaded = true;
      }
      if (!ref.y_loaded || y_written) {
        ref.y = ref_y;
        ref.y_loaded = true;
      }
    }
    if (!held) ref.x_written = ref.y_written = false;
    const int32_t l = static_cast<int32_t>(y & 0xFFFF);
    wr32(regs, base + 8, static_cast<uint32_t>(wrap_add(ref.x, -wrap_mul(l, pb))) & 0x0FFFFFFFu);
    wr32(regs, base + 12, static_cast<uint32_t>(wrap_add(ref.y, -wrap_mul(l, pd))) & 0x0FFFFFFFu);
    ref.x = wrap_add(ref.x, pb);
    ref.y = wrap_add(ref.y, pd);
  }
  LineImage& image = last_line_image_;
  image.valid = true;
  image.line = y;
  std::memcpy(image.io, io, kRegisterImageBytes);
  std::memcpy(image.registers, regs, kRegisterImageBytes);
  image.after[0] = affine_reference[0];
  image.after[1] = affine_reference[1];
}

void GbaPpu::render_scanline(uint32_t y, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                             const uint8_t* oam, const uint8_t* palette) {
  GbaHighResolutionFrame* hr = high_resolution_frame.get();
  if (hr) {
    hr->configure(width(), height());
    if (y == 0) hr->begin_frame();
  }
  uint8_t made[kRegisterImageBytes];
  const uint8_t* regs = made;
  const bool reused = reuse_line_image(y, io);
  if (reused) {
    regs = last_line_image_.registers;
  } else {
    make_line_image(y, io, made);
  }
  const bool as_last_sent = reused && line_image_sent_;
  line_image_sent_ = false;

  const uint8_t* line_oam = oam;
  uint8_t oam_copy[kOamBytes];
  if (g_present_scanline_hook) {  // never with a reused image
    std::memcpy(oam_copy, oam, sizeof oam_copy);
    g_present_scanline_hook(y, made, oam_copy);
    line_oam = oam_copy;
  }

  if (!rasterization_enabled) return;

  if (line_worker_ && worker_draws(vram, oam, palette)) {
    if (y >= kNativeHeight) return;
    stale_rows_[y >> 6] &= ~(uint64_t{1} << (y & 63));  // the whole row is drawn
    line_worker_->submit_line(working_framebuffer.data(), y, dispcnt, regs,
                              line_oam != oam ? line_oam : nullptr, as_last_sent);
    line_image_sent_ = line_oam == oam;  // no hook ran
    return;
  }
  settle_lines();

  bool hr_composes = false;
  if (hr) {
    hr_composes = hr->begin_line(y, margin_left, margin_top, dispcnt, regs, vram, palette,
                                 foreign_picture_published() ? nullptr : hd_tile_filter,
                                 g_ws_affine_filter_enabled != 0);
  }
  if (has_margins()) untrade_framebuffers();
  uint8_t* frame = working_framebuffer.data();
  if (has_margins()) {
    const uint32_t w = width();
    const size_t stride = size_t{w} * 3;
    const int32_t top = static_cast<int32_t>(margin_top);
    if (y == 0 && (margin_top | margin_bottom) != 0) {
      auto margin_row = [&](int32_t l) {
        render_scanline_wide(frame, l, dispcnt, io, vram, line_oam, palette, w, margin_left,
                             margin_top, nullptr);
        if (hr) {
          const uint32_t row = static_cast<uint32_t>(l + top);
          hr->upscale_line(row, frame + row * stride);
        }
      };
      for (int32_t l = -top; l < 0; ++l) margin_row(l);
      for (int32_t l = 160; l < 160 + static_cast<int32_t>(margin_bottom); ++l) margin_row(l);
    }
    if (y >= kNativeHeight) return;
    render_scanline_wide(frame, static_cast<int32_t>(y), dispcnt, regs, vram, line_oam, palette, w,
                         margin_left, margin_top, hr_composes ? hr : nullptr);
    if (hr && !hr_composes) hr->upscale_line(y + margin_top, frame + (y + margin_top) * stride);
    return;
  }
  if (y >= kNativeHeight) return;
  stale_rows_[y >> 6] &= ~(uint64_t{1} << (y & 63));  // the whole row is drawn
  render_scanline_internal(frame, y, dispcnt, regs, vram, line_oam, palette, picture_marks);
  if (hr_composes) {
    // Second pass at native size so that the frame receives the layer data.
    render_scanline_wide(hr->native_frame(), static_cast<int32_t>(y), dispcnt, regs, vram, line_oam,
                         palette, kNativeWidth, 0, 0, hr);
  } else if (hr) {
    hr->upscale_line(y, frame + size_t{y} * kNativeRowBytes);
  }
}

LineRenderWorker* GbaPpu::draw_lines_on_worker(const uint8_t* vram, const uint8_t* oam,
                                               const uint8_t* palette) {
  draw_lines_here();
  line_worker_ = std::make_unique<LineRenderWorker>(vram, oam, palette);
  line_image_sent_ = false;
  return line_worker_.get();
}

// The lines handed over are drawn before the worker goes.
void GbaPpu::draw_lines_here() {
  settle_lines();
  line_worker_.reset();
}

void GbaPpu::settle_lines() const {
  if (line_worker_) line_worker_->drain();
}

void GbaPpu::settle_latched_lines() const {
  if (line_worker_) line_worker_->drain_latched();
}

void GbaPpu::set_line_time_sink(std::atomic<uint64_t>* sink) {
  if (line_worker_) line_worker_->set_time_sink(sink);
}

bool GbaPpu::worker_draws(const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) const {
  return line_worker_->draws_from(vram, oam, palette) && !high_resolution_frame && !has_margins() &&
         g_extra_obj_provider == nullptr &&
         foreign_presentation_internal::background() == nullptr &&
         foreign_presentation_internal::obj_focus() == nullptr &&
         foreign_presentation_internal::screen_overlay() == nullptr;
}

void GbaPpu::mark_framebuffer_latched() {
  if (rasterization_enabled && has_margins()) {
    untrade_framebuffers();
    const size_t bytes = size_t{width()} * height() * 3;
    std::memcpy(latched_framebuffer.data(), working_framebuffer.data(), bytes);
  } else if (rasterization_enabled) {
    // The finished picture becomes the latched one; the other buffer starts
    // as the working picture, every row of it reading from the latched
    // picture until drawn again. Only rows left undrawn this frame make the
    // latch wait for the worker (to copy them); otherwise it may still be
    // drawing the last lines into the buffer now latched, and the lines of
    // the next frame go to the other one behind them.
    if (any_row_stale()) settle_working_framebuffer();
    working_framebuffer.swap(latched_framebuffer);
    buffers_traded_ = !buffers_traded_;
    stale_rows_[0] = stale_rows_[1] = ~uint64_t{0};
    stale_rows_[2] = (uint64_t{1} << (kNativeHeight - 128)) - 1;
  }
  if (line_worker_) line_worker_->mark_latch();
  framebuffer_latched = true;
  if (high_resolution_frame) high_resolution_frame->latch();
}

void GbaPpu::settle_working_framebuffer() {
  settle_lines();
  for (uint32_t y = 0; y < kNativeHeight; ++y) {
    if (!row_stale(y)) continue;
    const size_t at = size_t{y} * kNativeRowBytes;
    std::memcpy(working_framebuffer.data() + at, latched_framebuffer.data() + at, kNativeRowBytes);
  }
  stale_rows_[0] = stale_rows_[1] = stale_rows_[2] = 0;
}

void GbaPpu::copy_working_picture(uint8_t* out) const {
  settle_lines();
  for (uint32_t y = 0; y < kNativeHeight; ++y) {
    const size_t at = size_t{y} * kNativeRowBytes;
    const std::vector<uint8_t>& from = row_stale(y) ? latched_framebuffer : working_framebuffer;
    std::memcpy(out + at, from.data() + at, kNativeRowBytes);
  }
}

void GbaPpu::untrade_framebuffers() {
  settle_working_framebuffer();
  if (!buffers_traded_) return;
  working_framebuffer.swap(latched_framebuffer);
  std::swap_ranges(working_framebuffer.begin(), working_framebuffer.begin() + kSnapshotPictureBytes,
                   latched_framebuffer.begin());
  buffers_traded_ = false;
}

void GbaPpu::latch_framebuffer(uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                               const uint8_t* oam, const uint8_t* palette) {
  if (rasterization_enabled) {
    untrade_framebuffers();
    render_whole_frame(working_framebuffer.data(), dispcnt, io, vram, oam, palette);
  }
  mark_framebuffer_latched();
}

void GbaPpu::render(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                    const uint8_t* oam, const uint8_t* palette) const {
  render_whole_frame(out, dispcnt, io, vram, oam, palette);
}

void GbaPpu::render_presentation_scanline(const GbaPpu& other, uint32_t y, uint16_t dispcnt,
                                          const uint8_t* io, const uint8_t* vram,
                                          const uint8_t* oam, const uint8_t* palette) {
  affine_reference[0] = other.affine_reference[0];
  affine_reference[1] = other.affine_reference[1];
  render_scanline(y, dispcnt, io, vram, oam, palette);
}

void GbaPpu::note_affine_reference_write(uint32_t bg, bool is_y) {
  if (bg != 2 && bg != 3) return;
  AffineReference& ref = affine_reference[bg - 2];
  (is_y ? ref.y_written : ref.x_written) = true;
}

namespace {
constexpr uint64_t kDispcntEnableLines = 3;
// The four backgrounds and the objects (DISPCNT bits 8-12); the windows are
// switched at once.
constexpr uint32_t kDelayedEnables = 5;
}  // namespace

void GbaPpu::note_dispcnt_write(uint16_t old_value, uint16_t new_value) {
  const uint64_t now = frame_counter * kLinesPerFrame + line;
  const uint32_t switched_on = static_cast<uint32_t>(~old_value & new_value);
  for (uint32_t b = 0; b < kDelayedEnables; ++b) {
    if (switched_on & (0x100u << b)) dispcnt_enable_from[b] = now + kDispcntEnableLines;
  }
  if ((old_value & 0x80) && !(new_value & 0x80)) forced_blank_until = now + kDispcntEnableLines;
}

uint16_t GbaPpu::line_dispcnt(uint16_t dispcnt) const {
  const uint64_t now = frame_counter * kLinesPerFrame + line;
  for (uint32_t b = 0; b < kDelayedEnables; ++b) {
    if (now < dispcnt_enable_from[b]) dispcnt = static_cast<uint16_t>(dispcnt & ~(0x100u << b));
  }
  if (now < forced_blank_until) dispcnt = static_cast<uint16_t>(dispcnt | 0x80);
  return dispcnt;
}

void GbaPpu::hold_line_start_references(const uint8_t* io, uint32_t delay) {
  if (delay < cycles_until_line_end()) return;
  const uint32_t next = line + 1 == kLinesPerFrame ? 0 : line + 1;
  if (held_reference_line == next) return;  // taken by an earlier late write
  std::memcpy(held_reference_regs, io + 0x28, 8);
  std::memcpy(held_reference_regs + 8, io + 0x38, 8);
  for (uint32_t i = 0; i < 2; ++i) {
    held_reference_written[i][0] = affine_reference[i].x_written;
    held_reference_written[i][1] = affine_reference[i].y_written;
    affine_reference[i].x_written = affine_reference[i].y_written = false;
  }
  held_reference_line = next;
}

void GbaPpu::set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  left = std::min(left, kMaxMarginX);
  right = std::min(right, kMaxMarginX);
  top = std::min(top, kMaxMarginY);
  bottom = std::min(bottom, kMaxMarginY);
  if (left != margin_left || right != margin_right || top != margin_top ||
      bottom != margin_bottom) {
    untrade_framebuffers();
    framebuffer_latched = false;
    if (high_resolution_frame) high_resolution_frame->invalidate();
  }
  margin_left = left;
  margin_right = right;
  margin_top = top;
  margin_bottom = bottom;
}

void GbaPpu::set_rasterization_enabled(bool enabled) {
  settle_lines();
  rasterization_enabled = enabled;
  if (!enabled) {
    std::fill(working_framebuffer.begin(), working_framebuffer.end(), 0);
    std::fill(latched_framebuffer.begin(), latched_framebuffer.end(), 0);
    forget_trade();
  }
}

void GbaPpu::set_internal_resolution(uint32_t scale, bool (*filter)(int, int)) {
  if (scale < 1 || scale > 16) {
    throw std::invalid_argument("internal resolution must be from 1 through 16");
  }
  if (scale == internal_resolution()) {
    hd_tile_filter = filter;
    return;
  }
  if (scale == 1) {
    high_resolution_frame.reset();
    hd_tile_filter = filter;
    return;
  }
  // Build and size the new frame before touching the old one, so that a
  // failed allocation leaves the unit exactly as it was.
  auto frame = std::make_unique<GbaHighResolutionFrame>(scale);
  frame->configure(width(), height());
  high_resolution_frame = std::move(frame);
  hd_tile_filter = filter;
}

uint32_t GbaPpu::internal_resolution() const {
  return high_resolution_frame ? high_resolution_frame->scale() : 1;
}

void GbaPpu::serialize(velantric::debug::SnapshotWriter& writer) const {
  writer.u32(line);
  writer.u32(dot);
  writer.u32(cycle_remainder);
  writer.u16(vcount);
  writer.u64(frame_counter);
  writer.byte(framebuffer_latched ? 1 : 0);
  settle_latched_lines();
  const size_t stride = size_t{width()} * 3;
  for (uint32_t y = 0; y < kNativeHeight; ++y) {
    writer.bytes(latched_framebuffer.data() + (y + margin_top) * stride + size_t{margin_left} * 3,
                 kNativeRowBytes);
  }
}

void GbaPpu::deserialize(velantric::debug::SnapshotReader& reader) {
  settle_lines();
  if (high_resolution_frame) high_resolution_frame->invalidate();
  foreign_presentation_internal::clear();
  untrade_framebuffers();
  const uint32_t new_line = reader.u32();
  const uint32_t new_dot = reader.u32();
  const uint32_t new_remainder = reader.u32();
  const uint16_t new_vcount = reader.u16();
  const uint64_t new_frames = reader.u64();
  const bool new_latched = reader.byte() != 0;
  // A beam outside the frame would never reach VBlank again: refuse it and
  // keep the current state.
  if (new_line >= kLinesPerFrame || new_dot >= kDotsPerLine || new_remainder >= kCyclesPerDot ||
      new_vcount != new_line) {
    reader.ok = false;
    return;
  }
  line = new_line;
  dot = new_dot;
  cycle_remainder = new_remainder;
  vcount = new_vcount;
  frame_counter = new_frames;

  // Row by row, so that a truncated picture keeps the rows that are there and
  // reads black from the first missing one.
  const bool margins = has_margins();
  uint8_t* target = margins ? working_framebuffer.data() : latched_framebuffer.data();
  const size_t stride = size_t{width()} * 3;
  for (uint32_t y = 0; y < kNativeHeight; ++y) {
    reader.bytes(target + (y + margin_top) * stride + size_t{margin_left} * 3, kNativeRowBytes);
  }
  if (!margins) {
    framebuffer_latched = new_latched;
    std::memcpy(working_framebuffer.data(), latched_framebuffer.data(), kSnapshotPictureBytes);
  } else {
    framebuffer_latched = false;
    g_ws_pillarbox = g_ws_authored_margin_layers == 0 ? 1 : 0;
    g_ws_pillarbox_left = 0;
    g_ws_pillarbox_right = 0;
  }
  affine_reference[0] = AffineReference{};
  affine_reference[1] = AffineReference{};
  held_reference_line = kLinesPerFrame;
}

}  // namespace gba
