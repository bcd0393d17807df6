/*
 * Draws the on-screen controls over the picture with plain overlay shapes, and keeps timing
 * records of presents. draw_host_chrome picks from one frame's inputs which parts appear; its
 * helpers keep no state between frames. PresentCadence is independent of that: record stores a
 * sample per present in a fixed ring and, at every 360th, has summary condense the newest 360 into
 * a log line, while dump writes what the ring still holds as CSV. Both walk the ring oldest first,
 * using the running total count_ modulo the ring size.
 */
#include "host/host_chrome.h"

#include <algorithm>
#include <cinttypes>
#include <limits>

namespace velantric {

namespace {

constexpr OverlayColor kPadBody = overlay_rgba(12, 16, 28, 150);
constexpr OverlayColor kPressed = overlay_rgba(255, 214, 74, 230);
constexpr OverlayColor kOutline = overlay_rgba(240, 244, 252, 210);
constexpr OverlayColor kABody = overlay_rgba(196, 52, 64, 190);
constexpr OverlayColor kBBody = overlay_rgba(40, 120, 200, 190);
constexpr OverlayColor kLabel = overlay_rgba(255, 255, 255, 235);
constexpr OverlayColor kTogglePressed = overlay_rgba(80, 210, 255, 170);
constexpr OverlayColor kToggleShown = overlay_rgba(255, 214, 74, 120);
constexpr OverlayColor kToggleHidden = overlay_rgba(20, 26, 38, 110);
constexpr OverlayColor kToggleOutline = overlay_rgba(230, 238, 248, 150);
constexpr OverlayColor kToggleIcon = overlay_rgba(230, 238, 248, 190);
constexpr OverlayColor kLongPressRing = overlay_rgba(80, 210, 255, 200);
constexpr OverlaySpace kD = OverlaySpace::kDrawable;

// The cross is two overlapping bars. A pressed arm lights up only from its tip to the edge of the
// centre square, a length of r - w/2: with r = 60 and w = 40 the up arm covers 40 pixels, from cy
// - 60 to cy - 20. Outlines come last so that highlights do not cover them.
void draw_dpad(const PadLayout& p, uint16_t pressed, float t, HostOverlay& o) {
  const float cx = p.dpad_x, cy = p.dpad_y, r = p.dpad_reach, w = p.dpad_arm;
  const float round = 0.2f * w;
  o.fill_rect(cx - w / 2, cy - r, w, 2 * r, round, kPadBody, kD);
  o.fill_rect(cx - r, cy - w / 2, 2 * r, w, round, kPadBody, kD);
  const float arm = r - w / 2;
  if (pressed & kPadUp) o.fill_rect(cx - w / 2, cy - r, w, arm, round, kPressed, kD);
  if (pressed & kPadDown) o.fill_rect(cx - w / 2, cy + w / 2, w, arm, round, kPressed, kD);
  if (pressed & kPadLeft) o.fill_rect(cx - r, cy - w / 2, arm, w, round, kPressed, kD);
  if (pressed & kPadRight) o.fill_rect(cx + w / 2, cy - w / 2, arm, w, round, kPressed, kD);
  o.stroke_rect(cx - w / 2, cy - r, w, 2 * r, round, t, kOutline, kD);
  o.stroke_rect(cx - r, cy - w / 2, 2 * r, w, round, t, kOutline, kD);
}

void draw_round_button(float x, float y, float radius, OverlayColor body, bool pressed,
                       const char* label, float d, float t, HostOverlay& o) {
  o.fill_circle(x, y, radius, pressed ? kPressed : body, kD);
  o.stroke_circle(x, y, radius, t, kOutline, kD);
  if (o.text_supported())
    o.text(x, y - 2.6f * d, 5.2f * d, kLabel, label, OverlayAlign::kCenter, kD);
}

void draw_rect_button(const PadRect& b, float rounding, bool pressed, const char* label, float d,
                      float t, HostOverlay& o) {
  o.fill_rect(b.x, b.y, b.width, b.height, rounding, pressed ? kPressed : kPadBody, kD);
  o.stroke_rect(b.x, b.y, b.width, b.height, rounding, t, kOutline, kD);
  if (o.text_supported()) {
    // The label shrinks to fit a low button: at 4 pixels per mm the text would be 13.6 high, but a
    // button 20 high limits it to 12.4.
    const float s = std::min(3.4f * d, 0.62f * b.height);
    o.text(b.x + b.width / 2, b.y + (b.height - s) / 2, s, kLabel, label, OverlayAlign::kCenter,
           kD);
  }
}

void draw_pad(const ChromeInputs& in, float t, HostOverlay& o) {
  const PadLayout& p = in.pad;
  const float d = in.px_per_mm;
  draw_dpad(p, in.pressed, t, o);
  draw_round_button(p.a_x, p.a_y, p.a_radius, kABody, in.pressed & kPadA, "A", d, t, o);
  draw_round_button(p.b_x, p.b_y, p.b_radius, kBBody, in.pressed & kPadB, "B", d, t, o);
  draw_rect_button(p.l, 2 * d, in.pressed & kPadL, "L", d, t, o);
  draw_rect_button(p.r, 2 * d, in.pressed & kPadR, "R", d, t, o);
  draw_rect_button(p.select, 0.5f * p.select.height, in.pressed & kPadSelect, "SELECT", d, t, o);
  draw_rect_button(p.start, 0.5f * p.start.height, in.pressed & kPadStart, "START", d, t, o);
}

void draw_toggle(const ChromeInputs& in, HostOverlay& o) {
  const PadRect& b = in.pad.toggle;
  const float round = 0.3f * b.height;
  const OverlayColor fill = in.toggle_pressed ? kTogglePressed
                            : in.pad_visible  ? kToggleShown
                                              : kToggleHidden;
  o.fill_rect(b.x, b.y, b.width, b.height, round, fill, kD);
  o.stroke_rect(b.x, b.y, b.width, b.height, round, 1.5f, kToggleOutline, kD);
  // Both icon parts scale from e: a button 50 high gives e = 9, so the plus is two bars of 7.2 by
  // 21.6.
  const float e = 0.18f * b.height;
  const float cx = b.x + 0.32f * b.width;
  const float cy = b.y + 0.5f * b.height;
  o.fill_rect(cx - 0.4f * e, cy - 1.2f * e, 0.8f * e, 2.4f * e, 0.0f, kToggleIcon, kD);
  o.fill_rect(cx - 1.2f * e, cy - 0.4f * e, 2.4f * e, 0.8f * e, 0.0f, kToggleIcon, kD);
  o.fill_circle(b.x + 0.68f * b.width, cy - 0.5f * e, 0.55f * e, kToggleIcon, kD);
  o.fill_circle(b.x + 0.8f * b.width, cy + 0.5f * e, 0.55f * e, kToggleIcon, kD);
}

void draw_long_press_rings(const ChromeInputs& in, HostOverlay& o) {
  const float L = static_cast<float>(in.long_press_ms);
  const float d = in.px_per_mm;
  for (const ChromeTouchPoint& p : in.points) {
    if (p.ended || p.consumed) continue;
    // Unsigned subtraction keeps the hold time right when the 32-bit clock wraps: down at
    // 0xFFFFFFFB and now at 5 gives 10 ms.
    const uint32_t held = in.now_ms - p.down_ms;
    if (held < 150) continue;
    // The division relies on draw_host_chrome skipping this function when long_press_ms is 0. The
    // fraction counts from touch-down, so with a 600 ms press the ring first appears a quarter
    // full.
    const float turns = std::min(static_cast<float>(held) / L, 1.0f);
    o.arc(p.x, p.y, 7.0f * d, 1.2f * d, 0.0f, turns, kLongPressRing, kD);
  }
}

// Converts counter ticks to whole microseconds, rounding down: 166,667 ticks at 10 MHz give
// 16,666. Multiplying in floating point avoids integer overflow, and results too large for 32 bits
// saturate instead of wrapping. Zero or negative spans and a zero frequency give 0.
uint32_t micros(int64_t ticks, uint64_t frequency) {
  if (frequency == 0 || ticks <= 0) return 0;
  const long double us = static_cast<long double>(ticks) * 1000000.0L / frequency;
  return us >= 4294967295.0L ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(us);
}

// Picks the value at index (n - 1) * fraction, rounded down, of the sorted order without a full
// sort: 360 values at 0.95 give index 341. The caller's vector is left reordered, so any use that
// needs time order must come first.
uint32_t rank_value(std::vector<uint32_t>& values, double fraction) {
  if (values.empty()) return 0;
  const size_t rank = static_cast<size_t>((values.size() - 1) * fraction);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                   values.end());
  return values[rank];
}

}  // namespace

