/* The demo game's vertical-blank handler (ARM code: the BIOS enters it with
 * a plain branch-and-link). It acknowledges the interrupt, tells the BIOS's
 * VBlankIntrWait that it came, and counts frames. */
#include "game.h"

volatile uint32_t demo_frames;

void demo_vblank_handler(void) {
  REG_IF = IRQ_VBLANK;
  BIOS_IF |= IRQ_VBLANK;
  ++demo_frames;
}
