/* The demo game's vertical-blank handler (ARM code: the BIOS enters it with
 * a plain branch-and-link). It acknowledges the interrupt, tells the BIOS's
 * VBlankIntrWait and the link screen's wait that it came, counts frames and
 * the link clock's ticks, and lets the partner's message arrive 30 ticks
 * after the link screen began waiting for it. */
#include "engine.h"
#include "game.h"

#define WORD(address) (*(volatile uint32_t*)(address))

volatile uint32_t demo_frames;

void demo_vblank_handler(void) {
  REG_IF = IRQ_VBLANK;
  BIOS_IF |= IRQ_VBLANK;
  ++demo_frames;
  *(volatile uint16_t*)DEMO_VBLANK_FLAG |= 1;
  const uint32_t ticks = ++WORD(DEMO_CLOCK);
  if ((WORD(DEMO_LINK_STATUS) & 0x30) == 0x20 && ticks - WORD(DEMO_LINK_START) >= 30) {
    WORD(DEMO_LINK_STATUS) = 0x10;
  }
}
