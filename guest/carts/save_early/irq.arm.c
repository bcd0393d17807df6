/* The vertical-blank handler (ARM code: the BIOS enters it with a plain
 * branch-and-link): counts frames. */
#include <stdint.h>

#include "kit.h"

volatile uint32_t save_early_frames;

void save_early_vblank_handler(void) {
  REG_IF = IRQ_VBLANK;
  BIOS_IF |= IRQ_VBLANK;
  ++save_early_frames;
}
