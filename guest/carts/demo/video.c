/* The demo game's picture. The title and the play scene's field: mode 0,
 * BG2 and BG3 a map wider than the screen drawn by the world scene's
 * routines (world.c), the text and the stars in front, the sprites
 * composed by the world's routines at half the frame rate, the shield and
 * the partner's ghost see-through by flicker.
 *
 *   BG0  text (score, time, titles), 4-bit tiles, in front of everything
 *   BG1  a scrolling field of stars and blocks, alpha-blended over BG2/BG3
 *   BG2  the map's overlay (trees, rocks), BG3 its ground (world.c)
 *   OBJ  the player, the critters, gems, shots and the shield (32x32,
 *        semi-transparent)
 *
 * Every change the game makes during a frame goes to copies in work RAM
 * (text map, sprite list, `demo_view`); video_commit() moves them to the
 * hardware at the start of the vertical blank, so what a frame shows never
 * depends on how fast the frame's code ran.
 *
 * VRAM: character block 0 holds the font (tiles 0-63, ASCII 32-95) and the
 * field tiles (64-67), block 2 the map's tiles (world.c); screen blocks 28
 * and 29 the maps of BG0 and BG1, 26 and 27 those of BG3 and BG2. */
#include "engine.h"
#include "game.h"

enum {
  kTextBlock = 28,
  kFieldBlock = 29,
  kFieldTile = 64,
  kTextRows = 20,
};

#define SCREEN_BLOCK(n) ((volatile uint16_t*)(VRAM_BASE + 0x800u * (n)))
#define CHAR_BLOCK(n) ((volatile uint32_t*)(VRAM_BASE + 0x4000u * (n)))

struct view demo_view;

static uint16_t text_map[32 * kTextRows];
static uint8_t text_dirty;
static uint16_t oam_shadow[kOamEntries * 4];
static int8_t sprite_source[kOamEntries]; /* the field's thing, -1 none */
static int sprite_count;
static uint8_t shown_theme = 0xFF;

/* Sprite pictures are drawn here, then copied to object VRAM. */
static uint32_t sprite_art[34 * 8] __attribute__((section(".ewram_bss")));

void dma3_copy32(const void* src, volatile void* dst, uint32_t words) {
  REG_DMA3SAD = (uint32_t)src;
  REG_DMA3DAD = (uint32_t)dst;
  REG_DMA3CNT = words | 1u << 26 | 1u << 31; /* 32-bit, now */
}

void wait_vblank(void) {
  __asm__ volatile("swi 0x05" ::: "r0", "r1", "r2", "r3", "memory");
}

/* --- font ------------------------------------------------------------------ */

