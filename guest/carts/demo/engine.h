/* The demo game's engine: its heap, its two actor pools, the per-actor
 * tables and the render queue, at the fixed places a PC port's game layer
 * knows (DEMO_ENGINE_* below). The code reaches the tables through words
 * stored at fixed offsets of the cartridge, the way compiled code reaches
 * them through its literal pools. At start the game sets everything up and
 * leaves a record of what it saw at DEMO_RECORD (see struct demo_record),
 * which host tests read from a dump of internal work RAM. */
#ifndef VASK_DEMO_ENGINE_H
#define VASK_DEMO_ENGINE_H

#include <stdint.h>

/* Routines (Thumb unless said otherwise). */
#define DEMO_ENGINE_POOL_INIT 0x080304E0u /* (base, entries, entry bytes) -> last */
#define DEMO_ENGINE_HEAP_INIT 0x08032E74u /* (0, heap start) */
#define DEMO_ENGINE_SORT 0x03002C30u      /* ARM, copied to internal work RAM */
#define DEMO_ENGINE_OAM_PUSH 0x08036540u  /* (unused, 8-byte piece) -> 0 or 0xFFFFFFFF */
#define DEMO_ENGINE_OAM_HIDE 0x08036590u  /* (entry index) */
#define DEMO_ENGINE_END_FRAME 0x080366A4u /* (show) the other shadow refilled */
/* World routines (world.c, literals.S, world_fixed.S). */
#define DEMO_ENGINE_TICK_LIST 0x08000708u     /* before the HUD pushes its pieces */
#define DEMO_ENGINE_VISIBILITY 0x08000C38u    /* (actor) sets its visible flags */
#define DEMO_ENGINE_DRAW_ACTOR 0x08002484u    /* (actor) pushes its sprite */
#define DEMO_ENGINE_FX_QUEUES 0x08038728u     /* after the HUD's pieces */
#define DEMO_ENGINE_DRAW_PARTICLE 0x08039324u /* (particle) pushes its sprite */
#define DEMO_ENGINE_CAMERA 0x0804E0B8u        /* (camera) its copies and fine scroll */
#define DEMO_ENGINE_CAMERA_CALL 0x0803EC49u   /* return address of the camera call */

/* Game memory. */
#define DEMO_HEAP_FIRST_FREE 0x03002048u
#define DEMO_HEAP_FIRST_FREE_COPY 0x0300204Cu
#define DEMO_HEAP_FREE_BYTES 0x03002050u
#define DEMO_HEAP_END 0x03002054u
#define DEMO_HEAP_INIT_COUNT 0x03002058u
#define DEMO_HEAP_START 0x02002640u
#define DEMO_HEAP_STOCK_END 0x02010000u
#define DEMO_MAIN_POOL_CELL 0x030015B8u
#define DEMO_OVERLAY_POOL_CELL 0x030015BCu
#define DEMO_MAIN_POOL 0x02010000u    /* 256 entries */
#define DEMO_OVERLAY_POOL 0x02024800u /* 40 entries */
#define DEMO_MAIN_ACTORS 256u
#define DEMO_OVERLAY_ACTORS 40u
#define DEMO_ACTOR_BYTES 328u
#define DEMO_QUEUE_COUNT 0x03003220u
#define DEMO_MODE_WORD 0x030041B0u
/* The menu words: scene (the mode word; 1 title and field, 5 the pause
 * menu and its link screen), the game's own state, the menu cursor and the
 * menu depth (0 none, 2 the pause menu, 3 its link screen). */
#define DEMO_SCENE_WORD DEMO_MODE_WORD
#define DEMO_SUBSTATE_WORD 0x030041B4u
#define DEMO_CURSOR_WORD 0x030041B8u
#define DEMO_DEPTH_WORD 0x030041C0u
enum { DEMO_SCENE_FIELD = 1, DEMO_SCENE_MENU = 5, DEMO_DEPTH_MENU = 2, DEMO_DEPTH_LINK = 3 };
/* The collision pass (ARM, link_routines.S and literals.S) over list A:
 * the entries, and what it folded them into. */
#define DEMO_COLLIDE_RAM 0x03002D30u
#define DEMO_COLLIDE_ROM 0x0800CD5Cu
#define DEMO_COLLIDE_LIST_WORD (DEMO_COLLIDE_RAM + 0x374u)
#define DEMO_COLLIDE_COUNT 0x03002428u
#define DEMO_COLLIDE_RESULT 0x0300242Cu
/* The link screen's waits (Thumb, link_routines.S): the loops' first
 * instructions, the vertical-blank flag, and the link status ("waiting":
 * bits 4-5 = 2), the tick its wait started and the clock (ticks at
 * (DEMO_CLOCK_POINTER) + 0x1C, one per vertical blank). */
#define DEMO_WAIT_VBLANK 0x0802A3A8u
#define DEMO_WAIT_MESSAGE 0x08046838u
#define DEMO_VBLANK_FLAG 0x03001F10u
#define DEMO_LINK_STATUS 0x03006C08u
#define DEMO_LINK_START 0x03006C0Cu
#define DEMO_CLOCK_POINTER 0x030040B0u
#define DEMO_CLOCK 0x03001F20u /* the clock the pointer names */
/* The sprite composer: two shadow copies of OAM (2 KiB each; the game's
 * pieces go into the first half, which is what reaches OAM), the one being
 * filled and its number of entries. */
