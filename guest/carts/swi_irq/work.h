/* Register- and flag-heavy loops run once with interrupts off and once with a
 * timer interrupting them every few hundred cycles; the results must agree. */
#include <stdint.h>

static inline uint32_t work_body(uint32_t n) {
  uint32_t a = 0x12345678u, b = 0x9ABCDEF0u, c = 1, d = 0;
  uint64_t wide = 0;
  for (uint32_t i = 0; i < n; ++i) {
    a = (a << 3) | (a >> 29);
    b += a ^ i;
    c = c * 2654435761u + (b >> 7);
    if ((int32_t)(a - b) < 0) d += 3; else d ^= c;
    wide += (uint64_t)a * (c | 1);
  }
  return a ^ b ^ c ^ d ^ (uint32_t)wide ^ (uint32_t)(wide >> 32);
}
