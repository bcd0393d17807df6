/* Shared between the link_cable cartridge's main program and its interrupt
 * handler. */
#ifndef VASK_LINK_CABLE_H
#define VASK_LINK_CABLE_H

#include <stdint.h>

#define IRQ_SERIAL 0x0080

/* Counted by the interrupt handler. */
extern volatile uint32_t link_frames;
extern volatile uint32_t link_serial_irqs;

void link_irq_handler(void);

#endif
