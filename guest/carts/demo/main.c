/* demo: the project's own small game, the cartridge the game programs run
 * by default.
 *
 * Title screen, then a field where the player (D-pad) catches gems and
 * keeps away from two kinds of critters: bouncers fly straight and bounce
 * off the edges, chasers creep after the player. A shoots in the direction
 * last moved, B raises a shield for a moment, L and R change the colours,
 * Start pauses. A game lasts DEMO_GAME_SECONDS (counted by timers 2 and 3)
 * or three lives; the best score stays in the cartridge's save memory.
 * Select on the title opens the world scene (world.c) instead.
 *
 * The pause menu (Up and Down move its cursor, A chooses) offers CONTINUE,
 * THEME and LINK; LINK opens the link screen, which puts the serial port in
 * multi-player mode, waits for the partner's message and then starts a
 * duel with A (B goes back): DEMO_DUEL_SECONDS of play in which the two
 * consoles exchange their players over the cable (link.c), each shows the
 * other's player as a see-through ghost and both players' gems on the
 * bottom row; player 1 judges the winner, whom both screens name. The menu
 * words at fixed places (engine.h) say where the player is.
 *
 * Everything on the field is an actor in one fixed pool. The main loop
 * sleeps in the BIOS until each vertical blank, shows what the last frame
 * prepared (video_commit) and prepares the next one. */
#include "engine.h"
#include "game.h"

enum {
  kActors = 16,
  kFieldLeft = 0,
  kFieldRight = 224, /* largest x of a 16-pixel sprite */
  kFieldTop = 16,
  kFieldBottom = 144,
  kPlayerSpeed = 2,
  kShotSpeed = 64, /* 1/16 pixel per frame */
  kLives = 3,
  kShieldFrames = 90,
  kShieldCooldown = 180,
  kHurtFrames = 90,
  kSpawnFrames = 50,
  kSpawnFramesLeast = 15,
  kGemLife = 480,
  kSparkLife = 16,
};

enum kind { FREE, GEM, BOUNCER, CHASER, SHOT, SPARK };

/* Positions and speeds in 1/16 pixel. */
struct actor {
  uint8_t kind;
  uint16_t life; /* frames left for gems and sparks; age for the others */
  int16_t vx, vy;
  int32_t x, y;
};

enum state { TITLE, PLAY, PAUSED, OVER, WORLD };

static struct actor actors[kActors];

static struct {
  int x, y;           /* pixels, top left of the sprite */
  int face_x, face_y; /* last direction moved */
  uint8_t lives, shield, shield_cooldown, hurt, shot_cooldown;
} player;

static enum state state;
static uint32_t score, gems, best, state_frames;
static int32_t time_left;
static uint8_t new_best;
static uint16_t spawn_countdown;
static uint16_t keys_held, keys_pressed;
static uint8_t linked_game; /* a duel, started from the link screen */
static uint32_t random_state = 0x1D872B41u;

static uint32_t random_next(void) {
  random_state = random_state * 1103515245u + 12345u;
  return random_state >> 16;
}

static void read_keys(void) {
  const uint16_t now = (uint16_t)(~REG_KEYINPUT & 0x03FF);
  keys_pressed = (uint16_t)(now & ~keys_held);
  keys_held = now;
}

/* --- the actor pool --------------------------------------------------------- */

static struct actor* actor_spawn(uint8_t kind, int x, int y, int vx, int vy) {
  for (int i = 0; i < kActors; ++i) {
    struct actor* a = &actors[i];
    if (a->kind != FREE) continue;
    a->kind = kind;
    a->x = x * 16;
    a->y = y * 16;
    a->vx = (int16_t)vx;
    a->vy = (int16_t)vy;
    a->life = kind == GEM ? kGemLife : kind == SPARK ? kSparkLife : 0;
    return a;
  }
  return 0;
}

static void actors_clear(void) {
  for (int i = 0; i < kActors; ++i) actors[i].kind = FREE;
}

static int count_of(uint8_t kind) {
  int n = 0;
  for (int i = 0; i < kActors; ++i) n += actors[i].kind == kind;
  return n;
}

