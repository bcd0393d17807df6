/* The names generated code uses, as C and as C++, for the compile corpus:
 * the self-heal module header (every runtime name, reached through the
 * module's callback table), and the names only the program's own
 * translation has: the RAM-template base and live immediates, and direct
 * calls of translated functions. Only declarations: the corpus is compiled,
 * never linked. */
#ifndef CG_CORPUS_PRELUDE_H
#define CG_CORPUS_PRELUDE_H

#include "overlay_runtime_arm.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t _ram_base;
uint32_t runtime_native_arm_immediate(uint32_t address);
uint32_t runtime_thumb_alu_immediate(uint32_t address, uint32_t decoded);
void gf_corpus_target(void);

#ifdef __cplusplus
}
#endif

#define VELANTRIC_TAIL_CALL(fn) \
  do {                          \
    fn();                       \
    return;                     \
  } while (0)

#endif
