/* Memory layout of a test cartridge.
 *
 * Code and read-only data stay in the cartridge ROM. Code and data meant for
 * RAM (.iwram, .data, .ewram) are linked at their RAM address with a load
 * address in ROM, so the program headers tell where each piece is copied
 * from and to; the start-up code performs those copies.
 *
 * 0x03000000 holds the 32-byte result record; the System-mode stack grows
 * down from 0x03007F00, the IRQ and Supervisor stacks sit above it.
 *
 * The regions are named here; their contents are placed by
 * gba_cart_sections.ld, which cartridges with their own memory map include
 * too (the kit folder is on the linker's search path).
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
  rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 32M
  ewram (rwx) : ORIGIN = 0x02000000, LENGTH = 256K
  iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 0x7E00
}

INCLUDE gba_cart_sections.ld