/* Keeps an actor inside the field, turning its speed round at an edge. */
static void bounce(struct actor* a) {
  if (a->x < kFieldLeft * 16 || a->x > kFieldRight * 16) {
    a->vx = (int16_t)-a->vx;
    a->x = a->x < kFieldLeft * 16 ? kFieldLeft * 16 : kFieldRight * 16;
  }
  if (a->y < kFieldTop * 16 || a->y > kFieldBottom * 16) {
    a->vy = (int16_t)-a->vy;
    a->y = a->y < kFieldTop * 16 ? kFieldTop * 16 : kFieldBottom * 16;
  }
}

/* A chaser turns a little towards the player every fourth frame. */
static void steer_towards_player(struct actor* a) {
  if (a->life & 3) return;
  const int px = player.x * 16, py = player.y * 16;
  if (a->x < px && a->vx < 10) ++a->vx;
  if (a->x > px && a->vx > -10) --a->vx;
  if (a->y < py && a->vy < 10) ++a->vy;
  if (a->y > py && a->vy > -10) --a->vy;
}

static void actor_move(struct actor* a) {
  if (a->kind == GEM || a->kind == SPARK) {
    if (--a->life == 0) a->kind = FREE;
    return;
  }
  ++a->life;
  if (a->kind == CHASER) steer_towards_player(a);
  a->x += a->vx;
  a->y += a->vy;
  if (a->kind == SHOT) {
    if (a->x < -8 * 16 || a->x > 240 * 16 || a->y < 8 * 16 || a->y > 160 * 16) a->kind = FREE;
  } else {
    bounce(a);
  }
}

static void actor_burst(struct actor* a) {
  a->kind = SPARK;
  a->life = kSparkLife;
  a->x += 4 * 16;
  a->y += 4 * 16;
}

/* --- play --------------------------------------------------------------------- */

/* The field's HUD is laid out as the engine's: the score on the left of
 * the top row, the time in its middle (columns 11-18), and on the bottom
 * rows the lives after "HP" (row 18 column 3), the shield's power after
 * "PWR" (column 19) and the frame's mark at row 19 column 3, the three map
 * entries by which a PC port's wide view knows the HUD and puts its left
 * and right thirds at the picture's edges. */
static void show_hud(void) {
  text_put(0, 0, "SCORE");
  text_number(6, 0, score, 5);
  text_put(12, 0, "TIME");
  text_number(17, 0, (uint32_t)(time_left < 0 ? 0 : time_left), 2);
  text_put(3, 18, "HP");
  text_number(6, 18, player.lives, 1);
  text_put(19, 18, "PWR");
  static const char kBar[] = "*****";
  const int power = (kShieldCooldown - player.shield_cooldown) * 5 / kShieldCooldown;
  text_put(23, 18, "     ");
  text_put(23, 18, kBar + 5 - power);
  text_put(3, 19, "%");
}

static void add_points(uint32_t points) {
  score += points;
  if (score > best) {
    best = score;
    new_best = 1;
    save_store_best(best);
  }
}

/* Game seconds: timer 2 overflows once a second (16384 steps of 1024
 * cycles), timer 3 counts the overflows. */
static void game_clock_start(void) {
  REG_TMCNT_H(3) = 0;
  REG_TMCNT_H(2) = 0;
  REG_TMCNT_L(3) = 0;
  REG_TMCNT_H(3) = 0x84; /* on, counts timer 2 overflows */
  REG_TMCNT_L(2) = 0xC000;
  REG_TMCNT_H(2) = 0x83; /* on, prescaler 1024 */
}

/* A pause keeps the part of the second already counted: timer 2 restarts
 * from where it stopped, later seconds count from the usual reload. */
static uint16_t clock_stopped_at = 0xC000;

static void game_clock_run(int on) {
  if (on) {
    REG_TMCNT_L(2) = clock_stopped_at;
    REG_TMCNT_H(2) = 0x83;
    REG_TMCNT_L(2) = 0xC000;
  } else {
    clock_stopped_at = REG_TMCNT_L(2);
    REG_TMCNT_H(2) = 0x03;
  }
}

static void start_game(void) {
  linked_game = 0;
  actors_clear();
  player.x = 112;
  player.y = 80;
  demo_view.field_x = DEMO_FIELD_CAMERA_X;
  player.face_x = 1;
  player.face_y = 0;
  player.lives = kLives;
  player.shield = player.shield_cooldown = player.hurt = player.shot_cooldown = 0;
  score = 0;
  gems = 0;
  new_best = 0;
  time_left = DEMO_GAME_SECONDS;
  spawn_countdown = kSpawnFrames;
  random_state ^= state_frames;
  /* A gem to catch at once, a critter of each kind far away. */
  actor_spawn(GEM, 160, 80, 0, 0);
  actor_spawn(BOUNCER, 16, 24, 12, 10);
  actor_spawn(CHASER, 208, 136, 0, 0);
  text_clear_rows(0, 20);
  show_hud();
  video_play_layers();
  game_clock_start();
  field_start_game();
  state = PLAY;
  state_frames = 0;
}

