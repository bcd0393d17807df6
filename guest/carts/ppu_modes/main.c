/* ppu_modes: one scene per display mode, 0 to 5, each shown for a step of
 * kStepFrames frames (mode m from frame m * kStepFrames on; after mode 5 the
 * cartridge finishes and keeps the last picture).
 *
 *   mode 0  two text backgrounds (4-bit and 8-bit tiles), a window that shows
 *           only background 0 inside it, a normal and a semi-transparent object
 *   mode 1  a text background and a rotated, scaled affine background; an
 *           affine object
 *   mode 2  two affine backgrounds; a double-size affine object
 *   mode 3  a 15-bit bitmap; window 0 darkens its inside with the brightness
 *           effect; an object from the upper object tiles
 *   mode 4  a paletted bitmap shown from frame 1 (frame 0 holds another picture)
 *   mode 5  a 160x128 bitmap shown from frame 1, alpha-blended over the backdrop
 *
 * Each scene is drawn with the display blanked, then shown. Steps follow a
 * frame count kept by the vertical-blank interrupt, so a slow scene does not
 * shift the later ones. The host dumps the picture late in each step and
 * compares it with a stored one. */
#include <stdint.h>

#include "kit.h"

#define DISPCNT (*(volatile uint16_t*)0x04000000)
#define BGCNT(n) (*(volatile uint16_t*)(0x04000008 + 2 * (n)))
#define BGHOFS(n) (*(volatile uint16_t*)(0x04000010 + 4 * (n)))
#define BGVOFS(n) (*(volatile uint16_t*)(0x04000012 + 4 * (n)))
#define BG_PA(n) (*(volatile int16_t*)(0x04000020 + 16 * ((n)-2)))
#define BG_PB(n) (*(volatile int16_t*)(0x04000022 + 16 * ((n)-2)))
#define BG_PC(n) (*(volatile int16_t*)(0x04000024 + 16 * ((n)-2)))
#define BG_PD(n) (*(volatile int16_t*)(0x04000026 + 16 * ((n)-2)))
#define BG_X(n) (*(volatile int32_t*)(0x04000028 + 16 * ((n)-2)))
#define BG_Y(n) (*(volatile int32_t*)(0x0400002C + 16 * ((n)-2)))
#define WIN0H (*(volatile uint16_t*)0x04000040)
#define WIN0V (*(volatile uint16_t*)0x04000044)
#define WININ (*(volatile uint16_t*)0x04000048)
#define WINOUT (*(volatile uint16_t*)0x0400004A)
#define BLDCNT (*(volatile uint16_t*)0x04000050)
#define BLDALPHA (*(volatile uint16_t*)0x04000052)
#define BLDY (*(volatile uint16_t*)0x04000054)
#define BG_PAL ((volatile uint16_t*)0x05000000)
#define OBJ_PAL ((volatile uint16_t*)0x05000200)
#define VRAM16 ((volatile uint16_t*)0x06000000)
#define OAM16 ((volatile uint16_t*)0x07000000)

enum { kStepFrames = 32, kObjLowTiles = 0x06010000, kObjHighTiles = 0x06014000 };

static uint16_t rgb(unsigned r, unsigned g, unsigned b) {
  return (uint16_t)((r & 31) | (g & 31) << 5 | (b & 31) << 10);
}

extern volatile uint32_t ppu_frames;
void ppu_vblank_handler(void);

static void wait_frame(uint32_t frame) {
  while (ppu_frames < frame) {
  }
}

static void fill16(volatile uint16_t* p, uint16_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[i] = v;
}

/* Clears everything a scene may have set: VRAM, OAM (objects hidden),
 * palettes, windows, effects and the background registers. */
