@ heal: code only reachable through addresses made at run time.
@
@ The table below holds each hidden entry minus HEAL_BIAS, so neither the
@ whole address nor anything that looks like a cartridge address appears in
@ the image; the caller adds the bias, read from work RAM, at run time.

#include "kit.h"

#define HEAL_BIAS 0x01000000

    .section .rodata
    .align 2
    .global heal_biased_entries
heal_biased_entries:
    .word heal_arm_mix - HEAL_BIAS
    .word heal_thumb_mix - HEAL_BIAS
    .word heal_arm_fold - HEAL_BIAS

@ The work-RAM routine the cartridge copies: r0 = r0 * 3 + IMM, where IMM is
@ the low byte of the second word, which the cartridge rewrites.
    .global heal_ram_routine, heal_ram_routine_imm, heal_ram_routine_end
    .arm
    .align 2
heal_ram_routine:
    add   r0, r0, r0, lsl #1
heal_ram_routine_imm:
    add   r0, r0, #0x11
    bx    lr
heal_ram_routine_end:

    .text

@ heal_arm_mix(x, n): n rounds of x = (x ror 7) ^ (x + n).
    .arm
    .align 2
    .type heal_arm_mix, %function
heal_arm_mix:
    cmp   r1, #0
    bxeq  lr
.Lheal_arm_mix_loop:
    add   r2, r0, r1
    eor   r0, r2, r0, ror #7
    subs  r1, r1, #1
    bne   .Lheal_arm_mix_loop
    bx    lr

@ heal_thumb_mix(x, y): (x * 5 + y) ^ (y >> 3).
    .thumb
    .align 1
    .thumb_func
    .type heal_thumb_mix, %function
heal_thumb_mix:
    push  {r4, lr}
    lsl   r2, r0, #2
    add   r0, r0, r2
    add   r0, r0, r1
    lsr   r4, r1, #3
    eor   r0, r4
    pop   {r4}
    pop   {r1}
    bx    r1

@ heal_arm_fold(a, b): a - b when a > b, else b - a, plus 0x100.
    .arm
    .align 2
    .type heal_arm_fold, %function
heal_arm_fold:
    cmp   r0, r1
    subhi r0, r0, r1
    subls r0, r1, r0
    add   r0, r0, #0x100
    bx    lr
