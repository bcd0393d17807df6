/* cpu_thumb: Thumb-state instruction checks (hand-written) and compiler
 * idioms in Thumb code. */
#include "kit.h"

#define IDIOM_BASE 3000
#define IDIOM_FN idioms_thumb
#include "../common/idioms.h"

void cpu_thumb_asm_tests(void);

int main(void) {
  kit_begin();
  cpu_thumb_asm_tests();
  idioms_thumb();
  kit_finish();
}
