/* The world scene (Select on the title): a camera pans over a map wider
 * than the screen, drawn the way the engine draws its field, so that a PC
 * port's game layer finds every structure at the engine's fixed places.
 *
 *   BG0  the HUD: text rows at the top and bottom; three map entries of it
 *        (row 18 columns 3 and 19, row 19 column 3) are the engine's HUD
 *        signature
 *   BG2  the overlay layer (trees, rocks), BG3 the ground: both drawn from
 *        metatile maps (4 x 4 tiles a metatile) whose pointers, sizes and
 *        row stride sit in the engine's cells; the camera's tile maps are
 *        built in work RAM and copied whole to VRAM when the camera enters
 *        another tile, with the camera's fine scroll in the scroll
 *        registers
 *   OBJ  HUD pieces, actors around the screen edges (one of them
 *        screen-space, one see-through), particles
 *
 * The play scene's field (world_play_start) and the title (world_title_start)
 * are drawn the same way, over a map wider than the screen, with their
 * sprites as actors.
 *
 * The scene runs at half the frame rate: a picture is composed into one
 * shadow buffer of the sprite composer while the other is on screen, and
 * each buffer is shown on two frames, first its first half, then its
 * second half, in which the see-through actor is hidden (so it flickers).
 * Each step moves the camera through the engine's camera routine, called
 * from its fixed call site, and asks the engine's visibility routine which
 * actors to draw. */
#include "engine.h"
#include "game.h"

#define WORD(address) (*(volatile uint32_t*)(address))
#define HALF(address) (*(volatile uint16_t*)(address))
#define BYTE(address) (*(volatile uint8_t*)(address))
#define FIXED(name) __attribute__((section(name), noinline, used))

/* The engine's cells the world fills. */
#define CAMERA_SLOT 0x030020F8u       /* camera 0: X, Y */
#define CAMERA_COPY 0x03005880u       /* X, Y of the camera the tile maps belong to */
#define CAMERA_X_COPY 0x03005FA0u     /* X */
#define FINE_SCROLL_A 0x03005FB8u     /* u16: camera X & 7 */
#define FINE_SCROLL_B 0x0300211Eu     /* u16: the same */
#define CAMERA_COUNT 0x03003F58u      /* u8 */
#define CAMERA_INDEX 0x03003F59u      /* u8 */
#define MAP_COLUMNS 0x03005F90u       /* u16, tiles */
#define MAP_ROWS 0x03005F88u          /* u16, tiles */
#define METATILE_STRIDE 0x03005878u   /* u16, metatiles per map row */
#define BG2_METATILES 0x0300586Cu
#define BG2_DEFINITIONS 0x03005FC0u
#define BG3_METATILES 0x03005FB4u
#define BG3_DEFINITIONS 0x03005FBCu

/* The world's own work RAM, and the play scene's tile maps and sprite
 * sources, clear of the field's records (0x02030000-0x020310FF). */
#define BG3_BUFFER 0x02030000u
#define BG2_BUFFER 0x02030800u
#define PLAY_BG3_BUFFER 0x02034000u
#define PLAY_BG2_BUFFER 0x02034800u
#define PLAY_SOURCES 0x02035000u
#define ACTORS 0x02031000u
#define ACTOR_BYTES 0x110u
#define PARTICLES 0x02031A00u
#define PARTICLE_BYTES 0x40u

/* Actor records: position at +0xAC/+0xB0 (what visibility reads) and
 * +0xCC/+0xD0 (what drawing reads), 16.16; flags at +0xE8. */
#define ACTOR_VIS_X 0xACu
#define ACTOR_VIS_Y 0xB0u
#define ACTOR_X 0xCCu
#define ACTOR_Y 0xD0u
#define ACTOR_FLAGS 0xE8u
#define ACTOR_TILE 0xF0u /* u8: sprite picture */
#define ACTOR_SHAPE 0xF1u /* u8: 0 the 16 x 16 picture, 1 the attributes below */
#define ACTOR_SPEED 0xF2u /* s8: pixels per step */
#define ACTOR_ALWAYS 0xFEu
#define ACTOR_PINNED 0xFFu
#define ACTOR_MARGIN 0x100u
#define ACTOR_ATTR0 0x104u /* u16: attribute 0 without Y */
#define ACTOR_ATTR1 0x106u /* u16: attribute 1 without X */
#define ACTOR_ATTR2 0x108u /* u16: attribute 2 */
#define FLAG_VISIBLE (1u << 12)
#define FLAG_SCREEN_SPACE (1u << 21)
#define FLAG_VISIBLE_HERE (1u << 30)
/* Particle records: position at +0x1A/+0x1E (s16), flags at +0x3E. */
#define PARTICLE_X 0x1Au
#define PARTICLE_Y 0x1Eu
#define PARTICLE_FLAGS 0x3Eu

