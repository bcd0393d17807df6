/* The demo game's software mixer and its voice table (mixer.arm.c): the
 * fixed places the sound code (sound.c) and a PC port's game layer share.
 *
 *   DEMO_MIXER        ARM, entry of the mixer in internal work RAM: r0 and r1
 *                     the left and right 8-bit output buffers, r2 the number
 *                     of samples at DEMO_FIFO_HZ
 *   DEMO_MIX_CONTROL  the mix control word; DEMO_MIX_MUTED: voices advance
 *                     without sound
 *   DEMO_VOICES       32 voice records of 44 bytes in external work RAM */
#ifndef VASK_DEMO_MIXER_H
#define VASK_DEMO_MIXER_H

#include <stdint.h>

#define DEMO_MIXER 0x03000C48u
#define DEMO_MIX_CONTROL 0x03000CC8u
#define DEMO_MIX_MUTED 0xEA000091u
#define DEMO_VOICES 0x020008B4u
#define DEMO_VOICE_COUNT 32

/* Selector values of a voice. */
enum { VOICE_LEFT = 1, VOICE_RIGHT = 3, VOICE_LEFT_GAIN = 4, VOICE_RAMP = 7 };
/* Loop modes. */
enum { VOICE_ONE_SHOT = 0, VOICE_FORWARD = 1, VOICE_PING_PONG = 2 };

struct demo_voice {
  uint8_t volume;   /* 0: advanced, not mixed */
  int8_t pan;
  uint8_t state;    /* 1 playing; the mixer sets 0 at the end */
  uint8_t loop_mode;
  uint32_t start;   /* first sample byte (unsigned, 128 = silence) */
  uint32_t position;
  uint32_t end;     /* one past the last */
  uint32_t loop_length;
  int32_t step;     /* 16.16 per sample; negative running backwards */
  uint32_t identity; /* the note */
  uint16_t fraction;
  uint8_t left_volume;
  uint8_t right_volume;
  uint8_t interpolate;
  uint8_t selector;
  uint8_t unused22[2];
  uint8_t ramp;     /* ramp voices: samples left */
  uint8_t unused25[3];
  uint32_t loop_start; /* ping-pong turn; ramp voices: level x 16 (low half), slope x 16 (high) */
};

typedef char demo_voice_is_44_bytes[sizeof(struct demo_voice) == 44 ? 1 : -1];

#endif
