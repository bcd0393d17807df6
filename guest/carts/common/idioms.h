/* Compiler idioms shared by the CPU cartridges, compiled once as ARM and once
 * as Thumb code. Each case computes a function at run time on values the
 * compiler cannot see (KIT_OPAQUE) and compares with the same function folded
 * at compile time on the constants, so the expected values come from the
 * compiler, not from hand arithmetic.
 *
 * IDIOM_BASE selects the case numbers (IDIOM_BASE + 1 ...). */
#include "kit.h"

#ifndef IDIOM_BASE
#error IDIOM_BASE must be defined
#endif

/* Hides a value from the optimiser; without it a case could fold to a constant and never run the
   generated instructions. */
#define O(x) KIT_OPAQUE(x)
#define SAME(n, fn, ...) KIT_CHECK(IDIOM_BASE + (n), fn(__VA_ARGS__), fn_const_##fn)

static inline uint32_t udiv(uint32_t a, uint32_t b) { return a / b; }
static inline uint32_t umod(uint32_t a, uint32_t b) { return a % b; }
/* Truncates toward zero, so -1234 / 10 gives -123; b must not be 0. */
static inline int32_t sdiv(int32_t a, int32_t b) { return a / b; }
/* The remainder takes the dividend's sign: -1234 % 10 is -4, not 6. */
static inline int32_t smod(int32_t a, int32_t b) { return a % b; }
static inline uint32_t div10(uint32_t a) { return a / 10u; }
/* A plain arithmetic shift would round -1234 / 16 down to -78; C requires -77, so negative input
   needs a correction first. */
static inline int32_t sdiv16(int32_t a) { return a / 16; }
static inline int32_t sdiv3(int32_t a) { return a / 3; }
static inline uint32_t rotl5(uint32_t a) { return (a << 5) | (a >> 27); }
static inline uint32_t bswap(uint32_t a) {
  return (a >> 24) | ((a >> 8) & 0xFF00u) | ((a << 8) & 0xFF0000u) | (a << 24);
}
static inline uint32_t popcount(uint32_t a) {
  uint32_t n = 0;
  while (a) {
    /* Clears the lowest set bit, so the loop runs once per set bit: 16 times for 0xF0F0A5A5, and
       not at all for 0. */
    a &= a - 1;
    ++n;
  }
  return n;
}
/* Bits 32 to 63 of a product taken modulo 2^64; case 12's operands overflow 64 bits, so the wrap
   is exercised too. */
static inline uint32_t hi64(uint64_t a, uint64_t b) { return (uint32_t)((a * b) >> 32); }
static inline uint32_t lo64(uint64_t a, uint64_t b) { return (uint32_t)(a * b); }
static inline uint32_t shl64(uint64_t a, unsigned s) { return (uint32_t)((a << s) >> 32); }
/* Relies on the compiler shifting negative values arithmetically. A count of 40 leaves only sign
   bits of -0x123456789, giving 0xFFFFFFFF. */
static inline uint32_t sar64(int64_t a, unsigned s) { return (uint32_t)(a >> s); }
/* Widening a before the multiply keeps the full 64-bit product; a 32-bit multiply would overflow. */
static inline uint32_t smulhi(int32_t a, int32_t b) { return (uint32_t)(((int64_t)a * b) >> 32); }
static inline uint32_t pick(uint32_t v) {
  switch (v) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 37;
    case 3: return 41;
    case 4: return 59;
    case 5: return 61;
    case 6: return 73;
    case 7: return 89;
    default: return 0;
  }
}
static inline uint32_t pick_sum(uint32_t n) {
  uint32_t s = 0;
  /* Multiplying by 3 each round makes the result depend on order, so two swapped pick() results
     would show. */
  for (uint32_t i = 0; i < n; ++i) s = s * 3 + pick(i);
  return s;
}
static inline int32_t clamp(int32_t v) { return v < -128 ? -128 : v > 127 ? 127 : v; }
static inline uint32_t sat_add16(uint32_t a, uint32_t b) {
  /* The masks keep the sum at or below 0x1FFFE, so it can't wrap before the compare: 0xFFF0 + 0x20
     = 0x10010 becomes 0xFFFF. */
  const uint32_t s = (a & 0xFFFF) + (b & 0xFFFF);
  return s > 0xFFFF ? 0xFFFF : s;
}
static inline uint32_t sext8(uint32_t a) { return (uint32_t)(int32_t)(int8_t)a; }
static inline uint32_t sext16(uint32_t a) { return (uint32_t)(int32_t)(int16_t)a; }
static inline uint32_t mixed(uint32_t a, uint32_t b) {
  return ((a ^ (b >> 3)) + (a << 7) - (b | 0x55u)) & ~(a >> 11);
}
static inline uint32_t fnv(uint32_t n) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ (i & 0xFF)) * 16777619u;
  return h;
}

