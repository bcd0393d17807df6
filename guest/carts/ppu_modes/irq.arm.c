/* The vertical-blank handler (ARM code: the BIOS enters it with a plain
 * branch-and-link): counts frames for the scene steps. */
#include <stdint.h>

#include "kit.h"

volatile uint32_t ppu_frames;

void ppu_vblank_handler(void) {
  REG_IF = IRQ_VBLANK;
  BIOS_IF |= IRQ_VBLANK;
  ++ppu_frames;
}
