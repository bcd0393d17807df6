/* Memory map of the demo game. The sections go where every kit cartridge
 * puts them (gba_cart_sections.ld); the regions are smaller, so the game
 * stays clear of the areas its engine keeps at fixed places (engine.h):
 *
 *   ROM   0x08000000-0x0802FFFF  the game, with the engine's literal words
 *                                and three fixed world routines at
 *                                0x08000400-0x0800E2AB (literals.S), with
 *                                its collision pass at 0x0800CD5C; the
 *                                vertical-blank wait at 0x0802A3A0
 *         0x08030000-0x0806FFFF  the engine's routines, the field's map
 *                                words and the item tables at their
 *                                fixed addresses
 *   IWRAM 0x03000000-0x03000C47  the game's code, data and variables
 *         0x03000C48-0x03000CCB  the software mixer's entry and its control
 *                                word at 0x03000CC8 (mixer.h)
 *         0x03001000-0x03002FFF  the engine's cells, tables and heap words,
 *                                the render sort at 0x03002C30, the
 *                                collision pass at 0x03002D30 and the
 *                                start-up record at 0x03002F00; the word at
 *                                0x030041B0 is the mode word, the sprite
 *                                composer's count byte, shadows and shadow
 *                                pointer are at 0x03004220-0x0300537F; the
 *                                world scene's camera and map cells are at
 *                                0x030020F8-0x0300211F, 0x03003F58-59 and
 *                                0x03005878-0x03005FC3; the software
 *                                mixer's body is at 0x03006000-0x030069FF,
 *                                the link screen's words and the duel's
 *                                link record at 0x03006C08-0x03006C47
 *                                (the stacks grow down from 0x03007F00 and
 *                                use far less than the 4 KiB down to
 *                                0x03006C48)
 *   EWRAM 0x02000000-0x020008B3  the game
 *         0x020008B4-0x02000E33  the mixer's 32 voice records
 *         0x02001648             the music state word (demo.h)
 *         0x02002640-            the heap and the actor pools; the field's
 *                                actor records for a
 *                                PC port's overlays from 0x02030000
 *                                (field.c, whose other words are at the
 *                                places demo.h names), which the world
 *                                scene uses for its tile maps, actors and
 *                                particles (0x02030000-0x02031FFF, world.c)
 *         0x02032000-0x020335FF  the game's samples and mix buffers
 *         0x02034000-0x02036A8F  the play scene's tile maps and sprite
 *                                sources (world.c), clear of the field's
 *                                records
 *
 * A game that outgrows a region fails to link. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
  rom        (rx)  : ORIGIN = 0x08000000, LENGTH = 0x30000
  rom_engine (rx)  : ORIGIN = 0x08030000, LENGTH = 0x40000
  ewram      (rwx) : ORIGIN = 0x02000000, LENGTH = 0x8B4
  ewram_voices (rw) : ORIGIN = 0x020008B4, LENGTH = 0x580
  ewram_sound (rw) : ORIGIN = 0x02032000, LENGTH = 0x1600
  iwram      (rwx) : ORIGIN = 0x03000000, LENGTH = 0xC48
  iwram_mixer (rwx) : ORIGIN = 0x03000C48, LENGTH = 0x84
  iwram_mixer_body (rwx) : ORIGIN = 0x03006000, LENGTH = 0xA00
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
    . = 0x47D0;
    KEEP(*(.demo.field_refs))
    . = 0x6540;
    KEEP(*(.demo.oam_push))
    . = 0x6590;
    KEEP(*(.demo.oam_hide))
    . = 0x66A4;
    KEEP(*(.demo.end_frame))
    . = 0x8728;
    KEEP(*(.demo.fx_queues))
    . = 0x9324;
    KEEP(*(.demo.particle_draw))
    . = 0xEC40;
    KEEP(*(.demo.camera_call))
    . = 0x1682C;
    KEEP(*(.demo.wait_message))
    . = 0x1E0B8;
    KEEP(*(.demo.camera))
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

  .demo_mixer : {
    __demo_mixer_start = .;
    KEEP(*(.demo.mixer.entry))
    . = 0x80;
    KEEP(*(.demo.mixer.control))
    . = ALIGN(4);
    __demo_mixer_end = .;
  } > iwram_mixer AT > rom_engine
  __demo_mixer_lma = LOADADDR(.demo_mixer);

  .demo_mixer_body : {
    __demo_mixer_body_start = .;
    KEEP(*(.demo.mixer.body))
    . = ALIGN(4);
    __demo_mixer_body_end = .;
  } > iwram_mixer_body AT > rom_engine
  __demo_mixer_body_lma = LOADADDR(.demo_mixer_body);

  .demo_voices (NOLOAD) : {
    KEEP(*(.demo.voices))
  } > ewram_voices

  .demo_sound (NOLOAD) : {
    *(.demo.sound)
  } > ewram_sound
}

ASSERT(demo_fixed_low == 0x08000400, "the fixed routines' block moved")
ASSERT(demo_literals == 0x08000800, "the engine's literal words moved")
ASSERT(demo_tick_list == 0x08000708, "the tick list moved")
ASSERT(demo_visibility == 0x08000C38, "the visibility routine moved")
ASSERT(demo_draw_actor == 0x08002484, "the actor drawing moved")
ASSERT(demo_fx_queues == 0x08038728, "the effect queues moved")
ASSERT(demo_draw_particle == 0x08039324, "the particle drawing moved")
ASSERT(demo_camera_call_return == 0x0803EC48, "the camera call moved")
ASSERT(demo_camera_routine == 0x0804E0B8, "the camera routine moved")
ASSERT(demo_pool_init == 0x080304E0, "the pool set-up moved")
ASSERT(demo_heap_init == 0x08032E74, "the heap set-up moved")
ASSERT(demo_field_refs == 0x080347D0, "the field's map words moved")
ASSERT(demo_oam_push == 0x08036540, "the sprite push moved")
ASSERT(demo_oam_hide == 0x08036590, "the sprite hide moved")
ASSERT(demo_end_frame == 0x080366A4, "the frame's end moved")
ASSERT(demo_item_types == 0x08068F50, "the item-type table moved")
ASSERT(demo_render_sort == 0x03002C30, "the render sort moved")
ASSERT(demo_mixer == 0x03000C48, "the mixer moved")
ASSERT(demo_mix_control == 0x03000CC8, "the mix control word moved")
ASSERT(demo_voices == 0x020008B4, "the voice table moved")
ASSERT(__ewram_bss_end <= 0x02001648, "the game's work RAM reaches the music state word")
ASSERT(demo_collide_ram == 0x03002D30, "the work-RAM collision pass moved")
ASSERT(demo_collide_rom == 0x0800CD5C, "the cartridge's collision pass moved")
ASSERT(demo_wait_vblank_loop == 0x0802A3A8, "the vertical-blank wait moved")
ASSERT(demo_wait_message_loop == 0x08046838, "the message wait moved")