static void reset_picture(void) {
  DISPCNT = 0x80; /* forced blank while drawing */
  fill16(VRAM16, 0, 0x18000 / 2);
  for (int i = 0; i < 128; ++i) {
    OAM16[4 * i] = 0x0200; /* hidden */
    OAM16[4 * i + 1] = 0;
    OAM16[4 * i + 2] = 0;
  }
  fill16(BG_PAL, 0, 512);
  for (int n = 0; n < 4; ++n) {
    BGCNT(n) = 0;
    BGHOFS(n) = 0;
    BGVOFS(n) = 0;
  }
  WIN0H = WIN0V = WININ = WINOUT = 0;
  BLDCNT = BLDALPHA = BLDY = 0;
}

/* A 4-bit tile: colour a on a checker of b, 2x2 squares. */
static void tile4(uint32_t base, unsigned index, unsigned a, unsigned b) {
  volatile uint16_t* t = (volatile uint16_t*)(base + 32 * index);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; x += 4) {
      uint16_t v = 0;
      for (int k = 0; k < 4; ++k) {
        const unsigned c = (((x + k) >> 1) + (y >> 1)) & 1 ? a : b;
        v |= (uint16_t)(c << (4 * k));
      }
      t[(y * 8 + x) / 4] = v;
    }
  }
}

/* An 8-bit tile: a diagonal ramp of palette entries from `first`. */
static void tile8(uint32_t base, unsigned index, unsigned first) {
  volatile uint16_t* t = (volatile uint16_t*)(base + 64 * index);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; x += 2) {
      const unsigned c0 = first + ((x + y) & 7), c1 = first + ((x + 1 + y) & 7);
      t[(y * 8 + x) / 2] = (uint16_t)(c0 | c1 << 8);
    }
  }
}

/* An object's attributes: square shape, `size` code, at (x, y). */
static void object(int i, int x, int y, unsigned attr0_extra, unsigned size, unsigned tile,
                   unsigned attr1_extra) {
  OAM16[4 * i] = (uint16_t)((y & 0xFF) | attr0_extra);
  OAM16[4 * i + 1] = (uint16_t)((x & 0x1FF) | size << 14 | attr1_extra);
  OAM16[4 * i + 2] = (uint16_t)tile;
}

/* Affine parameters of group g (8.8 fixed point). */
static void object_matrix(int g, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
  OAM16[16 * g + 3] = (uint16_t)pa;
  OAM16[16 * g + 7] = (uint16_t)pb;
  OAM16[16 * g + 11] = (uint16_t)pc;
  OAM16[16 * g + 15] = (uint16_t)pd;
}

/* Object tiles for a 32x32 4-bit object (1-D mapping): a ring of colour 1
 * around colour 2, with an arrow notch in colour 3 to show rotation. */
static void object_tiles(uint32_t base) {
  for (int ty = 0; ty < 4; ++ty) {
    for (int tx = 0; tx < 4; ++tx) {
      volatile uint16_t* t = (volatile uint16_t*)(base + 32 * (ty * 4 + tx));
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; x += 4) {
          uint16_t v = 0;
          for (int k = 0; k < 4; ++k) {
            const int px = tx * 8 + x + k - 16, py = ty * 8 + y - 16;
            const int d = px * px + py * py;
            unsigned c = d < 100 ? 2 : d < 225 ? 1 : 0;
            if (py < -6 && py > -14 && px > -3 && px < 3) c = 3;
            v |= (uint16_t)(c << (4 * k));
          }
          t[(y * 8 + x) / 4] = v;
        }
      }
    }
  }
  OBJ_PAL[1] = rgb(31, 31, 31);
  OBJ_PAL[2] = rgb(31, 0, 31);
  OBJ_PAL[3] = rgb(0, 0, 0);
}

