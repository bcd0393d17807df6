/*
 * Hands out the revision text fixed at compile time, "unknown" if undefined.
 */
#include "debug/engine_revision.h"

#ifndef VELANTRIC_ENGINE_REVISION
#define VELANTRIC_ENGINE_REVISION "unknown"
#endif

namespace velantric {

std::string diagnostic_engine_revision() { return VELANTRIC_ENGINE_REVISION; }

}  // namespace velantric
