// Runtime services that the scheduler, the memory helpers and the yield check
// use from other runtime units: the code guards of the work-RAM templates,
// idle-loop elision, multi-machine session timing and the hang diagnostics.
#pragma once

#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/idle_elision.h"
#include "runtime/profiler.h"
#include "runtime/ram_templates.h"
#include "runtime/session_timing.h"
#include "runtime/trace.h"
