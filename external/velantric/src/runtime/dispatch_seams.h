// The modules dispatch works with, gathered for the code that finds them
// through this header: the work-RAM templates, execution contexts, the
// interpreter bridge, memory access, the scheduler and the yield check.
#pragma once

#include "runtime/dispatch.h"
#include "runtime/exec_context.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/ram_templates.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
