/* spin: waits on VCOUNT for three frames, then on a work-RAM flag that a
 * timer interrupt sets, and checks that each wait ended where it should. */
#include "kit.h"

void spin_vcount(uint32_t line);
void spin_flag(volatile uint32_t* flag);
void spin_irq_handler(void);

volatile uint32_t spin_flag_word;

int main(void) {
  kit_begin();

  for (int frame = 0; frame < 3; ++frame) {
    spin_vcount(160);
    spin_vcount(100);
  }
  KIT_CHECK(1, REG_VCOUNT, 100);

  /* Timer 0 counts 256 steps of 1024 cycles and then interrupts. */
  spin_flag_word = 0;
  BIOS_HANDLER = (uint32_t)spin_irq_handler;
  REG_IME = 0;
  REG_IF = 0xFFFF;
  REG_IE = IRQ_TIMER(0);
  REG_TMCNT_L(0) = 0xFF00;
  REG_TMCNT_H(0) = 0x00C3; /* on, interrupt, prescaler 1024 */
  REG_IME = 1;
  spin_flag(&spin_flag_word);
  REG_IME = 0;
  REG_TMCNT_H(0) = 0;
  KIT_CHECK(2, spin_flag_word, IRQ_TIMER(0));

  kit_finish();
}