static void spawn_something(void) {
  int x = 8 + (int)(random_next() % 208);
  int y = 24 + (int)(random_next() % 112);
  if (absi(x - player.x) < 48 && absi(y - player.y) < 48) x = (x + 112) % 208 + 8;
  const uint32_t pick = random_next() & 3;
  if (pick < 2) {
    actor_spawn(GEM, x, y, 0, 0);
  } else if (pick == 2) {
    actor_spawn(BOUNCER, x, y, (random_next() & 1) ? 14 : -14, (random_next() & 1) ? 9 : -9);
  } else if (count_of(CHASER) < 3) {
    actor_spawn(CHASER, x, y, 0, 0);
  }
}

static void move_player(void) {
  const int dx = !!(keys_held & KEY_RIGHT) - !!(keys_held & KEY_LEFT);
  const int dy = !!(keys_held & KEY_DOWN) - !!(keys_held & KEY_UP);
  if (dx || dy) {
    player.face_x = dx;
    player.face_y = dy;
  }
  player.x += dx * kPlayerSpeed;
  player.y += dy * kPlayerSpeed;
  if (player.x < kFieldLeft) player.x = kFieldLeft;
  if (player.x > kFieldRight) player.x = kFieldRight;
  if (player.y < kFieldTop) player.y = kFieldTop;
  if (player.y > kFieldBottom) player.y = kFieldBottom;
  demo_view.field_x = DEMO_FIELD_CAMERA_X + (player.x - 112) / 2;
}

static void player_actions(void) {
  if (player.shot_cooldown) --player.shot_cooldown;
  if (player.shield) --player.shield;
  if (player.shield_cooldown) --player.shield_cooldown;
  if (player.hurt) --player.hurt;
  if ((keys_pressed & KEY_A) && !player.shot_cooldown && count_of(SHOT) < 2 &&
      actor_spawn(SHOT, player.x + 4, player.y + 4, player.face_x * kShotSpeed,
                  player.face_y * kShotSpeed)) {
    player.shot_cooldown = 8;
    sound_shot();
  }
  if ((keys_pressed & KEY_B) && !player.shield_cooldown) {
    player.shield = kShieldFrames;
    player.shield_cooldown = kShieldCooldown;
  }
}

static int overlaps(const struct actor* a, int size, int x, int y, int reach) {
  const int cx = a->x / 16 + size / 2, cy = a->y / 16 + size / 2;
  return absi(cx - x) < reach && absi(cy - y) < reach;
}

static void shots_hit_critters(void) {
  for (int s = 0; s < kActors; ++s) {
    struct actor* shot = &actors[s];
    if (shot->kind != SHOT) continue;
    const int sx = shot->x / 16 + 4, sy = shot->y / 16 + 4;
    for (int i = 0; i < kActors; ++i) {
      struct actor* a = &actors[i];
      if ((a->kind == BOUNCER || a->kind == CHASER) && overlaps(a, 16, sx, sy, 11)) {
        actor_burst(a);
        shot->kind = FREE;
        add_points(DEMO_CRITTER_POINTS);
        sound_hit();
        break;
      }
    }
  }
}

/* Returns 1 when the last life is gone. */
static int player_meets_actors(void) {
  const int px = player.x + 8, py = player.y + 8;
  for (int i = 0; i < kActors; ++i) {
    struct actor* a = &actors[i];
    if (a->kind == GEM && overlaps(a, 16, px, py, 14)) {
      actor_burst(a);
      ++gems;
      add_points(DEMO_GEM_POINTS);
      sound_gem();
    } else if ((a->kind == BOUNCER || a->kind == CHASER) && overlaps(a, 16, px, py, 12)) {
      if (player.shield) {
        actor_burst(a);
        add_points(DEMO_CRITTER_POINTS);
        sound_hit();
      } else if (!player.hurt) {
        actor_burst(a);
        player.hurt = kHurtFrames;
        sound_hit();
        if (--player.lives == 0) return 1;
      }
    }
  }
  return 0;
}

