/* prefetch: opcode-fetch timing of cartridge code, measured with timer 0 at
 * F/1 around runs of one instruction (fetch_timing.S) and checked against
 * counts worked out here from the cartridge bus rules:
 * - a halfword from the cartridge takes 1 + N cycles, or 1 + S when it
 *   follows the previous one; an ARM opcode is two halfwords, the second
 *   always sequential;
 * - with the prefetch buffer off (WAITCNT bit 14 clear), an instruction
 *   with an internal cycle that leaves R15 alone (shift by register,
 *   multiply, load) makes the next opcode fetch non-sequential;
 * - with the buffer on, it fetches during that internal cycle, so such an
 *   instruction costs no more than a plain one while the buffer sets the
 *   pace;
 * - the first address of every 128 KiB block of the cartridge is read
 *   non-sequentially, by an opcode fetch and by a data access alike;
 * - the SWI's own opcode fetch follows that rule too, and so does the
 *   return's second fetch when the BIOS's vector took the call;
 * - the buffer stops at the first halfword of a block as if it were full,
 *   and starts again (non-sequentially) only once the CPU has emptied it:
 *   the CPU reads the opcode at a block start itself, at 1 + N;
 * - a branch empties the buffer: what it fetched for the code behind the
 *   branch is dropped, however close the target;
 * - a branch costs 2S + 1N, BX included: the S of the opcode fetched in the
 *   old state, then N and S in the state it switches to.
 * Case numbers: 100 + 10 i + k for the i-th WAITCNT setting (fetches after
 * internal cycles), 161-163 the buffer switched inside a run, 171-173 the
 * buffer after a branch, 3xx block starts (33x-34x SWI, 35x-37x the
 * buffer's own fetches), 4xx ARM/Thumb switches. */
#include "kit.h"

#define REG_WAITCNT REG16(0x204)

/* The timed routines (fetch_timing.S): each starts timer 0 at F/1, runs its
 * copies of one instruction and returns the count. */
#define TIMER0 0x04000100u
uint32_t arm_plain_8(uint32_t timer);
uint32_t arm_shift_by_register_8(uint32_t timer);
uint32_t arm_multiply_8(uint32_t timer);
uint32_t arm_load_8(uint32_t timer);
uint32_t thumb_plain_8(uint32_t timer);
uint32_t thumb_shift_by_register_8(uint32_t timer);
uint32_t thumb_multiply_8(uint32_t timer);
uint32_t thumb_load_8(uint32_t timer);
uint32_t ldm_8_timed(uint32_t timer, uint32_t address);
uint32_t arm_run_across_block_16(uint32_t timer);
uint32_t arm_run_inside_block_16(uint32_t timer);
uint32_t thumb_run_across_block_16(uint32_t timer);
uint32_t thumb_run_inside_block_16(uint32_t timer);
uint32_t arm_thumb_round_trip(uint32_t timer);
uint32_t ldm_branch_near(uint32_t timer, uint32_t address);
uint32_t ldm_branch_far(uint32_t timer, uint32_t address);
uint32_t arm_plain_after_waitcnt_8(uint32_t timer, uint32_t waitcnt);
uint32_t arm_shift_after_waitcnt_8(uint32_t timer, uint32_t waitcnt);
uint32_t arm_branch_pair(uint32_t timer);
uint32_t arm_swi_across_block(uint32_t timer);
uint32_t arm_swi_inside_block(uint32_t timer);
uint32_t thumb_swi_across_block(uint32_t timer);
uint32_t thumb_swi_inside_block(uint32_t timer);
uint32_t ldm_buffer_across_block(uint32_t timer, uint32_t address);
uint32_t ldm_buffer_inside_block(uint32_t timer, uint32_t address);
uint32_t thumb_load_across_block_4(uint32_t timer);
uint32_t thumb_load_inside_block_4(uint32_t timer);
uint32_t svc_lr_exchange(uint32_t value);

/* Where the runs cross a block start: after the routine's 28 (ARM) or 20
 * (Thumb) bytes of start code and half of its 16 copies. */
static uint32_t arm_block_start(void) {
  return (uint32_t)&arm_run_across_block_16 + 28 + 32;
}
static uint32_t thumb_block_start(void) {
  return ((uint32_t)&thumb_run_across_block_16 & ~1u) + 20 + 16;
}

/* The block starts of the later twins (fetch_timing.S gives the offsets). */
static uint32_t code_address(uint32_t (*routine)(uint32_t)) {
  return (uint32_t)routine & ~1u;
}
static uint32_t ldm_block_start(void) {
  return (uint32_t)&ldm_buffer_across_block + 40;
}

/* First-access waits selected by a WAITCNT field. */
static const uint8_t kFirstAccess[4] = {4, 3, 2, 8};

