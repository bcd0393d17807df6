/* The vertical-blank handler (ARM code: the BIOS enters it with a plain
 * branch-and-link): counts frames for the sound steps. */
#include <stdint.h>

#include "kit.h"

volatile uint32_t sound_frames;

void sound_vblank_handler(void) {
  REG_IF = IRQ_VBLANK;
  BIOS_IF |= IRQ_VBLANK;
  ++sound_frames;
}