/* The duel as link.c keeps it. */
static const volatile struct demo_link_record* duel_record(void) {
  return (const volatile struct demo_link_record*)DEMO_LINK_RECORD;
}

static void draw_field(void) {
  sprites_clear();
  const volatile struct demo_link_record* duel = duel_record();
  if (linked_game && link_partnered()) {
    sprite_add_for(1, duel->partner_x, duel->partner_y, SPR_PLAYER, 1, OBJ_BLEND);
  }
  const int flash = player.hurt && (player.hurt & 4);
  sprite_add_for(0, player.x, player.y, SPR_PLAYER, 1,
                 (flash ? OBJ_FLASH : 0) | (player.face_x < 0 ? OBJ_HFLIP : 0));
  if (player.shield > 20 || (player.shield & 2)) {
    sprite_add_for(2, player.x - 8, player.y - 8, SPR_SHIELD, 2, OBJ_BLEND);
  }
  static const uint8_t kTile[6] = {0, SPR_GEM, SPR_BOUNCER, SPR_CHASER, SPR_SHOT, SPR_SPARK};
  for (int i = 0; i < kActors; ++i) {
    const struct actor* a = &actors[i];
    if (a->kind == FREE) continue;
    const int small = a->kind == SHOT || a->kind == SPARK;
    int y = a->y / 16;
    if (a->kind == GEM) y += ((a->life >> 3) & 1);
    sprite_add_for(3 + i, a->x / 16, y, kTile[a->kind], small ? 0 : 1,
                   a->kind == CHASER && a->vx < 0 ? OBJ_HFLIP : 0);
  }
}

/* The field's records for a PC port's overlays, from this frame's play. */
static void publish_field(void) {
  static const uint8_t kKinds[6] = {0,
                                    DEMO_FIELD_KIND_GEM,
                                    DEMO_FIELD_KIND_BOUNCER,
                                    DEMO_FIELD_KIND_CHASER,
                                    DEMO_FIELD_KIND_SHOT,
                                    DEMO_FIELD_KIND_SPARK};
  struct field_actor cast[kActors];
  for (int i = 0; i < kActors; ++i) {
    const struct actor* a = &actors[i];
    cast[i].kind = kKinds[a->kind];
    cast[i].age = a->life;
    cast[i].x = (int16_t)(a->x / 16);
    cast[i].y = (int16_t)(a->y / 16);
  }
  const struct field_actor me = {DEMO_FIELD_KIND_PLAYER, 0, (int16_t)player.x, (int16_t)player.y};
  /* A duel's field stays shown with its verdict. */
  field_frame(state == PLAY || (state == OVER && linked_game), &me, cast, kActors,
              kLives - player.lives);
}

static void game_over(void) {
  game_clock_run(0);
  state = OVER;
  state_frames = 0;
  if (linked_game) {
    static const char* const kVerdict[4] = {"", "P1 WINS", "P2 WINS", ""};
    const uint32_t winner = duel_record()->winner;
    text_put(10, 8, "DUEL OVER");
    text_put(11, 10, kVerdict[winner & 3]);
    return;
  }
  text_put(10, 8, "GAME OVER");
  if (new_best) text_put(10, 10, "NEW BEST!");
}

/* Both players' gems on the bottom row of a duel. */
static void show_duel_line(void) {
  const volatile struct demo_link_record* duel = duel_record();
  const int two = duel->id == 1;
  text_put(5, 19, "P1");
  text_number(8, 19, two ? duel->partner_gems : gems, 2);
  text_put(13, 19, "GEMS");
  text_put(20, 19, "P2");
  text_number(23, 19, two ? gems : duel->partner_gems, 2);
}

/* --- the pause menu and the link screen ------------------------------------ */

#define WORD(address) (*(volatile uint32_t*)(address))

enum { kMenuEntries = 3, kMenuLink = 2 };
static uint8_t menu_shown;

static void set_menu(uint32_t scene, uint32_t depth, uint32_t cursor) {
  WORD(DEMO_SCENE_WORD) = scene;
  WORD(DEMO_DEPTH_WORD) = depth;
  WORD(DEMO_CURSOR_WORD) = cursor;
}

static void show_menu(uint32_t cursor) {
  static const char* const kEntries[kMenuEntries] = {"CONTINUE", "THEME", "LINK"};
  for (uint32_t i = 0; i < kMenuEntries; ++i) {
    text_put(10, (int)(11 + i), i == cursor ? "*" : " ");
    text_put(12, (int)(11 + i), kEntries[i]);
  }
  menu_shown = 1;
}

