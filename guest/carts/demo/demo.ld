/* Memory map of the demo game. The sections go where every kit cartridge
 * puts them (gba_cart_sections.ld); the regions are smaller, so the game
 * stays clear of the areas the game layer fills with its own routines and
 * tables:
 *
 *   ROM   0x08000000-0x0802FFFF  the game (0x08030000-0x0806FFFF stays free)
 *   IWRAM 0x03000000-0x03002BFF  the game's code, data and variables
 *         (0x03002C00-0x03002FFF and the word at 0x030041B0 stay free;
 *         the stacks grow down from 0x03007F00 and use far less than the
 *         15 KiB down to 0x030041B4)
 *
 * A game that outgrows a region fails to link. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
  rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 0x30000
  ewram (rwx) : ORIGIN = 0x02000000, LENGTH = 256K
  iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 0x2C00
}

INCLUDE gba_cart_sections.ld
