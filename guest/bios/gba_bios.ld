/* The open BIOS: 16 KiB at address 0, vectors first. It keeps no RAM data of
 * its own: services work on the caller's stack and registers. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(bios_reset_vector)

MEMORY {
  bios (rx) : ORIGIN = 0x00000000, LENGTH = 16K
}

SECTIONS {
  .text : {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx .vfp11_veneer)
    . = ALIGN(4);
  } > bios
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > bios
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > bios
  .data : { *(.data .data.*) *(.bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "the BIOS must not use writable data")
}
