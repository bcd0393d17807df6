/* cpu_arm: ARM-state instruction checks (hand-written) and compiler idioms
 * in ARM code, driven from Thumb. */
#include "kit.h"

void cpu_arm_asm_tests(void);
void cpu_arm_c_tests(void);

int main(void) {
  kit_begin();
  cpu_arm_asm_tests();
  cpu_arm_c_tests();
  kit_finish();
}
