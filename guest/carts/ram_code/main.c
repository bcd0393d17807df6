/* ram_code: one routine run from three places in work RAM, the way games run
 * code they copy there: where the linker put it in IWRAM, from a second IWRAM
 * buffer and from an EWRAM buffer. One copy gets a different immediate
 * operand, another has an instruction overwritten while the routine runs and
 * later restored. Every result must follow from the bytes that are in RAM at
 * the time the routine runs.
 *
 * A second, Thumb routine runs where it was linked and from another IWRAM
 * buffer. Both then run again under a timer interrupt every few hundred
 * cycles, whose handler also runs from IWRAM: each interrupt returns into the
 * middle of a routine.
 *
 * Case numbers: 1x the linked copy, 2x the copies, 3x the changed immediate,
 * 4x the patched instruction, 5x the restored copy, 6x the Thumb routine, 7x under interrupts. */
#include "kit.h"

extern char ram_sum[], ram_sum_imm[], ram_sum_patch[], ram_sum_end[];
extern char ram_mix_end[];
uint32_t ram_mix(uint32_t x, uint32_t n);
void ram_irq_handler(void);

volatile uint32_t ram_irq_count;

typedef uint32_t (*sum_fn)(uint32_t n, uint32_t patch);

#define ROUTINE_WORDS 16

static uint32_t iwram_copy[ROUTINE_WORDS];
__attribute__((section(".ewram_bss"))) static uint32_t ewram_copy[ROUTINE_WORDS];
static uint16_t thumb_copy[ROUTINE_WORDS];

/* Instruction words the cartridge writes. */
#define ADD_R0_R2_0x300 0xE2820C03u /* add r0, r2, #0x300 (a rotated immediate) */
#define SUB_R0_R0_0x11 0xE2400011u  /* sub r0, r0, #0x11 */
#define EOR_R0_R0_0x5A 0xE220005Au  /* eor r0, r0, #0x5A (the original) */

static uint32_t sum_to(uint32_t n) {
  return n * (n + 1) / 2;
}

static void copy_routine(uint32_t* to) {
  const uint32_t* from = (const uint32_t*)ram_sum;
  const uint32_t words = (uint32_t)(ram_sum_end - ram_sum) / 4;
  for (uint32_t i = 0; i < words && i < ROUTINE_WORDS; ++i) to[i] = from[i];
}

static uint32_t mix(uint32_t x, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) x = 3 * x + 1;
  return x;
}

static uint32_t word_index(const char* label) {
  return (uint32_t)(label - ram_sum) / 4;
}

static uint32_t run(const void* at, uint32_t n, uint32_t patch) {
  return ((sum_fn)(uint32_t)at)(KIT_OPAQUE(n), patch);
}

