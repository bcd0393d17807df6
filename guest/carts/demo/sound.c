/* The demo game's sound: the power-on chime, a music loop and the effects
 * (timings and frequencies in demo.h).
 *
 *   channel 1  the chime, then the shot (a falling sweep)
 *   channel 2  the melody, 32 steps of 8 frames
 *   channel 3  the bass, 16 steps of 16 frames, a triangle wave
 *   channel 4  hits (noise with a falling envelope)
 *   FIFO A, B  the software mixer's left and right output (mixer.arm.c), fed
 *              by DMA 1 and 2 on timer 0 overflows at DEMO_FIFO_HZ: from
 *              frame DEMO_MIXER_FRAME a looping tone (DEMO_TONE_*), a
 *              ping-pong sweep, a ramp now and then, the three-note sample
 *              from EWRAM every few seconds and for each gem caught
 *
 * The mixer runs once per frame for the samples timer 1 (counting timer 0)
 * says were played since the last frame, into the other one of two buffer
 * pairs, and the DMAs restart at that pair. */
#include "game.h"
#include "mixer.h"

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
#define WORD32(address) (*(volatile uint32_t*)(address))
#define REG_DMA2SAD IO32(0x0C8)
#define REG_DMA2DAD IO32(0x0CC)
#define REG_DMA2CNT_H IO16(0x0D2)

enum {
  kGemBytes = 4096, /* a quarter second */
  kMelodyStepFrames = 8,
  kBassStepFrames = 16,
  kMixMax = 320,    /* samples of one frame's mix, at most */
  kMixPad = 32,     /* what the FIFOs may fetch past a frame's samples */
  kRampEvery = 90,  /* frames between ramps */
  kJingleEvery = 240,
};

/* SOUNDCNT_H: PSG at full volume, FIFO A full volume on the left, FIFO B
 * full volume on the right, both on timer 0, both reset. */
#define FIFO_ROUTING ((uint16_t)(2 | 1 << 2 | 1 << 3 | 1 << 9 | 1 << 12))
#define FIFO_RESET ((uint16_t)(1 << 11 | 1 << 15))
/* DMA to a FIFO: destination fixed, repeat, 32-bit, started by the FIFO. */
#define FIFO_DMA ((uint16_t)(2 << 5 | 1 << 9 | 1 << 10 | 3 << 12 | 1 << 15))

/* The tone: one period of a sine, looped. */
static const uint8_t demo_tone[DEMO_TONE_BYTES] __attribute__((used)) = {
    128, 138, 148, 157, 166, 175, 184, 191, 199, 205, 211, 216, 220, 224, 226, 228,
    228, 228, 226, 224, 220, 216, 211, 205, 199, 191, 184, 175, 166, 157, 148, 138,
    128, 118, 108, 99,  90,  81,  72,  65,  57,  51,  45,  40,  36,  32,  30,  28,
    28,  28,  30,  32,  36,  40,  45,  51,  57,  65,  72,  81,  90,  99,  108, 118};
/* The sweep: a rising line, played forwards and backwards. */
static const uint8_t demo_sweep[48] = {
    88,  90,  92,  94,  96,  98,  100, 102, 104, 106, 108, 110, 112, 114, 116, 118,
    120, 122, 124, 126, 128, 130, 132, 134, 136, 138, 140, 142, 144, 146, 148, 150,
    152, 154, 156, 158, 160, 162, 164, 166, 168, 170, 172, 174, 176, 178, 180, 182};

extern const uint8_t __demo_mixer_lma[], __demo_mixer_start[], __demo_mixer_end[];
extern const uint8_t __demo_mixer_body_lma[], __demo_mixer_body_start[], __demo_mixer_body_end[];

/* Copies a part of the mixer from the cartridge to its place in work RAM. */
static void copy_to_work_ram(const uint8_t* from, const uint8_t* start, const uint8_t* end) {
  for (uint32_t i = 0; i < (uint32_t)(end - start); i += 4) {
    WORD32((uint32_t)start + i) = *(const uint32_t*)(from + i);
  }
}

/* Channel 2 rate register values (131072 / (2048 - n) Hz). */
enum { G4 = 1714, A4 = 1750, C5 = 1798, D5 = 1825, E5 = 1849, G5 = 1881 };
static const uint16_t kMelody[32] = {A4, 0, C5, D5, E5, 0, D5, C5, A4, 0, G4, A4, C5, 0, 0, 0,
                                     E5, 0, G5, E5, D5, 0, C5, D5, E5, 0, D5, C5, A4, 0, 0, 0};
/* Channel 3 rate register values with 32 samples (65536 / (2048 - n) Hz). */
enum { A2 = 1452, C3 = 1547, D3 = 1602, E3 = 1650, G3 = 1714 };
static const uint16_t kBass[16] = {A2, A2, C3, C3, D3, D3, E3, E3, A2, A2, G3, G3, D3, D3, E3, E3};

static uint8_t gem_sample[kGemBytes] __attribute__((aligned(4), section(".demo.sound")));
static int8_t mix_left[2][kMixMax + kMixPad] __attribute__((aligned(4), section(".demo.sound")));
static int8_t mix_right[2][kMixMax + kMixPad] __attribute__((aligned(4), section(".demo.sound")));
struct demo_voice demo_voices[DEMO_VOICE_COUNT] __attribute__((section(".demo.voices")));

static uint8_t music_on;
static uint32_t music_frame;
static uint32_t sound_frames;
static uint16_t samples_seen;
static uint8_t mix_pair;
static uint32_t notes;

