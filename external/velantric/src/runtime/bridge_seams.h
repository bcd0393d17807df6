// The runtime services the interpreter bridge uses: memory access, the device
// clock, the yield check and exception entry.
#pragma once

#include <cstdint>

#include "runtime/exceptions.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