/* Packing puts word at offset 1 and half at offset 5, so neither is naturally aligned. */
struct __attribute__((packed)) packed_rec {
  uint8_t tag;
  uint32_t word;
  uint16_t half;
};

static const struct packed_rec kPacked = {0x7E, 0xA1B2C3D4u, 0x9876};

static inline uint32_t packed_sum(const volatile struct packed_rec* r) {
  return r->tag + r->word + r->half;
}

/* The including file names this function and its case range, e.g. 1001 to 1027 for base 1000; a
   new case needs an unused number. */
static void IDIOM_FN(void) {
  KIT_CHECK(IDIOM_BASE + 1, udiv(O(0x12345678u), O(10u)), udiv(0x12345678u, 10u));
  KIT_CHECK(IDIOM_BASE + 2, umod(O(0xFFFFFFFFu), O(7u)), umod(0xFFFFFFFFu, 7u));
  KIT_CHECK(IDIOM_BASE + 3, sdiv(O(-1234), O(10)), sdiv(-1234, 10));
  KIT_CHECK(IDIOM_BASE + 4, smod(O(-1234), O(10)), smod(-1234, 10));
  KIT_CHECK(IDIOM_BASE + 5, sdiv(O(0x7FFFFFFF), O(-3)), sdiv(0x7FFFFFFF, -3));
  KIT_CHECK(IDIOM_BASE + 6, div10(O(4000000000u)), div10(4000000000u));
  KIT_CHECK(IDIOM_BASE + 7, sdiv16(O(-1234)), sdiv16(-1234));
  KIT_CHECK(IDIOM_BASE + 8, sdiv3(O(-1000000)), sdiv3(-1000000));
  KIT_CHECK(IDIOM_BASE + 9, rotl5(O(0x87654321u)), rotl5(0x87654321u));
  KIT_CHECK(IDIOM_BASE + 10, bswap(O(0x11223344u)), bswap(0x11223344u));
  KIT_CHECK(IDIOM_BASE + 11, popcount(O(0xF0F0A5A5u)), popcount(0xF0F0A5A5u));
  KIT_CHECK(IDIOM_BASE + 12, hi64(O(0x123456789ull), O(0xFEDCBA987ull)),
            hi64(0x123456789ull, 0xFEDCBA987ull));
  KIT_CHECK(IDIOM_BASE + 13, lo64(O(0x123456789ull), O(0xFEDCBA987ull)),
            lo64(0x123456789ull, 0xFEDCBA987ull));
  KIT_CHECK(IDIOM_BASE + 14, shl64(O(0x89ABCDEFull), O(20u)), shl64(0x89ABCDEFull, 20u));
  KIT_CHECK(IDIOM_BASE + 15, sar64(O(-0x123456789ll), O(40u)), sar64(-0x123456789ll, 40u));
  KIT_CHECK(IDIOM_BASE + 16, smulhi(O(-123456789), O(987654321)), smulhi(-123456789, 987654321));
  KIT_CHECK(IDIOM_BASE + 17, pick_sum(O(8u)), pick_sum(8u));
  /* 9 lies outside the switch's cases, so this takes the default path and expects 0. */
  KIT_CHECK(IDIOM_BASE + 18, pick(O(9u)), pick(9u));
  KIT_CHECK(IDIOM_BASE + 19, (uint32_t)clamp(O(-300)), (uint32_t)clamp(-300));
  KIT_CHECK(IDIOM_BASE + 20, (uint32_t)clamp(O(300)), (uint32_t)clamp(300));
  KIT_CHECK(IDIOM_BASE + 21, (uint32_t)clamp(O(-5)), (uint32_t)clamp(-5));
  KIT_CHECK(IDIOM_BASE + 22, sat_add16(O(0xFFF0u), O(0x20u)), sat_add16(0xFFF0u, 0x20u));
  KIT_CHECK(IDIOM_BASE + 23, sext8(O(0x1234F0u)), sext8(0x1234F0u));
  KIT_CHECK(IDIOM_BASE + 24, sext16(O(0x18001u)), sext16(0x18001u));
  KIT_CHECK(IDIOM_BASE + 25, mixed(O(0xDEADBEEFu), O(0x01234567u)), mixed(0xDEADBEEFu, 0x01234567u));
  KIT_CHECK(IDIOM_BASE + 26, fnv(O(300u)), fnv(300u));
  /* Only the pointer is opaque; the volatile fields force real loads. The expected sum,
     0xA1B35CC8, repeats kPacked's values, so change both together. */
  KIT_CHECK(IDIOM_BASE + 27, packed_sum(O(&kPacked)), 0x7Eu + 0xA1B2C3D4u + 0x9876u);
}
