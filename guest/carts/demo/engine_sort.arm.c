/* The render sort (ARM, copied to DEMO_ENGINE_SORT by engine_start): the
 * queued actors by layer, then priority, then depth, deepest first; equal
 * keys keep their order. */
#include "engine.h"

#define WORD(address) (*(volatile uint32_t*)(address))

/* Both run from the copy in work RAM, the sort first (demo.ld). */
#define IN_WORK_RAM(part) __attribute__((section(".demo.sort" part), used, noinline))

uint32_t demo_sort_key(uint32_t actor);

IN_WORK_RAM("") void demo_render_sort(void) {
  const uint32_t queue = *(volatile const uint32_t*)(0x08000000u + DEMO_LITERAL_RENDER_QUEUE);
  const uint32_t count = WORD(DEMO_QUEUE_COUNT);
  for (uint32_t i = 1; i < count; ++i) {
    const uint32_t item = WORD(queue + 4 * i);
    const uint32_t item_key = demo_sort_key(item);
    uint32_t j = i;
    while (j > 0) {
      const uint32_t before = WORD(queue + 4 * (j - 1));
      if (demo_sort_key(before) <= item_key) break;
      WORD(queue + 4 * j) = before;
      --j;
    }
    WORD(queue + 4 * j) = item;
  }
}

/* Runs from the work RAM copy as well: the start-up check calls it there
 * (a long call, engine.c). */
IN_WORK_RAM(".key") uint32_t demo_sort_key(uint32_t actor) {
  const uint32_t layer = (*(volatile uint8_t*)(actor + 0xE1) & 0x0Cu) * 0x400000u;
  const uint32_t flags = WORD(actor + 0xE8);
  const uint32_t priority = (flags & (1u << 19)) ? 2 : ((flags & (1u << 20)) ? 0 : 1);
  const int32_t depth = *(volatile int16_t*)(actor + 0xD2);
  return layer + priority * 0x10000u + 0x10000u - (uint32_t)depth;
}
