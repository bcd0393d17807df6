/* sound: one sound source per step of kStepFrames frames, each a steady tone
 * the host can measure in the mixed output:
 *
 *   step 1  square channel 1, 50% duty, rate 1536:  131072 / 512 = 256 Hz
 *   step 2  square channel 2, 25% duty, rate 1664:  131072 / 384 = 341.3 Hz
 *   step 3  wave channel 3, 32 samples (16 high, 16 low), rate 1920:
 *           2097152 / 32 / 128 = 512 Hz
 *   step 4  noise channel 4, 7-bit counter, ratio 1 (r = 1), shift 4:
 *           524288 / 1 / 32 = 16384 shifts/s (slower than the output rate, so
 *           every state is heard), repeating every 127: 129 Hz
 *   step 5  FIFO A fed by DMA 1 on timer 0 overflows (reload 0xFC00:
 *           16384 Hz), a triangle of 40 samples: 409.6 Hz
 *
 * Step 0 is silence. Steps follow a frame count kept by the vertical-blank
 * interrupt. After step 5 the cartridge turns the sound off and finishes. */
#include <stdint.h>

#include "kit.h"

#define SND16(off) (*(volatile uint16_t*)(0x04000000 + (off)))
#define SND32(off) (*(volatile uint32_t*)(0x04000000 + (off)))
#define SOUNDCNT_L SND16(0x80)
#define SOUNDCNT_H SND16(0x82)
#define SOUNDCNT_X SND16(0x84)
#define DMA1SAD SND32(0xBC)
#define DMA1DAD SND32(0xC0)
#define DMA1CNT_H SND16(0xC6)

enum { kStepFrames = 16, kFifoPeriod = 40, kFifoBytes = 8192 };

extern volatile uint32_t sound_frames;
void sound_vblank_handler(void);

static int8_t fifo_samples[kFifoBytes] __attribute__((aligned(4), section(".ewram")));

static void wait_frame(uint32_t frame) {
  while (sound_frames < frame) {
  }
}

/* Master volume 7 on both sides for the given PSG channel bits (1-4). */
static void psg_only(unsigned channel_bits) {
  SOUNDCNT_L = (uint16_t)(7 | 7 << 4 | channel_bits << 8 | channel_bits << 12);
}

int main(void) {
  kit_begin();
  sound_frames = 0;
  BIOS_HANDLER = (uint32_t)sound_vblank_handler;
  REG_DISPSTAT = 1 << 3;
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;

  for (int i = 0, phase = 0; i < kFifoBytes; ++i) {
    /* phase 0..39: up 20 steps, down 20 */
    const int v = phase < 20 ? phase * 12 - 120 : (39 - phase) * 12 - 108;
    fifo_samples[i] = (int8_t)v;
    if (++phase == kFifoPeriod) phase = 0;
  }

  SOUNDCNT_X = 0x80;     /* sound on */
  SOUNDCNT_H = 2;        /* PSG at full volume, FIFOs off */
  psg_only(0);
  KIT_CHECK(1, SOUNDCNT_X & 0x80, 0x80);

  wait_frame(1 * kStepFrames);
  SND16(0x60) = 0;                      /* no sweep */
  SND16(0x62) = 2 << 6 | 15 << 12;      /* 50% duty, volume 15, no envelope */
  SND16(0x64) = 1536 | 0x8000;
  psg_only(1);
  KIT_CHECK(2, SOUNDCNT_X & 1, 1); /* channel 1 playing */

  wait_frame(2 * kStepFrames);
  SND16(0x68) = 1 << 6 | 15 << 12; /* 25% duty */
  SND16(0x6C) = 1664 | 0x8000;
  psg_only(2);
  KIT_CHECK(3, SOUNDCNT_X & 2, 2);

  wait_frame(3 * kStepFrames);
  SND16(0x70) = 0x40; /* bank 1 plays, bank 0 is written */
  for (int i = 0; i < 8; ++i) SND16(0x90 + 2 * i) = i < 4 ? 0xFFFF : 0x0000;
  SND16(0x70) = 0x80; /* bank 0, 32 samples, on */
  SND16(0x72) = 1 << 13; /* full volume */
  SND16(0x74) = 1920 | 0x8000;
  psg_only(4);
  KIT_CHECK(4, SOUNDCNT_X & 4, 4);

  wait_frame(4 * kStepFrames);
  SND16(0x78) = 15 << 12;
  SND16(0x7C) = 1 | 1 << 3 | 4 << 4 | 0x8000;
  psg_only(8);
  KIT_CHECK(5, SOUNDCNT_X & 8, 8);

  wait_frame(5 * kStepFrames);
  psg_only(0);
  SOUNDCNT_H = (uint16_t)(2 | 1 << 2 | 1 << 8 | 1 << 9 | 1 << 11); /* FIFO A full, both, timer 0, reset */
  DMA1SAD = (uint32_t)fifo_samples;
  DMA1DAD = 0x040000A0;
  DMA1CNT_H = (uint16_t)(2 << 5 | 1 << 9 | 1 << 10 | 3 << 12 | 1 << 15);
  REG_TMCNT_L(0) = 0xFC00;
  REG_TMCNT_H(0) = 0x80;
  wait_frame(5 * kStepFrames + 2);
  KIT_CHECK(6, SOUNDCNT_H & 0x0F0F, 0x0306); /* FIFO A routed, reset bit reads 0 */

  wait_frame(6 * kStepFrames);
  REG_TMCNT_H(0) = 0;
  DMA1CNT_H = 0;
  SOUNDCNT_H = 2;
  SOUNDCNT_X = 0;
  kit_finish();
}
