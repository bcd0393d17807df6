/* save_early: writes its save memory from the start and never stops. SRAM
 * holds "VSAV" at offset 0 and, after it, a word counting the passes of the
 * main loop, rewritten all the time; a vertical-blank interrupt counts the
 * frames. The save memory is never quiet, so in a run ended in the middle (a
 * signal, a runtime fault at the first interrupt) only the shutdown writes
 * what the game last stored. */
#include "kit.h"

#define SRAM ((volatile uint8_t*)0x0E000000)

/* The string the machine looks for to give the cartridge SRAM (padded: the
 * search does not look at the image's last 16 bytes). */
__attribute__((used, aligned(4))) static const char kSaveId[32] = "SRAM_V113";

void save_early_vblank_handler(void);

int main(void) {
  kit_begin();
  SRAM[0] = 'V';
  SRAM[1] = 'S';
  SRAM[2] = 'A';
  SRAM[3] = 'V';
  KIT_CHECK(1, SRAM[0], 'V');
  BIOS_HANDLER = (uint32_t)save_early_vblank_handler;
  REG_DISPSTAT = 1 << 3;
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;
  for (uint32_t pass = 1;; ++pass) {
    for (int i = 0; i < 4; ++i) SRAM[4 + i] = (uint8_t)(pass >> (8 * i));
  }
}
