/* heal: functions the ahead-of-time translation cannot find, for the
 * self-heal loader. Three cartridge functions (two ARM, one Thumb) are reached
 * only through addresses made at run time from a biased table (heal_asm.S),
 * and one routine is copied to IWRAM, called, rewritten (a changed
 * immediate) and called again. Every function runs many times, so a healed
 * one is seen to take over from the interpreter.
 *
 * Case numbers: 1x the ARM mix, 2x the Thumb mix, 3x the ARM fold, 4x the
 * IWRAM routine before its rewrite, 5x after it. */
#include "kit.h"

extern const uint32_t heal_biased_entries[3];
extern char heal_ram_routine[], heal_ram_routine_imm[], heal_ram_routine_end[];

typedef uint32_t (*fn2)(uint32_t, uint32_t);

/* Read at run time, so the translation cannot fold it into the table. */
volatile uint32_t heal_bias = 0x01000000u;

#define ROUNDS 40
#define RAM_WORDS 8

static uint32_t ram_routine[RAM_WORDS];

static fn2 hidden(int i) {
  return (fn2)(heal_biased_entries[i] + heal_bias);
}

static uint32_t ror32(uint32_t x, uint32_t n) {
  return (x >> n) | (x << (32 - n));
}

static uint32_t arm_mix(uint32_t x, uint32_t n) {
  for (; n != 0; --n) x = (x + n) ^ ror32(x, 7);
  return x;
}

static uint32_t thumb_mix(uint32_t x, uint32_t y) {
  return (x * 5 + y) ^ (y >> 3);
}

static uint32_t arm_fold(uint32_t a, uint32_t b) {
  return (a > b ? a - b : b - a) + 0x100;
}

static uint32_t ram_call(uint32_t x) {
  return ((uint32_t (*)(uint32_t))(uint32_t)ram_routine)(KIT_OPAQUE(x));
}

int main(void) {
  kit_begin();

  uint32_t bad[3] = {0, 0, 0};
  uint32_t x = 0x1234u;
  for (uint32_t i = 0; i < ROUNDS; ++i) {
    const uint32_t n = i & 3;
    if (hidden(0)(x, n) != arm_mix(x, n)) ++bad[0];
    if (hidden(1)(x, i) != thumb_mix(x, i)) ++bad[1];
    if (hidden(2)(x, i * 977u) != arm_fold(x, i * 977u)) ++bad[2];
    x = x * 1103515245u + 12345u;
  }
  KIT_CHECK(10, bad[0], 0);
  KIT_CHECK(20, bad[1], 0);
  KIT_CHECK(30, bad[2], 0);
  KIT_CHECK(11, hidden(0)(KIT_OPAQUE(7u), 3), arm_mix(7, 3));
  KIT_CHECK(21, hidden(1)(KIT_OPAQUE(7u), 3), thumb_mix(7, 3));
  KIT_CHECK(31, hidden(2)(KIT_OPAQUE(7u), 300), arm_fold(7, 300));

  const uint32_t words = (uint32_t)(heal_ram_routine_end - heal_ram_routine) / 4;
  KIT_TRUE(40, words <= RAM_WORDS && ((uint32_t)ram_routine >> 24) == 0x03);
  const uint32_t* from = (const uint32_t*)heal_ram_routine;
  for (uint32_t i = 0; i < words && i < RAM_WORDS; ++i) ram_routine[i] = from[i];
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < ROUNDS; ++i) wrong += ram_call(i) != i * 3 + 0x11;
  KIT_CHECK(41, wrong, 0);

  /* add r0, r0, #0x11 becomes add r0, r0, #0x5C. */
  const uint32_t imm = (uint32_t)(heal_ram_routine_imm - heal_ram_routine) / 4;
  ram_routine[imm] = (ram_routine[imm] & ~0xFFu) | 0x5Cu;
  wrong = 0;
  for (uint32_t i = 0; i < ROUNDS; ++i) wrong += ram_call(i) != i * 3 + 0x5C;
  KIT_CHECK(50, wrong, 0);

  kit_finish();
}