struct rom_waits {
  uint32_t n; /* wait states of a non-sequential halfword of wait-state area 0 */
  uint32_t s; /* of a sequential one */
  int prefetch;
};

static struct rom_waits area0(uint16_t waitcnt) {
  struct rom_waits w;
  w.n = kFirstAccess[(waitcnt >> 2) & 3];
  w.s = (waitcnt & 0x10) ? 1 : 2;
  w.prefetch = (waitcnt >> 14) & 1;
  return w;
}

/* The fetches after internal cycles, for one WAITCNT setting. */
static void internal_cycle_cases(uint32_t first_id, uint16_t waitcnt) {
  const struct rom_waits w = area0(waitcnt);
  REG_WAITCNT = waitcnt;
  /* Buffer off: the internal cycle, plus N instead of S for the next fetch
   * (an ARM opcode's second halfword is sequential either way). A load from
   * work RAM adds its one-cycle data access. With the buffer on, nothing. */
  const uint32_t extra = w.prefetch ? 0 : 1 + w.n - w.s;
  const uint32_t arm = arm_plain_8(TIMER0);
  const uint32_t thumb = thumb_plain_8(TIMER0);
  KIT_CHECK(first_id + 0, arm_shift_by_register_8(TIMER0) - arm, 8 * extra);
  KIT_CHECK(first_id + 1, thumb_shift_by_register_8(TIMER0) - thumb, 8 * extra);
  KIT_CHECK(first_id + 2, arm_multiply_8(TIMER0) - arm, 8 * extra);
  KIT_CHECK(first_id + 3, thumb_multiply_8(TIMER0) - thumb, 8 * extra);
  KIT_CHECK(first_id + 4, arm_load_8(TIMER0) - arm, w.prefetch ? 0 : 8 * (extra + 1));
  /* With the buffer on, a Thumb load's data access and internal cycle (two
   * cycles) stay its own: the buffer reads one halfword meanwhile, and when
   * a halfword takes it two cycles (S = 1) the next opcode then costs one
   * cycle instead of two, so the load costs one cycle more than a plain
   * opcode; with S = 2 the rest of the read makes up the difference. (As
   * measured on the console: each load from work RAM adds its access.) */
  KIT_CHECK(first_id + 5, thumb_load_8(TIMER0) - thumb,
            w.prefetch ? 8 * (w.s == 1 ? 1 : 0) : 8 * (extra + 1));
  REG_WAITCNT = 0;
}

/* The buffer switched on or off by a WAITCNT store inside the timed run:
 * the shifts right after the store follow the new setting. */
static void switched_cases(uint32_t id, uint16_t before, uint16_t after) {
  const struct rom_waits w = area0(after);
  REG_WAITCNT = before;
  const uint32_t plain = arm_plain_after_waitcnt_8(TIMER0, after);
  REG_WAITCNT = before;
  const uint32_t shifts = arm_shift_after_waitcnt_8(TIMER0, after);
  KIT_CHECK(id, shifts - plain, w.prefetch ? 0 : 8 * (1 + w.n - w.s));
  REG_WAITCNT = 0;
}

/* An LDM that lets the buffer fill, a branch, and a second LDM: the second
 * costs the same whether the branch lands right behind itself, where the
 * buffered halfwords would be, or further on. */
static void branch_flush_cases(uint32_t id, uint16_t waitcnt) {
  REG_WAITCNT = waitcnt;
  const uint32_t ewram = 0x02000000u;
  KIT_CHECK(id, ldm_branch_near(TIMER0, ewram) - ldm_branch_far(TIMER0, ewram), 0);
  REG_WAITCNT = 0;
}

/* A run crossing a 128 KiB block boundary pays N instead of S once. */
static void block_start_cases(uint32_t first_id, uint16_t waitcnt) {
  const struct rom_waits w = area0(waitcnt);
  REG_WAITCNT = waitcnt;
  KIT_CHECK(first_id + 0, arm_run_across_block_16(TIMER0) - arm_run_inside_block_16(TIMER0),
            w.n - w.s);
  KIT_CHECK(first_id + 1, thumb_run_across_block_16(TIMER0) - thumb_run_inside_block_16(TIMER0),
            w.n - w.s);
  /* Eight words with the fifth at the block start, against eight words
   * inside the block. */
  const uint32_t start = arm_block_start();
  KIT_CHECK(first_id + 2, ldm_8_timed(TIMER0, start - 16) - ldm_8_timed(TIMER0, start - 0x100),
            w.n - w.s);
  REG_WAITCNT = 0;
}

/* An SWI whose own fetch is a block's first opcode pays N instead of S
 * for it; when the BIOS's vector took the call (R14 of Supervisor mode was
 * set), its return fetches that opcode again, second after the return
 * address, and pays N there too. */