int main(void) {
  kit_begin();

  const sum_fn linked = (sum_fn)ram_sum;
  KIT_TRUE(10, ((uint32_t)ram_sum >> 24) == 0x03);
  KIT_TRUE(11, (uint32_t)(ram_sum_end - ram_sum) <= 4 * ROUTINE_WORDS);
  KIT_CHECK(12, linked(KIT_OPAQUE(10u), 0), (sum_to(10) + 0x40) ^ 0x5A);
  KIT_CHECK(13, linked(KIT_OPAQUE(1u), 0), (sum_to(1) + 0x40) ^ 0x5A);

  copy_routine(iwram_copy);
  copy_routine(ewram_copy);
  KIT_TRUE(20, ((uint32_t)iwram_copy >> 24) == 0x03 && (uint32_t)iwram_copy != (uint32_t)ram_sum);
  KIT_TRUE(21, ((uint32_t)ewram_copy >> 24) == 0x02);
  KIT_CHECK(22, run(iwram_copy, 7, 0), (sum_to(7) + 0x40) ^ 0x5A);
  KIT_CHECK(23, run(ewram_copy, 5, 0), (sum_to(5) + 0x40) ^ 0x5A);
  KIT_CHECK(24, linked(KIT_OPAQUE(3u), 0), (sum_to(3) + 0x40) ^ 0x5A);

  /* The EWRAM copy adds 0x300 instead of 0x40; the other copies keep 0x40. */
  ewram_copy[word_index(ram_sum_imm)] = ADD_R0_R2_0x300;
  KIT_CHECK(30, run(ewram_copy, 5, 0), (sum_to(5) + 0x300) ^ 0x5A);
  KIT_CHECK(31, run(ewram_copy, 9, 0), (sum_to(9) + 0x300) ^ 0x5A);
  KIT_CHECK(32, run(iwram_copy, 5, 0), (sum_to(5) + 0x40) ^ 0x5A);

  /* The second IWRAM copy overwrites its own last operation while it runs,
   * and keeps the new one for the next call. */
  KIT_CHECK(40, run(iwram_copy, 6, SUB_R0_R0_0x11), sum_to(6) + 0x40 - 0x11);
  KIT_CHECK(41, iwram_copy[word_index(ram_sum_patch)], SUB_R0_R0_0x11);
  KIT_CHECK(42, run(iwram_copy, 4, 0), sum_to(4) + 0x40 - 0x11);
  KIT_CHECK(43, linked(KIT_OPAQUE(4u), 0), (sum_to(4) + 0x40) ^ 0x5A);
  KIT_CHECK(44, run(ewram_copy, 4, 0), (sum_to(4) + 0x300) ^ 0x5A);

  /* Putting the original instruction back restores the original result. */
  iwram_copy[word_index(ram_sum_patch)] = EOR_R0_R0_0x5A;
  KIT_CHECK(50, run(iwram_copy, 3, 0), (sum_to(3) + 0x40) ^ 0x5A);
  KIT_CHECK(51, run(iwram_copy, 8, 0), (sum_to(8) + 0x40) ^ 0x5A);

  typedef uint32_t (*mix_fn)(uint32_t x, uint32_t n);
  const char* mix_start = (const char*)((uint32_t)ram_mix & ~1u);
  const uint32_t halfwords = (uint32_t)(ram_mix_end - mix_start) / 2;
  KIT_TRUE(60, ((uint32_t)ram_mix & 1u) == 1u && halfwords <= ROUTINE_WORDS);
  for (uint32_t i = 0; i < halfwords && i < ROUTINE_WORDS; ++i) {
    thumb_copy[i] = ((const uint16_t*)mix_start)[i];
  }
  const mix_fn copied = (mix_fn)((uint32_t)thumb_copy | 1u);
  KIT_CHECK(61, ram_mix(KIT_OPAQUE(7u), 5), mix(7, 5));
  KIT_CHECK(62, copied(KIT_OPAQUE(7u), 5), mix(7, 5));
  KIT_CHECK(63, copied(KIT_OPAQUE(0x12345u), 40), mix(0x12345, 40));
  KIT_CHECK(64, ram_mix(KIT_OPAQUE(1u), 1), 4u);

  /* Timer 0 interrupts every 250 cycles while the copies run long loops. */
  ram_irq_count = 0;
  BIOS_HANDLER = (uint32_t)ram_irq_handler;
  REG_IME = 0;
  REG_IF = 0xFFFF;
  REG_IE = IRQ_TIMER(0);
  REG_TMCNT_L(0) = 0x10000 - 250;
  REG_TMCNT_H(0) = 0x00C0; /* on, interrupt, prescaler 1 */
  REG_IME = 1;
  const uint32_t sum_arm = run(iwram_copy, 3000, 0);
  const uint32_t sum_ewram = run(ewram_copy, 2000, 0);
  const uint32_t mixed = copied(KIT_OPAQUE(3u), 3000);
  REG_IME = 0;
  REG_TMCNT_H(0) = 0;
  KIT_CHECK(70, sum_arm, (sum_to(3000) + 0x40) ^ 0x5A);
  KIT_CHECK(71, sum_ewram, (sum_to(2000) + 0x300) ^ 0x5A);
  KIT_CHECK(72, mixed, mix(3, 3000));
  KIT_TRUE(73, ram_irq_count >= 50);

  kit_finish();
}
