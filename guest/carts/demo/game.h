/* The demo game's own interfaces between its parts: hardware registers it
 * uses, the picture (video.c), sound (sound.c), save memory (save.c) and the
 * vertical-blank interrupt (irq.arm.c). The rules of play are in main.c. */
#ifndef VASK_DEMO_GAME_H
#define VASK_DEMO_GAME_H

#include <stdint.h>

#include "demo.h"
#include "kit.h"

#define IO16(off) (*(volatile uint16_t*)(REG_BASE + (off)))
#define IO32(off) (*(volatile uint32_t*)(REG_BASE + (off)))
#define REG_DISPCNT IO16(0x000)
#define REG_BGCNT(n) IO16(0x008 + 2 * (n))
#define REG_BGHOFS(n) IO16(0x010 + 4 * (n))
#define REG_BGVOFS(n) IO16(0x012 + 4 * (n))
#define REG_BG2PA IO16(0x020)
#define REG_BG2PB IO16(0x022)
#define REG_BG2PC IO16(0x024)
#define REG_BG2PD IO16(0x026)
#define REG_BG2X IO32(0x028)
#define REG_BG2Y IO32(0x02C)
#define REG_BLDCNT IO16(0x050)
#define REG_BLDALPHA IO16(0x052)
#define REG_BLDY IO16(0x054)
#define REG_KEYINPUT IO16(0x130)
#define REG_SIOMULTI(n) IO16(0x120 + 2 * (n))
#define REG_SIOCNT IO16(0x128)
#define REG_SIOMLT_SEND IO16(0x12A)
#define REG_RCNT IO16(0x134)
#define IRQ_SERIAL 0x0080
#define REG_DMA3SAD IO32(0x0D4)
#define REG_DMA3DAD IO32(0x0D8)
#define REG_DMA3CNT IO32(0x0DC)

#define BG_PALETTE ((volatile uint16_t*)0x05000000)
#define OBJ_PALETTE ((volatile uint16_t*)0x05000200)
#define VRAM_BASE 0x06000000u
#define OBJ_TILES 0x06010000u
#define OAM_BASE 0x07000000u

enum {
  KEY_A = 1 << 0,
  KEY_B = 1 << 1,
  KEY_SELECT = 1 << 2,
  KEY_START = 1 << 3,
  KEY_RIGHT = 1 << 4,
  KEY_LEFT = 1 << 5,
  KEY_UP = 1 << 6,
  KEY_DOWN = 1 << 7,
  KEY_R = 1 << 8,
  KEY_L = 1 << 9,
};

static inline uint16_t rgb15(unsigned r, unsigned g, unsigned b) {
  return (uint16_t)((r & 31) | (g & 31) << 5 | (b & 31) << 10);
}

static inline int absi(int v) {
  return v < 0 ? -v : v;
}

/* 32-bit copy through DMA 3, started at once; `words` > 0. */
void dma3_copy32(const void* src, volatile void* dst, uint32_t words);

/* --- interrupts: vertical blank and the link cable (irq.arm.c) ---------- */
extern volatile uint32_t demo_frames; /* vertical blanks since start */
void demo_vblank_handler(void);
/* Sleeps in the BIOS until the next vertical blank (VBlankIntrWait). */
void wait_vblank(void);

/* --- the link cable (link.c; its interrupt in irq.arm.c) ------------------ */
enum { kLinkWords = 4 };
/* What the serial interrupt hands over: the halfwords this console sends
 * in turn, one per transfer, and a ring of the partner's halfwords. */
struct link_port {
  volatile uint16_t send[kLinkWords];
  volatile uint16_t ring[16];
  volatile uint8_t head;  /* the interrupt's next ring entry */
  volatile uint8_t next;  /* the send word up now */
  volatile uint8_t chain; /* the parent's transfers since the vertical blank */
  volatile uint8_t open;  /* multi-player mode is on */
};
extern struct link_port demo_link;
void demo_serial_handler(void);
/* The parent's chain of transfers, started at a vertical blank when every
 * console is there and nothing is under way. */
void link_vblank(void);

/* Switches the serial port to multi-player mode with its interrupt. */
void link_open(void);
/* Whether the partner answered lately. */
int link_partnered(void);
/* A new duel: the link record cleared, phase 1. */
void link_duel_start(void);
/* One frame of the duel: takes in what the partner sent, judges the duel
 * (player 1 does; player 2 takes the verdict) and puts up this frame's
 * halfwords. `over`: this console's time or lives ran out. Returns 1 once
 * the duel has a winner (in the link record). */
struct duel_player {
  int x, y;
  uint32_t score, gems;
  int over;
};
int link_duel_frame(const struct duel_player* me);