static void swi_block_cases(uint32_t first_id, uint16_t waitcnt) {
  const struct rom_waits w = area0(waitcnt);
  REG_WAITCNT = waitcnt;
  svc_lr_exchange(0);
  const uint32_t arm = arm_swi_across_block(TIMER0) - arm_swi_inside_block(TIMER0);
  const uint32_t arm_times = svc_lr_exchange(0) != 0 ? 2 : 1;
  const uint32_t thumb = thumb_swi_across_block(TIMER0) - thumb_swi_inside_block(TIMER0);
  const uint32_t thumb_times = svc_lr_exchange(0) != 0 ? 2 : 1;
  KIT_CHECK(first_id + 0, arm, arm_times * (w.n - w.s));
  KIT_CHECK(first_id + 1, thumb, thumb_times * (w.n - w.s));
  REG_WAITCNT = 0;
}

/* The buffer at a block start. An LDM of eight work RAM words gives it time
 * to fill: inside a block it then holds the four plain opcodes after the
 * LDM, but across a block start it stops there, so the CPU reads the block's
 * first opcode itself, at N, and the ones after it as they come: the run
 * across costs at least N more. With the buffer off the CPU pays N - S for
 * the block start alone. A one-cycle load whose fetch is a block's first
 * opcode: inside a block the buffer has read that opcode during the load
 * before (one cycle), at a block start the CPU reads it itself (1 + N). */
static void buffer_block_cases(uint32_t first_id, uint16_t waitcnt) {
  const struct rom_waits w = area0(waitcnt);
  const uint32_t ewram = 0x02000000u;
  REG_WAITCNT = waitcnt;
  const uint32_t ldm =
      ldm_buffer_across_block(TIMER0, ewram) - ldm_buffer_inside_block(TIMER0, ewram);
  if (w.prefetch) {
    KIT_TRUE(first_id + 0, ldm >= w.n);
  } else {
    KIT_CHECK(first_id + 0, ldm, w.n - w.s);
  }
  KIT_CHECK(first_id + 1, thumb_load_across_block_4(TIMER0) - thumb_load_inside_block_4(TIMER0),
            w.prefetch ? w.n : 0);
  REG_WAITCNT = 0;
}

/* BX to Thumb and back against two ARM branches. */
static void switch_cases(uint32_t id, uint16_t waitcnt) {
  const struct rom_waits w = area0(waitcnt);
  const uint32_t s16 = 1 + w.s, n16 = 1 + w.n;
  const uint32_t s32 = 2 * s16, n32 = n16 + s16;
  const uint32_t to_thumb = s32 + n16 + s16;
  const uint32_t to_arm = s16 + n32 + s32;
  const uint32_t branch = s32 + n32 + s32;
  REG_WAITCNT = waitcnt;
  KIT_CHECK(id, arm_thumb_round_trip(TIMER0) - arm_branch_pair(TIMER0),
            to_thumb + to_arm - 2 * branch);
  REG_WAITCNT = 0;
}

int main(void) {
  kit_begin();
  static const uint16_t settings[] = {0x0000, 0x000C, 0x0014, 0x4000, 0x4014, 0x400C};
  for (uint32_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
    internal_cycle_cases(100 + 10 * i, settings[i]);
  }
  switched_cases(161, 0x4014, 0x0000);
  switched_cases(162, 0x0000, 0x4014);
  switched_cases(163, 0x400C, 0x000C);
  branch_flush_cases(171, 0x4014);
  branch_flush_cases(172, 0x4000);
  branch_flush_cases(173, 0x0000);
  /* The runs sit where they were placed. */
  KIT_CHECK(300, arm_block_start() & 0x1FFFF, 0);
  KIT_CHECK(301, thumb_block_start() & 0x1FFFF, 0);
  block_start_cases(302, 0x0000);
  block_start_cases(312, 0x000C);
  KIT_CHECK(320, (code_address(arm_swi_across_block) + 44) & 0x1FFFF, 0);
  KIT_CHECK(321, (code_address(thumb_swi_across_block) + 22) & 0x1FFFF, 0);
  KIT_CHECK(322, ldm_block_start() & 0x1FFFF, 0);
  KIT_CHECK(323, (code_address(thumb_load_across_block_4) + 26) & 0x1FFFF, 0);
  swi_block_cases(330, 0x0000);
  swi_block_cases(340, 0x4014);
  buffer_block_cases(350, 0x0000);
  buffer_block_cases(360, 0x4014);
  buffer_block_cases(370, 0x400C);
  switch_cases(401, 0x0000);
  switch_cases(402, 0x000C);
  switch_cases(403, 0x4014);
  kit_finish();
}