enum {
  kMapColumns = 96,
  kMapRows = 24,
  kStride = kMapColumns / 4,
  kCameraY = 24,
  kPanStep = 2,
  kPanEnd = kMapColumns * 8 - 240,
  kActors = 8,
  kGhost = 6, /* the see-through actor */
  kParticles = 4,
  kWorldChars = 2, /* character block of BG2 and BG3 */
  kBg2Block = 27,  /* screen blocks */
  kBg3Block = 26,
  kTextBlock = 28,
  /* The play scene: the field's 30 x 20 tiles with map on either side. */
  kPlayColumns = DEMO_FIELD_WIDTH_TILES,
  kPlayRows = DEMO_FIELD_HEIGHT_TILES,
  kPlayStride = kPlayColumns / 4,
  kPlaySources = 24,
  /* The title's start: tile-map rows built a frame, and its steps (one
   * idle, the tiles, the maps, then all 32 rows of the tile maps). */
  kTitleBuildRows = 4,
  kTitleWarmUp = 3 + 32 / kTitleBuildRows,
};

/* Tiles of character block 2 (4-bit). Ground: palette bank 2; overlay:
 * palette bank 3. Tile 0 is empty. */
enum {
  T_GRASS = 1,
  T_DIRT,
  T_WATER,
  T_FLOWER,
  T_STONE,
  T_TREE = 8, /* 2 x 2 */
  T_ROCK = 12,
};
#define GROUND(t) ((uint16_t)((t) | 2 << 12))
#define OVER(t) ((uint16_t)((t) | 3 << 12))

/* Metatiles of the ground (BG3) and the overlay (BG2): 4 x 4 entries,
 * row by row. */
#define ALL(e) {e, e, e, e, e, e, e, e, e, e, e, e, e, e, e, e}
static const uint16_t kGroundTiles[5][16] = {
    ALL(GROUND(T_GRASS)),
    ALL(GROUND(T_DIRT)),
    ALL(GROUND(T_WATER)),
    {GROUND(T_GRASS), GROUND(T_FLOWER), GROUND(T_GRASS), GROUND(T_GRASS), GROUND(T_GRASS),
     GROUND(T_GRASS), GROUND(T_GRASS), GROUND(T_FLOWER), GROUND(T_FLOWER), GROUND(T_GRASS),
     GROUND(T_GRASS), GROUND(T_GRASS), GROUND(T_GRASS), GROUND(T_GRASS), GROUND(T_FLOWER),
     GROUND(T_GRASS)},
    {GROUND(T_STONE), GROUND(T_STONE), GROUND(T_STONE), GROUND(T_STONE), GROUND(T_STONE),
     GROUND(T_GRASS), GROUND(T_GRASS), GROUND(T_STONE), GROUND(T_STONE), GROUND(T_GRASS),
     GROUND(T_GRASS), GROUND(T_STONE), GROUND(T_STONE), GROUND(T_STONE), GROUND(T_STONE),
     GROUND(T_STONE)},
};
#undef ALL
static const uint16_t kOverlayTiles[3][16] = {
    {0},
    {0, 0, 0, 0, 0, OVER(T_TREE), OVER(T_TREE + 1), 0, 0, OVER(T_TREE + 2), OVER(T_TREE + 3), 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, OVER(T_ROCK), 0},
};

static uint16_t ground_map[(kMapRows / 4) * kStride] __attribute__((section(".ewram_bss")));
static uint16_t overlay_map[(kMapRows / 4) * kStride] __attribute__((section(".ewram_bss")));

/* Which metatile each place of the map gets: a road across, water at the
 * map's ends and along the bottom, stone markers every sixth metatile,
 * flowers, trees and rocks scattered. */
static void make_maps(void) {
  for (int mr = 0; mr < kMapRows / 4; ++mr) {
    for (int mc = 0; mc < kStride; ++mc) {
      int ground = 0, over = 0;
      if (mc == 0 || mc == kStride - 1 || mr == kMapRows / 4 - 1) {
        ground = 2;
      } else if (mr == 3) {
        ground = 1;
      } else if (mc % 6 == 0 && mr == 1) {
        ground = 4;
      } else {
        if ((mc * 7 + mr * 3) % 5 == 0) ground = 3;
        if ((mc * 5 + mr * 3) % 7 == 1) over = 1;
        if ((mc * 3 + mr) % 11 == 4) over = 2;
      }
      ground_map[mr * kStride + mc] = (uint16_t)ground;
      overlay_map[mr * kStride + mc] = (uint16_t)over;
    }
  }
}

static void tile_pixel(volatile uint32_t* tiles, int tile, int x, int y, uint32_t colour) {
  volatile uint32_t* row = &tiles[tile * 8 + y];
  const int shift = 4 * x;
  *row = (*row & ~(0xFu << shift)) | colour << shift;
}

