@ ARM-state instruction checks: data processing with every shifter form and
@ the flag edges, conditions, multiplies, single and multiple transfers,
@ SWP, PSR transfers and the register banks of the exception modes.
@ Case numbers: 1xx ALU, 2xx shifter, 3xx conditions, 4xx multiplies,
@ 5xx loads/stores, 6xx LDM/STM, 7xx SWP, 8xx PSR and banks.

#include "kit_asm.inc"

@ STM case id: runs the STM `word` with base r4 = arm_buf + 16 and checks
@ the word it left at arm_buf + at against the address arm_buf + expect.
.macro STM_BASE_CASE id, word, at, expect
    ldr   r4, =arm_buf + 16
    .word \word
    ldr   r7, =arm_buf
    ldr   r6, [r7, #\at]
    add   r5, r7, #\expect
    CHECKR \id, r6, r5
.endm

@ LDM case id: runs the LDM `word` with base r4 = arm_buf + 16 and checks
@ that r4 ends as value.
.macro LDM_BASE_CASE id, word, value
    ldr   r4, =arm_buf + 16
    .word \word
    CHECK \id, r4, \value
.endm

@ SWP case id: runs the swap `op` into r7 on arm_buf's first word, then
@ checks r7 against read (id) and that word against word (id + 1).
.macro SWAP_CASE id, read, word, op:vararg
    \op
    CHECK \id, r7, \read
    ldr   r8, =arm_buf
    ldr   r8, [r8]
    CHECK (\id + 1), r8, \word
.endm

@ Fills arm_buf with C0DE0000h plus each word's offset; r8-r11 clobbered.
.macro FILL_ARM_BUF
    ldr   r8, =arm_buf
    ldr   r9, =0xC0DE0000
    mov   r10, #0
1:  add   r11, r9, r10
    str   r11, [r8, r10]
    add   r10, r10, #4
    cmp   r10, #64
    bne   1b
.endm


#define FN 0x80000000
#define FZ 0x40000000
#define FC 0x20000000
#define FV 0x10000000

@ Flags of the CPSR into reg (bits 31-28 only).
.macro FLAGS reg
    mrs   \reg, cpsr
    and   \reg, \reg, #0xF0000000
.endm

@ Condition check: with the given flags, does MOV<cc> execute?
.macro COND id, flags, cc, taken
    msr   cpsr_f, #\flags
    mov   r5, #0
    mov\cc r5, #1
    CHECK \id, r5, \taken
.endm

@ Shifter check: flags set to `in`, then MOVS r5, r4, <shift>; result and flags.
.macro SHIFT id, value, in, out, outflags, op:vararg
    ldr   r4, =\value
    msr   cpsr_f, #\in
    movs  r5, r4, \op
    FLAGS r6
    CHECK \id, r5, \out
    CHECK (\id + 50), r6, \outflags
.endm

@ Shift by register: amount in r7.
.macro SHIFTR id, value, amount, in, out, outflags, kind
    ldr   r4, =\value
    ldr   r7, =\amount
    msr   cpsr_f, #\in
    movs  r5, r4, \kind r7
    FLAGS r6
    CHECK \id, r5, \out
    CHECK (\id + 50), r6, \outflags
.endm

@ Arithmetic with flags: r4 op r7 with the given carry in.
.macro ARITH id, op, a, b, in, out, outflags
    ldr   r4, =\a
    ldr   r7, =\b
    msr   cpsr_f, #\in
    \op   r5, r4, r7
    FLAGS r6
    CHECK \id, r5, \out
    CHECK (\id + 50), r6, \outflags
.endm

@ Never-condition case id: with r4 = arm_buf, r5 = 5, arm_buf's first word 6,
@ r10 = the address past the marker move and the flags Z alone, runs `word`
@ (condition 0xF), then checks one packed word: flags (31-28), how far r4
@ moved (23-16), the first word (15-8), the marker r9 (7-4, 9 unless a
@ branch skipped its move) and r5 (3-0).
.macro NEVER_CASE id, word
    ldr   r4, =arm_buf
    mov   r5, #5
    mov   r6, #6
    str   r6, [r4]
    mov   r9, #0
    adr   r10, 2f
    msr   cpsr_f, #FZ
    .word \word
    mov   r9, #9
2:  mrs   r8, cpsr
    and   r8, r8, #0xF0000000
    ldr   r7, =arm_buf
    sub   r11, r4, r7
    orr   r8, r8, r11, lsl #16
    ldr   r11, [r7]
    orr   r8, r8, r11, lsl #8
    orr   r8, r8, r9, lsl #4
    orr   r8, r8, r5
    CHECK \id, r8, 0x40000695
.endm

@ Multiply with flags: flags set to `in`, then `op`; checks reg against
@ value (id) and the flags under mask against outflags (id + 1).
.macro MUL_FLAGS id, in, mask, reg, value, outflags, op:vararg
    msr   cpsr_f, #\in
    \op
    FLAGS r8
    and   r8, r8, #(\mask)
    CHECK \id, \reg, \value
    CHECK (\id + 1), r8, \outflags
.endm

@ Load case id: runs `op` into r6 and checks it against value.
.macro LOAD_CASE id, value, op:vararg
    \op
    CHECK \id, r6, \value
.endm

@ Write-back case id: runs the transfer `op` with base r4, then checks r6
@ against value (id) and r4 against the address base (id + 1).
.macro WRITEBACK_CASE id, value, base, op:vararg
    \op
    CHECK \id, r6, \value
    ldr   r8, =\base
    CHECKR (\id + 1), r4, r8
.endm

@ Store case id: runs the store `op` with base r4, then checks r4 against
@ the address base (id) and arm_buf's word at offset at against word (id + 1).
.macro STORE_CASE id, base, at, word, op:vararg
    \op
    ldr   r8, =\base
    CHECKR \id, r4, r8
    ldr   r9, =arm_buf
    ldr   r6, [r9, #\at]
    CHECK (\id + 1), r6, \word
.endm

    .bss
    .align 2
arm_buf:
    .space 64

    .text
    .arm
    .align 2
    .global cpu_arm_asm_tests
    .type cpu_arm_asm_tests, %function
cpu_arm_asm_tests:
    stmfd sp!, {r4-r11, lr}

@ ---- 1xx: data processing and flags ----------------------------------------
    mov   r4, #5
    add   r5, r4, #7
    CHECK 101, r5, 12
    ARITH 102, adds, 0xFFFFFFFF, 1, 0, 0, FZ|FC
    ARITH 103, adds, 0x7FFFFFFF, 1, 0, 0x80000000, FN|FV
    ARITH 104, adds, 0x80000000, 0x80000000, 0, 0, FZ|FC|FV
    ARITH 105, subs, 5, 5, 0, 0, FZ|FC
    ARITH 106, subs, 3, 5, FC, 0xFFFFFFFE, FN
    ARITH 107, subs, 0x80000000, 1, 0, 0x7FFFFFFF, FC|FV
    ARITH 108, rsbs, 1, 0, FC, 0xFFFFFFFF, FN
    ARITH 109, adcs, 1, 2, FC, 4, 0
    ARITH 110, adcs, 0xFFFFFFFF, 0, FC, 0, FZ|FC
    ARITH 111, sbcs, 10, 3, 0, 6, FC
    ARITH 112, sbcs, 10, 3, FC, 7, FC
    ARITH 113, sbcs, 0, 0, 0, 0xFFFFFFFF, FN
    ARITH 114, rscs, 3, 10, 0, 6, FC
    ARITH 115, adcs, 0x7FFFFFFF, 0, FC, 0x80000000, FN|FV
    ARITH 116, sbcs, 0x80000000, 0, 0, 0x7FFFFFFF, FC|FV
    POOL
    @ Logical operations keep C (no shift) and V.
    ARITH 117, ands, 0xF0, 0x0F, FC|FV, 0, FZ|FC|FV
    ARITH 118, eors, 0xFFFF0000, 0x0000FFFF, 0, 0xFFFFFFFF, FN
    ARITH 119, orrs, 0, 0, FN|FC, 0, FZ|FC
    ARITH 120, bics, 0xFF, 0x0F, FV, 0xF0, FV
    POOL
    @ A rotated immediate sets C from its bit 31; an unrotated one keeps C.
    msr   cpsr_f, #0
    movs  r5, #0x80000000
    FLAGS r6
    CHECK 121, r6, FN|FC
    msr   cpsr_f, #FC|FV
    movs  r5, #0x100
    FLAGS r6
    CHECK 122, r6, FV
    msr   cpsr_f, #FC
    movs  r5, #0x7F
    FLAGS r6
    CHECK 123, r6, FC
    @ Comparisons.
    mov   r4, #5
    msr   cpsr_f, #0
    cmp   r4, #5
    FLAGS r6
    CHECK 124, r6, FZ|FC
    mvn   r4, #0
    cmn   r4, #1
    FLAGS r6
    CHECK 125, r6, FZ|FC
    ldr   r4, =0x80000000
    msr   cpsr_f, #0
    tst   r4, r4
    FLAGS r6
    CHECK 126, r6, FN
    msr   cpsr_f, #0
    teq   r4, r4
    FLAGS r6
    CHECK 127, r6, FZ
    mov   r4, #1
    cmp   r4, #2
    FLAGS r6
    CHECK 128, r6, FN
    POOL
    @ TST/TEQ with a shifted operand take C from the shifter.
    mov   r4, #0xFF
    mov   r7, #0x80000000
    msr   cpsr_f, #0
    tst   r4, r7, lsl #1
    FLAGS r6
    CHECK 135, r6, FZ|FC
    mov   r7, #3
    msr   cpsr_f, #FC
    teq   r4, r7, lsr #1
    FLAGS r6
    CHECK 136, r6, FC
    ldr   r4, =0x80000000
    adds  r5, r4, #0x80000000
    FLAGS r6
    CHECK 137, r6, FZ|FC|FV
    POOL
    mvn   r5, #0
    CHECK 129, r5, 0xFFFFFFFF
    mov   r4, #0x0F
    rsb   r5, r4, #0x100
    CHECK 130, r5, 0xF1
    @ R15 as an operand reads the instruction address plus 8, plus 12 when
    @ the second operand is shifted by a register.
    mov   r4, #0
1:  add   r5, pc, #0
    ldr   r6, =1b + 8
    CHECKR 131, r5, r6
    mov   r4, #0
2:  .word 0xE08F5414                @ add r5, pc, r4, lsl r4
    ldr   r6, =2b + 12
    CHECKR 132, r5, r6
    mov   r4, #0
3:  .word 0xE08F5004                @ add r5, pc, r4 (immediate shift: plus 8)
    ldr   r6, =3b + 8
    CHECKR 133, r5, r6
    @ Data processing into PC is a jump.
    adr   r4, 4f
    mov   r5, #0
    mov   pc, r4
    mov   r5, #1
4:  CHECK 134, r5, 0
    POOL

@ ---- 2xx: shifter operand -------------------------------------------------
    SHIFT 201, 0x12345678, FC, 0x12345678, FC, lsl #0
    SHIFT 202, 0x80000001, 0, 0x00000002, FC, lsl #1
    SHIFT 203, 0x00000003, 0, 0x00000001, FC, lsr #1
    SHIFT 204, 0x80000000, 0, 0x00000000, FZ|FC, lsr #32
    SHIFT 205, 0x80000000, 0, 0xFFFFFFFF, FN|FC, asr #32
    SHIFT 206, 0x7FFFFFFF, FC, 0x00000000, FZ, asr #32
    SHIFT 207, 0x80000010, 0, 0xF8000001, FN, asr #4
    SHIFT 208, 0x00000003, FC, 0x80000001, FN|FC, rrx
    SHIFT 209, 0x00000002, 0, 0x00000001, 0, rrx
    SHIFT 210, 0x12345678, 0, 0x81234567, FN|FC, ror #4
    SHIFT 211, 0x00000001, 0, 0x80000000, FN, lsl #31
    POOL
    SHIFTR 212, 0x12345678, 0, FC, 0x12345678, FC, lsl
    SHIFTR 213, 0x00000001, 32, 0, 0, FZ|FC, lsl
    SHIFTR 214, 0x00000001, 33, FC, 0, FZ, lsl
    SHIFTR 215, 0x80000000, 32, 0, 0, FZ|FC, lsr
    SHIFTR 216, 0x80000000, 33, FC, 0, FZ, lsr
    SHIFTR 217, 0x80000000, 40, 0, 0xFFFFFFFF, FN|FC, asr
    SHIFTR 218, 0x80000000, 32, 0, 0x80000000, FN|FC, ror
    SHIFTR 219, 0x12345678, 36, 0, 0x81234567, FN|FC, ror
    SHIFTR 220, 0x00000003, 0x101, 0, 0x00000006, 0, lsl
    SHIFTR 221, 0x00000100, 8, 0, 0x00000001, 0, lsr
    SHIFTR 222, 0x00000100, 0, FC|FN, 0x00000100, FC, ror
    POOL
    @ Shifted operands in arithmetic: the carry out is ignored there.
    mov   r4, #3
    mov   r7, #1
    add   r5, r7, r4, lsl #4
    CHECK 223, r5, 49
    ldr   r4, =0xFFFFFFF0
    mov   r7, #2
    sub   r5, r7, r4, asr #2
    CHECK 224, r5, 6
    mov   r4, #1
    mov   r7, #31
    ldr   r8, =0x80000000
    eor   r5, r8, r4, lsl r7
    CHECK 225, r5, 0
    POOL

@ ---- 3xx: conditions ------------------------------------------------------
    COND 301, FZ, eq, 1
    COND 302, 0, eq, 0
    COND 303, 0, ne, 1
    COND 304, FZ, ne, 0
    COND 305, FC, cs, 1
    COND 306, FC, cc, 0
    COND 307, 0, cc, 1
    COND 308, FN, mi, 1
    COND 309, FN, pl, 0
    COND 310, FV, vs, 1
    COND 311, FV, vc, 0
    COND 312, FC, hi, 1
    COND 313, FC|FZ, hi, 0
    COND 314, 0, ls, 1
    COND 315, FC|FZ, ls, 1
    COND 316, FC, ls, 0
    POOL
    COND 317, FN|FV, ge, 1
    COND 318, FN, ge, 0
    COND 319, FN, lt, 1
    COND 320, 0, lt, 0
    COND 321, 0, gt, 1
    COND 322, FZ, gt, 0
    COND 323, FV, gt, 0
    COND 324, FZ, le, 1
    COND 325, FN, le, 1
    COND 326, FN|FV, le, 0
    COND 327, FN|FZ|FC|FV, al, 1
    POOL
    @ Branches: a taken BL sets LR to the next instruction.
    mov   r5, #0
    bl    5f
6:  b     7f
5:  mov   r5, lr
    mov   pc, lr
7:  ldr   r6, =6b
    CHECKR 328, r5, r6
    mov   r5, #0
    msr   cpsr_f, #FZ
    bne   8f
    mov   r5, #1
8:  CHECK 329, r5, 1
    adr   r4, 9f
    bx    r4
    mov   r5, #7
9:  CHECK 330, r5, 1
    POOL
    @ The never condition (0xF) executes nothing on this CPU, whatever the
    @ flags: neither the move nor the flag-setting compare.
    msr   cpsr_f, #FZ
    mov   r5, #0
    .word 0xF3A05001                @ mov with condition never, r5 = 1
    .word 0xF3550000                @ cmp with condition never, r5 vs 0
    FLAGS r6
    CHECK 331, r5, 0
    CHECK 332, r6, FZ
    POOL
    @ Nor any other kind of instruction: branches, transfers with
    @ write-back, swaps, multiplies, PSR transfers and (in a callee) a word
    @ of the undefined space are all skipped.
    NEVER_CASE 340, 0xFA000000      @ b to the instruction after the marker
    NEVER_CASE 341, 0xFB000000      @ bl, the same target
    NEVER_CASE 342, 0xF12FFF1A      @ bx r10
    NEVER_CASE 343, 0xF5B45004      @ ldr r5, [r4, #4]!
    NEVER_CASE 344, 0xF5845000      @ str r5, [r4]
    POOL
    NEVER_CASE 345, 0xF1C450B0      @ strh r5, [r4]
    NEVER_CASE 346, 0xF1F450D1      @ ldrsb r5, [r4, #1]!
    NEVER_CASE 347, 0xF8B40020      @ ldmia r4!, {r5}
    NEVER_CASE 348, 0xF8A40020      @ stmia r4!, {r5}
    NEVER_CASE 349, 0xF1045095      @ swp r5, r5, [r4]
    POOL
    NEVER_CASE 350, 0xF0150596      @ muls r5, r6, r5
    NEVER_CASE 351, 0xF128F004      @ msr cpsr_f, r4
    NEVER_CASE 352, 0xF10F5000      @ mrs r5, cpsr
    POOL
    mov   r6, #0
    bl    arm_never_undefined
    CHECK 353, r6, 1
    @ A software interrupt with the never condition calls no service (here
    @ Div, which would leave 3 in r0).
    mov   r0, #12
    mov   r1, #4
    .word 0xFF060000                @ swi 6 with condition never
    CHECK 354, r0, 12
    POOL

@ ---- 4xx: multiplies ------------------------------------------------------
    mov   r4, #7
    mov   r6, #6
    mul   r5, r4, r6
    CHECK 401, r5, 42
    mov   r4, #0x10000
    mul   r5, r4, r4
    CHECK 402, r5, 0
    mvn   r4, #2                    @ -3
    mov   r6, #5
    msr   cpsr_f, #FV
    muls  r5, r4, r6
    FLAGS r7
    and   r7, r7, #(FN|FZ|FV)       @ C is meaningless after a multiply
    CHECK 403, r5, 0xFFFFFFF1
    CHECK 404, r7, FN|FV
    mov   r4, #0
    muls  r5, r4, r6
    FLAGS r7
    and   r7, r7, #(FN|FZ)
    CHECK 405, r7, FZ
    mov   r4, #3
    mov   r6, #4
    mov   r7, #5
    mla   r5, r4, r6, r7
    CHECK 406, r5, 17
    mvn   r4, #0
    umull r5, r6, r4, r4
    CHECK 407, r5, 1
    CHECK 408, r6, 0xFFFFFFFE
    POOL
    mvn   r4, #1                    @ -2
    mov   r7, #3
    smull r5, r6, r4, r7
    CHECK 409, r5, 0xFFFFFFFA
    CHECK 410, r6, 0xFFFFFFFF
    mvn   r5, #0
    mov   r6, #1
    mov   r4, #1
    umlal r5, r6, r4, r4
    CHECK 411, r5, 0
    CHECK 412, r6, 2
    mov   r5, #0
    mov   r6, #0
    mvn   r4, #0
    mov   r7, #1
    smlal r5, r6, r4, r7
    CHECK 413, r5, 0xFFFFFFFF
    CHECK 414, r6, 0xFFFFFFFF
    mov   r4, #0
    mov   r7, #9
    umulls r5, r6, r4, r7
    FLAGS r8
    and   r8, r8, #(FN|FZ)
    CHECK 415, r8, FZ
    mvn   r4, #0
    mov   r7, #1
    smulls r5, r6, r4, r7
    FLAGS r8
    and   r8, r8, #(FN|FZ)
    CHECK 416, r8, FN
    ldr   r4, =0x80000000
    mov   r7, #2
    umull r5, r6, r4, r7
    CHECK 417, r6, 1
    smull r5, r6, r4, r7
    CHECK 418, r6, 0xFFFFFFFF
    @ MUL has no accumulate register: bits 12-15 of the encoding are ignored.
    mov   r4, #6
    mov   r5, #7
    .word 0xE005F594                @ mul r5, r4, r5 with ones in bits 12-15
    CHECK 419, r5, 42
    POOL
    @ MLAS sets N and Z from the sum, not the product, and leaves V alone;
    @ MULS leaves V clear even when the signed product overflows.
    mvn   r4, #4                    @ -5
    mov   r6, #1
    mov   r7, #5
    MUL_FLAGS 420, FN|FV, FN|FZ|FV, r5, 0, FZ|FV, mlas r5, r4, r6, r7
    mov   r4, #0x40000000
    mov   r6, #3
    MUL_FLAGS 422, 0, FN|FZ|FV, r5, 0xC0000000, FN, muls r5, r4, r6
    @ The accumulate register may be the destination: its old value is added.
    mov   r4, #6
    mov   r6, #7
    mov   r5, #100
    mla   r5, r4, r6, r5
    CHECK 424, r5, 142
    POOL
    @ SMLAL adds a negative product to the whole 64-bit accumulator, the
    @ borrow crossing into the high word.
    mov   r5, #0
    mov   r6, #1
    mvn   r4, #0
    mov   r7, #1
    smlal r5, r6, r4, r7
    CHECK 425, r5, 0xFFFFFFFF
    CHECK 426, r6, 0
    @ The long multiplies set Z from all 64 bits and N from bit 63.
    mov   r4, #0x10000
    MUL_FLAGS 427, FZ, FN|FZ, r5, 0, 0, umulls r5, r6, r4, r4
    mvn   r5, #0
    mvn   r6, #0
    mov   r4, #1
    mov   r7, #1
    MUL_FLAGS 429, FN, FN|FZ, r6, 0, FZ, smlals r5, r6, r4, r7
    ldr   r4, =0x80000000
    mov   r7, #1
    MUL_FLAGS 431, 0, FN|FZ, r6, 0, 0, umlals r5, r6, r4, r7
    POOL

@ ---- 5xx: single transfers -----------------------------------------------
    ldr   r4, =arm_buf
    ldr   r5, =0x44332211
    str   r5, [r4]
    ldr   r5, =0x88776655
    str   r5, [r4, #4]
    ldr   r6, [r4]
    CHECK 501, r6, 0x44332211
    ldr   r6, [r4, #1]              @ misaligned: rotated word
    CHECK 502, r6, 0x11443322
    ldr   r6, [r4, #2]
    CHECK 503, r6, 0x22114433
    ldr   r6, [r4, #3]
    CHECK 504, r6, 0x33221144
    ldrb  r6, [r4, #5]
    CHECK 505, r6, 0x66
    ldrh  r6, [r4, #2]
    CHECK 506, r6, 0x4433
    ldrh  r6, [r4, #1]              @ odd: halfword below, rotated by 8
    CHECK 507, r6, 0x11000022
    ldrsh r6, [r4, #6]
    CHECK 508, r6, 0xFFFF8877
    ldrsb r6, [r4, #7]
    CHECK 509, r6, 0xFFFFFF88
    ldrsh r6, [r4, #7]              @ odd: the byte, sign-extended
    CHECK 510, r6, 0xFFFFFF88
    ldrsb r6, [r4, #1]
    CHECK 511, r6, 0x22
    POOL
    ldr   r4, =arm_buf
    mov   r5, #0
    str   r5, [r4, #8]
    ldr   r5, =0xCAFEBABE
    str   r5, [r4, #10]             @ misaligned store: address forced down
    ldr   r6, [r4, #8]
    CHECK 512, r6, 0xCAFEBABE
    ldr   r5, =0x1234ABCD
    strh  r5, [r4, #8]
    ldr   r6, [r4, #8]
    CHECK 513, r6, 0xCAFEABCD
    mov   r5, #0x5A
    strb  r5, [r4, #11]
    ldr   r6, [r4, #8]
    CHECK 514, r6, 0x5AFEABCD
    ldr   r5, =0x00009999
    strh  r5, [r4, #11]             @ odd halfword store: address forced down
    ldr   r6, [r4, #8]
    CHECK 515, r6, 0x9999ABCD
    POOL
    @ Addressing modes and write-back.
    ldr   r4, =arm_buf
    ldr   r6, [r4, #4]!
    ldr   r7, =arm_buf + 4
    CHECKR 516, r4, r7
    CHECK 517, r6, 0x88776655
    ldr   r6, [r4], #-4
    ldr   r7, =arm_buf
    CHECKR 518, r4, r7
    CHECK 519, r6, 0x88776655
    mov   r7, #1
    ldr   r6, [r4, r7, lsl #2]
    CHECK 520, r6, 0x88776655
    add   r4, r4, #4
    ldr   r6, [r4, #-4]
    CHECK 521, r6, 0x44332211
    ldr   r4, =arm_buf
    mov   r7, #4
    ldr   r6, [r4, -r7]!
    ldr   r7, =arm_buf - 4
    CHECKR 522, r4, r7
    ldr   r4, =arm_buf
    mov   r7, #4
    ldrh  r6, [r4, r7]
    CHECK 523, r6, 0x6655
    ldrsb r6, [r4, #5]!
    CHECK 524, r6, 0x66
    ldr   r7, =arm_buf + 5
    CHECKR 525, r4, r7
    POOL
    @ Post-indexed register offsets and skipped conditional transfers.
    ldr   r4, =arm_buf
    mov   r7, #2
    ldr   r6, [r4], r7, lsl #1
    CHECK 529, r6, 0x44332211
    ldr   r8, =arm_buf + 4
    CHECKR 530, r4, r8
    ldrb  r6, [r4], #-1
    CHECK 531, r6, 0x55
    ldr   r8, =arm_buf + 3
    CHECKR 532, r4, r8
    ldr   r4, =arm_buf
    mov   r5, #0x77
    msr   cpsr_f, #FZ
    strne r5, [r4]                  @ not executed: memory unchanged
    ldrne r6, [r4, #4]              @ not executed: r6 unchanged
    stmneia r4!, {r5}               @ not executed: no write-back either
    moveq r6, #0x42
    ldr   r7, [r4]
    CHECK 533, r7, 0x44332211
    CHECK 534, r6, 0x42
    ldr   r8, =arm_buf
    CHECKR 535, r4, r8
    POOL
    @ Load into the base register: the loaded value wins over write-back.
    ldr   r4, =arm_buf
    ldr   r5, =0x13572468
    str   r5, [r4, #4]
    .word 0xE5B44004                @ ldr r4, [r4, #4]!
    CHECK 526, r4, 0x13572468
    @ A stored PC is the instruction address plus 12.
    ldr   r4, =arm_buf
10: str   pc, [r4]
    ldr   r5, [r4]
    ldr   r6, =10b + 12
    CHECKR 527, r5, r6
    @ A load into PC jumps.
    ldr   r4, =arm_buf
    adr   r5, 11f
    str   r5, [r4]
    mov   r5, #0
    ldr   pc, [r4]
    mov   r5, #1
11: CHECK 528, r5, 0
    POOL
    @ Halfword and signed transfers over arm_buf = 44332211h 88776655h
    @ CCBBAA99h, and F00DD00Dh at offset 16 (for an offset whose two
    @ immediate nibbles are both used).
    ldr   r4, =arm_buf
    ldr   r5, =0x44332211
    str   r5, [r4]
    ldr   r5, =0x88776655
    str   r5, [r4, #4]
    ldr   r5, =0xCCBBAA99
    str   r5, [r4, #8]
    ldr   r5, =0xF00DD00D
    str   r5, [r4, #16]
    @ LDRH at offset 3: the halfword at 2, rotated by a byte. LDRSH at an
    @ odd address reads the byte alone, here one with bit 7 clear.
    LOAD_CASE 540, 0x33000044, ldrh r6, [r4, #3]
    LOAD_CASE 541, 0x66, ldrsh r6, [r4, #5]
    LOAD_CASE 542, 0xF00D, ldrh r6, [r4, #0x12]
    POOL
    @ Post-indexing always writes the base back, up and down, with an
    @ immediate or a register offset.
    ldr   r4, =arm_buf
    WRITEBACK_CASE 543, 0x2211, arm_buf + 6, ldrh r6, [r4], #6
    mov   r7, #4
    WRITEBACK_CASE 545, 0xFFFF8877, arm_buf + 2, ldrsh r6, [r4], -r7
    ldr   r4, =arm_buf + 8
    mov   r7, #1
    WRITEBACK_CASE 547, 0xFFFFFF88, arm_buf + 7, ldrsb r6, [r4, -r7]!
    WRITEBACK_CASE 549, 0xFFFFFF88, arm_buf + 9, ldrsb r6, [r4], #2
    POOL
    @ STRH: post-indexed down, pre-indexed by a register with write-back.
    ldr   r4, =arm_buf
    ldr   r5, =0x3C3C3C3C
    str   r5, [r4, #12]
    add   r4, r4, #8
    ldr   r5, =0x12345678
    STORE_CASE 551, arm_buf + 6, 8, 0xCCBB5678, strh r5, [r4], #-2
    mov   r7, #6
    ldr   r5, =0xABCD
    STORE_CASE 553, arm_buf + 12, 12, 0x3C3CABCD, strh r5, [r4, r7]!
    POOL
    @ A load into its own base with write-back keeps the loaded value,
    @ pre- and post-indexed.
    ldr   r4, =arm_buf
    .word 0xE1F440B2                @ ldrh r4, [r4, #2]!
    CHECK 555, r4, 0x4433
    ldr   r4, =arm_buf + 4
    .word 0xE0D440F2                @ ldrsh r4, [r4], #2
    CHECK 556, r4, 0x6655
    POOL
    @ Unused encoding bits: bits 8-11 of the register-offset form, and bit
    @ 21 of a post-indexed transfer (which writes back in any case).
    ldr   r4, =arm_buf
    mov   r7, #4
    LOAD_CASE 560, 0x6655, .word 0xE1946FB7       @ ldrh r6, [r4, r7], ones in bits 8-11
    WRITEBACK_CASE 561, 0x2211, arm_buf + 2, .word 0xE0F460B2  @ ldrh r6, [r4], #2, bit 21 set
    POOL
    @ R15 as the base reads from the instruction address plus 8.
20: ldrh  r6, [pc, #0]
    b     21f
    .word 0xBE7F1234
21: CHECK 557, r6, 0x1234
22: ldrsb r6, [pc, #-1]             @ the byte just below the word at 22 + 8
    b     23f
    .word 0x5A5A5A5A
23: CHECK 558, r6, 0xFFFFFFEA       @ the top byte of the branch word
    POOL
    @ R15 as the stored register of STRH is the instruction address plus 12;
    @ the halfword above it stays.
    ldr   r4, =arm_buf
    ldr   r5, =0x77770000
    str   r5, [r4]
24: .word 0xE1C4F0B0                @ strh pc, [r4]
    ldr   r6, [r4]
    ldr   r7, =24b + 12
    mov   r7, r7, lsl #16
    orr   r7, r5, r7, lsr #16
    CHECKR 559, r6, r7
    POOL

@ ---- 6xx: block transfers -------------------------------------------------
    ldr   r4, =arm_buf
    mov   r5, #1
    mov   r6, #2
    mov   r7, #3
    stmia r4!, {r5-r7}
    ldr   r8, =arm_buf + 12
    CHECKR 601, r4, r8
    ldr   r4, =arm_buf
    ldr   r5, [r4, #8]
    CHECK 602, r5, 3
    ldmia r4, {r5-r7}
    CHECK 603, r5, 1
    CHECK 604, r7, 3
    ldr   r4, =arm_buf + 12
    ldmdb r4!, {r5, r6}
    CHECK 605, r5, 2
    CHECK 606, r6, 3
    ldr   r8, =arm_buf + 4
    CHECKR 607, r4, r8
    ldr   r4, =arm_buf
    ldmib r4!, {r5, r6}
    CHECK 608, r5, 2
    CHECK 609, r6, 3
    ldr   r8, =arm_buf + 8
    CHECKR 610, r4, r8
    ldr   r4, =arm_buf + 8
    ldmda r4, {r5, r6}
    CHECK 611, r5, 2
    CHECK 612, r6, 3
    POOL
    ldr   r4, =arm_buf + 16
    mov   r5, #0x55
    mov   r6, #0x66
    stmdb r4!, {r5, r6}
    ldr   r7, [r4]
    CHECK 613, r7, 0x55
    ldr   r8, =arm_buf + 8
    CHECKR 614, r4, r8
    ldr   r4, =arm_buf
    mov   r5, #0x77
    mov   r6, #0x78
    stmib r4, {r5, r6}
    ldr   r7, [r4, #4]
    CHECK 615, r7, 0x77
    ldr   r7, [r4, #8]
    CHECK 616, r7, 0x78
    ldr   r4, =arm_buf + 8
    mov   r5, #0x91
    mov   r6, #0x92
    stmda r4!, {r5, r6}
    ldr   r7, [r4, #4]
    CHECK 617, r7, 0x91
    ldr   r7, [r4, #8]
    CHECK 618, r7, 0x92
    ldr   r8, =arm_buf
    CHECKR 619, r4, r8
    POOL
    @ Base in the list of STM with write-back: the old base when it is the
    @ lowest register, else the new one.
    ldr   r4, =arm_buf
    mov   r5, #0xAA
    .word 0xE8A40030                @ stmia r4!, {r4, r5}
    ldr   r6, =arm_buf
    ldr   r7, [r6]
    CHECKR 620, r7, r6
    ldr   r4, =arm_buf
    mov   r3, #0xBB
    .word 0xE8A40018                @ stmia r4!, {r3, r4}
    ldr   r6, =arm_buf
    ldr   r7, [r6, #4]
    ldr   r8, =arm_buf + 8
    CHECKR 621, r7, r8
    @ Base in the list of LDM with write-back: the loaded value stays.
    ldr   r4, =arm_buf
    mov   r5, #0x11
    ldr   r6, =0x22222222
    stmia r4, {r5, r6}
    .word 0xE8B40030                @ ldmia r4!, {r4, r5}
    CHECK 622, r4, 0x11
    CHECK 623, r5, 0x22222222
    ldr   r4, =arm_buf
    .word 0xE8B40018                @ ldmia r4!, {r3, r4}
    CHECK 624, r4, 0x22222222
    @ The base first, in the middle and last in the list, with and without
    @ write-back, from base B = arm_buf + 16 over words holding C0DE0000h
    @ plus their offset in arm_buf. STM with write-back stores the old base
    @ when it is the lowest register, else the new one (B + or - 12); STM
    @ without write-back stores B; LDM keeps the loaded word wherever the
    @ base sits, write-back or not.
    FILL_ARM_BUF
    STM_BASE_CASE 650, 0xE8A40070, 16, 16    @ stmia r4!, {r4, r5, r6}
    STM_BASE_CASE 651, 0xE8A40038, 20, 28    @ stmia r4!, {r3, r4, r5}
    STM_BASE_CASE 652, 0xE8A4001C, 24, 28    @ stmia r4!, {r2, r3, r4}
    STM_BASE_CASE 653, 0xE9240038, 8, 4      @ stmdb r4!, {r3, r4, r5}
    STM_BASE_CASE 654, 0xE9240070, 4, 16     @ stmdb r4!, {r4, r5, r6}
    POOL
    STM_BASE_CASE 655, 0xE8840038, 20, 16    @ stmia r4, {r3, r4, r5}
    ldr   r7, =arm_buf
    add   r5, r7, #16
    CHECKR 656, r4, r5
    FILL_ARM_BUF
    LDM_BASE_CASE 657, 0xE8B40070, 0xC0DE0010  @ ldmia r4!, {r4, r5, r6}
    LDM_BASE_CASE 658, 0xE8B40038, 0xC0DE0014  @ ldmia r4!, {r3, r4, r5}
    LDM_BASE_CASE 659, 0xE8B4001C, 0xC0DE0018  @ ldmia r4!, {r2, r3, r4}
    LDM_BASE_CASE 660, 0xE9340038, 0xC0DE0008  @ ldmdb r4!, {r3, r4, r5}
    LDM_BASE_CASE 661, 0xE8940038, 0xC0DE0014  @ ldmia r4, {r3, r4, r5}
    POOL
    @ LDM with PC.
    ldr   r4, =arm_buf
    adr   r5, 12f
    str   r5, [r4, #4]
    mov   r5, #0
    str   r5, [r4]
    mov   r6, #9
    ldmia r4, {r6, pc}
    mov   r6, #1
12: CHECK 625, r6, 0
    @ S bit without PC: the User-bank registers from FIQ mode.
    ldr   r8, =0x08080808
    mov   r0, #0xD1                 @ FIQ mode
    msr   cpsr_c, r0
    ldr   r8, =0xF8F8F8F8
    ldr   r4, =arm_buf
    stmia r4, {r8}^
    ldr   r9, =0x18181818
    str   r9, [r4, #4]
    add   r4, r4, #4
    ldmia r4, {r8}^
    nop
    mov   r5, r8                    @ FIQ's own r8 is untouched
    mov   r0, #0xDF
    msr   cpsr_c, r0
    ldr   r4, =arm_buf
    ldr   r6, [r4]
    CHECK 626, r6, 0x08080808
    CHECK 627, r8, 0x18181818
    CHECK 628, r5, 0xF8F8F8F8
    POOL
    @ LDM with PC and the S bit returns from an exception mode: CPSR = SPSR.
    mov   r0, #0xD3                 @ Supervisor mode
    msr   cpsr_c, r0
    mov   r0, #0x1F                 @ to System mode with interrupts allowed
    msr   spsr_fsxc, r0
    adr   r0, 13f
    stmfd sp!, {r0}
    ldmfd sp!, {pc}^
13: mrs   r5, cpsr
    and   r5, r5, #0xFF
    CHECK 629, r5, 0x1F
    @ MOVS PC, LR does the same.
    mov   r0, #0xD3
    msr   cpsr_c, r0
    mov   r0, #0x9F                 @ System mode, IRQ disabled
    msr   spsr_fsxc, r0
    adr   lr, 14f
    movs  pc, lr
14: mrs   r5, cpsr
    and   r5, r5, #0xFF
    CHECK 630, r5, 0x9F
    POOL
    @ An empty register list transfers R15 alone and moves the base by 64
    @ bytes in either direction. Each addressing mode below reaches arm_buf's
    @ first word; the second word must stay as it was.
    ldr   r4, =arm_buf
    ldr   r5, =0x5A5A5A5A
    str   r5, [r4, #4]
16: .word 0xE8A40000                @ stmia r4!, {}
    adr   r6, 16b + 12              @ the stored R15: the instruction + 12
    ldr   r7, =arm_buf
    ldr   r8, [r7]
    CHECKR 631, r8, r6
    add   r7, r7, #64
    CHECKR 632, r4, r7
    ldr   r7, =arm_buf
    ldr   r8, [r7, #4]
    CHECK 633, r8, 0x5A5A5A5A
    POOL
    ldr   r4, =arm_buf + 64
17: .word 0xE9240000                @ stmdb r4!, {}
    adr   r6, 17b + 12
    ldr   r7, =arm_buf
    ldr   r8, [r7]
    CHECKR 634, r8, r6
    CHECKR 635, r4, r7
    ldr   r4, =arm_buf + 60
18: .word 0xE8040000                @ stmda r4, {}
    adr   r6, 18b + 12
    ldr   r7, =arm_buf
    ldr   r8, [r7]
    CHECKR 636, r8, r6
    ldr   r7, =arm_buf + 60
    CHECKR 637, r4, r7
    POOL
    ldr   r4, =arm_buf - 4
19: .word 0xE9A40000                @ stmib r4!, {}
    adr   r6, 19b + 12
    ldr   r7, =arm_buf
    ldr   r8, [r7]
    CHECKR 638, r8, r6
    ldr   r7, =arm_buf + 60
    CHECKR 639, r4, r7
    ldr   r7, =arm_buf
    ldr   r8, [r7, #4]
    CHECK 640, r8, 0x5A5A5A5A
    POOL
    @ An empty LDM loads R15 alone, with the base moved by 64 bytes: the
    @ callees below return through one on SP, each leaving SP as it found it.
    mov   r4, sp
    mov   r6, #7
    bl    arm_return_by_empty_ldmia
    CHECK 641, r6, 7
    mov   r5, sp
    CHECKR 642, r5, r4
    mov   r6, #8
    bl    arm_return_by_empty_ldmdb
    CHECK 643, r6, 8
    mov   r5, sp
    CHECKR 644, r5, r4
    mov   r0, #0x1F
    msr   cpsr_c, r0
    POOL

@ ---- 7xx: SWP -------------------------------------------------------------
    ldr   r4, =arm_buf
    ldr   r5, =0xDEADBEEF
    str   r5, [r4]
    ldr   r6, =0x01020304
    swp   r7, r6, [r4]
    CHECK 701, r7, 0xDEADBEEF
    ldr   r8, [r4]
    CHECK 702, r8, 0x01020304
    mov   r6, #0x99
    swpb  r7, r6, [r4]
    CHECK 703, r7, 0x04
    ldr   r8, [r4]
    CHECK 704, r8, 0x01020399
    ldr   r6, =0x55555555
    swp   r6, r6, [r4]
    CHECK 705, r6, 0x01020399
    ldr   r8, [r4]
    CHECK 706, r8, 0x55555555
    ldr   r5, =0x44332211
    str   r5, [r4]
    add   r9, r4, #1
    mov   r6, #0
    swp   r7, r6, [r9]              @ misaligned: rotated read, aligned write
    CHECK 707, r7, 0x11443322
    ldr   r8, [r4]
    CHECK 708, r8, 0
    POOL
    @ The other misaligned offsets rotate the read word by 16 and 24 bits;
    @ the whole new word still lands on the aligned address.
    ldr   r4, =arm_buf
    ldr   r5, =0x44332211
    str   r5, [r4]
    add   r9, r4, #2
    ldr   r6, =0xA1B2C3D4
    SWAP_CASE 710, 0x22114433, 0xA1B2C3D4, swp r7, r6, [r9]
    add   r9, r4, #3
    ldr   r6, =0x44332211
    SWAP_CASE 712, 0xB2C3D4A1, 0x44332211, swp r7, r6, [r9]
    POOL
    @ SWPB swaps the addressed byte alone, at any offset, and zero-extends
    @ what it read even when its bit 7 is set.
    ldr   r4, =arm_buf
    add   r9, r4, #3
    ldr   r6, =0x1FE
    SWAP_CASE 714, 0x44, 0xFE332211, swpb r7, r6, [r9]
    mov   r6, #0x21
    SWAP_CASE 716, 0xFE, 0x21332211, swpb r7, r6, [r9]
    POOL
    @ The source may be the base: the address itself is stored.
    ldr   r4, =arm_buf
    ldr   r5, =0x0BADF00D
    str   r5, [r4]
    SWAP_CASE 718, 0x0BADF00D, arm_buf, .word 0xE1047094  @ swp r7, r4, [r4]
    @ The destination may be the base: it takes the word read, and the
    @ source goes to the address the base held before.
    str   r5, [r4]
    ldr   r6, =0x600DCAFE
    .word 0xE1044096                @ swp r4, r6, [r4]
    CHECK 720, r4, 0x0BADF00D
    ldr   r9, =arm_buf
    ldr   r8, [r9]
    CHECK 721, r8, 0x600DCAFE
    POOL

@ ---- 8xx: PSR transfers and banks -----------------------------------------
    msr   cpsr_f, #0xF0000000
    FLAGS r5
    CHECK 801, r5, 0xF0000000
    mrs   r5, cpsr
    and   r5, r5, #0xFF
    CHECK 802, r5, 0x1F             @ flags-only write keeps the mode
    ldr   r4, =0xA0000000
    msr   cpsr_f, r4
    FLAGS r5
    CHECK 803, r5, 0xA0000000
    @ r13/r14 per mode.
    mov   r4, sp
    mov   r9, lr
    mov   r0, #0xD2                 @ IRQ
    msr   cpsr_c, r0
    mov   r5, sp
    ldr   sp, =0x11110000
    ldr   lr, =0x11110001
    mov   r0, #0xD3                 @ Supervisor
    msr   cpsr_c, r0
    mov   r6, sp
    ldr   sp, =0x22220000
    ldr   lr, =0x22220001
    mov   r0, #0xD7                 @ Abort
    msr   cpsr_c, r0
    ldr   sp, =0x33330000
    mov   r0, #0xDB                 @ Undefined
    msr   cpsr_c, r0
    ldr   sp, =0x44440000
    mov   r0, #0xD1                 @ FIQ
    msr   cpsr_c, r0
    ldr   sp, =0x55550000
    mov   r8, #0x58
    mov   r12, #0x5C
    mov   r0, #0xDF                 @ System: own registers untouched
    msr   cpsr_c, r0
    mov   r7, sp
    mov   r8, lr
    CHECKR 804, r7, r4
    CHECKR 805, r8, r9
    POOL
    mov   r0, #0xD2
    msr   cpsr_c, r0
    mov   r7, sp
    mov   r8, lr
    mov   sp, r5                    @ restore the IRQ stack
    mov   r0, #0xDF
    msr   cpsr_c, r0
    CHECK 806, r7, 0x11110000
    CHECK 807, r8, 0x11110001
    mov   r0, #0xD3
    msr   cpsr_c, r0
    mov   r7, sp
    mov   r8, lr
    mov   sp, r6
    mov   r0, #0xDF
    msr   cpsr_c, r0
    CHECK 808, r7, 0x22220000
    CHECK 809, r8, 0x22220001
    mov   r0, #0xD7
    msr   cpsr_c, r0
    mov   r7, sp
    mov   r0, #0xDB
    msr   cpsr_c, r0
    mov   r8, sp
    mov   r0, #0xDF
    msr   cpsr_c, r0
    CHECK 810, r7, 0x33330000
    CHECK 811, r8, 0x44440000
    POOL
    @ FIQ banks r8-r12 as well.
    mov   r8, #0x18
    mov   r12, #0x1C
    mov   r0, #0xD1
    msr   cpsr_c, r0
    mov   r4, r8
    mov   r5, r12
    mov   r6, sp
    mov   r0, #0xDF
    msr   cpsr_c, r0
    CHECK 812, r4, 0x58
    CHECK 813, r5, 0x5C
    CHECK 814, r6, 0x55550000
    CHECK 815, r8, 0x18
    @ SPSR per mode.
    mov   r0, #0xD2
    msr   cpsr_c, r0
    ldr   r4, =0x800000D0
    msr   spsr_fsxc, r4
    mov   r0, #0xD3
    msr   cpsr_c, r0
    ldr   r4, =0x4000001F
    msr   spsr_fsxc, r4
    mov   r0, #0xD2
    msr   cpsr_c, r0
    mrs   r5, spsr
    mov   r0, #0xD3
    msr   cpsr_c, r0
    mrs   r6, spsr
    mov   r0, #0xDF
    msr   cpsr_c, r0
    CHECK 816, r5, 0x800000D0
    CHECK 817, r6, 0x4000001F
    POOL
    @ Writing only the SPSR's flag field keeps its control bits.
    mov   r0, #0xD2
    msr   cpsr_c, r0
    msr   spsr_f, #0x20000000
    mrs   r5, spsr
    mov   r0, #0xDF
    msr   cpsr_c, r0
    CHECK 818, r5, 0x200000D0
    POOL
    @ CPSR bits 8-27 are not implemented: written ones read back as zero.
    ldr   r4, =0x0FFFFF00
    orr   r0, r4, #0x1F
    msr   cpsr_fsxc, r0
    mrs   r5, cpsr
    and   r5, r5, r4
    CHECK 819, r5, 0
    @ Nor does a return from an SPSR that holds them set them.
    mov   r0, #0xD3
    msr   cpsr_c, r0
    orr   r0, r4, #0x1F
    msr   spsr_fsxc, r0
    adr   lr, 15f
    movs  pc, lr
15: mrs   r5, cpsr
    and   r5, r5, r4
    CHECK 820, r5, 0
    @ System mode has no SPSR: a write to it changes nothing that can be read.
    mrs   r5, spsr
    ldr   r0, =0x6000001B
    msr   spsr_fsxc, r0
    mrs   r6, spsr
    CHECKR 821, r6, r5
    POOL

    ldmfd sp!, {r4-r11, lr}
    bx    lr
    .size cpu_arm_asm_tests, . - cpu_arm_asm_tests
    .ltorg

@ Return through an empty LDMIA on SP: R15 alone is loaded from SP, which
@ moves up by 64 bytes. The move after it runs only if the load did not jump.
    .type arm_return_by_empty_ldmia, %function
arm_return_by_empty_ldmia:
    sub   sp, sp, #64
    str   lr, [sp]
    .word 0xE8BD0000                @ ldmia sp!, {}
    mov   r6, #1
    bx    lr
    .size arm_return_by_empty_ldmia, . - arm_return_by_empty_ldmia

@ The same through an empty LDMDB: the word 64 bytes below SP, which moves
@ down by 64 bytes.
    .type arm_return_by_empty_ldmdb, %function
arm_return_by_empty_ldmdb:
    add   sp, sp, #64
    str   lr, [sp, #-64]
    .word 0xE93D0000                @ ldmdb sp!, {}
    mov   r6, #1
    bx    lr
    .size arm_return_by_empty_ldmdb, . - arm_return_by_empty_ldmdb

@ A word of the undefined-instruction space with the never condition: it is
@ skipped like any other never instruction (no exception), so r6 becomes 1.
@ Kept out of cpu_arm_asm_tests: a walk of the code stops at any word of
@ that space, and the checks after it would be found no more.
    .type arm_never_undefined, %function
arm_never_undefined:
    .word 0xF7F000F0                @ undefined space, condition never
    mov   r6, #1
    bx    lr
    .size arm_never_undefined, . - arm_never_undefined
