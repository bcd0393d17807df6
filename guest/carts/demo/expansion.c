/* The expanded edition's expansion code: it reads the host information
 * block a PC port leaves at 0x12000000 ("VPC1") once the engine is set up,
 * and keeps the duel word of a linked game there. When the block names the
 * earlier game's imported data ("AGD1", word 0x28), it shows one of that
 * game's icons and portraits and its title text on every frame, and uses
 * item entries 192-255 of the legacy item tables the information block
 * names (word 0x2C), which the cartridge's own 192-entry arrays do not have.
 * Only the expanded edition links this file. */
#include "demo.h"
#include "engine.h"
#include "game.h"

#define INFO_BLOCK 0x12000000u
#define AMBER_MAGIC 0x31444741u /* "AGD1" */

enum {
  kIcon = 5,          /* the earlier game's icon shown */
  kPortrait = 0,      /* and its portrait */
  kTitleText = 0x12,  /* text of language slot 0 */
  kIconTile = 256,    /* object tiles of the 32 x 32 sprites (12 used) */
  kPortraitTile = 272,
  kIconBank = 14,     /* object palettes */
  kPortraitBank = 15,
};

static uint32_t amber;
static char title[30];

static uint32_t word(uint32_t address) {
  return *(volatile const uint32_t*)address;
}

/* 12 tiles of a 32 x 24 picture as the first three tile rows of a 32 x 32
 * sprite; the fourth row stays empty. */
static void load_picture(uint32_t from, uint32_t tile) {
  volatile uint32_t* to = (volatile uint32_t*)(OBJ_TILES + 32u * tile);
  for (uint32_t i = 0; i < 96; ++i) to[i] = word(from + 4 * i);
  for (uint32_t i = 96; i < 128; ++i) to[i] = 0;
}

static void load_amber(uint32_t block) {
  const uint32_t icon = word(block + 0x3C) + 16 * kIcon;
  if (word(icon) != 0) {
    load_picture(word(icon), kIconTile);
    const uint32_t palette = word(icon + 8);
    for (int c = 0; c < 16; ++c) {
      OBJ_PALETTE[16 * kIconBank + c] = *(volatile const uint16_t*)(palette + 2 * c);
    }
  }
  load_picture(word(block + 0x40) + 384 * kPortrait, kPortraitTile);
  /* Portraits use colours 8 (lightest) to 13 (darkest) of the palette the
   * game gives them. */
  static const uint16_t kShades[6] = {0x5B9F, 0x42DB, 0x2E36, 0x1DB1, 0x110C, 0x0887};
  for (int c = 0; c < 6; ++c) OBJ_PALETTE[16 * kPortraitBank + 8 + c] = kShades[c];

  const uint32_t text = word(word(block + 0x20) + 4 * kTitleText);
  for (uint32_t i = 0; text != 0 && i + 1 < sizeof title; ++i) {
    title[i] = *(volatile const char*)(text + i);
    if (title[i] == 0) break;
  }
  amber = block;
}

/* The first words of item entries 192-255 of the item-type table's first
 * array (12-byte entries), written and read back. */
static void use_items(volatile struct demo_record* record, uint32_t item_types) {
  const uint32_t names = word(item_types);
  record->item_192 = names + 12 * 192;
  for (uint32_t i = 192; i < 256; ++i) *(volatile uint32_t*)(names + 12 * i) = DEMO_ITEM_MARK + i;
  uint32_t sum = 0;
  for (uint32_t i = 192; i < 256; ++i) sum += word(names + 12 * i);
  record->item_sum = sum;
}

void engine_expansion(volatile struct demo_record* record) {
  static const uint8_t kWords[11] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14,
                                     0x18, 0x1C, 0x28, 0x2C, 0x30};
  for (int i = 0; i < 11; ++i) record->info[i] = word(INFO_BLOCK + kWords[i]);
  record->amber_block = 0;
  record->item_192 = 0;
  record->item_sum = 0;
  const uint32_t block = word(INFO_BLOCK + 0x28);
  if (block == 0 || word(block) != AMBER_MAGIC) return;
  record->amber_block = block;
  load_amber(block);
  if (word(INFO_BLOCK + 0x2C) != 0) use_items(record, word(INFO_BLOCK + 0x2C));
}

void expansion_frame(void) {
  if (amber == 0) return;
  /* 32 x 32, 4-bit colours, in front of the layers. */
  sprite_add_attributes(104, (uint16_t)(16 | 2 << 14), (uint16_t)(kIconTile | kIconBank << 12));
  sprite_add_attributes(104, (uint16_t)(192 | 2 << 14),
                        (uint16_t)(kPortraitTile | kPortraitBank << 12));
  text_put(3, 19, title);
}

static uint32_t byte_of(uint32_t n) {
  return n > 255 ? 255 : n;
}

void engine_duel_frame(uint32_t phase, uint32_t gems1, uint32_t gems2) {
  *(volatile uint32_t*)DEMO_DUEL_WORD =
      phase | byte_of(gems1) << 8 | byte_of(gems2) << 16 | DEMO_DUEL_TO_WIN << 24;
}