static void resume_play(void) {
  state = PLAY;
  demo_view.dim = 0;
  text_clear_rows(9, menu_shown ? 5 : 1);
  menu_shown = 0;
  set_menu(DEMO_SCENE_FIELD, 0, 0);
  game_clock_run(1);
}

/* The link screen waits for the partner's message first. */
static void open_link_screen(void) {
  text_clear_rows(9, 5);
  text_put(10, 9, "LINK CABLE");
  link_open();
  WORD(DEMO_LINK_START) = WORD(DEMO_CLOCK);
  WORD(DEMO_LINK_STATUS) = 0x20;
  demo_wait_message();
  text_put(8, 11, "A PLAY   B BACK");
  WORD(DEMO_DEPTH_WORD) = DEMO_DEPTH_LINK;
}

/* One frame of the duel over the cable; 1 once it has a winner. */
static int duel_frame(int over) {
  const struct duel_player me = {player.x, player.y, score, gems, over};
  const int decided = link_duel_frame(&me);
  show_duel_line();
  return decided;
}

/* A duel: a new game of DEMO_DUEL_SECONDS. */
static void start_duel(void) {
  start_game();
  linked_game = 1;
  time_left = DEMO_DUEL_SECONDS;
  demo_view.dim = 0;
  menu_shown = 0;
  set_menu(DEMO_SCENE_FIELD, 0, 0);
  link_duel_start();
  show_hud();
  show_duel_line();
}

static void link_frame(void) {
  if (keys_pressed & KEY_A) {
    start_duel();
  } else if (keys_pressed & KEY_B) {
    text_clear_rows(9, 5);
    text_put(12, 9, "PAUSED");
    WORD(DEMO_DEPTH_WORD) = DEMO_DEPTH_MENU;
    show_menu(WORD(DEMO_CURSOR_WORD));
  }
}

static void menu_frame(void) {
  uint32_t cursor = WORD(DEMO_CURSOR_WORD);
  if ((keys_pressed & KEY_DOWN) && cursor + 1 < kMenuEntries) ++cursor;
  if ((keys_pressed & KEY_UP) && cursor > 0) --cursor;
  if (cursor != WORD(DEMO_CURSOR_WORD)) {
    WORD(DEMO_CURSOR_WORD) = cursor;
    show_menu(cursor);
  }
  if (!(keys_pressed & KEY_A)) return;
  if (cursor == 0) {
    resume_play();
  } else if (cursor == kMenuLink) {
    open_link_screen();
  } else {
    demo_view.theme = (uint8_t)((demo_view.theme + 1) % kThemes);
  }
}

static void play_frame(void) {
  if (keys_pressed & KEY_START) {
    state = PAUSED;
    game_clock_run(0);
    demo_view.dim = 1;
    text_put(12, 9, "PAUSED");
    set_menu(DEMO_SCENE_MENU, DEMO_DEPTH_MENU, 0);
    return;
  }
  engine_collide();
  move_player();
  player_actions();
  for (int i = 0; i < kActors; ++i) {
    if (actors[i].kind != FREE) actor_move(&actors[i]);
  }
  if (--spawn_countdown == 0) {
    /* Faster as the game goes on: a frame less per second played. */
    const int32_t played = DEMO_GAME_SECONDS - time_left;
    spawn_countdown = (uint16_t)(played < kSpawnFrames - kSpawnFramesLeast ? kSpawnFrames - played
                                                                           : kSpawnFramesLeast);
    spawn_something();
  }
  shots_hit_critters();
  /* A duel goes on until its verdict after the last life is gone. */
  const int out_of_lives = player.lives == 0 || player_meets_actors();
  time_left = (linked_game ? DEMO_DUEL_SECONDS : DEMO_GAME_SECONDS) - (int32_t)REG_TMCNT_L(3);
  show_hud();
  draw_field();
  const int over = out_of_lives || time_left <= 0;
  if (linked_game) {
    if (duel_frame(over)) game_over();
  } else if (over) {
    game_over();
  }
}

static void paused_frame(void) {
  if (WORD(DEMO_DEPTH_WORD) == DEMO_DEPTH_LINK) {
    link_frame();
  } else if (keys_pressed & KEY_START) {
    resume_play();
  } else {
    menu_frame();
  }
}