void draw_host_chrome(const ChromeInputs& in, HostOverlay& overlay, bool menu_open) {
  if (menu_open) return;
  // The game's overlay draws first, so the pad, toggle and rings land on top of it.
  if (in.host_overlay != nullptr) in.host_overlay(&overlay);
  const float t = std::max(0.45f * in.px_per_mm, 2.0f);
  if (in.touch_enabled && in.pad_visible) draw_pad(in, t, overlay);
  if (in.game_touch_policy && (in.touch_enabled || in.touch_emulation)) draw_toggle(in, overlay);
  if ((in.claims & kClaimLongPress) == 0 && in.menu_attached && in.long_press_ms != 0) {
    draw_long_press_rings(in, overlay);
  }
}

PresentCadence::PresentCadence(uint64_t frequency, std::string dump_path)
    : ring_(kRing), frequency_(frequency), dump_path_(std::move(dump_path)) {}

std::string PresentCadence::record(int64_t start, int64_t end, uint64_t refresh, bool fullscreen,
                                   double dwm_hz) {
  PresentCadenceSample s;
  s.start = start;
  s.refresh = refresh;
  s.block_us = micros(end - start, frequency_);
  // Gaps run from start to start, so they include the time the previous present blocked. The first
  // sample has no predecessor and stores 0.
  s.gap_us = have_previous_ ? micros(start - previous_start_, frequency_) : 0;
  s.fullscreen = fullscreen ? 1 : 0;
  previous_start_ = start;
  have_previous_ = true;
  ring_[count_ % kRing] = s;
  ++count_;
  if (count_ >= 2 && count_ % kSummaryEvery == 0) return summary(dwm_hz);
  return {};
}

