// Test bench around one sound unit. It plays the parts of the machine the
// unit talks to: the device scheduler (ticking it event by event), timers 0
// and 1 (reporting overflows at fixed cycle periods), the sound DMA channels
// (refilling a FIFO with four words when it asks) and the session driver
// (draining finished samples once per frame).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "gba/gba_audio.h"

namespace sound_test {

constexpr uint32_t kFrameCycles = 280896;

struct SoundRig {
  gba::GbaAudio audio;

  // Timer periods in cycles (0 = timer stopped) and the cycles to the next
  // overflow.
  uint32_t timer_period[2] = {0, 0};
  uint32_t timer_left[2] = {0, 0};

  // Sample sources for the DMA role: called for each byte the DMA fetches.
  std::function<int8_t()> fifo_source[2];
  uint64_t dma_requests[2] = {0, 0};
  uint32_t max_fifo_count[2] = {0, 0};

  // Drained output.
  std::vector<int16_t> mono;
  std::vector<uint32_t> rates;  // rate reported with every drained block
  uint32_t frame_left = kFrameCycles;

  SoundRig() { audio.tick(0); }  // run the power-on event so time starts at 0

  void w8(uint32_t off, uint8_t v) { audio.write_io8(off, v); }
  void w16(uint32_t off, uint16_t v) { audio.write_io16(off, v); }

  void start_timer(int t, uint32_t period) {
    timer_period[t] = period;
    timer_left[t] = period;
  }

  void dma_refill(int fifo) {
    ++dma_requests[fifo];
    for (int w = 0; w < 4; ++w) {
      uint32_t word = 0;
      for (int b = 0; b < 4; ++b) {
        const int8_t s = fifo_source[fifo] ? fifo_source[fifo]() : 0;
        word |= uint32_t{static_cast<uint8_t>(s)} << (8 * b);
      }
      audio.write_io32(fifo == 0 ? 0xA0 : 0xA4, word);
    }
  }

  void overflow(int t) {
    // The timer asks before reporting the overflow, then the DMA it starts
    // delivers its four words.
    const bool need_a = audio.fifo_needs_dma(0);
    const bool need_b = audio.fifo_needs_dma(1);
    audio.timer_overflow(static_cast<uint32_t>(t));
    if (fifo_source[0] && need_a && fifo_timer(0) == t) dma_refill(0);
    if (fifo_source[1] && need_b && fifo_timer(1) == t) dma_refill(1);
    for (int f = 0; f < 2; ++f)
      max_fifo_count[f] = std::max<uint32_t>(max_fifo_count[f], audio.debug_fifo_state(f).count);
  }

  // Which timer drives each FIFO, as the test configured it.
  int fifo_timer_of[2] = {0, 0};
  int fifo_timer(int fifo) const { return fifo_timer_of[fifo]; }

  void drain() {
    int16_t block[4096];
    for (;;) {
      uint32_t rate = 0;
      const size_t n = audio.drain_sample_block(block, 4096, rate);
      if (n == 0) break;
      mono.insert(mono.end(), block, block + n);
      rates.push_back(rate);
    }
  }

  // Advances the bench by `cycles`, stopping at every timer overflow and
  // sample event on the way, and draining once per frame.
  void run(uint64_t cycles) {
    while (cycles > 0) {
      uint64_t step = std::min<uint64_t>(cycles, audio.cycles_until_next_sample());
      step = std::min<uint64_t>(step, frame_left);
      for (int t = 0; t < 2; ++t)
        if (timer_period[t] != 0) step = std::min<uint64_t>(step, timer_left[t]);
      audio.tick(static_cast<uint32_t>(step));
      cycles -= step;
      frame_left -= static_cast<uint32_t>(step);
      for (int t = 0; t < 2; ++t) {
        if (timer_period[t] == 0) continue;
        timer_left[t] -= static_cast<uint32_t>(step);
        if (timer_left[t] == 0) {
          timer_left[t] = timer_period[t];
          overflow(t);
        }
      }
      if (frame_left == 0) {
        frame_left = kFrameCycles;
        drain();
      }
    }
  }

  // Raw channel outputs of the samples generated from `first` on.
  std::vector<gba::GbaAudio::CapSample> capture_from(uint64_t first) const {
    std::vector<gba::GbaAudio::CapSample> out(audio.samples_generated() - first);
    uint64_t got = 0;
    out.resize(audio.query_capture(first, out.size(), out.data(), got));
    return out;
  }
};

// Lengths of the runs of equal sign that lie wholly inside [from, to) of a
// signal (the partial runs at both ends are left out).
inline std::vector<size_t> sign_runs(const std::vector<int>& v, size_t from, size_t to) {
  std::vector<size_t> runs;
  to = std::min(to, v.size());
  size_t i = from;
  while (i + 1 < to && (v[i] > 0) == (v[i + 1] > 0)) ++i;  // skip the partial first run
  ++i;
  size_t start = i;
  for (; i < to; ++i) {
    if (i + 1 == to) break;  // the last run may be cut: drop it
    if ((v[i] > 0) != (v[i + 1] > 0)) {
      runs.push_back(i + 1 - start);
      start = i + 1;
    }
  }
  return runs;
}

}  // namespace sound_test

namespace sound_test {

// SOUNDBIAS with the default bias level and the given resolution (0-3).
inline uint16_t bias_for(int resolution) {
  return static_cast<uint16_t>(0x0200 | (resolution << 14));
}

inline void power_on(SoundRig& rig, int resolution) {
  rig.w16(0x84, 0x0080);  // master enable
  rig.w16(0x88, bias_for(resolution));
}

// One raw source column of captured samples: 1-4 the PSG channels,
// 5/6 the FIFO bytes, 0 the mixed mid sample.
inline std::vector<int> column(const std::vector<gba::GbaAudio::CapSample>& caps, int which) {
  std::vector<int> out;
  out.reserve(caps.size());
  for (const auto& c : caps) {
    switch (which) {
      case 0: out.push_back(c.mixed); break;
      case 1: out.push_back(c.ch1); break;
      case 2: out.push_back(c.ch2); break;
      case 3: out.push_back(c.ch3); break;
      case 4: out.push_back(c.ch4); break;
      case 5: out.push_back(c.direct_a); break;
      default: out.push_back(c.direct_b); break;
    }
  }
  return out;
}

// Whether v[i] == v[i + period] over the whole window [from, to).
inline bool periodic(const std::vector<int>& v, size_t period, size_t from, size_t to) {
  for (size_t i = from; i + period < to && i + period < v.size(); ++i)
    if (v[i] != v[i + period]) return false;
  return true;
}

}  // namespace sound_test