static uint32_t ground_colour(int tile, int x, int y) {
  switch (tile) {
    case T_GRASS:
      return (x * 3 + y * 5) % 7 == 0 ? 2 : 1;
    case T_DIRT:
      return (x * 5 + y * 3) % 6 == 0 ? 4 : 3;
    case T_WATER:
      return ((x + 2 * y) & 7) < 2 ? 6 : 5;
    case T_FLOWER:
      return (x == 3 || x == 4) && (y == 3 || y == 4) ? 7 : ((x + y) & 1) ? 1 : 2;
    case T_STONE:
      return x == 0 || y == 0 ? 8 : 4;
    default:
      return 0;
  }
}

/* A tree of 16 x 16 pixels over tiles T_TREE..T_TREE+3 and a rock. */
static uint32_t overlay_colour(int x, int y) {
  const int dx = 2 * x - 15, dy = 2 * y - 11;
  if (y >= 11 && x >= 6 && x <= 9) return 1;
  if (dx * dx + dy * dy <= 110) return dx + dy < -4 ? 3 : 2;
  return 0;
}

static void load_world_tiles(void) {
  volatile uint32_t* tiles = (volatile uint32_t*)(VRAM_BASE + 0x4000u * kWorldChars);
  for (int i = 0; i < 16 * 8; ++i) tiles[i] = 0;
  for (int t = T_GRASS; t <= T_STONE; ++t) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) tile_pixel(tiles, t, x, y, ground_colour(t, x, y));
    }
  }
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      tile_pixel(tiles, T_TREE + (y >> 3) * 2 + (x >> 3), x & 7, y & 7, overlay_colour(x, y));
    }
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int dx = 2 * x - 7, dy = 2 * y - 8;
      tile_pixel(tiles, T_ROCK, x, y, dx * dx + 2 * dy * dy <= 40 ? (dy < 0 ? 5 : 4) : 0);
    }
  }
#define C(r, g, b) ((uint16_t)((r) | (g) << 5 | (b) << 10))
  static const uint16_t kGround[9] = {0,           C(6, 20, 6),  C(4, 14, 4),
                                      C(20, 14, 8), C(14, 10, 6), C(4, 8, 24),
                                      C(12, 18, 30), C(31, 26, 6), C(22, 22, 22)};
  static const uint16_t kOverlay[6] = {0, C(12, 7, 3), C(2, 12, 4), C(8, 22, 8), C(12, 12, 14),
                                       C(20, 20, 22)};
#undef C
  for (int i = 0; i < 9; ++i) BG_PALETTE[32 + i] = kGround[i];
  for (int i = 0; i < 6; ++i) BG_PALETTE[48 + i] = kOverlay[i];
}

/* --- the scene's state -------------------------------------------------- */

enum { SHOW_NONE, SHOW_FIRST, SHOW_SECOND };

static struct {
  uint8_t active;
  uint8_t play;       /* the play scene's field or the title, not the world */
  uint8_t title;      /* of the two, the title's map */
  uint8_t warm_up;    /* frames before the first step */
  uint8_t phase;      /* what the last commit showed */
  uint8_t pending;    /* a composed picture waits for its first showing */
  uint8_t maps_dirty; /* the tile maps of the pending picture are new */
  uint8_t rebuild;    /* the camera entered another tile */
  uint32_t shown, composed; /* shadow buffers */
  uint16_t fine_x, fine_y;  /* scroll of the pending picture */
  int32_t pan, pan_dir;
  int32_t built_x, built_y; /* camera tile of the built maps */
  int32_t columns, rows, stride; /* the map's size in tiles and its metatile row */
  uint32_t bg3_buffer, bg2_buffer;
  uint32_t see_through[kPlaySources]; /* the play picture's see-through pieces */
  uint32_t see_through_count;
} w;

uint8_t world_active(void) {
  return w.active;
}

uint8_t world_in_play(void) {
  return w.active && w.play;
}

static uint32_t actor_at(int i) {
  return ACTORS + ACTOR_BYTES * (uint32_t)i;
}

static uint32_t particle_at(int i) {
  return PARTICLES + PARTICLE_BYTES * (uint32_t)i;
}

static int32_t actor_x(uint32_t a) {
  return (int32_t)WORD(a + ACTOR_X) >> 16;
}

static void set_actor_position(uint32_t a, int32_t x, int32_t y) {
  WORD(a + ACTOR_X) = WORD(a + ACTOR_VIS_X) = (uint32_t)x << 16;
  WORD(a + ACTOR_Y) = WORD(a + ACTOR_VIS_Y) = (uint32_t)y << 16;
}

