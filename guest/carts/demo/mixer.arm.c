/* The demo game's software mixer (ARM, copied to DEMO_MIXER by sound_init).
 * Once per frame it adds every playing voice of the table into the two
 * 8-bit output buffers and advances it: a one-shot voice stops at its end,
 * a forward loop jumps back by its loop length, a ping-pong voice turns at
 * its end and at its loop start, and a ramp voice (selector 7) draws a
 * straight line for its ramp length. The advance works on groups of four
 * samples, the way the mixer has always counted. */
#include "mixer.h"

/* The entry (DEMO_MIXER) jumps to the body, which lives further up in work
 * RAM (demo.ld). */
#define IN_MIXER(part) __attribute__((section(".demo.mixer." part), used))
#define INLINE static __attribute__((section(".demo.mixer.body")))

void demo_mix_body(int8_t* left, int8_t* right, uint32_t count);

IN_MIXER("entry") __attribute__((naked)) void demo_mixer(int8_t* left, int8_t* right,
                                                          uint32_t count) {
  (void)left, (void)right, (void)count;
  __asm__ volatile(
      "ldr ip, 1f\n"
      "bx ip\n"
      "1: .word demo_mix_body\n");
}

IN_MIXER("control") volatile uint32_t demo_mix_control = 0;

INLINE uint32_t udiv(uint32_t n, uint32_t d) {
  uint32_t q = 0, r = 0;
  for (int bit = 31; bit >= 0; --bit) {
    r = r << 1 | ((n >> bit) & 1);
    if (r >= d) r -= d, q |= 1u << bit;
  }
  return q;
}

/* ((step >> 8) x count) >> 8 in signed 32-bit arithmetic. */
INLINE int32_t run_distance(int32_t step, uint32_t count) {
  return (int32_t)((uint32_t)(step >> 8) * count) >> 8;
}

INLINE int32_t sample_at(const struct demo_voice* v, uint32_t p) {
  const int backwards = v->loop_mode == VOICE_PING_PONG && v->step < 0;
  if ((int32_t)(p - v->end) < 0) {
    if (backwards && (int32_t)(p - v->loop_start) < 0) p = 2 * v->loop_start - p;
  } else if (v->loop_length == 0 || v->loop_mode == VOICE_ONE_SHOT) {
    return 0;
  } else if (v->loop_mode != VOICE_PING_PONG) {
    while ((int32_t)(p - v->end) >= 0) p -= v->loop_length;
  } else {
    p = 2 * v->end - 1 - p;
    if (backwards && (int32_t)(p - v->loop_start) < 0) p = 2 * v->loop_start - p;
  }
  if ((int32_t)(p - v->start) < 0) p = v->start;
  if ((int32_t)(p - v->end) >= 0) p = v->end - 1;
  return (int32_t)*(const volatile uint8_t*)p - 128;
}

INLINE void add(int8_t* out, int32_t value) {
  value += *out;
  *out = (int8_t)(value > 127 ? 127 : value < -128 ? -128 : value);
}

INLINE void mix_samples(const struct demo_voice* v, int8_t* left, int8_t* right, uint32_t count) {
  int32_t gl = v->left_volume, gr = v->right_volume;
  if (v->selector == VOICE_LEFT) gr = 0;
  if (v->selector == VOICE_RIGHT) gl = 0;
  if (v->selector == VOICE_LEFT_GAIN) gr = gl;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t offset = k * (uint32_t)v->step + v->fraction;
    const uint32_t p = v->position + (uint32_t)((int32_t)offset >> 16);
    int32_t value = sample_at(v, p);
    if (v->interpolate) value += ((sample_at(v, p + 1) - value) * (int32_t)(offset & 0xFFFF)) >> 16;
    add(left + k, (value * gl) >> 7);
    add(right + k, (value * gr) >> 7);
  }
}

INLINE void mix_ramp(const struct demo_voice* v, int8_t* left, int8_t* right, uint32_t count) {
  const int32_t level = (int16_t)v->loop_start, slope = (int16_t)(v->loop_start >> 16);
  const uint32_t m = count < v->ramp ? count : v->ramp;
  for (uint32_t k = 0; k < m; ++k) {
    const int32_t value = ((level + (int32_t)k * slope) >> 4) - 128;
    add(left + k, (value * v->left_volume) >> 7);
    add(right + k, (value * v->right_volume) >> 7);
  }
}

