/* The engine set-up of the demo game (see engine.h). */
#include "engine.h"

#include "game.h"

#define WORD(address) (*(volatile uint32_t*)(address))
#define FIXED(name) __attribute__((section(name), noinline, used))

/* Stock heap: control words in internal work RAM, the blocks in external
 * work RAM from `start` to DEMO_HEAP_STOCK_END; the first free block's
 * header is 16 zero bytes. */
FIXED(".demo.heap_init") void demo_heap_init(uint32_t zero, uint32_t start) {
  (void)zero;
  const uint32_t first = start + 16;
  WORD(DEMO_HEAP_FIRST_FREE) = first;
  WORD(DEMO_HEAP_FIRST_FREE_COPY) = first;
  WORD(DEMO_HEAP_FREE_BYTES) = DEMO_HEAP_STOCK_END - start - 16;
  WORD(DEMO_HEAP_END) = DEMO_HEAP_STOCK_END;
  for (uint32_t i = 0; i < 4; ++i) WORD(first + 4 * i) = 0;
  WORD(DEMO_HEAP_INIT_COUNT) = WORD(DEMO_HEAP_INIT_COUNT) + 1;
}

/* A pool of `entries` entries of `bytes` bytes from `base`, linked (word 0
 * the previous entry, word 1 the next; the rest of an entry is set when it
 * is taken); its first entry goes into the pool's cell. Returns the last
 * entry. */
FIXED(".demo.pool_init") uint32_t demo_pool_init(uint32_t base, uint32_t entries, uint32_t bytes) {
  const uint32_t cell = entries == DEMO_MAIN_ACTORS ? DEMO_MAIN_POOL_CELL : DEMO_OVERLAY_POOL_CELL;
  uint32_t previous = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t entry = base + i * bytes;
    WORD(entry) = previous;
    WORD(entry + 4) = 0;
    if (previous != 0) WORD(previous + 4) = entry;
    previous = entry;
  }
  WORD(cell) = base;
  return previous;
}

/* Item types: 15 records of seven array pointers (offsets 0, 8, 12, 20,
 * 24, 28, 32); the 192-entry arrays behind them, one shared by two fields. */
struct item_type {
  const void* fields[10];
};
__attribute__((section(".demo.item_arrays"), used)) static const uint32_t kItemNames[192 * 3] = {1};
__attribute__((section(".demo.item_arrays"), used)) static const uint32_t kItemCosts[192] = {2};
__attribute__((section(".demo.item_arrays"), used)) static const uint32_t kItemShapes[192 * 7] = {
    3};
#define ITEM_TYPE                                                         \
  {                                                                       \
    { kItemNames, 0, kItemNames, kItemCosts, 0, 0, 0, kItemShapes, 0, 0 } \
  }
__attribute__((section(".demo.item_types"), used)) const struct item_type demo_item_types[15] = {
    ITEM_TYPE, ITEM_TYPE, ITEM_TYPE, ITEM_TYPE, ITEM_TYPE, ITEM_TYPE, ITEM_TYPE, ITEM_TYPE,
    ITEM_TYPE, ITEM_TYPE, ITEM_TYPE, ITEM_TYPE, ITEM_TYPE, ITEM_TYPE, ITEM_TYPE};

/* The render sort, ARM code run from internal work RAM (engine_sort.arm.c),
 * and the collision pass's work-RAM copy (link_routines.S). */
extern const uint8_t __demo_sort_lma[], __demo_sort_start[], __demo_sort_end[];
extern const uint8_t __demo_collide_lma[], __demo_collide_start[], __demo_collide_end[];
uint32_t demo_sort_key(uint32_t actor) __attribute__((long_call));

static uint32_t literal(uint32_t offset) {
  return *(volatile const uint32_t*)(0x08000000u + offset);
}

static uint32_t chain_length(uint32_t cell) {
  uint32_t n = 0;
  for (uint32_t entry = WORD(cell); entry != 0 && n < 100000; entry = WORD(entry + 4)) ++n;
  return n;
}

/* Literal words of one table that do not say what the first one says. */
static uint32_t mismatches(const uint16_t* offsets, int count) {
  uint32_t n = 0;
  for (int i = 1; i < count; ++i) n += literal(offsets[i]) != literal(offsets[0]);
  return n;
}

/* The first actors of the main pool, with layers, flags and depths that
 * give a queue to sort, into the render queue. */
static void queue_actors(uint32_t queue) {
  uint32_t actor = WORD(DEMO_MAIN_POOL_CELL);
  for (uint32_t i = 0; i < DEMO_QUEUED_ACTORS && actor != 0; ++i) {
    *(volatile uint8_t*)(actor + 0xE1) = (uint8_t)((i * 5) & 0x0C);
    WORD(actor + 0xE8) = (i % 7 == 0 ? 1u << 19 : 0) | (i % 3 == 0 ? 1u << 20 : 0);
    *(volatile int16_t*)(actor + 0xD2) = (int16_t)((int)((i * 37) % 50) - 25);
    WORD(queue + 4 * i) = actor;
    WORD(DEMO_QUEUE_COUNT) = i + 1;
    actor = WORD(actor + 4);
  }
}

