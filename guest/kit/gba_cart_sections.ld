/* Where a cartridge's sections go, inside the regions rom, ewram and iwram
 * that the including script defines (see gba_cart.ld). */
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
