/* The best score and the settings header in the cartridge's battery SRAM
 * (byte-wide, at 0x0E000000); the layout is in demo.h. A missing or damaged
 * record reads as a best score of 0, a damaged header as the music on. */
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

/* The first 64 bytes as 32 little-endian halfwords. */
static uint16_t header_sum(void) {
  uint16_t sum = 0;
  for (int i = 0; i < 64; i += 2) sum = (uint16_t)(sum + (SRAM[i] | SRAM[i + 1] << 8));
  return sum;
}

int save_music_enabled(void) {
  if (header_sum() != 0) return 1;
  return (SRAM[DEMO_SAVE_SETTINGS_OFFSET] & DEMO_SAVE_MUSIC_BIT) != 0;
}

/* The header with the music setting `music`, its check halfword last. */
static void store_header(int music) {
  const uint8_t settings = SRAM[DEMO_SAVE_SETTINGS_OFFSET];
  SRAM[DEMO_SAVE_SETTINGS_OFFSET] =
      (uint8_t)(music ? settings | DEMO_SAVE_MUSIC_BIT : settings & ~DEMO_SAVE_MUSIC_BIT);
  SRAM[DEMO_SAVE_CHECK_OFFSET] = 0;
  SRAM[DEMO_SAVE_CHECK_OFFSET + 1] = 0;
  const uint16_t check = (uint16_t)(0x10000u - header_sum());
  SRAM[DEMO_SAVE_CHECK_OFFSET] = (uint8_t)check;
  SRAM[DEMO_SAVE_CHECK_OFFSET + 1] = (uint8_t)(check >> 8);
}

void save_store_best(uint32_t best) {
  const int music = save_music_enabled();
  static const char kMagic[4] = DEMO_SAVE_MAGIC;
  const uint8_t bytes[4] = {(uint8_t)best, (uint8_t)(best >> 8), (uint8_t)(best >> 16),
                            (uint8_t)(best >> 24)};
  for (int i = 0; i < 4; ++i) SRAM[DEMO_SAVE_BEST_OFFSET + i] = bytes[i];
  SRAM[DEMO_SAVE_SUM_OFFSET] = score_sum(bytes);
  for (int i = 0; i < 4; ++i) SRAM[DEMO_SAVE_MAGIC_OFFSET + i] = (uint8_t)kMagic[i];
  store_header(music);
}