/* 5x7 glyphs, one byte per row, bit 4 the left column. */
static const uint8_t kFont[64][7] = {
    ['0' - 32] = {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    ['1' - 32] = {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    ['2' - 32] = {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    ['3' - 32] = {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    ['4' - 32] = {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    ['5' - 32] = {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    ['6' - 32] = {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    ['7' - 32] = {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    ['8' - 32] = {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    ['9' - 32] = {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    ['A' - 32] = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    ['B' - 32] = {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    ['C' - 32] = {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    ['D' - 32] = {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},
    ['E' - 32] = {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    ['F' - 32] = {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
    ['G' - 32] = {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    ['H' - 32] = {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    ['I' - 32] = {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    ['J' - 32] = {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
    ['K' - 32] = {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    ['L' - 32] = {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    ['M' - 32] = {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    ['N' - 32] = {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
    ['O' - 32] = {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    ['P' - 32] = {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
    ['Q' - 32] = {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    ['R' - 32] = {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    ['S' - 32] = {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    ['T' - 32] = {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    ['U' - 32] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    ['V' - 32] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
    ['W' - 32] = {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    ['X' - 32] = {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
    ['Y' - 32] = {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    ['Z' - 32] = {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
    [':' - 32] = {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},
    ['-' - 32] = {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    ['!' - 32] = {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    ['.' - 32] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},
    ['/' - 32] = {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10},
    ['*' - 32] = {0x00, 0x0A, 0x04, 0x1F, 0x04, 0x0A, 0x00},
};

static int glyph_set(const uint8_t* glyph, int x, int y) {
  return x >= 0 && x < 5 && y >= 0 && y < 7 && (glyph[y] & (0x10 >> x));
}

/* Glyph pixels in colour 1 one column in from the left, a shadow in colour
 * 2 below and to the right. */
static void load_font(void) {
  volatile uint32_t* tiles = CHAR_BLOCK(0);
  for (int c = 0; c < 64; ++c) {
    const uint8_t* glyph = kFont[c];
    for (int y = 0; y < 8; ++y) {
      uint32_t row = 0;
      for (int x = 0; x < 8; ++x) {
        uint32_t colour = 0;
        if (glyph_set(glyph, x - 1, y)) {
          colour = 1;
        } else if (glyph_set(glyph, x - 2, y - 1)) {
          colour = 2;
        }
        row |= colour << (4 * x);
      }
      tiles[c * 8 + y] = row;
    }
  }
}

void text_put(int column, int row, const char* text) {
  if (row < 0 || row >= kTextRows) return;
  for (; *text && column < 30; ++text, ++column) {
    if (column < 0) continue;
    const unsigned c = (unsigned char)*text;
    text_map[row * 32 + column] = (uint16_t)(c >= 32 && c < 96 ? c - 32 : 0);
  }
  text_dirty = 1;
}

void text_clear_rows(int first, int count) {
  for (int i = first * 32; i < (first + count) * 32 && i < 32 * kTextRows; ++i) text_map[i] = 0;
  text_dirty = 1;
}

void text_number(int column, int row, uint32_t value, int digits) {
  char buffer[12];
  if (digits > 10) digits = 10;
  buffer[digits] = 0;
  for (int i = digits - 1; i >= 0; --i) {
    buffer[i] = (char)('0' + value % 10);
    value /= 10;
  }
  text_put(column, row, buffer);
}

/* --- the field of stars --------------------------------------------------- */

/* Field tiles in palette bank 1: empty, a star, a block, stripes. */
static void load_field(void) {
  volatile uint32_t* tiles = CHAR_BLOCK(0) + kFieldTile * 8;
  for (int t = 0; t < 4; ++t) {
    for (int y = 0; y < 8; ++y) {
      uint32_t row = 0;
      for (int x = 0; x < 8; ++x) {
        uint32_t colour = 0;
        if (t == 1) {
          if (x == 3 && y == 3) {
            colour = 3;
          } else if ((x == 3 && (y == 2 || y == 4)) || (y == 3 && (x == 2 || x == 4))) {
            colour = 1;
          }
        } else if (t == 2) {
          colour = (x == 0 || y == 0 || x == 7 || y == 7) ? 2 : 1;
        } else if (t == 3) {
          colour = ((x + y) & 3) == 0 ? 3 : 0;
        }
        row |= colour << (4 * x);
      }
      tiles[t * 8 + y] = row;
    }
  }
  /* A fixed scatter: mostly empty, some stars, a few blocks and stripes. */
  volatile uint16_t* map = SCREEN_BLOCK(kFieldBlock);
  uint32_t seed = 0x2545F491u;
  for (int i = 0; i < 32 * 32; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t pick = seed >> 24;
    uint16_t tile = kFieldTile;
    if (pick < 40) {
      tile = kFieldTile + 1;
    } else if (pick < 58) {
      tile = kFieldTile + 2;
    } else if (pick < 66) {
      tile = kFieldTile + 3;
    }
    map[i] = (uint16_t)(tile | 1 << 12);
  }
}

/* --- sprites ---------------------------------------------------------------- */

static void art_pixel(int first_tile, int width_tiles, int x, int y, uint32_t colour) {
  const int tile = first_tile + (y >> 3) * width_tiles + (x >> 3);
  uint32_t* row = &sprite_art[tile * 8 + (y & 7)];
  const int shift = 4 * (x & 7);
  *row = (*row & ~(0xFu << shift)) | colour << shift;
}

/* One sprite picture; coordinates are doubled (centre at 0) so that a
 * 16-pixel sprite is symmetric. */
static uint32_t art_colour(int tile, int dx, int dy, int x, int y) {
  const int d2 = dx * dx + dy * dy;
  if (tile == SPR_PLAYER) {
    if ((x == 9 || x == 12) && (y == 5 || y == 6)) return 4;
    if ((x >= 8 && x <= 13) && (y >= 4 && y <= 7)) return 3;
    if (d2 <= 144) return 1;
    if (d2 <= 196) return 2;
    return 0;
  }
  if (tile == SPR_GEM) {
    const int m = absi(dx) + absi(dy);
    if (x == 6 && y == 5) return 7;
    if (m <= 10) return dx + dy < 0 ? 6 : 5;
    if (m <= 14) return 5;
    return 0;
  }
  if (tile == SPR_BOUNCER) {
    if ((x == 5 || x == 10) && y == 7) return 4;
    if (((x >= 4 && x <= 6) || (x >= 9 && x <= 11)) && y >= 6 && y <= 8) return 3;
    if (d2 <= 121) return 8;
    if (d2 <= 196 && ((x + y) & 1) == 0) return 9;
    return 0;
  }
  if (tile == SPR_CHASER) {
    if ((x == 5 || x == 10) && (y == 6 || y == 7)) return 8;
    if (absi(dx) <= 13 && absi(dy) <= 11 && absi(dx) + absi(dy) <= 21) {
      return absi(dx) > 10 || absi(dy) > 8 ? 11 : 10;
    }
    return 0;
  }
  return 0;
}

static void load_sprites(void) {
  for (unsigned i = 0; i < sizeof sprite_art / sizeof sprite_art[0]; ++i) sprite_art[i] = 0;
  static const uint8_t kBig[4] = {SPR_PLAYER, SPR_GEM, SPR_BOUNCER, SPR_CHASER};
  for (int s = 0; s < 4; ++s) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        art_pixel(kBig[s], 2, x, y, art_colour(kBig[s], 2 * x - 15, 2 * y - 15, x, y));
      }
    }
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int dx = 2 * x - 7, dy = 2 * y - 7, d2 = dx * dx + dy * dy;
      art_pixel(SPR_SHOT, 1, x, y, d2 <= 10 ? 13 : d2 <= 26 ? 12 : 0);
      art_pixel(SPR_SPARK, 1, x, y, (absi(dx) <= 1 || absi(dy) <= 1) ? (d2 <= 10 ? 7 : 13) : 0);
    }
  }
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int dx = 2 * x - 31, dy = 2 * y - 31, d2 = dx * dx + dy * dy;
      art_pixel(SPR_SHIELD, 4, x, y, d2 >= 676 && d2 <= 961 ? 14 : 0);
    }
  }
  dma3_copy32(sprite_art, (volatile void*)OBJ_TILES, sizeof sprite_art / 4);
}

void sprites_clear(void) {
  for (int i = 0; i < kOamEntries; ++i) {
    oam_shadow[i * 4] = 0x0200; /* not shown */
    oam_shadow[i * 4 + 1] = 0;
    oam_shadow[i * 4 + 2] = 0;
  }
  sprite_count = 0;
}

void sprite_add(int x, int y, int tile, int size, int flags) {
  sprite_add_for(-1, x, y, tile, size, flags);
}

void sprite_add_for(int source, int x, int y, int tile, int size, int flags) {
  if (sprite_count >= kOamEntries) return;
  sprite_source[sprite_count] = (int8_t)source;
  uint16_t* entry = &oam_shadow[4 * sprite_count++];
  entry[0] = (uint16_t)((y & 0xFF) | ((flags & OBJ_BLEND) ? 1 << 10 : 0));
  entry[1] = (uint16_t)((x & 0x1FF) | ((flags & OBJ_HFLIP) ? 1 << 12 : 0) | size << 14);
  entry[2] = (uint16_t)(tile | 1 << 10 | ((flags & OBJ_FLASH) ? 1 << 12 : 0));
}

#ifdef DEMO_EXPANDED
void sprite_add_attributes(uint16_t attr0, uint16_t attr1, uint16_t attr2) {
  if (sprite_count >= kOamEntries) return;
  sprite_source[sprite_count] = -1;
  uint16_t* entry = &oam_shadow[4 * sprite_count++];
  entry[0] = attr0;
  entry[1] = attr1;
  entry[2] = attr2;
}
#endif

/* A band of sparks along the bottom of the screen, pushed after the 128
 * entries of the frame's list: on the console every one of these pushes
 * fails (the shadow is full), so they show only where the pieces past the
 * console's limit are drawn. */
enum { kSwarmPieces = 172, kSwarmColumns = 29, kSwarmTop = 112 };

static void push_swarm(void) {
  for (int i = 0; i < kSwarmPieces; ++i) {
    const uint16_t piece[4] = {(uint16_t)(kSwarmTop + 8 * (i / kSwarmColumns)),
                               (uint16_t)(4 + 8 * (i % kSwarmColumns)),
                               (uint16_t)(SPR_SPARK | 1 << 10), 0};
    if (demo_oam_push(0, piece) != 0) break;
  }
}

/* The picture from the frame's list (the title's or the play scene's): the
 * pieces of no thing first, then each thing's through the actor routine,
 * then the rest of the 128 entries (not shown) and the swarm, whose pieces
 * show only where those past the console's limit are drawn. */
static void compose_play_picture(void) {
  world_play_begin();
  for (int i = 0; i < sprite_count; ++i) {
    if (sprite_source[i] < 0) demo_oam_push(0, &oam_shadow[4 * i]);
  }
  for (int i = 0; i < sprite_count; ++i) {
    const uint16_t* entry = &oam_shadow[4 * i];
    if (sprite_source[i] >= 0) world_play_piece((uint32_t)sprite_source[i], entry, entry[0] & 1 << 10);
  }
  world_play_still();
  for (int i = sprite_count; i < kOamEntries; ++i) demo_oam_push(0, &oam_shadow[4 * i]);
  push_swarm();
  world_play_picture();
}

void video_frame_done(void) {
  if (world_play_due()) compose_play_picture();
}

/* --- colours ----------------------------------------------------------------- */

struct theme {
  uint16_t backdrop;
  uint16_t field[3];
  uint8_t eva, evb;
};

#define C(r, g, b) ((uint16_t)((r) | (g) << 5 | (b) << 10))
static const struct theme kThemeColours[kThemes] = {
    {C(4, 2, 10), {C(20, 12, 31), C(10, 6, 20), C(28, 20, 31)}, 10, 8},
    {C(1, 6, 3), {C(8, 28, 10), C(4, 14, 6), C(20, 31, 16)}, 12, 6},
    {C(8, 2, 1), {C(31, 18, 6), C(18, 8, 2), C(31, 28, 12)}, 9, 9},
    {C(4, 8, 14), {C(24, 30, 31), C(12, 18, 26), C(31, 31, 31)}, 6, 12},
};

static const uint16_t kSpriteColours[16] = {
    0,
    C(31, 28, 4),
    C(28, 14, 2),
    C(31, 31, 31),
    C(2, 2, 4),
    C(4, 24, 28),
    C(16, 31, 31),
    C(31, 31, 31),
    C(30, 6, 6),
    C(16, 2, 2),
    C(6, 28, 8),
    C(1, 12, 3),
    C(31, 16, 0),
    C(31, 31, 10),
    C(12, 24, 31),
    0,
};
#undef C

static void load_colours(void) {
  BG_PALETTE[1] = rgb15(31, 31, 31);
  BG_PALETTE[2] = rgb15(2, 2, 8);
  for (int i = 0; i < 16; ++i) {
    OBJ_PALETTE[i] = kSpriteColours[i];
    OBJ_PALETTE[16 + i] = i ? rgb15(31, 31, 31) : 0; /* the flashing player */
  }
}

static void show_theme(int index) {
  const struct theme* t = &kThemeColours[index];
  BG_PALETTE[0] = t->backdrop;
  for (int i = 0; i < 3; ++i) BG_PALETTE[16 + 1 + i] = t->field[i];
  shown_theme = (uint8_t)index;
}

/* --- set-up and the per-frame commit ------------------------------------------ */

void video_init(void) {
  REG_DISPCNT = 0x80; /* forced blank while loading */
  demo_oam_init();
  load_font();
  load_field();
  load_sprites();
  load_colours();
  show_theme(0);
  text_clear_rows(0, kTextRows);
  sprites_clear();
  demo_view.fade = 16;
  REG_BGCNT(0) = (uint16_t)(0 | 0 << 2 | kTextBlock << 8);
  REG_BGCNT(1) = (uint16_t)(1 | 0 << 2 | kFieldBlock << 8);
  video_commit();
}

void video_play_layers(void) {
  world_play_start();
}

void video_title_layers(void) {
  world_title_start();
}

enum {
  kBlendBg1 = 1 << 1,
  kBlendBg2 = 1 << 2,
  kBlendBg3 = 1 << 3,
  kBlendObj = 1 << 4,
  kBlendBackdrop = 1 << 5
};

static void commit_blending(const struct view* v) {
  if (v->fade) {
    REG_BLDCNT = (uint16_t)(0x3F | 3 << 6);
    REG_BLDY = v->fade;
  } else if (v->dim) {
    REG_BLDCNT = (uint16_t)(kBlendBg1 | kBlendBg2 | kBlendBg3 | kBlendObj | kBlendBackdrop | 3 << 6);
    REG_BLDY = 10;
  } else {
    REG_BLDCNT =
        (uint16_t)(kBlendBg1 | 1 << 6 | (kBlendBg1 | kBlendBg2 | kBlendBg3 | kBlendBackdrop) << 8);
  }
  const struct theme* t = &kThemeColours[v->theme];
  REG_BLDALPHA = (uint16_t)(t->eva | t->evb << 8);
}

void video_commit(void) {
  if (text_dirty) {
    dma3_copy32(text_map, SCREEN_BLOCK(kTextBlock), sizeof text_map / 4);
    text_dirty = 0;
  }
  /* The map's picture; the title and the play scene's field keep the
   * stars, the colours and the blending below. */
  world_commit();
  if (!world_in_play()) return;
  if (demo_view.theme != shown_theme) show_theme(demo_view.theme);
  REG_BGHOFS(1) = (uint16_t)(demo_view.scroll_x & 0x1FF);
  REG_BGVOFS(1) = (uint16_t)(demo_view.scroll_y & 0x1FF);
  commit_blending(&demo_view);
}