/* Actors around the first view's edges (world X, Y, picture, speed); the
 * seventh is see-through, the eighth screen-space (screen position). */
static void place_actors(void) {
  static const int16_t kPlace[kActors][4] = {
      {-20, 60, SPR_BOUNCER, 2}, {-4, 110, SPR_CHASER, 0}, {250, 40, SPR_BOUNCER, 2},
      {266, 96, SPR_CHASER, -2}, {300, 120, SPR_BOUNCER, 4}, {140, 70, SPR_CHASER, 2},
      {100, 100, SPR_PLAYER, 2}, {180, 30, SPR_GEM, 2},
  };
  for (int i = 0; i < kActors; ++i) {
    const uint32_t a = actor_at(i);
    for (uint32_t b = 0; b < ACTOR_BYTES; b += 4) WORD(a + b) = 0;
    set_actor_position(a, kPlace[i][0] + 30, kPlace[i][1] + kCameraY);
    BYTE(a + ACTOR_TILE) = (uint8_t)kPlace[i][2];
    BYTE(a + ACTOR_SPEED) = (uint8_t)kPlace[i][3];
  }
  const uint32_t pinned = actor_at(kActors - 1);
  set_actor_position(pinned, kPlace[kActors - 1][0], kPlace[kActors - 1][1]);
  WORD(pinned + ACTOR_FLAGS) = FLAG_SCREEN_SPACE;
  for (int i = 0; i < kParticles; ++i) {
    const uint32_t p = particle_at(i);
    for (uint32_t b = 0; b < PARTICLE_BYTES; b += 4) WORD(p + b) = 0;
    HALF(p + PARTICLE_X) = (uint16_t)(90 + 36 * i);
    HALF(p + PARTICLE_Y) = (uint16_t)(kCameraY + 100 + 9 * i);
  }
}

/* Rows [first, end) of the tile maps of camera tile (tx, ty) into the
 * work-RAM buffers: 32 entries a row from the metatile maps, nothing
 * outside the map. */
static void build_map_rows(int32_t tx, int32_t ty, int first, int end) {
  for (int r = first; r < end; ++r) {
    const int32_t row = ty + r;
    for (int c = 0; c < 32; ++c) {
      const int32_t column = tx + c;
      uint16_t ground = 0, over = 0;
      if (column >= 0 && column < w.columns && row >= 0 && row < w.rows) {
        const int m = (row >> 2) * w.stride + (column >> 2);
        const int e = (row & 3) * 4 + (column & 3);
        ground = kGroundTiles[ground_map[m]][e];
        over = kOverlayTiles[overlay_map[m]][e];
      }
      HALF(w.bg3_buffer + 2u * (uint32_t)(r * 32 + c)) = ground;
      HALF(w.bg2_buffer + 2u * (uint32_t)(r * 32 + c)) = over;
    }
  }
}

/* All 21 rows of camera tile (tx, ty). */
static void build_maps(int32_t tx, int32_t ty) {
  build_map_rows(tx, ty, 0, 21);
  w.built_x = tx;
  w.built_y = ty;
}

/* --- the engine's routines --------------------------------------------- */

/* Camera routine: the camera's copies and fine scroll from its slot; a new
 * camera tile asks for new tile maps. */
FIXED(".demo.camera") void demo_camera_routine(uint32_t camera) {
  const uint32_t k = 8 * (camera & 1);
  const uint32_t x = WORD(CAMERA_SLOT + k), y = WORD(CAMERA_SLOT + k + 4);
  WORD(CAMERA_COPY + k) = x;
  WORD(CAMERA_COPY + k + 4) = y;
  WORD(CAMERA_X_COPY + k) = x;
  HALF(FINE_SCROLL_A) = (uint16_t)(x & 7);
  HALF(FINE_SCROLL_B) = (uint16_t)(x & 7);
  if ((int32_t)x >> 3 != w.built_x || (int32_t)y >> 3 != w.built_y) w.rebuild = 1;
}

/* Visibility on the console's own screen (16 pixels around it). */
void demo_visibility_body(uint32_t a) {
  uint32_t flags = WORD(a + ACTOR_FLAGS);
  const int32_t x = (int32_t)WORD(a + ACTOR_VIS_X) >> 16, y = (int32_t)WORD(a + ACTOR_VIS_Y) >> 16;
  const int32_t cx = (int32_t)WORD(CAMERA_SLOT), cy = (int32_t)WORD(CAMERA_SLOT + 4);
  if ((flags & FLAG_SCREEN_SPACE) || BYTE(a + ACTOR_PINNED) == 1 ||
      (x >= cx - 16 && x <= cx + 240 && y >= cy - 16 && y <= cy + 160)) {
    flags |= FLAG_VISIBLE | FLAG_VISIBLE_HERE;
  }
  WORD(a + ACTOR_FLAGS) = flags;
}