/* --- picture (video.c) --------------------------------------------------- */
/* Sprite pictures (tile numbers in object VRAM). */
enum {
  SPR_PLAYER = 0,  /* 16x16 */
  SPR_GEM = 4,     /* 16x16 */
  SPR_BOUNCER = 8, /* 16x16 */
  SPR_CHASER = 12, /* 16x16 */
  SPR_SHOT = 16,   /* 8x8 */
  SPR_SPARK = 17,  /* 8x8 */
  SPR_SHIELD = 18, /* 32x32 */
};
enum { kOamEntries = 128 };

void video_init(void);
/* Text on the top layer (30 x 20 cells); characters outside the font show
 * blank. */
void text_put(int column, int row, const char* text);
void text_clear_rows(int first, int count);
/* `digits` decimal digits of `value`, leading zeros kept. */
void text_number(int column, int row, uint32_t value, int digits);

/* Sprite list of the frame being built: cleared, filled, shown at the next
 * commit. `size`: 0 = 8x8, 1 = 16x16, 2 = 32x32; `flags`: OBJ_* below. */
enum { OBJ_BLEND = 1, OBJ_FLASH = 2, OBJ_HFLIP = 4 };
void sprites_clear(void);
void sprite_add(int x, int y, int tile, int size, int flags);
/* The same for a sprite that stands for the field's thing `source` (0..23)
 * in the play scene, so the picture's sprites keep their things. */
void sprite_add_for(int source, int x, int y, int tile, int size, int flags);
/* The play scene's field; the title's map (both on BG2 and BG3). */
void video_play_layers(void);
void video_title_layers(void);
/* After a frame's play: the field's next picture, once one is due. */
void video_frame_done(void);
#ifdef DEMO_EXPANDED
/* The expanded edition: an entry of the list given by its three OAM
 * attributes, and what its expansion code adds to every frame
 * (expansion.c), after the game's own. */
void sprite_add_attributes(uint16_t attr0, uint16_t attr1, uint16_t attr2);
void expansion_frame(void);
#endif

/* Layer settings of the next frame. */
struct view {
  int32_t scroll_x, scroll_y; /* the tile layer behind the text, pixels */
  uint8_t theme;              /* colour set, 0..kThemes-1 */
  uint8_t fade;               /* 0 = full picture .. 16 = black */
  uint8_t dim;                /* pause: darkens everything but the text */
  int32_t field_x;            /* the play field's camera X, world pixels */
};
enum { kThemes = 4 };
extern struct view demo_view;

/* Copies the frame's text, sprites and layer settings to the hardware; run
 * first thing after the vertical blank starts. */
void video_commit(void);

/* --- the world scene (world.c) ------------------------------------------ */
/* Switches the picture to the world; its frames then run world_frame after
 * each commit. */
void world_start(void);
void world_frame(void);
/* The world's part of video_commit while the world or the play scene's
 * field is on. */
uint8_t world_active(void);
void world_commit(void);
/* The play scene's field drawn through the world's routines: its map and
 * layers (world_play_start), and once a new picture is due, the camera
 * (world_play_begin), the sprites (world_play_piece: one standing for the
 * field's thing `source`, below 24, drawn through the actor routine, any
 * other pushed as it is; a see-through one is hidden on the picture's
 * second showing) and the picture's end (world_play_picture).
 * world_stop hands the picture back to video.c. */
void world_play_start(void);
/* The title drawn the same way over a map of its own (nothing when it
 * already is). */
void world_title_start(void);
void world_stop(void);
uint8_t world_in_play(void);
uint8_t world_play_due(void);
void world_play_begin(void);
void world_play_piece(uint32_t source, const uint16_t* piece, int see_through);
void world_play_still(void);
void world_play_picture(void);

/* --- sound (sound.c) ----------------------------------------------------- */
void sound_init(void);
/* Runs once per frame: music steps and the end of the FIFO effect. */
void sound_frame(int paused);
void sound_chime(void);
void sound_shot(void);
void sound_hit(void);
void sound_gem(void);
void sound_start_music(void);

/* --- save memory (save.c) ------------------------------------------------ */
uint32_t save_load_best(void);
void save_store_best(uint32_t best);
/* The music setting of the save's header; on without a valid header. */
int save_music_enabled(void);

/* --- the field for a PC port's overlays (field.c) ---------------------- */
/* One actor as the overlays see it: kind (DEMO_FIELD_KIND_*, 0 = none),
 * age in frames and the sprite's top left in pixels. */
struct field_actor {
  uint16_t kind, age;
  int16_t x, y;
};
/* A new game: the player's scripted hit and level-up count from here. */
void field_start_game(void);
/* Rewrites the field's records; `shown`: the field is in play (not the
 * title, a pause or the end of a game). */
void field_frame(int shown, const struct field_actor* player, const struct field_actor* cast,
                 int count, int lives_lost);

#endif