std::string PresentCadence::summary(double dwm_hz) const {
  const uint64_t n = std::min<uint64_t>(count_, kSummaryEvery);
  std::vector<uint32_t> blocks;
  std::vector<uint32_t> gaps;
  blocks.reserve(n);
  gaps.reserve(n);
  uint64_t gap_sum = 0;
  uint32_t block_max = 0;
  int rdel[6] = {0, 0, 0, 0, 0, 0};
  int na = 0;
  int fs = 0;
  bool have_refresh = false;
  uint64_t last_refresh = 0;
  for (uint64_t i = count_ - n; i < count_; ++i) {
    const PresentCadenceSample& s = ring_[i % kRing];
    blocks.push_back(s.block_us);
    block_max = std::max(block_max, s.block_us);
    // Zero gaps are left out so the first present does not distort the rate: 359 gaps of 16,667 us
    // give 60.00 fps.
    if (s.gap_us != 0) {
      gaps.push_back(s.gap_us);
      gap_sum += s.gap_us;
    }
    if (s.fullscreen) ++fs;
    // A refresh of 0 means no reading and breaks the chain: 100, 101, 0, 103 counts one delta of 1
    // and one na, and 103 only starts a new chain.
    if (s.refresh == 0) {
      ++na;
      have_refresh = false;
      continue;
    }
    if (have_refresh) {
      const int64_t delta = static_cast<int64_t>(s.refresh - last_refresh);
      // The last bucket takes deltas above 4 and also negative ones, where the counter went
      // backwards.
      ++rdel[(delta >= 0 && delta <= 4) ? delta : 5];
    }
    have_refresh = true;
    last_refresh = s.refresh;
  }
  const size_t gap_count = gaps.size();
  const double fps = gap_sum == 0 ? 0.0 : static_cast<double>(gap_count) * 1000000.0 / gap_sum;
  const uint32_t p50 = rank_value(blocks, 0.5);
  const uint32_t p95 = rank_value(blocks, 0.95);
  const uint32_t gap_p50 = rank_value(gaps, 0.5);
  char line[512];
  // n is the total since the start, whereas the other figures cover only the summarised window.
  std::snprintf(line, sizeof line,
                "[present-cadence] n=%llu fps=%.2f block_us p50=%u p95=%u max=%u gap_us p50=%u "
                "rdel{0:%d 1:%d 2:%d 3:%d 4:%d 5+:%d na:%d} dwm_hz=%.2f fs=%d/%d\n",
                static_cast<unsigned long long>(count_), fps, p50, p95, block_max, gap_p50, rdel[0],
                rdel[1], rdel[2], rdel[3], rdel[4], rdel[5], na, dwm_hz, fs, static_cast<int>(n));
  return line;
}

bool PresentCadence::dump(FILE* log) const {
  if (count_ == 0) return true;
  FILE* f = std::fopen(dump_path_.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(log, "[present-cadence] cannot write %s\n", dump_path_.c_str());
    return false;
  }
  const uint64_t m = std::min<uint64_t>(count_, kRing);
  // Once the ring has wrapped only the newest 16,384 rows remain, but idx keeps the overall
  // number: after 20,000 presents the rows run from 3,616 to 19,999.
  const uint64_t first = count_ - m;
  const int64_t origin = ring_[first % kRing].start;
  std::fputs("idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen\n", f);
  bool have_refresh = false;
  uint64_t last_refresh = 0;
  for (uint64_t i = first; i < count_; ++i) {
    const PresentCadenceSample& s = ring_[i % kRing];
    const double t_ms =
        frequency_ == 0 ? 0.0 : static_cast<double>(s.start - origin) * 1000.0 / frequency_;
    // Rows with nothing to compare print -1. Unlike in summary, a missing reading does not break
    // the chain here: 100, 0, 103 gives the last row an rdelta of 3.
    long long rdelta = -1;
    if (s.refresh != 0) {
      if (have_refresh) rdelta = static_cast<long long>(s.refresh - last_refresh);
      have_refresh = true;
      last_refresh = s.refresh;
    }
    std::fprintf(f, "%llu,%.3f,%u,%u,%llu,%lld,%u\n", static_cast<unsigned long long>(i), t_ms,
                 s.gap_us, s.block_us, static_cast<unsigned long long>(s.refresh), rdelta,
                 static_cast<unsigned>(s.fullscreen));
  }
  std::fclose(f);
  std::fprintf(log, "[present-cadence] dumped %llu presents -> %s\n",
               static_cast<unsigned long long>(m), dump_path_.c_str());
  return true;
}

std::string present_cadence_dump_path(const char* env_value) {
  if (env_value != nullptr && *env_value != '\0') return env_value;
  return "_present_cadence.csv";
}

}  // namespace velantric