static void push_piece(int x, int y, int tile, int size) {
  const uint16_t piece[4] = {(uint16_t)(y & 0xFF), (uint16_t)((x & 0x1FF) | size << 14),
                             (uint16_t)(tile | 1 << 10), 0};
  demo_oam_push(0, piece);
}

/* An actor's sprite, 16 x 16 at its place on screen. */
void demo_draw_actor_body(uint32_t a) {
  int32_t x = actor_x(a), y = (int32_t)WORD(a + ACTOR_Y) >> 16;
  if (!(WORD(a + ACTOR_FLAGS) & FLAG_SCREEN_SPACE)) {
    x -= (int32_t)WORD(CAMERA_SLOT);
    y -= (int32_t)WORD(CAMERA_SLOT + 4);
  }
  if (BYTE(a + ACTOR_SHAPE)) {
    const uint16_t piece[4] = {(uint16_t)((y & 0xFF) | HALF(a + ACTOR_ATTR0)),
                               (uint16_t)((x & 0x1FF) | HALF(a + ACTOR_ATTR1)),
                               HALF(a + ACTOR_ATTR2), 0};
    demo_oam_push(0, piece);
    return;
  }
  push_piece(x, y, BYTE(a + ACTOR_TILE), 1);
}

/* A particle's sprite, 8 x 8. */
FIXED(".demo.particle_draw") void demo_draw_particle(uint32_t p) {
  int32_t x = (int16_t)HALF(p + PARTICLE_X), y = (int16_t)HALF(p + PARTICLE_Y);
  if (!(HALF(p + PARTICLE_FLAGS) & 0x0200)) {
    x -= (int32_t)WORD(CAMERA_SLOT);
    y -= (int32_t)WORD(CAMERA_SLOT + 4);
  }
  push_piece(x, y, SPR_SPARK, 0);
}

/* The tick list and the effect queues: the HUD pushes its pieces between
 * the two. */
static uint32_t ticks;
void demo_tick_list_body(void) {
  ++ticks;
}

FIXED(".demo.fx_queues") void demo_fx_queues(void) {
  ticks &= 0xFFFF;
}

/* --- one step ----------------------------------------------------------- */

static void move_things(void) {
  w.pan += w.pan_dir * kPanStep;
  if (w.pan <= 0 || w.pan >= kPanEnd) w.pan_dir = -w.pan_dir;
  WORD(CAMERA_SLOT) = (uint32_t)w.pan;
  WORD(CAMERA_SLOT + 4) = kCameraY;
  demo_camera_update();
  for (int i = 0; i < kActors; ++i) {
    const uint32_t a = actor_at(i);
    const int8_t speed = (int8_t)BYTE(a + ACTOR_SPEED);
    const int32_t x = actor_x(a) + speed;
    /* The screen-space actor paces to and fro. */
    if (i == kActors - 1 && (x < 150 || x > 210)) BYTE(a + ACTOR_SPEED) = (uint8_t)-speed;
    set_actor_position(a, x, (int32_t)WORD(a + ACTOR_Y) >> 16);
  }
  for (int i = 0; i < kParticles; ++i) {
    const uint32_t p = particle_at(i);
    int16_t y = (int16_t)HALF(p + PARTICLE_Y);
    y = (int16_t)(y - 3);
    if (y < kCameraY + 20) y = (int16_t)(kCameraY + 130);
    HALF(p + PARTICLE_Y) = (uint16_t)y;
    HALF(p + PARTICLE_X) = (uint16_t)((int16_t)HALF(p + PARTICLE_X) + 2);
  }
}

/* The picture of this step into the shadow being filled: the HUD's pieces,
 * the visible actors, the particles, the rest of the 128 entries hidden;
 * then the second half, the same without the see-through actor. */
static void compose_world(void) {
  const uint32_t shadow = WORD(DEMO_OAM_FILL);
  demo_tick_list();
  for (int i = 0; i < 3; ++i) push_piece(4 + 18 * i, 10, SPR_GEM, 1);
  push_piece(220, 136, SPR_PLAYER, 1);
  demo_fx_queues();
  int ghost = -1;
  for (int i = 0; i < kActors; ++i) {
    const uint32_t a = actor_at(i);
    WORD(a + ACTOR_FLAGS) &= ~(FLAG_VISIBLE | FLAG_VISIBLE_HERE);
    demo_visibility(a);
    if (!(WORD(a + ACTOR_FLAGS) & FLAG_VISIBLE)) continue;
    if (i == kGhost) ghost = BYTE(DEMO_OAM_FILLED);
    demo_draw_actor(a);
  }
  for (int i = 0; i < kParticles; ++i) demo_draw_particle(particle_at(i));
  static const uint16_t kHidden[4] = {0x0200, 0, 0, 0};
  while (BYTE(DEMO_OAM_FILLED) < DEMO_OAM_ENTRIES) demo_oam_push(0, kHidden);
  for (uint32_t i = 0; i < 1024; i += 4) WORD(shadow + 1024 + i) = WORD(shadow + i);
  if (ghost >= 0) HALF(shadow + 1024 + 8 * (uint32_t)ghost) |= 0x0200;
  w.composed = shadow;
  demo_end_frame(0);
}