static void scene_mode0(void) {
  /* Background 0: 4-bit tiles at char block 0, map at screen block 8. */
  tile4(0x06000000, 1, 1, 2);
  tile4(0x06000000, 2, 3, 4);
  BG_PAL[1] = rgb(31, 8, 8);
  BG_PAL[2] = rgb(8, 4, 4);
  BG_PAL[3] = rgb(8, 31, 8);
  BG_PAL[4] = rgb(4, 8, 4);
  volatile uint16_t* map0 = (volatile uint16_t*)0x06004000;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) map0[y * 32 + x] = (uint16_t)(((x / 4 + y / 4) & 1) ? 1 : 2);
  }
  /* Background 1: 8-bit tiles at char block 2, map at screen block 9. */
  tile8(0x06008000, 1, 16);
  for (int i = 0; i < 8; ++i) BG_PAL[16 + i] = rgb(4 * i, 4 * i, 31);
  volatile uint16_t* map1 = (volatile uint16_t*)0x06004800;
  for (int i = 0; i < 1024; ++i) map1[i] = (uint16_t)(1 | ((i & 1) ? 0x400 : 0)); /* h-flip */
  BGCNT(0) = (uint16_t)(0 << 2 | 8 << 8 | 0);
  BGCNT(1) = (uint16_t)(2 << 2 | 1 << 7 | 9 << 8 | 1);
  BGHOFS(0) = 4;
  BGVOFS(0) = 2;
  /* Objects: one plain, one semi-transparent over background 0. */
  object_tiles(kObjLowTiles);
  object(0, 20, 100, 0, 2, 0, 0);
  object(1, 170, 20, 1 << 10, 2, 0, 0); /* semi-transparent */
  BLDCNT = (uint16_t)(1 << 8 | 1 << 9);  /* second target: backgrounds 0 and 1 */
  BLDALPHA = (uint16_t)(8 | 8 << 8);
  /* Window 0 (40..120 x 30..110) shows background 0 and objects; outside only
   * background 1, objects and the effect. */
  WIN0H = (uint16_t)(40 << 8 | 120);
  WIN0V = (uint16_t)(30 << 8 | 110);
  WININ = 0x01 | 0x10 | 0x20;
  WINOUT = 0x02 | 0x10 | 0x20;
  DISPCNT = (uint16_t)(0 | 1 << 6 | 1 << 8 | 1 << 9 | 1 << 12 | 1 << 13);
}

/* A 16x16-tile affine map (256x256 pixels) of 8-bit tiles: stripes and a
 * border, so rotation and scale are visible. */
static void affine_bg(uint32_t char_base, uint32_t map_base, unsigned first_colour,
                      unsigned tile_base) {
  tile8(char_base, tile_base, first_colour);
  volatile uint8_t* t = (volatile uint8_t*)(char_base + 64 * (tile_base + 1));
  for (int i = 0; i < 64; i += 2) {
    ((volatile uint16_t*)t)[i / 2] = (uint16_t)((first_colour + 7) | (first_colour + 7) << 8);
  }
  volatile uint16_t* map = (volatile uint16_t*)map_base;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; x += 2) {
      const unsigned a = (x == 0 || y == 0 || y == 15 || ((x + y) % 4 == 0)) ? tile_base + 1
                                                                             : tile_base;
      const unsigned b = (x + 1 == 15 || y == 0 || y == 15 || ((x + 1 + y) % 4 == 0))
                             ? tile_base + 1
                             : tile_base;
      map[(y * 16 + x) / 2] = (uint16_t)(a | b << 8);
    }
  }
}

static void scene_mode1(void) {
  tile4(0x06000000, 1, 1, 2);
  BG_PAL[1] = rgb(20, 20, 4);
  BG_PAL[2] = rgb(6, 6, 2);
  volatile uint16_t* map0 = (volatile uint16_t*)0x06004000;
  for (int i = 0; i < 1024; ++i) map0[i] = 1;
  BGCNT(0) = (uint16_t)(0 << 2 | 8 << 8 | 1); /* behind */
  for (int i = 0; i < 8; ++i) BG_PAL[32 + i] = rgb(31 - 3 * i, 4 * i, 10);
  affine_bg(0x06008000, 0x06005000, 32, 0);
  BGCNT(2) = (uint16_t)(2 << 2 | 10 << 8 | 0);
  BGCNT(2) |= 1 << 14; /* 256x256 pixels */
  /* About 30 degrees, scaled by 1.25 (the matrix maps screen to texture). */
  BG_PA(2) = 177;
  BG_PB(2) = -102;
  BG_PC(2) = 102;
  BG_PD(2) = 177;
  BG_X(2) = 40 << 8;
  BG_Y(2) = -(30 * 256);
  object_tiles(kObjLowTiles);
  object_matrix(0, 0, 256, -256, 0); /* quarter turn */
  object(0, 180, 90, 1 << 8, 2, 0, 0 << 9);
  DISPCNT = (uint16_t)(1 | 1 << 6 | 1 << 8 | 1 << 10 | 1 << 12);
}

