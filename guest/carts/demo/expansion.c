/* The expanded edition's expansion code: it reads the host information
 * block a PC port leaves at 0x12000000 ("VPC1") once the engine is set up,
 * and keeps the duel word of a linked game there. Only the expanded
 * edition links this file. */
#include "demo.h"
#include "engine.h"

#define INFO_BLOCK 0x12000000u

void engine_expansion(volatile struct demo_record* record) {
  static const uint8_t kWords[11] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14,
                                     0x18, 0x1C, 0x28, 0x2C, 0x30};
  for (int i = 0; i < 11; ++i)
    record->info[i] = *(volatile const uint32_t*)(INFO_BLOCK + kWords[i]);
}

void engine_duel_frame(uint32_t score) {
  const uint32_t gems = score / DEMO_GEM_POINTS > 255 ? 255 : score / DEMO_GEM_POINTS;
  *(volatile uint32_t*)DEMO_DUEL_WORD = 1u | gems << 8 | DEMO_DUEL_TO_WIN << 24;
}
