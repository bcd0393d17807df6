/* The demo game's sound: the power-on chime, a music loop and the effects
 * (timings and frequencies in demo.h).
 *
 *   channel 1  the chime, then the shot (a falling sweep)
 *   channel 2  the melody, 32 steps of 8 frames
 *   channel 3  the bass, 16 steps of 16 frames, a triangle wave
 *   channel 4  hits (noise with a falling envelope)
 *   FIFO A     a gem caught: a rising three-note sample from EWRAM, fed by
 *              DMA 1 on timer 0 overflows at DEMO_FIFO_HZ */
#include "game.h"

#define SOUND1CNT_L IO16(0x60)
#define SOUND1CNT_H IO16(0x62)
#define SOUND1CNT_X IO16(0x64)
#define SOUND2CNT_L IO16(0x68)
#define SOUND2CNT_H IO16(0x6C)
#define SOUND3CNT_L IO16(0x70)
#define SOUND3CNT_H IO16(0x72)
#define SOUND3CNT_X IO16(0x74)
#define SOUND4CNT_L IO16(0x78)
#define SOUND4CNT_H IO16(0x7C)
#define SOUNDCNT_L IO16(0x80)
#define SOUNDCNT_H IO16(0x82)
#define SOUNDCNT_X IO16(0x84)
#define WAVE_RAM(i) IO16(0x90 + 2 * (i))
#define REG_DMA1SAD IO32(0x0BC)
#define REG_DMA1DAD IO32(0x0C0)
#define REG_DMA1CNT_H IO16(0x0C6)

enum {
  kGemBytes = 4096, /* a quarter second */
  kGemTail = 512,   /* silence the FIFO plays out before DMA stops */
  kMelodyStepFrames = 8,
  kBassStepFrames = 16,
};

/* SOUNDCNT_H: PSG at full volume, FIFO A full volume on both sides, timer 0. */
#define FIFO_A_ROUTING ((uint16_t)(2 | 1 << 2 | 1 << 8 | 1 << 9))
#define FIFO_A_RESET ((uint16_t)(1 << 11))

/* Channel 2 rate register values (131072 / (2048 - n) Hz). */
enum { G4 = 1714, A4 = 1750, C5 = 1798, D5 = 1825, E5 = 1849, G5 = 1881 };
static const uint16_t kMelody[32] = {A4, 0, C5, D5, E5, 0, D5, C5, A4, 0, G4, A4, C5, 0, 0, 0,
                                     E5, 0, G5, E5, D5, 0, C5, D5, E5, 0, D5, C5, A4, 0, 0, 0};
/* Channel 3 rate register values with 32 samples (65536 / (2048 - n) Hz). */
enum { A2 = 1452, C3 = 1547, D3 = 1602, E3 = 1650, G3 = 1714 };
static const uint16_t kBass[16] = {A2, A2, C3, C3, D3, D3, E3, E3, A2, A2, G3, G3, D3, D3, E3, E3};

static int8_t gem_sample[kGemBytes + kGemTail] __attribute__((aligned(4), section(".ewram_bss")));

static uint8_t music_on;
static uint32_t music_frame;
static uint32_t fifo_frames_left;

/* Three rising notes (880, 1320, 1760 Hz), square, fading out. */
static void make_gem_sample(void) {
  static const uint16_t kSteps[3] = {880 * 4, 1320 * 4, 1760 * 4}; /* Hz * 65536 / 16384 */
  uint16_t phase = 0;
  for (int i = 0; i < kGemBytes; ++i) {
    phase = (uint16_t)(phase + kSteps[i * 3 / kGemBytes]);
    const int amplitude = 100 - (i * 90 >> 12);
    gem_sample[i] = (int8_t)((phase & 0x8000) ? amplitude : -amplitude);
  }
  for (int i = kGemBytes; i < kGemBytes + kGemTail; ++i) gem_sample[i] = 0;
}

static void load_wave(void) {
  static const uint16_t kTriangle[8] = {0x2301, 0x6745, 0xAB89, 0xEFCD,
                                        0xDCFE, 0x98BA, 0x5476, 0x1032};
  SOUND3CNT_L = 0x40; /* bank 1 plays, bank 0 is written */
  for (int i = 0; i < 8; ++i) WAVE_RAM(i) = kTriangle[i];
  SOUND3CNT_L = 0x80; /* bank 0, 32 samples, on */
}

void sound_init(void) {
  make_gem_sample();
  SOUNDCNT_X = 0x80;
  SOUNDCNT_L = 0xFF77; /* channels 1-4 on both sides, master volume 7 */
  SOUNDCNT_H = FIFO_A_ROUTING | FIFO_A_RESET;
  load_wave();
  REG_TMCNT_L(0) = 0xFC00; /* DEMO_FIFO_HZ */
  REG_TMCNT_H(0) = 0x80;
  music_on = 0;
  music_frame = 0;
  fifo_frames_left = 0;
}

void sound_chime(void) {
  SOUND1CNT_L = 0;
  SOUND1CNT_H = (uint16_t)(0 | 2 << 6 | 12 << 12); /* length 0: 250 ms, 50 % duty, volume 12 */
  SOUND1CNT_X = (uint16_t)(DEMO_CHIME_RATE | 1 << 14 | 1 << 15);
}

void sound_shot(void) {
  SOUND1CNT_L = (uint16_t)(2 | 1 << 3 | 2 << 4); /* falling sweep */
  SOUND1CNT_H = (uint16_t)(40 | 2 << 6 | 1 << 8 | 12 << 12);
  SOUND1CNT_X = (uint16_t)(1700 | 1 << 14 | 1 << 15);
}

void sound_hit(void) {
  SOUND4CNT_L = (uint16_t)(2 << 8 | 15 << 12); /* falling envelope from 15 */
  SOUND4CNT_H = (uint16_t)(3 | 3 << 4 | 1 << 15);
}

static void stop_fifo(void) {
  REG_DMA1CNT_H = 0;
  SOUNDCNT_H = FIFO_A_ROUTING | FIFO_A_RESET;
}

void sound_gem(void) {
  stop_fifo();
  REG_DMA1SAD = (uint32_t)gem_sample;
  REG_DMA1DAD = 0x040000A0; /* FIFO A */
  /* destination fixed, repeat, 32-bit, started by the FIFO */
  REG_DMA1CNT_H = (uint16_t)(2 << 5 | 1 << 9 | 1 << 10 | 3 << 12 | 1 << 15);
  fifo_frames_left = (uint32_t)(kGemBytes + kGemTail / 2) * 60 / DEMO_FIFO_HZ + 1;
}

void sound_start_music(void) {
  music_on = 1;
  music_frame = 0;
}

static void music_step(void) {
  if (music_frame % kMelodyStepFrames == 0) {
    const uint16_t note = kMelody[(music_frame / kMelodyStepFrames) % 32];
    if (note) {
      SOUND2CNT_L = (uint16_t)(2 << 6 | 2 << 8 | 10 << 12);
      SOUND2CNT_H = (uint16_t)(note | 1 << 15);
    }
  }
  if (music_frame % kBassStepFrames == 0) {
    SOUND3CNT_H = (uint16_t)(224 | 2 << 13); /* 125 ms, half volume */
    SOUND3CNT_X = (uint16_t)(kBass[(music_frame / kBassStepFrames) % 16] | 1 << 14 | 1 << 15);
  }
  ++music_frame;
}

void sound_frame(int paused) {
  SOUNDCNT_L = paused ? 0xFF22 : 0xFF77;
  if (music_on && !paused) music_step();
  if (fifo_frames_left && --fifo_frames_left == 0) stop_fifo();
}
