/* The field as a PC port's overlays read it: an actor list of fixed
 * records, the player's record, the camera and the area's metatile map and
 * collision records, all at the places the game's code has always kept them
 * (demo.h). The game's own rules never read them back: every frame rewrites
 * them from the play state. */
#include "game.h"

#define WORD(address) (*(volatile uint32_t*)(address))
#define HALF(address) (*(volatile uint16_t*)(address))
#define BYTE(address) (*(volatile uint8_t*)(address))

/* Metatiles: 0 open, 1 the score line's (its top two tile rows blocked). */
static const uint8_t kCollision[2][16] = {
    {0},
    {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
};
enum { kMetatilesWide = DEMO_FIELD_WIDTH_TILES / 4, kMetatilesHigh = DEMO_FIELD_HEIGHT_TILES / 4 };
static const uint16_t kMetatileMap[kMetatilesHigh * kMetatilesWide] = {1, 1, 1, 1, 1, 1, 1,
                                                                       1, 1, 1, 1, 1, 1};

/* The cartridge words through which the game's code finds the two. */
__attribute__((section(".demo.field_refs"), used)) const uint32_t demo_field_refs[2] = {
    DEMO_FIELD_MAP_WORD, DEMO_FIELD_COLLISION_WORD};

static uint32_t play_frames;

void field_start_game(void) {
  play_frames = 0;
}

static int16_t critter_health(uint16_t age) {
  static const int16_t kCycle[4] = {40, 30, 20, 30};
  return kCycle[(age >> 5) & 3];
}

static uint32_t record(int index) {
  return DEMO_FIELD_ACTORS + (uint32_t)index * DEMO_FIELD_ACTOR_BYTES;
}

static void put_actor(uint32_t at, uint16_t kind, int16_t health, int x, int y, uint32_t next) {
  WORD(at) = next;
  WORD(at + 0x08) = 0;
  BYTE(at + 0x61) = 0;
  HALF(at + 0x5A) = (uint16_t)health;
  WORD(at + 0xCC) = (uint32_t)(x + demo_view.field_x + 8) << 16;
  WORD(at + 0xD0) = (uint32_t)(y + 24) << 16;
  HALF(at + 0xF0) = kind;
}

void field_frame(int shown, const struct field_actor* player, const struct field_actor* cast,
                 int count, int lives_lost) {
  WORD(DEMO_FIELD_STATE_WORD) = shown ? 0 : DEMO_FIELD_HIDDEN;
  WORD(DEMO_FIELD_MAP_WORD) = (uint32_t)kMetatileMap;
  WORD(DEMO_FIELD_COLLISION_WORD) = (uint32_t)kCollision;
  HALF(DEMO_FIELD_AREA_WIDTH) = DEMO_FIELD_WIDTH_TILES;
  HALF(DEMO_FIELD_AREA_HEIGHT) = DEMO_FIELD_HEIGHT_TILES;
  WORD(DEMO_FIELD_CAMERAS) = (uint32_t)demo_view.field_x;
  WORD(DEMO_FIELD_CAMERAS + 4) = 0;
  BYTE(DEMO_FIELD_CAMERA_COUNT) = 1;
  BYTE(DEMO_FIELD_PLAYER_INDEX) = 0;
  if (shown) ++play_frames;
  const int hits = lives_lost + (play_frames >= DEMO_PLAYER_HIT_FRAME);
  const int16_t health = (int16_t)(DEMO_PLAYER_HEALTH - DEMO_PLAYER_HIT * hits);
  HALF(DEMO_FIELD_PLAYER_HEALTH) = (uint16_t)health;
  BYTE(DEMO_FIELD_PLAYER_LEVEL) = play_frames >= DEMO_PLAYER_LEVEL_FRAME ? 2 : 1;
  /* The list: the player's record, then one per actor in pool order. */
  uint32_t next = 0;
  for (int i = count - 1; i >= 0; --i) {
    const struct field_actor* a = &cast[i];
    if (a->kind == 0) continue;
    const int critter = a->kind == DEMO_FIELD_KIND_BOUNCER || a->kind == DEMO_FIELD_KIND_CHASER;
    put_actor(record(i + 1), a->kind, critter ? critter_health(a->age) : 1, a->x, a->y, next);
    next = record(i + 1);
  }
  put_actor(record(0), DEMO_FIELD_KIND_PLAYER, health, player->x, player->y, next);
  WORD(DEMO_FIELD_PLAYER_ACTOR) = record(0);
  WORD(DEMO_FIELD_ACTOR_LIST) = shown ? record(0) : 0;
}