static void scene_mode2(void) {
  for (int i = 0; i < 8; ++i) BG_PAL[32 + i] = rgb(4 * i, 31 - 4 * i, 8);
  for (int i = 0; i < 8; ++i) BG_PAL[48 + i] = rgb(8, 2 * i, 31 - 2 * i);
  BG_PAL[32] = 0; /* colour 0 of the ramp is transparent anyway */
  affine_bg(0x06000000, 0x06008000, 32, 2);
  affine_bg(0x06000000, 0x06008800, 48, 4);
  BGCNT(2) = (uint16_t)(0 << 2 | 16 << 8 | 1 << 14 | 0);
  BGCNT(3) = (uint16_t)(0 << 2 | 17 << 8 | 1 << 14 | 1 | 1 << 13); /* wraps */
  BG_PA(2) = 256;
  BG_PB(2) = 0;
  BG_PC(2) = 0;
  BG_PD(2) = 256;
  BG_X(2) = -(20 * 256);
  BG_Y(2) = -(10 * 256);
  BG_PA(3) = 128; /* zoomed in twice */
  BG_PB(3) = 0;
  BG_PC(3) = 0;
  BG_PD(3) = 128;
  BG_X(3) = 0;
  BG_Y(3) = 0;
  object_tiles(kObjLowTiles);
  object_matrix(0, 181, -181, 181, 181); /* 45 degrees, same size */
  object_matrix(1, 128, 0, 0, 128);      /* twice the size */
  object(0, 150, 40, 1 << 8 | 1 << 9, 2, 0, 0 << 9);  /* double-size box */
  object(1, 30, 70, 1 << 8 | 1 << 9, 2, 0, 1 << 9);
  DISPCNT = (uint16_t)(2 | 1 << 6 | 1 << 10 | 1 << 11 | 1 << 12);
}

static void scene_mode3(void) {
  /* The red and blue part of each column: red = x * 32 / 240, counted up
   * rather than divided (the cartridge keeps clear of the division helpers). */
  static uint16_t column[240];
  unsigned red = 0, acc = 0;
  for (unsigned x = 0; x < 240; ++x) {
    column[x] = rgb(red, 0, 31 - red);
    acc += 32;
    if (acc >= 240) {
      acc -= 240;
      ++red;
    }
  }
  unsigned green_level = 0, green_count = 0;
  for (int y = 0; y < 160; ++y) {
    const uint16_t green = rgb(0, green_level, 0); /* y / 5 */
    if (++green_count == 5) {
      green_count = 0;
      ++green_level;
    }
    for (int x = 0; x < 240; ++x) VRAM16[y * 240 + x] = column[x] | green;
  }
  object_tiles(kObjHighTiles);
  object(0, 104, 64, 0, 2, 512, 0);
  WIN0H = (uint16_t)(60 << 8 | 180);
  WIN0V = (uint16_t)(40 << 8 | 120);
  WININ = 0x04 | 0x10 | 0x20; /* background 2, objects, effect */
  WINOUT = 0x04 | 0x10;
  BLDCNT = (uint16_t)(0x04 | 3 << 6); /* brightness decrease on background 2 */
  BLDY = 10;
  DISPCNT = (uint16_t)(3 | 1 << 6 | 1 << 10 | 1 << 12 | 1 << 13);
}