/* Mixes `count` samples from `first` on, then advances by `advance`. */
INLINE void play(struct demo_voice* v, int8_t* left, int8_t* right, uint32_t first,
                 uint32_t advance, uint32_t count) {
  if (count > 0) {
    if (v->selector == VOICE_RAMP) {
      mix_ramp(v, left + first, right + first, count);
    } else {
      mix_samples(v, left + first, right + first, count);
    }
  }
  if (v->selector != VOICE_RAMP) {
    const uint32_t c = (advance & ~3u) * (uint32_t)v->step + v->fraction;
    v->position += (uint32_t)((int32_t)c >> 16);
    v->fraction = (uint16_t)c;
    return;
  }
  const uint32_t m = advance < v->ramp ? advance : v->ramp;
  if (m >= 4) {
    const uint32_t q = m & ~3u;
    const int16_t level = (int16_t)((int16_t)v->loop_start + q * (int16_t)(v->loop_start >> 16));
    v->loop_start = (v->loop_start & 0xFFFF0000u) | (uint16_t)level;
    v->ramp = (uint8_t)(v->ramp - q);
  }
  if (v->ramp == 0) v->state = 0;
}

/* Samples to the next boundary, in quarter-sample fixed point. */
INLINE int32_t to_boundary(const struct demo_voice* v) {
  int32_t n, s;
  if (v->step >= 0) {
    n = (int32_t)(((v->end - v->position) << 14) - (v->fraction >> 2));
    s = v->step >> 2;
  } else {
    n = (int32_t)(((v->position - v->loop_start) << 14) + (v->fraction >> 2));
    s = (int32_t)((0u - (uint32_t)v->step) >> 2);
  }
  if (s != 0) {
    const int32_t q = n >= 0 ? (int32_t)udiv((uint32_t)n, (uint32_t)s)
                             : -(int32_t)udiv(0u - (uint32_t)n, (uint32_t)s);
    n = q + (n - q * s != 0 ? 1 : 0);
  }
  return n < -3 ? 0 : n;
}

/* The voice at its boundary; 0 when it is done for this call. */
INLINE int at_boundary(struct demo_voice* v) {
  if (v->loop_mode == VOICE_ONE_SHOT) {
    v->state = 0;
    return 0;
  }
  if (v->loop_mode == VOICE_PING_PONG) {
    v->step = -v->step;
    return 1;
  }
  if (v->loop_length == 0) return 0;
  v->position -= v->loop_length;
  return 1;
}

INLINE void mix_voice(struct demo_voice* v, int8_t* left, int8_t* right, uint32_t count) {
  uint32_t remaining = count, first = 0;
  while (remaining > 0) {
    const uint32_t d = (uint32_t)run_distance(v->step, remaining);
    if (v->step >= 0 ? v->position + d + 1 < v->end : v->position + d > v->loop_start) {
      play(v, left, right, first, remaining, remaining);
      return;
    }
    const int32_t n = to_boundary(v);
    if (n > (int32_t)remaining) {
      play(v, left, right, first, remaining, remaining);
      return;
    }
    const uint32_t g = (uint32_t)(n + 3) & ~3u;
    if ((int32_t)(remaining - g) <= 0) {
      play(v, left, right, first, g, remaining);
      at_boundary(v);
      return;
    }
    if (g > 0) {
      play(v, left, right, first, g, g);
      first += g;
      remaining -= g;
    }
    if (!at_boundary(v)) return;
  }
}

INLINE void advance_silently(struct demo_voice* v, uint32_t count) {
  if (v->loop_mode != VOICE_ONE_SHOT && v->loop_length == 0) return;
  uint32_t p = v->position + (uint32_t)run_distance(v->step, count) + 1;
  uint32_t turns = 0;
  if (v->loop_mode == VOICE_ONE_SHOT) {
    if (p >= v->end) {
      v->state = 0;
    } else {
      v->position = p;
    }
    return;
  }
  if (v->loop_mode != VOICE_PING_PONG) {
    while (p >= v->end) p -= v->loop_length;
    v->position = p;
    return;
  }
  if (v->step >= 0) {
    while (p >= v->end) p -= v->loop_length, ++turns;
  } else {
    while (p < v->loop_start) p += v->loop_length, ++turns;
  }
  if (turns & 1) {
    v->position = v->loop_start + v->end - p;
    v->step = -v->step;
  } else {
    v->position = p;
  }
}

IN_MIXER("body") void demo_mix_body(int8_t* left, int8_t* right, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) left[i] = right[i] = 0;
  const uint32_t control = demo_mix_control;
  struct demo_voice* voices = (struct demo_voice*)DEMO_VOICES;
  for (int i = 0; i < DEMO_VOICE_COUNT; ++i) {
    struct demo_voice* v = &voices[i];
    if (v->state != 1) continue;
    const uint32_t kind = (uint32_t)(v->interpolate + v->selector) & 7u;
    if (control == DEMO_MIX_MUTED || v->volume == 0) {
      advance_silently(v, count);
    } else if (kind != 5 && kind != 6) {
      mix_voice(v, left, right, count);
    }
  }
}
