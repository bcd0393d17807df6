/* The interrupt handler (ARM code: the BIOS enters it with a plain
 * branch-and-link): counts frames and finished serial transfers. */
#include "kit.h"
#include "link_cable.h"

volatile uint32_t link_frames;
volatile uint32_t link_serial_irqs;

void link_irq_handler(void) {
  const uint16_t flags = REG_IF & REG_IE;
  if (flags & IRQ_VBLANK) ++link_frames;
  if (flags & IRQ_SERIAL) ++link_serial_irqs;
  REG_IF = flags;
  BIOS_IF |= flags;
}
