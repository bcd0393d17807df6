/* wide_map: a camera panning right across a world of 2x2-tile blocks, drawn
 * the way a tile-based game keeps its map: a 32 x 32 background ring, new
 * block columns drawn into three tile-map buffers in work RAM as they come
 * into view, and the buffers copied to the screen blocks each frame.
 *
 * The widescreen diagnostics look for these shapes (addresses in wide_map.sym):
 *   map_block_paint   Thumb routine: r0 = map descriptor, r1 = tile-map slot
 *                     offset, r2 = block column, r3 = block row
 *   map_buffer_ptrs   three pointers to the tile-map buffers (layers 0-2)
 *   map_desc_ptr      the current map descriptor
 *   main_state        main-state record, its word at +4 the main-loop callback
 *   roam_tick         the free-roaming callback
 *   cur_block         current block column and row
 *   view_origin       camera record, 12 halfwords
 *
 * The ring keeps world tile column w at ring column (w - 12) AND 31 and world
 * row w at ring row (w + 18) AND 31; the camera's left tile is 2 * column of
 * cur_block - 14, its top tile 2 * row - 9. Every world tile shows one of 16
 * coloured tiles chosen by (x + y), so a seam in the picture breaks the
 * diagonal bands. */
#include <stdint.h>

#include "kit.h"

#define DISPCNT (*(volatile uint16_t*)0x04000000)
#define VCOUNT (*(volatile uint16_t*)0x04000006)
#define BGCNT(n) (*(volatile uint16_t*)(0x04000008 + 2 * (n)))
#define BGHOFS(n) (*(volatile uint16_t*)(0x04000010 + 4 * (n)))
#define BGVOFS(n) (*(volatile uint16_t*)(0x04000012 + 4 * (n)))
#define BG_PAL ((volatile uint16_t*)0x05000000)
#define VRAM16 ((volatile uint16_t*)0x06000000)

enum {
  kScreenBlock = 28,   /* BG1 screen block: 0x0600E000 */
  kPanFrames = 360,    /* frames of panning; the picture then holds still */
  kWorldRows = 11,     /* world tile row at the top of the view */
};

typedef struct MapDesc {
  uint16_t width_blocks;
  uint16_t height_blocks;
  uint16_t first_tile;
  uint16_t palette;
} MapDesc;

typedef struct MainState {
  uint32_t frame;
  void (*callback)(void);
} MainState;

static const MapDesc kWorld = {256, 64, 1, 0};

uint16_t* map_buffer_ptrs[3];
const MapDesc* map_desc_ptr;
MainState main_state;
uint16_t cur_block[2];
uint16_t view_origin[12];
static uint32_t cam_x;

void roam_tick(void);

/* Draws block (bx, by) of `desc` at `slot` in each of the three buffers. */
__attribute__((noinline)) void map_block_paint(const MapDesc* desc, uint32_t slot, uint32_t bx,
                                               uint32_t by) {
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t tx = 2 * bx + (k & 1);
    const uint32_t ty = 2 * by + (k >> 1);
    const uint32_t at = (slot + (k & 1) + 32 * (k >> 1)) & 1023;
    const uint16_t tile = (uint16_t)(desc->first_tile + ((tx + ty) & 15));
    map_buffer_ptrs[0][at] = (uint16_t)(desc->palette << 12);
    map_buffer_ptrs[1][at] = (uint16_t)(tile | desc->palette << 12);
    map_buffer_ptrs[2][at] = (uint16_t)(tile ^ 1);
  }
}

static uint32_t slot_of(uint32_t wx, uint32_t wy) {
  return ((wy + 18) & 31) * 32 + ((wx - 12) & 31);
}

/* Draws the block column holding world tile column wx for the visible rows. */
static void draw_block_column(uint32_t wx) {
  const uint32_t bx = wx / 2;
  for (uint32_t by = kWorldRows / 2; by <= (kWorldRows + 20) / 2; ++by) {
    map_block_paint(map_desc_ptr, slot_of(2 * bx, 2 * by), bx, by);
  }
}

static void copy_to_screen(void) {
  volatile uint16_t* screen = VRAM16 + kScreenBlock * 0x400;
  for (uint32_t i = 0; i < 1024; ++i) screen[i] = map_buffer_ptrs[1][i];
}

static void wait_vblank(void) {
  while (VCOUNT >= 160) {
  }
  while (VCOUNT < 160) {
  }
}

static void place_camera(void) {
  const uint32_t tile_x = cam_x / 8;
  cur_block[0] = (uint16_t)((tile_x + 14) / 2);
  cur_block[1] = (uint16_t)((kWorldRows + 9) / 2);
  view_origin[0] = (uint16_t)cam_x;
  view_origin[1] = (uint16_t)(kWorldRows * 8);
  BGHOFS(1) = (uint16_t)((cam_x - 12 * 8) & 0x1FF);
  BGVOFS(1) = (uint16_t)((18 * 8 + kWorldRows * 8) & 0x1FF);
}

void roam_tick(void) {
  if (main_state.frame < kPanFrames) {
    const uint32_t before = cam_x / 8;
    cam_x += 1;
    /* A new tile column entering on the right: draw its block column. */
    if (cam_x / 8 != before) draw_block_column(cam_x / 8 + 30);
  }
  place_camera();
}

static void load_tiles(void) {
  for (uint32_t c = 0; c < 16; ++c) {
    BG_PAL[c] = (uint16_t)((c * 2) | (31 - c * 2) << 5 | (c & 3) << 13);
  }
  BG_PAL[0] = 0;
  volatile uint16_t* tiles = VRAM16;
  for (uint32_t t = 1; t <= 16; ++t) {
    /* 4-bit tile t: colour t - 1 with a darker first row and column. */
    const uint32_t c = t - 1;
    for (uint32_t row = 0; row < 8; ++row) {
      for (uint32_t q = 0; q < 2; ++q) {
        uint16_t v = (uint16_t)(c | c << 4 | c << 8 | c << 12);
        if (row == 0) v = 0;
        if (row != 0 && q == 0) v = (uint16_t)(v & 0xFFF0);
        tiles[t * 16 + row * 2 + q] = v;
      }
    }
  }
}

int main(void) {
  kit_begin();
  map_buffer_ptrs[0] = (uint16_t*)0x02000000;
  map_buffer_ptrs[1] = (uint16_t*)0x02000800;
  map_buffer_ptrs[2] = (uint16_t*)0x02001000;
  map_desc_ptr = &kWorld;
  main_state.callback = roam_tick;
  kit_check(1, map_desc_ptr->width_blocks, 256);
  DISPCNT = 0x0080;
  load_tiles();
  for (uint32_t wx = 0; wx < 32; wx += 2) draw_block_column(wx);
  copy_to_screen();
  BGCNT(1) = (uint16_t)(kScreenBlock << 8);
  place_camera();
  DISPCNT = 0x0200;  /* mode 0, BG1 */
  for (;;) {
    wait_vblank();
    main_state.callback();
    copy_to_screen();
    ++main_state.frame;
  }
}