static void step(void) {
  move_things();
  compose_world();
  w.fine_x = HALF(FINE_SCROLL_A);
  w.fine_y = (uint16_t)(kCameraY & 7);
  if (w.rebuild) {
    build_maps((int32_t)WORD(CAMERA_SLOT) >> 3, kCameraY >> 3);
    w.rebuild = 0;
    w.maps_dirty = 1;
  }
  w.pending = 1;
}

static void show_half(uint32_t shadow, uint32_t half) {
  dma3_copy32((const void*)(shadow + 1024 * half), (volatile void*)OAM_BASE, 1024 / 4);
}

/* --- the scene's entry points -------------------------------------------- */

/* The map's cells, its tile-map buffers (cleared) and a fresh scene state:
 * no picture yet, the tile maps to be built. */
static void set_map(int32_t columns, int32_t rows, uint32_t bg3_buffer, uint32_t bg2_buffer,
                    int clear) {
  w.columns = columns;
  w.rows = rows;
  w.stride = columns / 4;
  w.bg3_buffer = bg3_buffer;
  w.bg2_buffer = bg2_buffer;
  HALF(MAP_COLUMNS) = (uint16_t)columns;
  HALF(MAP_ROWS) = (uint16_t)rows;
  HALF(METATILE_STRIDE) = (uint16_t)w.stride;
  WORD(BG3_METATILES) = (uint32_t)ground_map;
  WORD(BG3_DEFINITIONS) = (uint32_t)kGroundTiles;
  WORD(BG2_METATILES) = (uint32_t)overlay_map;
  WORD(BG2_DEFINITIONS) = (uint32_t)kOverlayTiles;
  BYTE(CAMERA_COUNT) = 1;
  BYTE(CAMERA_INDEX) = 0;
  for (uint32_t i = 0; clear && i < 2048; i += 4) {
    WORD(bg3_buffer + i) = 0;
    WORD(bg2_buffer + i) = 0;
  }
  w.built_x = w.built_y = -1000;
  w.phase = SHOW_NONE;
  w.pending = 0;
  w.warm_up = 0;
  w.active = 1;
}

void world_start(void) {
  REG_DISPCNT = 0x80;
  load_world_tiles();
  make_maps();
  place_actors();
  set_map(kMapColumns, kMapRows, BG3_BUFFER, BG2_BUFFER, 1);
  w.pan = 0;
  w.pan_dir = 1;
  w.warm_up = 2;
  w.play = 0;
  w.title = 0;
  for (int i = 0; i < kOamEntries; ++i) HALF(OAM_BASE + 8 * (uint32_t)i) = 0x0200;

  text_clear_rows(0, 20);
  text_put(0, 0, "SCORE 00000");
  text_put(12, 0, "WORLD");
  text_put(20, 0, "TIME 90");
  text_put(3, 18, "HP");
  text_put(19, 18, "PWR");
  text_put(0, 19, "---%--------------------------");

  REG_BLDCNT = 0;
  REG_BLDALPHA = 0;
  REG_BLDY = 0;
  REG_BGCNT(2) = (uint16_t)(1 | kWorldChars << 2 | kBg2Block << 8);
  REG_BGCNT(3) = (uint16_t)(2 | kWorldChars << 2 | kBg3Block << 8);
  /* mode 0, 1-D sprite tiles, BG0, BG2, BG3 and sprites; blank until the
   * first picture */
  REG_DISPCNT = (uint16_t)(0x80 | 1 << 6 | 1 << 8 | 1 << 10 | 1 << 11 | 1 << 12);
}

/* At the vertical blank: a picture's second showing, or the next picture
 * with its tile maps and scroll. */
void world_commit(void) {
  if (w.phase == SHOW_FIRST) {
    show_half(w.shown, 1);
    w.phase = SHOW_SECOND;
    return;
  }
  if (!w.pending) return;
  if (w.maps_dirty) {
    dma3_copy32((const void*)w.bg2_buffer, (volatile void*)(VRAM_BASE + 0x800u * kBg2Block), 512);
    dma3_copy32((const void*)w.bg3_buffer, (volatile void*)(VRAM_BASE + 0x800u * kBg3Block), 512);
    w.maps_dirty = 0;
  }
  for (int layer = 2; layer < 4; ++layer) {
    REG_BGHOFS(layer) = w.fine_x;
    REG_BGVOFS(layer) = w.fine_y;
  }
  show_half(w.composed, 0);
  w.shown = w.composed;
  w.pending = 0;
  w.phase = SHOW_FIRST;
  REG_DISPCNT = (uint16_t)(REG_DISPCNT & ~0x80u);
}