static void over_frame(void) {
  /* The verdict stays on both consoles' link records and screens. */
  if (linked_game) duel_frame(1);
  if (state_frames == 60) text_put(9, 12, "PRESS START");
  if (state_frames >= 60 && (keys_pressed & KEY_START)) state = TITLE;
}

/* --- title ---------------------------------------------------------------------- */

static void show_title(void) {
  demo_view.field_x = DEMO_FIELD_CAMERA_X;
  video_title_layers();
  text_clear_rows(0, 20);
  text_put(6, 4, "V A S K   D E M O");
  text_put(1, 6, "CATCH GEMS - DODGE CRITTERS");
  text_put(10, 14, "BEST");
  text_number(15, 14, best, 5);
  text_put(1, 17, "A SHOOT  B SHIELD  L/R THEME");
  sprites_clear();
}

/* The cast in a row on the road, hopping one after the other (a pixel a
 * frame, up and down). */
static void title_frame(void) {
  if (state_frames == 0) show_title();
  text_put(9, 11, (state_frames & 32) ? "           " : "PRESS START");
  sprites_clear();
  static const uint8_t kCast[4] = {SPR_GEM, SPR_PLAYER, SPR_BOUNCER, SPR_CHASER};
  for (int i = 0; i < 4; ++i) {
    const int step = (int)((state_frames + (uint32_t)i * 8) & 31);
    const int hop = step < 16 ? 0 : step < 24 ? step - 16 : 32 - step;
    sprite_add_for(i, 64 + 36 * i, 70 - hop, kCast[i], 1, 0);
  }
  if ((keys_pressed & KEY_START) && demo_view.fade == 0) start_game();
  if ((keys_pressed & KEY_SELECT) && demo_view.fade == 0) {
    world_start();
    state = WORLD;
  }
}

/* --- the frame loop ------------------------------------------------------------ */

static void change_theme(void) {
  if (keys_pressed & KEY_R) demo_view.theme = (uint8_t)((demo_view.theme + 1) % kThemes);
  if (keys_pressed & KEY_L) demo_view.theme = (uint8_t)((demo_view.theme + kThemes - 1) % kThemes);
}

/* Power-on sound and the title's fade-in, by frame since start. */
static void opening(uint32_t frame) {
  if (frame <= 32) demo_view.fade = (uint8_t)(16 - frame / 2);
  if (frame == DEMO_CHIME_FRAME) sound_chime();
  if (frame == DEMO_MUSIC_FRAME && WORD(DEMO_MUSIC_STATE) != 0) sound_start_music();
}

static void move_layers(void) {
  ++demo_view.scroll_x;
  if (demo_frames & 1) ++demo_view.scroll_y;
}

int main(void) {
  BIOS_HANDLER = (uint32_t)demo_vblank_handler;
  REG_DISPSTAT = 1 << 3;
  REG_IF = 0xFFFF;
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;
  video_init();
  sound_init();
  best = save_load_best();
  WORD(DEMO_MUSIC_STATE) = (uint32_t)save_music_enabled();
  state = TITLE;
  state_frames = 0;
  int engine_ready = 0;
  for (;;) {
    /* The link screen waits for the vertical blank on its own flag. */
    if (WORD(DEMO_DEPTH_WORD) == DEMO_DEPTH_LINK) {
      demo_wait_vblank_flag();
    } else {
      wait_vblank();
    }
    video_commit();
    /* In the first frame's spare time, so that the frames keep their pace. */
    if (!engine_ready) {
      engine_start();
      engine_ready = 1;
    }
    read_keys();
    const uint32_t frame = demo_frames;
    opening(frame);
    const enum state before = state;
    if (state != PAUSED) {
      move_layers();
      change_theme();
    }
    if (state == TITLE) {
      title_frame();
    } else if (state == PLAY) {
      play_frame();
    } else if (state == PAUSED) {
      paused_frame();
    } else if (state == WORLD) {
      world_frame();
    } else {
      over_frame();
    }
#ifdef DEMO_EXPANDED
    expansion_frame();
#endif
    video_frame_done();
    state_frames = state == before ? state_frames + 1 : 0;
    /* The world scene keeps its own records at the same places. */
    if (state != WORLD) publish_field();
    WORD(DEMO_SUBSTATE_WORD) = state;
    sound_frame(state == PAUSED);
  }
}
