@ Timed runs of cartridge code for the prefetch cartridge (main.c). Every
@ routine takes the address of timer 0's registers in r0, starts the timer
@ at F/1 from 0, runs its copies of one instruction and returns the count
@ read right after them. A run and its plain twin share the same start and
@ end code, which the difference of their counts cancels.

    .syntax unified

@ Starts timer 0 (its registers at r0) at F/1 from 0, through `reg`; the same
@ instructions in ARM and Thumb state.
.macro TIMER_START reg
    movs  \reg, #0
    strh  \reg, [r0, #2]
    strh  \reg, [r0]
    movs  \reg, #0x80
    strh  \reg, [r0, #2]
.endm

@ Head of a routine in ARM state, callable from Thumb code.
.macro ARM_ROUTINE name
    .arm
    .balign 4
    .global \name
    .type \name, %function
\name:
.endm

@ Head of a routine in Thumb state.
.macro THUMB_ROUTINE name
    .thumb
    .balign 2
    .global \name
    .type \name, %function
    .thumb_func
\name:
.endm

@ The timed part: `count` copies of `insn`, then the count into r0.
.macro COPIES_THEN_COUNT count, insn:vararg
    .rept \count
    \insn
    .endr
    ldrh  r0, [r0]
.endm

@ ARM routine: r1 = 1 (shift amount, multiplier), r3 = 0x03000000 (a work
@ RAM word to load); 28 bytes before the first copy.
.macro ARM_TIMED name, count, insn:vararg
ARM_ROUTINE \name
    mov   r1, #1
    mov   r3, #0x03000000
    TIMER_START r2
    COPIES_THEN_COUNT \count, \insn
    bx    lr
    .size \name, . - \name
.endm

@ Thumb routine: r1 = 1, r2 = 1 (shift amount; multiplier and destination
@ of MULS), r3 = 0x03000000; 20 bytes before the first copy.
.macro THUMB_TIMED name, count, insn:vararg
THUMB_ROUTINE \name
    push  {r4}
    movs  r1, #1
    movs  r2, #1
    movs  r3, #3
    lsls  r3, r3, #24
    TIMER_START r4
    COPIES_THEN_COUNT \count, \insn
    pop   {r4}
    bx    lr
    .size \name, . - \name
.endm

    .text
@ Instructions with an internal cycle that leaves R15 alone, eight of each.
ARM_TIMED arm_plain_8, 8, mov r12, r12
ARM_TIMED arm_shift_by_register_8, 8, mov r12, r12, lsl r1
ARM_TIMED arm_multiply_8, 8, mul r12, r1, r1
ARM_TIMED arm_load_8, 8, ldr r12, [r3]
THUMB_TIMED thumb_plain_8, 8, adds r2, r2, #0
THUMB_TIMED thumb_shift_by_register_8, 8, lsls r2, r2, r1
THUMB_TIMED thumb_multiply_8, 8, muls r2, r1, r2
THUMB_TIMED thumb_load_8, 8, ldr r2, [r3]

@ ARM routine writing WAITCNT (r1) inside the timed window, right before its
@ eight copies: the new setting prices the fetches that follow the store.
.macro WAITCNT_TIMED name, insn:vararg
ARM_ROUTINE \name
    push  {r4}
    mov   r3, #0x04000000
    add   r3, r3, #0x204
    mov   r4, #1
    TIMER_START r2
    strh  r1, [r3]
    COPIES_THEN_COUNT 8, \insn
    pop   {r4}
    bx    lr
    .size \name, . - \name
.endm

WAITCNT_TIMED arm_plain_after_waitcnt_8, mov r12, r12
WAITCNT_TIMED arm_shift_after_waitcnt_8, mov r12, r12, lsl r4

@ LDMIA of eight words from the address in r1.
ARM_ROUTINE ldm_8_timed
    push  {r4-r11}
    TIMER_START r2
    ldmia r1, {r4-r11}
    ldrh  r0, [r0]
    pop   {r4-r11}
    bx    lr
    .size ldm_8_timed, . - ldm_8_timed

@ An ARM/Thumb round trip (BX to Thumb code, BX back) and its twin of two
@ ARM branches. The start puts the Thumb target (local label 1) in r2 and
@ the ARM one (local label 2) in r3, then starts the timer.
.macro SWITCH_TIMED_START name
ARM_ROUTINE \name
    adr   r2, 1f
    orr   r2, r2, #1
    adr   r3, 2f
    TIMER_START r1
.endm

SWITCH_TIMED_START arm_thumb_round_trip
    bx    r2
    .thumb
1:  bx    r3
    .balign 4
    .arm
2:  ldrh  r0, [r0]
    bx    lr
    .size arm_thumb_round_trip, . - arm_thumb_round_trip

SWITCH_TIMED_START arm_branch_pair
    b     1f
1:  b     2f
2:  ldrh  r0, [r0]
    bx    lr
    .size arm_branch_pair, . - arm_branch_pair

@ An LDMIA of eight words from r1 (work RAM), a branch, and the same LDMIA
@ again: the buffer fills during the first one; the branch lands right
@ behind itself or 64 bytes further on.
.macro LDM_BRANCH_LDM name, gap
ARM_ROUTINE \name
    push  {r4-r11}
    TIMER_START r2
    ldmia r1, {r4-r11}
    b     1f
    .space \gap
1:  ldmia r1, {r4-r11}
    ldrh  r0, [r0]
    pop   {r4-r11}
    bx    lr
    .size \name, . - \name
.endm

LDM_BRANCH_LDM ldm_branch_near, 0
LDM_BRANCH_LDM ldm_branch_far, 64

@ Runs across the starts of two 128 KiB blocks. The section starts at a
@ block start (its alignment), so the offsets below put the middle of the
@ ARM run at the next block start and the middle of the Thumb run at the
@ one after; each plain twin follows its run inside the same block.
    .section .text.block_starts, "ax", %progbits
    .balign 0x20000
    .org 0x20000 - 28 - 32
ARM_TIMED arm_run_across_block_16, 16, mov r12, r12
ARM_TIMED arm_run_inside_block_16, 16, mov r12, r12
    .org 0x40000 - 20 - 16
THUMB_TIMED thumb_run_across_block_16, 16, adds r2, r2, #0
THUMB_TIMED thumb_run_inside_block_16, 16, adds r2, r2, #0

@ Div (100 / 7) through SWI, timed; r4 keeps the timer address across the
@ call. ARM: the SWI 36 bytes in, the opcode it fetches 44 bytes in.
.macro ARM_SWI_TIMED name
ARM_ROUTINE \name
    push  {r4, lr}
    mov   r4, r0
    TIMER_START r2
    mov   r0, #100
    mov   r1, #7
    swi   0x060000
    ldrh  r0, [r4]
    pop   {r4, lr}
    bx    lr
    .size \name, . - \name
.endm

@ Thumb: the SWI 18 bytes in, the opcode it fetches 22 bytes in.
.macro THUMB_SWI_TIMED name
THUMB_ROUTINE \name
    push  {r4, lr}
    movs  r4, r0
    TIMER_START r2
    movs  r0, #100
    movs  r1, #7
    swi   6
    ldrh  r0, [r4]
    pop   {r4}
    pop   {r1}
    bx    r1
    .size \name, . - \name
.endm

@ LDMIA of eight words from r1 (work RAM), 24 bytes in, then four plain
@ instructions: the buffer fetches the eight halfwords behind the LDM's
@ own fetch (32 bytes in) while the words are read, so the fourth plain
@ instruction (40 bytes in) is among them.
.macro LDM_THEN_PLAIN name
ARM_ROUTINE \name
    push  {r4-r11}
    TIMER_START r2
    ldmia r1, {r4-r11}
    .rept 4
    mov   r12, r12
    .endr
    ldrh  r0, [r0]
    pop   {r4-r11}
    bx    lr
    .size \name, . - \name
.endm

@ Four more block starts, each reached by one twin: the opcode an SWI
@ fetches (ARM, Thumb), a halfword the buffer fetches during an LDM, and
@ the opcode a short load fetches (the second of four Thumb loads from work
@ RAM, the first at 20 bytes in, so its fetch is 26 bytes in).
    .org 0x60000 - 44
ARM_SWI_TIMED arm_swi_across_block
ARM_SWI_TIMED arm_swi_inside_block
    .org 0x80000 - 22
THUMB_SWI_TIMED thumb_swi_across_block
THUMB_SWI_TIMED thumb_swi_inside_block
    .org 0xA0000 - 40
LDM_THEN_PLAIN ldm_buffer_across_block
LDM_THEN_PLAIN ldm_buffer_inside_block
    .org 0xC0000 - 26
THUMB_TIMED thumb_load_across_block_4, 4, ldr r2, [r3]
THUMB_TIMED thumb_load_inside_block_4, 4, ldr r2, [r3]

@ Exchanges R14 of Supervisor mode with r0: what it held before an SWI
@ shows whether the call went through the vector (the BIOS) or was served
@ without it.
    .text
ARM_ROUTINE svc_lr_exchange
    mrs   r2, cpsr
    bic   r3, r2, #0x1F
    orr   r3, r3, #0x13
    msr   cpsr_c, r3
    mov   r1, lr
    mov   lr, r0
    msr   cpsr_c, r2
    mov   r0, r1
    bx    lr
    .size svc_lr_exchange, . - svc_lr_exchange