/* After the commit: a step right after a picture's first showing. */
void world_frame(void) {
  if (w.warm_up) {
    if (--w.warm_up == 0) step();
    return;
  }
  if (w.phase == SHOW_FIRST) step();
}

/* --- the play scene's field through the same routines -------------------- */

/* The play field's map: dirt under the field, a flowered verge along its
 * sides and meadow with trees and rocks, water along the bottom, in the
 * map beyond the screen's edges (what a wider view shows). */
static void make_play_maps(void) {
  const int first = DEMO_FIELD_CAMERA_X / 32 + 1, last = (DEMO_FIELD_CAMERA_X + 240) / 32 - 1;
  for (int mr = 0; mr < kPlayRows / 4; ++mr) {
    for (int mc = 0; mc < kPlayStride; ++mc) {
      int ground = 1, over = 0;
      if (mc == first - 1 || mc == last + 1) {
        ground = 3;
      } else if (mc < first || mc > last) {
        ground = mr == kPlayRows / 4 - 1 ? 2 : 0;
        if (ground == 0 && (mc * 5 + mr * 3) % 4 != 1) over = 1;
        if (ground == 0 && (mc * 3 + mr) % 5 == 2) over = 2;
      }
      ground_map[mr * kPlayStride + mc] = (uint16_t)ground;
      overlay_map[mr * kPlayStride + mc] = (uint16_t)over;
    }
  }
}

/* The title's map, as wide as the field's: meadow with flowers behind the
 * title's text, a road under the cast, water along the bottom, and at
 * either side trees and rocks, which stay off the screen on the rows of
 * the title's lines (what a wider view shows). */
static void make_title_maps(void) {
  for (int mr = 0; mr < kPlayRows / 4; ++mr) {
    for (int mc = 0; mc < kPlayStride; ++mc) {
      int ground = 0, over = 0;
      const int side = mc <= 2 || mc >= kPlayStride - 3;
      const int far = mc <= 1 || mc >= kPlayStride - 2;
      if (mr == kPlayRows / 4 - 1) {
        ground = 2;
      } else if (mr == 2) {
        ground = 1;
      } else if (side && (mr != 1 || far)) {
        if ((mc * 5 + mr * 3) % 4 != 1) over = 1;
        if ((mc * 3 + mr) % 5 == 2) over = 2;
      } else if (side || (mc * 7 + mr * 3) % 5 == 0) {
        ground = 3;
      }
      ground_map[mr * kPlayStride + mc] = (uint16_t)ground;
      overlay_map[mr * kPlayStride + mc] = (uint16_t)over;
    }
  }
}

/* The field's picture is drawn the way the world's is: the camera routine
 * from its call site, the map streamed into tile maps, each sprite that
 * stands for one of the field's things pushed by the actor routine from a
 * source record of its own, and each picture shown on two frames, its
 * see-through pieces hidden on the second. The title's picture is drawn
 * the same way over its own map. */
static void clear_sources(void) {
  for (uint32_t b = 0; b < (kPlaySources + 1) * ACTOR_BYTES; b += 4) WORD(PLAY_SOURCES + b) = 0;
}

static void field_start(uint8_t title) {
  w.play = 1;
  w.title = title;
  REG_BGCNT(2) = (uint16_t)(1 | kWorldChars << 2 | kBg2Block << 8);
  REG_BGCNT(3) = (uint16_t)(2 | kWorldChars << 2 | kBg3Block << 8);
  if (title) {
    /* The title's camera stands still, and its tiles and tile maps are
     * made over the frames after it starts, while it fades in, so that no
     * frame runs long (the first may start the game's engine). Until its
     * first picture BG2 and BG3 show nothing: their tile maps in VRAM are
     * cleared and the map has no columns. */
    set_map(kPlayColumns, kPlayRows, PLAY_BG3_BUFFER, PLAY_BG2_BUFFER, 0);
    HALF(MAP_COLUMNS) = 0;
    static const uint32_t kZero = 0;
    REG_DMA3SAD = (uint32_t)&kZero;
    REG_DMA3DAD = VRAM_BASE + 0x800u * kBg3Block;
    REG_DMA3CNT = 1024u | 2u << 23 | 1u << 26 | 1u << 31; /* 32-bit, fixed source, now */
    w.warm_up = kTitleWarmUp;
  } else {
    load_world_tiles();
    make_play_maps();
    set_map(kPlayColumns, kPlayRows, PLAY_BG3_BUFFER, PLAY_BG2_BUFFER, 1);
    clear_sources();
  }
  /* mode 0, 1-D sprite tiles, BG0-BG3 and sprites */
  REG_DISPCNT = (uint16_t)(1 << 6 | 1 << 8 | 1 << 9 | 1 << 10 | 1 << 11 | 1 << 12);
}

