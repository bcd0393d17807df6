/*
 * Gives the shared inline loop a linkable function of its own.
 */
#include "work.h"
uint32_t work_arm(uint32_t n) { return work_body(n); }