#define DEMO_OAM_SHADOW0 0x03004340u
#define DEMO_OAM_SHADOW1 0x03004B80u
#define DEMO_OAM_FILL 0x03004B40u
#define DEMO_OAM_FILLED 0x03004220u
#define DEMO_OAM_ENTRIES 128u
/* The stock tables the literals name. */
#define DEMO_LIST_A 0x03002430u
#define DEMO_RENDER_QUEUE 0x03002830u
#define DEMO_LIST_C 0x030015E8u
/* Literal words: cartridge offsets naming each table. */
#define DEMO_LITERAL_LIST_A 0x2120u
#define DEMO_LITERAL_RENDER_QUEUE 0x0968u
#define DEMO_LITERAL_LIST_C 0x0874u
/* The item-type table: 15 records of 40 bytes. */
#define DEMO_ITEM_TYPES 0x08068F50u

/* Actors put in the render queue at start. */
#define DEMO_QUEUED_ACTORS 24u

/* What the game saw at start, at DEMO_RECORD (u32 words). */
#define DEMO_RECORD 0x03002F00u
#define DEMO_RECORD_MAGIC 0x43455244u /* "DREC" */
struct demo_record {
  uint32_t magic;
  uint32_t heap_first_free, heap_first_free_copy, heap_free_bytes, heap_end, heap_init_count;
  uint32_t main_cell, main_last, main_chain; /* chain: entries linked from the cell */
  uint32_t overlay_cell, overlay_last, overlay_chain;
  uint32_t list_a, render_queue, list_c; /* as the literals name them */
  uint32_t literal_mismatches;           /* literals of one table that differ */
  uint32_t queued, sorted;               /* sorted: 1 when keys never fall */
  uint32_t first_queued, last_queued;
  uint32_t item_types_first; /* first word of the item-type table */
  uint32_t mode;
  /* The expanded edition: the host information block at 0x12000000 as its
   * expansion code read it after the pool set-up (all 0 in the base
   * edition): magic, version, main and overlay actors, main and overlay
   * pools, heap start and end, and the words at 0x28, 0x2C and 0x30. */
  uint32_t info[11];
  /* The expanded edition with the earlier game's data block: its address
   * (0 without one), the guest address of item entry 192 of the first
   * legacy item array as the relocated item-type table names it, and the
   * sum of the first words of entries 192-255 read back after the
   * expansion code wrote DEMO_ITEM_MARK + entry into each. */
  uint32_t amber_block, item_192, item_sum;
};
#define DEMO_ITEM_MARK 0x4E000000u

void engine_start(void);
/* The collision pass of both copies (a long call into work RAM and the
 * cartridge's ARM code). */
void engine_collide(void);
/* The link screen's waits: the next vertical blank by the flag, and the
 * partner's message. */
void demo_wait_vblank_flag(void);
void demo_wait_message(void);
/* The sprite composer (engine_oam.c): empty shadows, shadow 0 filled first. */
void demo_oam_init(void);
uint32_t demo_oam_push(uint32_t unused, const uint16_t* piece);
void demo_oam_hide(uint32_t index);
/* The frame's end: with `show`, the shadow's first half is copied to OAM
 * at once; the other shadow is filled next. */
void demo_end_frame(uint32_t show);
/* The world's fixed routines. */
void demo_tick_list(void);
void demo_visibility(uint32_t actor);
void demo_draw_actor(uint32_t actor);
void demo_fx_queues(void);
void demo_draw_particle(uint32_t particle);
void demo_camera_update(void);
void demo_camera_routine(uint32_t camera);
/* The expanded edition's expansion code (expansion.c); does nothing in the
 * base edition. */
void engine_expansion(volatile struct demo_record* record);
/* Once per frame of a linked game (expansion.c): the duel word at
 * DEMO_DUEL_WORD: the phase (1 running, 2 finished), player 1's and player
 * 2's gems, DEMO_DUEL_TO_WIN to win. Nothing in the base edition. */
#define DEMO_DUEL_WORD 0x12000024u
#define DEMO_DUEL_TO_WIN 10u
void engine_duel_frame(uint32_t phase, uint32_t gems1, uint32_t gems2);

/* The duel over the link cable (link.c), as each console sees it: 32-bit
 * words from DEMO_LINK_RECORD. */
#define DEMO_LINK_RECORD 0x03006C10u
struct demo_link_record {
  uint32_t received;   /* the partner's halfwords taken in since the duel began */
  uint32_t id;         /* multi-player ID: 0 player 1 (parent), 1 player 2 */
  int32_t partner_x, partner_y;
  uint32_t partner_score, partner_gems;
  uint32_t partner_over; /* the partner's game has run out of time or lives */
  uint32_t phase;        /* 0 no duel, 1 running, 2 finished */
  uint32_t winner;       /* 1 player 1, 2 player 2; 0 until finished */
  uint32_t gems1, gems2; /* the verdict's gems, player 1 and player 2 */
  uint32_t score, gems;  /* this console's, as last sent */
};

#endif
