/* Memory layout of a test cartridge.
 *
 * Code and read-only data stay in the cartridge ROM. Code and data meant for
 * RAM (.iwram, .data, .ewram) are linked at their RAM address with a load
 * address in ROM, so the program headers tell where each piece is copied
 * from and to; the start-up code performs those copies.
 *
 * 0x03000000 holds the 32-byte result record; the System-mode stack grows
 * down from 0x03007F00, the IRQ and Supervisor stacks sit above it.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
  rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 32M
  ewram (rwx) : ORIGIN = 0x02000000, LENGTH = 256K
  iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 0x7E00
}

SECTIONS {
  .text : {
    KEEP(*(.crt0))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx .vfp11_veneer)
    . = ALIGN(4);
  } > rom

  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > rom

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > rom

  .kit_record (NOLOAD) : {
    KEEP(*(.kit_record))
    . = 0x20;
  } > iwram

  .iwram : {
    __iwram_start = .;
    *(.iwram .iwram.*)
    . = ALIGN(4);
    __iwram_end = .;
  } > iwram AT > rom
  __iwram_lma = LOADADDR(.iwram);

  .data : {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > iwram AT > rom
  __data_lma = LOADADDR(.data);

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > iwram

  .ewram : {
    __ewram_start = .;
    *(.ewram .ewram.*)
    . = ALIGN(4);
    __ewram_end = .;
  } > ewram AT > rom
  __ewram_lma = LOADADDR(.ewram);

  .ewram_bss (NOLOAD) : {
    __ewram_bss_start = .;
    *(.ewram_bss .ewram_bss.*)
    . = ALIGN(4);
    __ewram_bss_end = .;
  } > ewram

  ASSERT(ADDR(.kit_record) == 0x03000000, "the result record must sit at 0x03000000")
  ASSERT(__bss_end <= 0x03007000, "IWRAM use leaves too little stack")
}
