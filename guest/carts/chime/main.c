/* chime: the sound output's test cartridge. Silent for the first kQuietFrames
 * frames (a third of a second), then a chime on square channel 1 every
 * kRepeatFrames frames: 50% duty, 131072 / (2048 - 1920) = 1024 Hz, volume 15
 * fading by one step every 4/64 s. Frames are counted by polling VCOUNT, so
 * the cartridge needs no interrupt handler. It never finishes; its one check
 * (sound on) stays in the kit record while it plays. */
#include <stdint.h>

#include "kit.h"

#define SOUND1CNT_L REG16(0x60)
#define SOUND1CNT_H REG16(0x62)
#define SOUND1CNT_X REG16(0x64)
#define SOUNDCNT_L REG16(0x80)
#define SOUNDCNT_H REG16(0x82)
#define SOUNDCNT_X REG16(0x84)

enum { kQuietFrames = 20, kRepeatFrames = 120, kVisibleLines = 160, kRate = 1920 };

static void wait_frame(void) {
  while (REG_VCOUNT >= kVisibleLines) {
  }
  while (REG_VCOUNT < kVisibleLines) {
  }
}

static void chime(void) {
  SOUND1CNT_L = 0;                                  /* no sweep */
  SOUND1CNT_H = (uint16_t)(2 << 6 | 4 << 8 | 15 << 12); /* 50%, fading, volume 15 */
  SOUND1CNT_X = (uint16_t)(kRate | 0x8000);         /* start */
}

int main(void) {
  kit_begin();
  SOUNDCNT_X = 0x80;                                 /* sound on */
  KIT_CHECK(1, SOUNDCNT_X & 0x80, 0x80);
  SOUNDCNT_H = 2;                                    /* PSG at full volume */
  SOUNDCNT_L = (uint16_t)(7 | 7 << 4 | 1 << 8 | 1 << 12); /* channel 1, both sides */
  for (uint32_t frame = 0;; ++frame) {
    wait_frame();
    if (frame >= kQuietFrames && (frame - kQuietFrames) % kRepeatFrames == 0) chime();
  }
}