static void scene_mode4(void) {
  for (int i = 0; i < 16; ++i) BG_PAL[1 + i] = rgb(2 * i, 31 - 2 * i, 16);
  BG_PAL[20] = rgb(31, 0, 0);
  volatile uint16_t* frame0 = VRAM16;
  volatile uint16_t* frame1 = (volatile uint16_t*)0x0600A000;
  static uint8_t band[240]; /* colour band of each column */
  for (unsigned x = 0, b = 0, n = 0; x < 240; ++x) { /* x / 15 */
    band[x] = (uint8_t)b;
    if (++n == 15) {
      n = 0;
      ++b;
    }
  }
  for (int y = 0; y < 160; ++y) {
    const unsigned row = (unsigned)y >> 4;
    for (int x = 0; x < 240; x += 2) {
      frame0[(y * 240 + x) / 2] = 20 | 20 << 8; /* all red: must not show */
      const unsigned c0 = 1 + ((band[x] + row) & 15);
      const unsigned c1 = 1 + ((band[x + 1] + row) & 15);
      frame1[(y * 240 + x) / 2] = (uint16_t)(c0 | c1 << 8);
    }
  }
  object_tiles(kObjHighTiles);
  object(0, 200, 120, 0, 2, 512, 1 << 12); /* horizontal flip */
  DISPCNT = (uint16_t)(4 | 1 << 4 | 1 << 6 | 1 << 10 | 1 << 12);
}

static void scene_mode5(void) {
  volatile uint16_t* frame0 = VRAM16;
  volatile uint16_t* frame1 = (volatile uint16_t*)0x0600A000;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 160; ++x) {
      frame0[y * 160 + x] = rgb(31, 0, 0); /* must not show */
      const unsigned ring = (unsigned)((x - 80) * (x - 80) + (y - 64) * (y - 64)) >> 8;
      frame1[y * 160 + x] = rgb(ring * 3, 31 - ring * 2, (unsigned)y / 4);
    }
  }
  BG_PAL[0] = rgb(0, 0, 16); /* backdrop */
  BG_X(2) = -(40 * 256);        /* centred */
  BG_Y(2) = -(16 * 256);
  BG_PA(2) = 256;
  BG_PD(2) = 256;
  BLDCNT = (uint16_t)(0x04 | 1 << 6 | 0x20 << 8); /* background 2 over the backdrop */
  BLDALPHA = (uint16_t)(10 | 6 << 8);
  DISPCNT = (uint16_t)(5 | 1 << 4 | 1 << 10);
}

/* Waits for the start of step `mode` and clears the picture. */
static void begin_step(unsigned mode) {
  wait_frame(mode * kStepFrames);
  reset_picture();
  BG_PAL[0] = rgb(2, 2, 4);
  for (int n = 2; n < 4; ++n) {
    BG_PA(n) = 256;
    BG_PB(n) = 0;
    BG_PC(n) = 0;
    BG_PD(n) = 256;
    BG_X(n) = 0;
    BG_Y(n) = 0;
  }
}

/* The mode is set and the scene was drawn within the first half of its step. */
static void end_step(unsigned mode) {
  KIT_CHECK(mode + 1, DISPCNT & 7, mode);
  KIT_TRUE(10 + mode, ppu_frames < mode * kStepFrames + kStepFrames / 2);
}

int main(void) {
  kit_begin();
  ppu_frames = 0;
  BIOS_HANDLER = (uint32_t)ppu_vblank_handler;
  REG_DISPSTAT = 1 << 3; /* vertical-blank interrupt request */
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;
  /* Straight calls, no table of scenes: every function stays reachable for
   * tools that follow the code statically. */
  begin_step(0);
  scene_mode0();
  end_step(0);
  begin_step(1);
  scene_mode1();
  end_step(1);
  begin_step(2);
  scene_mode2();
  end_step(2);
  begin_step(3);
  scene_mode3();
  end_step(3);
  begin_step(4);
  scene_mode4();
  end_step(4);
  begin_step(5);
  scene_mode5();
  end_step(5);
  wait_frame(6 * kStepFrames);
  kit_finish();
}
