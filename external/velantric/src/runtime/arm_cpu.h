// The guest register file lives in the CPU-state leaf; the runtime's code
// and translated code include it under this name as well.
#pragma once

#include "cpu/arm_cpu.h"
