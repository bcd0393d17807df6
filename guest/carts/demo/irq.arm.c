/* The demo game's interrupt handler (ARM code: the BIOS enters it with a
 * plain branch-and-link). The vertical blank: acknowledged, told to the
 * BIOS's VBlankIntrWait and the link screen's wait, frames and the link
 * clock's ticks counted; the link screen's wait for the partner's message
 * ends 30 ticks after it began when no partner is on the cable, and the
 * parent's transfers of the frame start. The serial interrupt: a transfer
 * of the link cable finished (demo_serial_handler). */
#include "engine.h"
#include "game.h"

#define WORD(address) (*(volatile uint32_t*)(address))

volatile uint32_t demo_frames;
struct link_port demo_link;

/* The partner's halfword into the ring, ours of the next transfer up, and
 * the parent's next transfer of its chain. The first halfword from the
 * partner is the message the link screen waits for. */
void demo_serial_handler(void) {
  const uint16_t control = REG_SIOCNT;
  const uint16_t partner = REG_SIOMULTI(((control >> 4) & 1) ^ 1);
  if (partner != 0xFFFF) {
    demo_link.ring[demo_link.head & 15] = partner;
    demo_link.head = (uint8_t)(demo_link.head + 1);
    if ((WORD(DEMO_LINK_STATUS) & 0x30) == 0x20) WORD(DEMO_LINK_STATUS) = 0x10;
  }
  demo_link.next = (uint8_t)((demo_link.next + 1) % kLinkWords);
  REG_SIOMLT_SEND = demo_link.send[demo_link.next];
  if (!(control & 0x4) && ++demo_link.chain < kLinkWords) REG_SIOCNT = (uint16_t)(control | 0x80);
}

void link_vblank(void) {
  const uint16_t control = REG_SIOCNT;
  if (!demo_link.open || (control & 0x8C) != 0x08) return;
  demo_link.chain = 0;
  demo_link.next = 0;
  REG_SIOMLT_SEND = demo_link.send[0];
  REG_SIOCNT = (uint16_t)(control | 0x80);
}

void demo_vblank_handler(void) {
  const uint16_t flags = REG_IF;
  if (flags & IRQ_SERIAL) {
    REG_IF = IRQ_SERIAL;
    demo_serial_handler();
  }
  if (!(flags & IRQ_VBLANK)) return;
  REG_IF = IRQ_VBLANK;
  BIOS_IF |= IRQ_VBLANK;
  ++demo_frames;
  *(volatile uint16_t*)DEMO_VBLANK_FLAG |= 1;
  const uint32_t ticks = ++WORD(DEMO_CLOCK);
  if ((WORD(DEMO_LINK_STATUS) & 0x30) == 0x20 && ticks - WORD(DEMO_LINK_START) >= 30 &&
      !(REG_SIOCNT & 0x8)) {
    WORD(DEMO_LINK_STATUS) = 0x10;
  }
  link_vblank();
}