/* Three rising notes (880, 1320, 1760 Hz), square, fading out. */
static void make_gem_sample(void) {
  static const uint16_t kSteps[3] = {880 * 4, 1320 * 4, 1760 * 4}; /* Hz * 65536 / 16384 */
  uint16_t phase = 0;
  for (int i = 0; i < kGemBytes; ++i) {
    phase = (uint16_t)(phase + kSteps[i * 3 / kGemBytes]);
    const int amplitude = 100 - (i * 90 >> 12);
    gem_sample[i] = (uint8_t)(128 + ((phase & 0x8000) ? amplitude : -amplitude));
  }
}

/* Starts a note on voice `index`: a sample from `start` to `end`. */
static void start_voice(int index, const void* start, uint32_t bytes, uint8_t loop_mode,
                        uint32_t loop_length, int32_t step, uint8_t volume) {
  struct demo_voice* v = &demo_voices[index];
  v->state = 0;
  v->volume = volume;
  v->loop_mode = loop_mode;
  v->start = (uint32_t)start;
  v->position = v->start;
  v->end = v->start + bytes;
  v->loop_length = loop_length;
  v->loop_start = v->end - loop_length;
  v->step = step;
  v->fraction = 0;
  v->left_volume = volume;
  v->right_volume = volume;
  v->interpolate = 0;
  v->selector = 0;
  v->ramp = 0;
  v->identity = ++notes;
  v->state = 1;
}

static void start_ramp(void) {
  struct demo_voice* v = &demo_voices[3];
  /* A ramp reads no sample; its span only has to stay clear of its end. */
  start_voice(3, demo_sweep, 0x8000, VOICE_ONE_SHOT, 0, 0x10000, 24);
  v->selector = VOICE_RAMP;
  v->ramp = 200;
  v->loop_start = (uint32_t)(uint16_t)(int16_t)(96 * 16) | (uint32_t)(uint16_t)(int16_t)5 << 16;
}

static void start_mixer_voices(void) {
  start_voice(0, demo_tone, sizeof demo_tone, VOICE_FORWARD, sizeof demo_tone, DEMO_TONE_STEP, 128);
  start_voice(1, demo_sweep, sizeof demo_sweep, VOICE_PING_PONG, 32, 0x6000, 20);
  demo_voices[1].interpolate = 1;
}

static void restart_fifo_dma(void) {
  REG_DMA1CNT_H = 0;
  REG_DMA2CNT_H = 0;
  REG_DMA1SAD = (uint32_t)mix_left[mix_pair];
  REG_DMA2SAD = (uint32_t)mix_right[mix_pair];
  REG_DMA1CNT_H = FIFO_DMA;
  REG_DMA2CNT_H = FIFO_DMA;
}

/* One frame's mix: the samples played since the last one. Until the voices
 * start the mixer and the FIFOs' DMAs rest, which keeps the title's early
 * frames as light as they have always been. */
static void mix_frame(int paused) {
  const uint16_t seen = REG_TMCNT_L(1);
  uint32_t count = (uint16_t)(seen - samples_seen);
  samples_seen = seen;
  if (sound_frames < DEMO_MIXER_FRAME) return;
  if (count > kMixMax) count = kMixMax;
  if (count == 0) return;
  mix_pair ^= 1;
  int8_t* left = mix_left[mix_pair];
  int8_t* right = mix_right[mix_pair];
  WORD32(DEMO_MIX_CONTROL) = paused ? DEMO_MIX_MUTED : 0;
  ((void (*)(int8_t*, int8_t*, uint32_t))DEMO_MIXER)(left, right, count);
  for (uint32_t i = count; i < count + kMixPad; ++i) left[i] = right[i] = 0;
  restart_fifo_dma();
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
  copy_to_work_ram(__demo_mixer_lma, __demo_mixer_start, __demo_mixer_end);
  copy_to_work_ram(__demo_mixer_body_lma, __demo_mixer_body_start, __demo_mixer_body_end);
  for (uint32_t i = 0; i < sizeof demo_voices; i += 4) WORD32(DEMO_VOICES + i) = 0;
  for (int pair = 0; pair < 2; ++pair) {
    for (int i = 0; i < kMixMax + kMixPad; ++i) mix_left[pair][i] = mix_right[pair][i] = 0;
  }
  SOUNDCNT_X = 0x80;
  SOUNDCNT_L = 0xFF77; /* channels 1-4 on both sides, master volume 7 */
  SOUNDCNT_H = FIFO_ROUTING | FIFO_RESET;
  load_wave();
  REG_DMA1DAD = 0x040000A0; /* FIFO A */
  REG_DMA2DAD = 0x040000A4; /* FIFO B */
  mix_pair = 0;
  REG_TMCNT_L(1) = 0;
  REG_TMCNT_H(1) = 0x84; /* counts timer 0 overflows: samples played */
  REG_TMCNT_L(0) = 0xFC00; /* DEMO_FIFO_HZ */
  REG_TMCNT_H(0) = 0x80;
  samples_seen = 0;
  music_on = 0;
  music_frame = 0;
  sound_frames = 0;
  notes = 0;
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

void sound_gem(void) {
  start_voice(2, gem_sample, sizeof gem_sample, VOICE_ONE_SHOT, 0, 0x10000, 200);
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
  ++sound_frames;
  if (sound_frames == DEMO_MIXER_FRAME) start_mixer_voices();
  if (sound_frames > DEMO_MIXER_FRAME && !paused) {
    const uint32_t since = sound_frames - DEMO_MIXER_FRAME;
    if (since % kRampEvery == 0) start_ramp();
    if (since % kJingleEvery == 0) {
      start_voice(2, gem_sample, sizeof gem_sample, VOICE_ONE_SHOT, 0, 0x10000, 40);
    }
  }
  mix_frame(paused);
}
