/* Compiler-generated ARM code: division helpers, 64-bit arithmetic, jump
 * tables, conditional execution and unaligned packed accesses. */
#define IDIOM_BASE 1000
#define IDIOM_FN idioms_arm
#include "../common/idioms.h"

void cpu_arm_c_tests(void) { idioms_arm(); }
