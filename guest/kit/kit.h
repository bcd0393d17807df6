/* Guest side of the cartridge kit: hardware addresses and the self-check
 * record every test cartridge keeps at 0x03000000.
 *
 * A cartridge runs numbered checks (kit_check), then kit_finish() marks the
 * record finished, turns interrupts off (IME = 0, CPSR I and F set), leaves
 * the first failing case number in r12 (0 when all passed) and loops at
 * kit_halt forever.
 */
#ifndef VASK_GUEST_KIT_H
#define VASK_GUEST_KIT_H

#define KIT_RECORD_ADDRESS 0x03000000
#define KIT_RECORD_MAGIC 0x5254494B /* "KITR" */
#define KIT_STATE_RUNNING 1
#define KIT_STATE_FINISHED 2

/* Record layout (byte offsets). */
#define KIT_REC_MAGIC 0
#define KIT_REC_CASES 4
#define KIT_REC_FAILURES 8
#define KIT_REC_FIRST_FAILURE 12
#define KIT_REC_STATE 16
#define KIT_REC_LAST_CASE 20
#define KIT_REC_GOT 24
#define KIT_REC_EXPECTED 28

#define REG_BASE 0x04000000
#define REG_DISPSTAT_OFF 0x004
#define REG_VCOUNT_OFF 0x006
#define REG_TM0CNT_L_OFF 0x100
#define REG_IE_OFF 0x200
#define REG_IF_OFF 0x202
#define REG_IME_OFF 0x208
#define BIOS_IRQ_FLAGS 0x03007FF8
#define BIOS_IRQ_HANDLER 0x03007FFC

#ifndef __ASSEMBLER__
#include <stdint.h>

struct kit_record {
  uint32_t magic;
  uint32_t cases_run;
  uint32_t failures;
  uint32_t first_failure;
  uint32_t state;
  uint32_t last_case;
  uint32_t got;      /* values of the first failing case */
  uint32_t expected;
};

extern volatile struct kit_record kit_record;

#define REG16(off) (*(volatile uint16_t*)(REG_BASE + (off)))
#define REG32(off) (*(volatile uint32_t*)(REG_BASE + (off)))
#define REG_IE REG16(REG_IE_OFF)
#define REG_IF REG16(REG_IF_OFF)
#define REG_IME REG16(REG_IME_OFF)
#define REG_DISPSTAT REG16(REG_DISPSTAT_OFF)
#define REG_VCOUNT REG16(REG_VCOUNT_OFF)
#define REG_TMCNT_L(n) REG16(REG_TM0CNT_L_OFF + 4 * (n))
#define REG_TMCNT_H(n) REG16(REG_TM0CNT_L_OFF + 4 * (n) + 2)
#define BIOS_IF (*(volatile uint16_t*)BIOS_IRQ_FLAGS)
#define BIOS_HANDLER (*(volatile uint32_t*)BIOS_IRQ_HANDLER)

#define IRQ_VBLANK 0x0001
#define IRQ_HBLANK 0x0002
#define IRQ_VCOUNT 0x0004
#define IRQ_TIMER(n) (0x0008 << (n))

/* Starts the record (main calls it first). */
void kit_begin(void);
/* One numbered check: counts it and records the first failure. */
void kit_check(uint32_t id, uint32_t got, uint32_t expected);
/* Marks the record finished and halts with interrupts off; never returns. */
void kit_finish(void) __attribute__((noreturn));

#define KIT_CHECK(id, got, expected) kit_check((id), (uint32_t)(got), (uint32_t)(expected))
#define KIT_TRUE(id, cond) kit_check((id), (cond) ? 1u : 0u, 1u)

/* Stops the compiler from folding a value it would otherwise know. */
#define KIT_OPAQUE(x) ({ __typeof__(x) kit_v_ = (x); __asm__ volatile("" : "+r"(kit_v_)); kit_v_; })

#endif
#endif
