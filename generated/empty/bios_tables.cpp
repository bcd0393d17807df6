// The BIOS part of the empty generated set: no translated BIOS, so every
// BIOS address goes to the interpreter. A program that carries a translated
// BIOS links its own table, and this object is never pulled in.
#include "runtime/dispatch.h"

extern "C" {
extern const DispatchEntry kBiosDispatchTable[1] = {};
extern const uint32_t kBiosDispatchTableLen = 0;
}
