/* bench: a steady, CPU- and picture-heavy load for measuring how fast the
 * machine runs. Not a test. The main loop renders a Mandelbrot set in 4.12
 * fixed point (Thumb code) into 8-bit tiles of background 0, zooming in one
 * step per finished picture. Background 1 is a scrolling 4-bit tile pattern,
 * and 32 sprites bounce over both. At each vertical blank the scroll
 * registers move, the sprites step and DMA 3 copies the sprite table from
 * work RAM to OAM; timer 0 with timer 1 cascaded counts the time spent per
 * picture. Runs forever. */
#include <stdint.h>

#define REG_DISPCNT (*(volatile uint16_t*)0x04000000)
#define REG_VCOUNT (*(volatile uint16_t*)0x04000006)
#define REG_BG0CNT (*(volatile uint16_t*)0x04000008)
#define REG_BG1CNT (*(volatile uint16_t*)0x0400000A)
#define REG_BG1HOFS (*(volatile uint16_t*)0x04000014)
#define REG_BG1VOFS (*(volatile uint16_t*)0x04000016)
#define REG_DMA3SAD (*(volatile uint32_t*)0x040000D4)
#define REG_DMA3DAD (*(volatile uint32_t*)0x040000D8)
#define REG_DMA3CNT (*(volatile uint32_t*)0x040000DC)
#define REG_TM0CNT_L (*(volatile uint16_t*)0x04000100)
#define REG_TM0CNT_H (*(volatile uint16_t*)0x04000102)
#define REG_TM1CNT_L (*(volatile uint16_t*)0x04000104)
#define REG_TM1CNT_H (*(volatile uint16_t*)0x04000106)
#define BG_PALETTE ((volatile uint16_t*)0x05000000)
#define OBJ_PALETTE ((volatile uint16_t*)0x05000200)
#define VRAM16 ((volatile uint16_t*)0x06000000)
#define VRAM8_TILES ((volatile uint8_t*)0x06000000)
#define OAM ((volatile uint16_t*)0x07000000)

enum { kTilesX = 30, kTilesY = 20, kSprites = 32, kMaxIter = 48 };

static uint16_t rgb(unsigned r, unsigned g, unsigned b) {
  return (uint16_t)((r & 31) | (g & 31) << 5 | (b & 31) << 10);
}

static uint16_t oam_buffer[128 * 4] __attribute__((aligned(4)));
static int16_t sprite_x[kSprites], sprite_y[kSprites], sprite_dx[kSprites], sprite_dy[kSprites];
static unsigned frame;
static unsigned picture_ticks;

static void setup_video(void) {
  /* Palette: index 0 black, 1..255 a colour ramp for the escape counts. */
  for (unsigned i = 0; i < 256; ++i) {
    BG_PALETTE[i] = i == 0 ? 0 : rgb(i >> 3, (i * 3) >> 3, 31 - (i >> 3));
  }
  for (unsigned i = 0; i < 16; ++i) OBJ_PALETTE[i] = rgb(31, i * 2, 0);
  /* BG0: 8-bit tiles at character block 0 (600 tiles), map at screen block
   * 30 naming them in order. */
  volatile uint16_t* map0 = VRAM16 + 30 * 0x400;
  for (unsigned y = 0; y < 32; ++y) {
    for (unsigned x = 0; x < 32; ++x) {
      map0[y * 32 + x] = (uint16_t)(x < kTilesX && y < kTilesY ? y * kTilesX + x : 0);
    }
  }
  REG_BG0CNT = (uint16_t)(0 | 1 << 7 | 30 << 8); /* in front, 256 colours */
  /* BG1: one 4-bit checker tile at character block 3, map at screen block
   * 31, every other entry transparent. */
  volatile uint16_t* tile1 = VRAM16 + 3 * 0x2000 + 16; /* tile 1 */
  for (unsigned i = 0; i < 16; ++i) tile1[i] = (i & 2) ? 0x2222 : 0x0000;
  BG_PALETTE[2] = rgb(31, 31, 31);
  volatile uint16_t* map1 = VRAM16 + 31 * 0x400;
  for (unsigned i = 0; i < 1024; ++i) map1[i] = (uint16_t)(((i ^ (i >> 5)) & 1) ? 1 : 0);
  REG_BG1CNT = (uint16_t)(1 | 3 << 2 | 31 << 8); /* behind BG0 */
  /* Sprites: one 8x8 4-bit tile of a filled diamond. */
  volatile uint16_t* obj = VRAM16 + 0x8000;
  for (unsigned y = 0; y < 8; ++y) {
    for (unsigned x = 0; x < 8; x += 4) {
      uint16_t quad = 0;
      for (unsigned k = 0; k < 4; ++k) {
        const int dx = (int)(x + k) - 4, dy = (int)y - 4;
        const int d = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
        if (d < 4) quad |= (uint16_t)((1 + (unsigned)d) << (4 * k));
      }
      obj[y * 2 + x / 4] = quad;
    }
  }
  for (unsigned i = 0; i < 128; ++i) oam_buffer[i * 4] = 1 << 9; /* hidden */
  for (unsigned i = 0; i < kSprites; ++i) {
    sprite_x[i] = (int16_t)(i * 7 % 232);
    sprite_y[i] = (int16_t)(i * 13 % 152);
    sprite_dx[i] = (int16_t)(1 + (i & 3));
    sprite_dy[i] = (int16_t)(1 + ((i >> 2) & 1));
  }
  REG_DISPCNT = (uint16_t)(0 | 1 << 6 | 1 << 8 | 1 << 9 | 1 << 12);
}

