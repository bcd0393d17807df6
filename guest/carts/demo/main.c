/* demo: the picture the game programs show by default until a player's own
 * cartridge is configured. Draws a colour gradient with a frame and a moving
 * bar in the bitmap mode, then runs forever, one step per vertical blank. */
#include <stdint.h>

#define REG_DISPCNT (*(volatile uint16_t*)0x04000000)
#define REG_VCOUNT (*(volatile uint16_t*)0x04000006)
#define VRAM ((volatile uint16_t*)0x06000000)

enum { kWidth = 240, kHeight = 160, kBarTop = 140, kBarHeight = 8, kBarWidth = 32 };

static uint16_t rgb(unsigned r, unsigned g, unsigned b) {
  return (uint16_t)((r & 31) | (g & 31) << 5 | (b & 31) << 10);
}

static void wait_vblank(void) {
  while (REG_VCOUNT >= kHeight) {
  }
  while (REG_VCOUNT < kHeight) {
  }
}

static void draw_bar(int x, uint16_t colour) {
  for (int y = kBarTop; y < kBarTop + kBarHeight; ++y) {
    for (int i = 0; i < kBarWidth; ++i) VRAM[y * kWidth + ((x + i) % kWidth)] = colour;
  }
}

int main(void) {
  REG_DISPCNT = 3 | (1 << 10); /* mode 3, background 2 on */
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint16_t c = rgb((unsigned)x * 32 / kWidth, (unsigned)y * 32 / kHeight, 16);
      if (x < 4 || x >= kWidth - 4 || y < 4 || y >= kHeight - 4) c = rgb(31, 31, 31);
      VRAM[y * kWidth + x] = c;
    }
  }
  int x = 0;
  for (;;) {
    wait_vblank();
    draw_bar(x, rgb(2, 2, 6));
    x = (x + 1) % kWidth;
    draw_bar(x, rgb(31, 24, 0));
  }
}
