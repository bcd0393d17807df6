/* The best score in the cartridge's battery SRAM (byte-wide, at
 * 0x0E000000); the layout is in demo.h. A missing or damaged record reads as
 * a best score of 0. */
#include "game.h"

#define SRAM ((volatile uint8_t*)0x0E000000)

/* The save type tag the console's tools look for in the image. */
const char demo_save_tag[] __attribute__((used, aligned(4))) = "SRAM_V113";

static uint8_t score_sum(const uint8_t* bytes) {
  return (uint8_t)(bytes[0] + bytes[1] + bytes[2] + bytes[3] + 0x5A);
}

uint32_t save_load_best(void) {
  static const char kMagic[4] = DEMO_SAVE_MAGIC;
  for (int i = 0; i < 4; ++i) {
    if (SRAM[DEMO_SAVE_MAGIC_OFFSET + i] != (uint8_t)kMagic[i]) return 0;
  }
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = SRAM[DEMO_SAVE_BEST_OFFSET + i];
  if (SRAM[DEMO_SAVE_SUM_OFFSET] != score_sum(bytes)) return 0;
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
         (uint32_t)bytes[3] << 24;
}

void save_store_best(uint32_t best) {
  static const char kMagic[4] = DEMO_SAVE_MAGIC;
  const uint8_t bytes[4] = {(uint8_t)best, (uint8_t)(best >> 8), (uint8_t)(best >> 16),
                            (uint8_t)(best >> 24)};
  for (int i = 0; i < 4; ++i) SRAM[DEMO_SAVE_BEST_OFFSET + i] = bytes[i];
  SRAM[DEMO_SAVE_SUM_OFFSET] = score_sum(bytes);
  for (int i = 0; i < 4; ++i) SRAM[DEMO_SAVE_MAGIC_OFFSET + i] = (uint8_t)kMagic[i];
}
