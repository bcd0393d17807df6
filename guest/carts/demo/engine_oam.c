/* The demo game's sprite composer (see engine.h). A frame's pieces are
 * pushed one at a time into the shadow being filled; the frame's end copies
 * its first 1 KiB (128 entries) to OAM by DMA (unless the caller shows it
 * later itself) and starts filling the other shadow, so a PC port's game
 * layer can tell from the copy which shadow is on screen. A push past 128
 * entries fails, as the console has no room. */
#include "engine.h"

#include "game.h"

#define WORD(address) (*(volatile uint32_t*)(address))
#define BYTE(address) (*(volatile uint8_t*)(address))
#define FIXED(name) __attribute__((section(name), noinline, used))

void demo_oam_init(void) {
  WORD(DEMO_OAM_FILL) = DEMO_OAM_SHADOW0;
  BYTE(DEMO_OAM_FILLED) = 0;
}

FIXED(".demo.oam_push") uint32_t demo_oam_push(uint32_t unused, const uint16_t* piece) {
  (void)unused;
  const uint32_t filled = BYTE(DEMO_OAM_FILLED);
  if (filled >= DEMO_OAM_ENTRIES) return 0xFFFFFFFFu;
  volatile uint16_t* entry = (volatile uint16_t*)(WORD(DEMO_OAM_FILL) + 8 * filled);
  for (int i = 0; i < 4; ++i) entry[i] = piece[i];
  BYTE(DEMO_OAM_FILLED) = (uint8_t)(filled + 1);
  return 0;
}

/* Attribute 0 bits 8-9 = 10: the console's disabled sprite. */
FIXED(".demo.oam_hide") void demo_oam_hide(uint32_t index) {
  volatile uint16_t* entry = (volatile uint16_t*)(WORD(DEMO_OAM_FILL) + 8 * index);
  entry[0] = (uint16_t)((entry[0] & ~0x0300u) | 0x0200u);
}

FIXED(".demo.end_frame") void demo_end_frame(uint32_t show) {
  const uint32_t shadow = WORD(DEMO_OAM_FILL);
  if (show) dma3_copy32((const void*)shadow, (volatile void*)OAM_BASE, 1024 / 4);
  WORD(DEMO_OAM_FILL) = shadow == DEMO_OAM_SHADOW0 ? DEMO_OAM_SHADOW1 : DEMO_OAM_SHADOW0;
  BYTE(DEMO_OAM_FILLED) = 0;
}