__attribute__((weak)) void engine_expansion(volatile struct demo_record* record) {
  for (int i = 0; i < 11; ++i) record->info[i] = 0;
}

__attribute__((weak)) void engine_duel_frame(uint32_t phase, uint32_t gems1, uint32_t gems2) {
  (void)phase;
  (void)gems1;
  (void)gems2;
}

static void copy_to_work_ram(uint32_t to, const uint8_t* from, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; i += 4) WORD(to + i) = *(const uint32_t*)(from + i);
}

/* The collision pass over list A: the queued actors, and the word through
 * which the work-RAM copy names the list. */
static void collision_start(uint32_t list, uint32_t queue) {
  copy_to_work_ram(DEMO_COLLIDE_RAM, __demo_collide_lma,
                   (uint32_t)(__demo_collide_end - __demo_collide_start));
  WORD(DEMO_COLLIDE_LIST_WORD) = list;
  const uint32_t count = WORD(DEMO_QUEUE_COUNT);
  for (uint32_t i = 0; i < count; ++i) WORD(list + 4 * i) = WORD(queue + 4 * i);
  WORD(DEMO_COLLIDE_COUNT) = count;
  WORD(DEMO_CLOCK_POINTER) = DEMO_CLOCK - 0x1C;
}

void engine_collide(void) {
  ((void (*)(void))DEMO_COLLIDE_RAM)();
  ((void (*)(void))DEMO_COLLIDE_ROM)();
}

void engine_start(void) {
  volatile struct demo_record* r = (volatile struct demo_record*)DEMO_RECORD;
  r->magic = 0;
  copy_to_work_ram(DEMO_ENGINE_SORT, __demo_sort_lma,
                   (uint32_t)(__demo_sort_end - __demo_sort_start));
  WORD(DEMO_MODE_WORD) = 1;

  demo_heap_init(0, DEMO_HEAP_START);
  r->main_last = demo_pool_init(DEMO_MAIN_POOL, DEMO_MAIN_ACTORS, DEMO_ACTOR_BYTES);
  r->overlay_last = demo_pool_init(DEMO_OVERLAY_POOL, DEMO_OVERLAY_ACTORS, DEMO_ACTOR_BYTES);
  r->heap_first_free = WORD(DEMO_HEAP_FIRST_FREE);
  r->heap_first_free_copy = WORD(DEMO_HEAP_FIRST_FREE_COPY);
  r->heap_free_bytes = WORD(DEMO_HEAP_FREE_BYTES);
  r->heap_end = WORD(DEMO_HEAP_END);
  r->heap_init_count = WORD(DEMO_HEAP_INIT_COUNT);
  r->main_cell = WORD(DEMO_MAIN_POOL_CELL);
  r->main_chain = chain_length(DEMO_MAIN_POOL_CELL);
  r->overlay_cell = WORD(DEMO_OVERLAY_POOL_CELL);
  r->overlay_chain = chain_length(DEMO_OVERLAY_POOL_CELL);

  static const uint16_t kListA[] = {0x2120, 0xD0D0, 0xD1BC};
  static const uint16_t kQueue[] = {0x0968, 0x09DC, 0x2278, 0xE2A8};
  static const uint16_t kListC[] = {0x0874, 0x096C, 0x17B0};
  r->list_a = literal(DEMO_LITERAL_LIST_A);
  r->render_queue = literal(DEMO_LITERAL_RENDER_QUEUE);
  r->list_c = literal(DEMO_LITERAL_LIST_C);
  r->literal_mismatches = mismatches(kListA, 3) + mismatches(kQueue, 4) + mismatches(kListC, 3);

  const uint32_t queue = r->render_queue;
  queue_actors(queue);
  ((void (*)(void))DEMO_ENGINE_SORT)();
  const uint32_t queued = WORD(DEMO_QUEUE_COUNT);
  uint32_t sorted = 1;
  for (uint32_t i = 1; i < queued; ++i) {
    sorted &= demo_sort_key(WORD(queue + 4 * (i - 1))) <= demo_sort_key(WORD(queue + 4 * i));
  }
  r->queued = queued;
  r->sorted = sorted;
  r->first_queued = queued != 0 ? WORD(queue) : 0;
  r->last_queued = queued != 0 ? WORD(queue + 4 * (queued - 1)) : 0;
  r->item_types_first = WORD(DEMO_ITEM_TYPES);
  r->mode = WORD(DEMO_MODE_WORD);
  collision_start(r->list_a, queue);
  engine_expansion(r);
  r->magic = DEMO_RECORD_MAGIC;
}