/* One step of the title's start, in the frames after it: the tiles, the
 * maps and the sources, then a few rows of tile maps a frame. */
static void title_warm_up(int step) {
  if (step == 1) {
    load_world_tiles();
  } else if (step == 2) {
    make_title_maps();
    clear_sources();
  } else if (step >= 3) {
    const int first = (step - 3) * kTitleBuildRows;
    const int end = first + kTitleBuildRows < 32 ? first + kTitleBuildRows : 32;
    build_map_rows(DEMO_FIELD_CAMERA_X >> 3, 0, first, end);
  }
}

void world_play_start(void) {
  field_start(0);
}

void world_title_start(void) {
  if (world_in_play() && w.title) return;
  field_start(1);
}

void world_stop(void) {
  w.active = 0;
  w.play = 0;
  w.title = 0;
}

uint8_t world_play_due(void) {
  if (!world_in_play()) return 0;
  if (w.warm_up) {
    title_warm_up(kTitleWarmUp - w.warm_up--);
    if (w.warm_up == 0) {
      w.built_x = DEMO_FIELD_CAMERA_X >> 3;
      w.built_y = 0;
      w.maps_dirty = 1;
      HALF(MAP_COLUMNS) = (uint16_t)w.columns;
    }
    return 0;
  }
  return !w.pending && w.phase != SHOW_SECOND;
}

void world_play_begin(void) {
  WORD(CAMERA_SLOT) = (uint32_t)demo_view.field_x;
  WORD(CAMERA_SLOT + 4) = 0;
  demo_camera_update();
  w.see_through_count = 0;
}

void world_play_piece(uint32_t source, const uint16_t* piece, int see_through) {
  if (source >= kPlaySources) {
    demo_oam_push(0, piece);
    return;
  }
  const uint32_t a = PLAY_SOURCES + ACTOR_BYTES * source;
  int32_t x = piece[1] & 0x1FF, y = piece[0] & 0xFF;
  if (x >= 256) x -= 512;
  if (y >= 160) y -= 256;
  set_actor_position(a, x + (int32_t)WORD(CAMERA_SLOT), y + (int32_t)WORD(CAMERA_SLOT + 4));
  BYTE(a + ACTOR_SHAPE) = 1;
  /* A see-through piece is drawn in the normal mode and hidden on every
   * second frame. */
  HALF(a + ACTOR_ATTR0) = (uint16_t)(piece[0] & (see_through ? ~0x0CFFu : ~0xFFu));
  HALF(a + ACTOR_ATTR1) = (uint16_t)(piece[1] & ~0x1FFu);
  HALF(a + ACTOR_ATTR2) = piece[2];
  if (see_through && w.see_through_count < kPlaySources) {
    w.see_through[w.see_through_count++] = BYTE(DEMO_OAM_FILLED);
  }
  demo_draw_actor(a);
}

/* A hidden piece of a source that never moves, so that the pieces pushed
 * after the sprites (the hidden rest, those past the console's limit) do
 * not count as the last sprite's. */
void world_play_still(void) {
  static const uint16_t kHidden[4] = {0x0200, 0, 0, 0};
  const uint32_t a = PLAY_SOURCES + ACTOR_BYTES * kPlaySources;
  set_actor_position(a, 0, 0);
  BYTE(a + ACTOR_SHAPE) = 1;
  HALF(a + ACTOR_ATTR0) = kHidden[0];
  HALF(a + ACTOR_ATTR1) = 0;
  HALF(a + ACTOR_ATTR2) = 0;
  WORD(a + ACTOR_FLAGS) = FLAG_SCREEN_SPACE;
  demo_draw_actor(a);
}

void world_play_picture(void) {
  const uint32_t shadow = WORD(DEMO_OAM_FILL);
  for (uint32_t i = 0; i < 1024; i += 4) WORD(shadow + 1024 + i) = WORD(shadow + i);
  for (uint32_t i = 0; i < w.see_through_count; ++i) {
    if (w.see_through[i] < DEMO_OAM_ENTRIES) HALF(shadow + 1024 + 8 * w.see_through[i]) |= 0x0200;
  }
  w.composed = shadow;
  demo_end_frame(0);
  w.fine_x = HALF(FINE_SCROLL_A);
  w.fine_y = 0;
  if (w.rebuild) {
    build_maps((int32_t)WORD(CAMERA_SLOT) >> 3, 0);
    w.rebuild = 0;
    w.maps_dirty = 1;
  }
  w.pending = 1;
}