static void vblank_work(void) {
  ++frame;
  REG_BG1HOFS = (uint16_t)frame;
  REG_BG1VOFS = (uint16_t)(frame >> 1);
  for (unsigned i = 0; i < kSprites; ++i) {
    sprite_x[i] = (int16_t)(sprite_x[i] + sprite_dx[i]);
    sprite_y[i] = (int16_t)(sprite_y[i] + sprite_dy[i]);
    if (sprite_x[i] < 0 || sprite_x[i] > 232) sprite_dx[i] = (int16_t)-sprite_dx[i];
    if (sprite_y[i] < 0 || sprite_y[i] > 152) sprite_dy[i] = (int16_t)-sprite_dy[i];
    oam_buffer[i * 4 + 0] = (uint16_t)(sprite_y[i] & 0xFF);
    oam_buffer[i * 4 + 1] = (uint16_t)(sprite_x[i] & 0x1FF);
    oam_buffer[i * 4 + 2] = 0;
  }
  REG_DMA3SAD = (uint32_t)(uintptr_t)oam_buffer;
  REG_DMA3DAD = (uint32_t)(uintptr_t)OAM;
  REG_DMA3CNT = (uint32_t)(sizeof oam_buffer / 4) | 1u << 26 | 1u << 31; /* 32-bit, now */
}

/* Polled between pixels: runs the per-frame work once per vertical blank. */
static unsigned in_vblank;
static void poll_vblank(void) {
  const unsigned now = REG_VCOUNT >= 160;
  if (now && !in_vblank) vblank_work();
  in_vblank = now;
}

static uint8_t escape_count(int32_t cr, int32_t ci) {
  int32_t zr = 0, zi = 0;
  for (unsigned n = 1; n < kMaxIter; ++n) {
    const int32_t zr2 = (zr * zr) >> 12, zi2 = (zi * zi) >> 12;
    if (zr2 + zi2 > (4 << 12)) return (uint8_t)(n * 5);
    zi = ((zr * zi) >> 11) + ci;
    zr = zr2 - zi2 + cr;
  }
  return 0;
}

static void render_picture(int32_t centre_r, int32_t centre_i, int32_t step) {
  for (unsigned y = 0; y < kTilesY * 8; ++y) {
    const int32_t ci = centre_i + ((int32_t)y - 80) * step / 16;
    for (unsigned x = 0; x < kTilesX * 8; x += 2) {
      const int32_t cr = centre_r + ((int32_t)x - 120) * step / 16;
      const uint8_t a = escape_count(cr, ci);
      const uint8_t b = escape_count(cr + step / 16, ci);
      /* 8-bit tiles: 64 bytes per tile, VRAM takes 16-bit stores. */
      const unsigned tile = (y / 8) * kTilesX + x / 8;
      const unsigned at = tile * 64 + (y % 8) * 8 + x % 8;
      VRAM16[at / 2] = (uint16_t)(a | b << 8);
      poll_vblank();
    }
  }
}

int main(void) {
  setup_video();
  REG_TM0CNT_L = 0;
  REG_TM1CNT_L = 0;
  REG_TM1CNT_H = 1 << 2 | 1 << 7; /* cascade */
  REG_TM0CNT_H = 3 | 1 << 7;      /* 1024-cycle ticks */
  int32_t step = 256; /* 4.12 units per 16 pixels */
  for (;;) {
    const uint16_t start = REG_TM1CNT_L;
    render_picture(-3072 /* -0.75 */, 400, step);
    picture_ticks = (uint16_t)(REG_TM1CNT_L - start);
    step = step > 16 ? step * 7 / 8 : 256;
  }
}
