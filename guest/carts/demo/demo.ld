/* Memory map of the demo game. The sections go where every kit cartridge
 * puts them (gba_cart_sections.ld); the regions are smaller, so the game
 * stays clear of the areas its engine keeps at fixed places (engine.h):
 *
 *   ROM   0x08000000-0x0802FFFF  the game, with the engine's literal words
 *                                at 0x08000800-0x0800E2AB (literals.S)
 *                                and its collision pass at 0x0800CD5C; the
 *                                vertical-blank wait at 0x0802A3A0
 *         0x08030000-0x0806FFFF  the engine's routines and item tables at
 *                                their fixed addresses
 *   IWRAM 0x03000000-0x03000FFF  the game's code, data and variables
 *         0x03001000-0x03002FFF  the engine's cells, tables and heap words,
 *                                the render sort at 0x03002C30, the
 *                                collision pass at 0x03002D30 and the
 *                                start-up record at 0x03002F00; the word at
 *                                0x030041B0 is the mode word, the sprite
 *                                composer's count byte, shadows and shadow
 *                                pointer are at 0x03004220-0x0300537F (the
 *                                stacks grow down from 0x03007F00 and use
 *                                far less than the 11 KiB down to
 *                                0x03005380)
 *   EWRAM 0x02000000-0x0200263F  the game, with the music state word at
 *                                0x02001648; the heap and the actor pools
 *                                follow
 *
 * A game that outgrows a region fails to link. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
  rom        (rx)  : ORIGIN = 0x08000000, LENGTH = 0x30000
  rom_engine (rx)  : ORIGIN = 0x08030000, LENGTH = 0x40000
  ewram      (rwx) : ORIGIN = 0x02000000, LENGTH = 0x2640
  iwram      (rwx) : ORIGIN = 0x03000000, LENGTH = 0x1000
  iwram_sort (rwx) : ORIGIN = 0x03002C30, LENGTH = 0x100
  iwram_collide (rwx) : ORIGIN = 0x03002D30, LENGTH = 0x100
}

INCLUDE gba_cart_sections.ld

SECTIONS {
  .demo_engine 0x08030000 : {
    . = 0x04E0;
    KEEP(*(.demo.pool_init))
    . = 0x2E74;
    KEEP(*(.demo.heap_init))
    . = 0x6540;
    KEEP(*(.demo.oam_push))
    . = 0x6590;
    KEEP(*(.demo.oam_hide))
    . = 0x66A4;
    KEEP(*(.demo.end_frame))
    . = 0x1682C;
    KEEP(*(.demo.wait_message))
    . = 0x38F50;
    KEEP(*(.demo.item_types))
    KEEP(*(.demo.item_arrays))
  } > rom_engine

  .demo_sort : {
    __demo_sort_start = .;
    KEEP(*(.demo.sort))
    KEEP(*(.demo.sort.key))
    . = ALIGN(4);
    __demo_sort_end = .;
  } > iwram_sort AT > rom_engine
  __demo_sort_lma = LOADADDR(.demo_sort);

  .demo_collide : {
    __demo_collide_start = .;
    KEEP(*(.demo.collide_ram))
    . = ALIGN(4);
    __demo_collide_end = .;
  } > iwram_collide AT > rom_engine
  __demo_collide_lma = LOADADDR(.demo_collide);

  /* The vertical-blank wait, in the game's part of the cartridge. */
  .demo_wait_vblank 0x0802A3A0 : {
    KEEP(*(.demo.wait_vblank))
  } > rom
}

ASSERT(demo_literals == 0x08000800, "the engine's literal words moved")
ASSERT(__ewram_bss_end <= 0x02001648, "the game's work RAM reaches the music state word")
ASSERT(demo_pool_init == 0x080304E0, "the pool set-up moved")
ASSERT(demo_heap_init == 0x08032E74, "the heap set-up moved")
ASSERT(demo_oam_push == 0x08036540, "the sprite push moved")
ASSERT(demo_oam_hide == 0x08036590, "the sprite hide moved")
ASSERT(demo_end_frame == 0x080366A4, "the frame's end moved")
ASSERT(demo_item_types == 0x08068F50, "the item-type table moved")
ASSERT(demo_render_sort == 0x03002C30, "the render sort moved")
ASSERT(demo_collide_ram == 0x03002D30, "the work-RAM collision pass moved")
ASSERT(demo_collide_rom == 0x0800CD5C, "the cartridge's collision pass moved")
ASSERT(demo_wait_vblank_loop == 0x0802A3A8, "the vertical-blank wait moved")
ASSERT(demo_wait_message_loop == 0x08046838, "the message wait moved")
