@ Thumb-state instruction checks, by instruction format: shifts (1),
@ add/subtract (2), immediates (3), ALU operations (4), high registers and
@ BX (5), PC-relative loads (6), register-offset transfers (7, 8),
@ immediate-offset transfers (9, 10), SP-relative transfers (11), load
@ address (12), SP adjust (13), PUSH/POP (14), LDMIA/STMIA (15), conditional
@ branches (16), SWI (17, through the BIOS's Div service), unconditional
@ branches (18) and BL pairs (19).
@ Case numbers: format N uses N*100 + k (formats 1 to 19, 2001+ for BX).

#include "kit_asm.inc"

#define FN 0x80000000
#define FZ 0x40000000
#define FC 0x20000000
#define FV 0x10000000

@ Two-operand ALU check: r4 = a, r5 = b, flags = in; `op r4, r5`; then
@ result (case id) and flags (case id + 50).
.macro TALU id, op, a, b, in, out, outflags
    ldr   r4, =\a
    ldr   r5, =\b
    ldr   r0, =\in
    bl    thumb_set_flags
    \op   r4, r5
    bl    thumb_get_flags
    add   r6, r0, #0
    TCHECK \id, r4, \out
    TCHECK (\id + 50), r6, \outflags
.endm

@ Shift-immediate check (format 1): r4 = `op r4, r5, #amount` with flags in.
.macro TSHIFT id, op, a, amount, in, out, outflags
    ldr   r5, =\a
    ldr   r0, =\in
    bl    thumb_set_flags
    \op   r4, r5, #\amount
    bl    thumb_get_flags
    add   r6, r0, #0
    TCHECK \id, r4, \out
    TCHECK (\id + 50), r6, \outflags
.endm

@ Conditional branch check (format 16).
.macro TCOND id, flags, cc, taken
    mov   r5, #0
    ldr   r0, =\flags
    bl    thumb_set_flags
    b\cc  2f
    b     3f
2:  mov   r5, #1
3:  TCHECK \id, r5, \taken
.endm

@ Loads r0-r7 but `skip` with base + the register's number (skip = 8: all).
.macro TFILL base, skip=8
    .irp r, 0, 1, 2, 3, 4, 5, 6, 7
    .if \r != \skip
    mov   r\r, #(\base + \r)
    .endif
    .endr
.endm

@ ORs r1-r7 into r0: the registers the full-list loads fill from
@ pop_full_words, one nibble each, give 0x87654321.
.macro TORR_ALL
    .irp r, 1, 2, 3, 4, 5, 6, 7
    orr   r0, r\r
    .endr
.endm

@ Compares `count` words from `address` (a register) with `table`: case id
@ passes when all match (else it records the first wrong word, from 1).
.macro TWORDS id, address, table, count
    mov   r0, \address
    ldr   r1, =\table
    mov   r2, #\count
    bl    thumb_words_match
    TCHECK \id, r0, 0
.endm

@ STMIA rb!, {r0-r7} into thumb_buf with the other registers at base + n:
@ the base ends at thumb_buf + 32 (case id), the words match `table`
@ (id + 1).
.macro TSTM_FULL id, rb, encoding, base, table
    TFILL \base, \rb
    ldr   r\rb, =thumb_buf
    .hword \encoding
    mov   r4, r\rb
    ldr   r5, =thumb_buf + 32
    TCHECKR \id, r4, r5
    ldr   r4, =thumb_buf
    TWORDS (\id + 1), r4, \table, 8
    TPOOL
.endm

@ LDMIA rb!, {r0-r7} from pop_full_words: every register, the base too,
@ holds its loaded word.
.macro TLDM_FULL id, rb, encoding
    ldr   r\rb, =pop_full_words
    .hword \encoding
    TORR_ALL
    TCHECK \id, r0, 0x87654321
.endm

    .bss
    .align 2
thumb_buf:
    .space 64

    .text
    .thumb
    .align 2
    .global cpu_thumb_asm_tests
    .type cpu_thumb_asm_tests, %function
    .thumb_func
cpu_thumb_asm_tests:
    push  {r4-r7, lr}
    mov   r0, r8
    mov   r1, r9
    mov   r2, r10
    mov   r3, r11
    push  {r0-r3}

@ ---- Format 1: shifts by immediate ----------------------------------------
    TSHIFT 101, lsl, 0x80000001, 1, 0, 0x00000002, FC
    TSHIFT 102, lsl, 0x12345678, 0, FC|FV, 0x12345678, FC|FV
    TSHIFT 103, lsr, 0x00000003, 1, 0, 0x00000001, FC
    TSHIFT 104, lsr, 0x80000000, 32, 0, 0x00000000, FZ|FC
    TSHIFT 105, asr, 0x80000000, 32, 0, 0xFFFFFFFF, FN|FC
    TPOOL
    TSHIFT 106, asr, 0x80000010, 4, FC, 0xF8000001, FN
    TSHIFT 107, lsl, 0x00000001, 31, 0, 0x80000000, FN
    TPOOL

@ ---- Format 2: add/subtract register or 3-bit immediate ------------------
    ldr   r0, =0
    bl    thumb_set_flags
    ldr   r5, =0xFFFFFFFF
    mov   r6, #1
    add   r4, r5, r6
    bl    thumb_get_flags
    add   r7, r0, #0
    TCHECK 201, r4, 0
    TCHECK 202, r7, FZ|FC
    ldr   r5, =0x80000000
    sub   r4, r5, #1
    bl    thumb_get_flags
    add   r7, r0, #0
    TCHECK 203, r4, 0x7FFFFFFF
    TCHECK 204, r7, FC|FV
    TPOOL
    mov   r5, #3
    mov   r6, #5
    sub   r4, r5, r6
    bl    thumb_get_flags
    add   r7, r0, #0
    TCHECK 205, r4, 0xFFFFFFFE
    TCHECK 206, r7, FN
    mov   r5, #9
    add   r4, r5, #7
    TCHECK 207, r4, 16
    TPOOL

@ ---- Format 3: 8-bit immediates -------------------------------------------
    ldr   r0, =FC|FV
    bl    thumb_set_flags
    mov   r4, #0                    @ sets N and Z only
    bl    thumb_get_flags
    add   r7, r0, #0
    TCHECK 301, r7, FZ|FC|FV
    mov   r4, #200
    cmp   r4, #200
    bl    thumb_get_flags
    add   r7, r0, #0
    TCHECK 302, r7, FZ|FC
    mov   r4, #250
    add   r4, #10
    TCHECK 303, r4, 260
    sub   r4, #255
    TCHECK 304, r4, 5
    mov   r4, #1
    cmp   r4, #2
    bl    thumb_get_flags
    add   r7, r0, #0
    TCHECK 305, r7, FN
    TPOOL

@ ---- Format 4: ALU operations ---------------------------------------------
    TALU 401, and, 0xF0F0, 0x0FF0, FC|FV, 0x00F0, FC|FV
    TALU 402, eor, 0xFFFF0000, 0x0000FFFF, 0, 0xFFFFFFFF, FN
    TALU 403, lsl, 0x00000001, 32, 0, 0, FZ|FC
    TALU 404, lsl, 0x00000001, 33, FC, 0, FZ
    TPOOL
    TALU 405, lsr, 0x80000000, 32, 0, 0, FZ|FC
    TALU 406, asr, 0x80000000, 200, 0, 0xFFFFFFFF, FN|FC
    TALU 407, ror, 0x12345678, 36, 0, 0x81234567, FN|FC
    TALU 408, ror, 0x80000000, 0, FC, 0x80000000, FN|FC
    TPOOL
    TALU 409, lsl, 0x12345678, 0x100, 0, 0x12345678, 0
    TALU 410, adc, 1, 2, FC, 4, 0
    TALU 411, adc, 0xFFFFFFFF, 0, FC, 0, FZ|FC
    TALU 412, sbc, 10, 3, 0, 6, FC
    TPOOL
    TALU 413, sbc, 0, 0, 0, 0xFFFFFFFF, FN
    TALU 414, neg, 0, 0, 0, 0, FZ|FC
    TALU 415, neg, 0, 1, FC, 0xFFFFFFFF, FN
    TALU 416, neg, 0, 0x80000000, 0, 0x80000000, FN|FV
    TPOOL
    TALU 417, orr, 0x0F00, 0x00F0, FV, 0x0FF0, FV
    TALU 418, bic, 0xFF, 0x0F, 0, 0xF0, 0
    TALU 419, mvn, 0, 0x0000FFFF, 0, 0xFFFF0000, FN
    mov   r4, #6
    mov   r5, #7
    mul   r4, r5
    TCHECK 420, r4, 42
    TPOOL
    @ TST, CMP, CMN leave r4 alone.
    TALU 421, tst, 0x80000000, 0x80000001, 0, 0x80000000, FN
    TALU 422, cmp, 5, 5, 0, 5, FZ|FC
    TALU 423, cmn, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, FZ|FC
    TALU 424, cmp, 0x80000000, 1, 0, 0x80000000, FC|FV
    TPOOL
    @ MUL's N and Z (C is meaningless on this CPU).
    ldr   r4, =0xFFFFFFFD
    mov   r5, #5
    mul   r4, r5
    bl    thumb_get_flags
    lsr   r7, r0, #30
    TCHECK 425, r4, 0xFFFFFFF1
    TCHECK 426, r7, 2
    TPOOL

@ ---- Format 5: high registers and BX --------------------------------------
    mov   r4, #100
    mov   r8, r4
    mov   r9, r8
    add   r9, r8
    mov   r5, r9
    TCHECK 501, r5, 200
    ldr   r0, =0
    bl    thumb_set_flags
    mov   r4, #200
    cmp   r9, r4
    bl    thumb_get_flags
    add   r7, r0, #0
    TCHECK 502, r7, FZ|FC
    @ MOV and ADD on high registers leave the flags alone.
    ldr   r0, =FN|FV
    bl    thumb_set_flags
    mov   r10, r4
    add   r10, r4
    bl    thumb_get_flags
    add   r7, r0, #0
    TCHECK 503, r7, FN|FV
    TPOOL
    @ PC as an operand: the instruction address plus 4.
    .align 2
10: mov   r4, pc
    ldr   r5, =10b + 4
    TCHECKR 504, r4, r5
    nop
11: mov   r4, pc
    ldr   r5, =11b + 4
    TCHECKR 505, r4, r5
    mov   r4, #0
12: add   r4, pc
    ldr   r5, =12b + 4
    TCHECKR 506, r4, r5
    TPOOL
    @ MOV PC jumps (bit 0 ignored, stays in Thumb state).
    mov   r5, #0
    adr   r4, 13f
    mov   pc, r4
    mov   r5, #1
    .align 2
13: TCHECK 507, r5, 0
    @ BX into ARM code and back.
    mov   r0, #20
    ldr   r4, =arm_double_plus_one
    bl    14f
    b     15f
14: bx    r4                        @ returns to lr, bit 0 set by BL
15: TCHECK 508, r0, 41
    @ BX PC from an aligned address continues in ARM state at +4.
    mov   r5, #0
    .align 2
    bx    pc
    nop
    .arm
    add   r5, r5, #3
    adr   r4, 16f + 1
    bx    r4
    .thumb
16: TCHECK 509, r5, 3
    TPOOL

@ ---- Format 6: PC-relative load -------------------------------------------
    .align 2
    ldr   r4, 17f                   @ word-aligned instruction
    ldr   r5, 17f                   @ halfword-aligned instruction
    b     18f
    .align 2
17: .word 0x600DF00D
18: TCHECK 601, r4, 0x600DF00D
    TCHECK 602, r5, 0x600DF00D
    TPOOL

@ ---- Formats 7 and 8: register offsets ------------------------------------
    ldr   r4, =thumb_buf
    ldr   r5, =0x44332211
    mov   r6, #0
    str   r5, [r4, r6]
    ldr   r5, =0x88776655
    mov   r6, #4
    str   r5, [r4, r6]
    mov   r6, #1
    ldr   r7, [r4, r6]              @ misaligned: rotated
    TCHECK 701, r7, 0x11443322
    mov   r6, #5
    ldrb  r7, [r4, r6]
    TCHECK 702, r7, 0x66
    mov   r6, #9
    mov   r5, #0xAB
    strb  r5, [r4, r6]
    ldrb  r7, [r4, r6]
    TCHECK 703, r7, 0xAB
    TPOOL
    ldr   r4, =thumb_buf
    mov   r6, #6
    ldrh  r7, [r4, r6]
    TCHECK 801, r7, 0x8877
    ldsh  r7, [r4, r6]
    TCHECK 802, r7, 0xFFFF8877
    mov   r6, #7
    ldsb  r7, [r4, r6]
    TCHECK 803, r7, 0xFFFFFF88
    ldsh  r7, [r4, r6]              @ odd: the byte, sign-extended
    TCHECK 804, r7, 0xFFFFFF88
    mov   r6, #1
    ldrh  r7, [r4, r6]              @ odd: rotated halfword
    TCHECK 805, r7, 0x11000022
    TPOOL
    ldr   r4, =thumb_buf
    mov   r6, #12
    ldr   r5, =0xFFFF1234
    strh  r5, [r4, r6]
    ldrh  r7, [r4, r6]
    TCHECK 806, r7, 0x1234
    TPOOL

@ ---- Formats 9 and 10: immediate offsets ----------------------------------
    ldr   r4, =thumb_buf
    ldr   r5, =0xCAFEBABE
    str   r5, [r4, #16]
    ldr   r7, [r4, #16]
    TCHECK 901, r7, 0xCAFEBABE
    ldrb  r7, [r4, #19]
    TCHECK 902, r7, 0xCA
    mov   r5, #0x5A
    strb  r5, [r4, #17]
    ldr   r7, [r4, #16]
    TCHECK 903, r7, 0xCAFE5ABE
    ldr   r7, [r4, #4]
    TCHECK 904, r7, 0x88776655
    TPOOL
    ldr   r4, =thumb_buf
    ldrh  r7, [r4, #18]
    TCHECK 1001, r7, 0xCAFE
    ldr   r5, =0x00004321
    strh  r5, [r4, #20]
    ldrh  r7, [r4, #20]
    TCHECK 1002, r7, 0x4321
    ldrh  r7, [r4, #62]
    mov   r5, #0
    strh  r5, [r4, #62]
    ldrh  r7, [r4, #62]
    TCHECK 1003, r7, 0
    TPOOL

@ ---- Formats 11, 12, 13: SP-relative, load address, SP adjust -------------
    mov   r7, sp
    sub   sp, #16
    mov   r6, sp
    add   r6, #16
    TCHECKR 1301, r6, r7
    ldr   r5, =0x0BADCAFE
    str   r5, [sp, #8]
    ldr   r6, [sp, #8]
    TCHECK 1101, r6, 0x0BADCAFE
    add   r4, sp, #8
    ldr   r6, [r4]
    TCHECK 1201, r6, 0x0BADCAFE
    add   sp, #16
    mov   r6, sp
    TCHECKR 1302, r6, r7
    TPOOL
    .align 2
    nop
19: add   r4, pc, #8                @ (address + 4) with bit 1 cleared, + 8
    ldr   r5, =19b + 10           @ 19b sits at a word address + 2
    TCHECKR 1202, r4, r5
    TPOOL

@ ---- Format 14: PUSH/POP --------------------------------------------------
    mov   r7, sp
    mov   r4, #4
    mov   r5, #5
    push  {r4, r5}
    mov   r6, sp
    add   r6, #8
    TCHECKR 1401, r6, r7
    ldr   r6, [sp]
    TCHECK 1402, r6, 4
    mov   r4, #0
    mov   r5, #0
    pop   {r4, r5}
    TCHECK 1403, r4, 4
    TCHECK 1404, r5, 5
    TPOOL
    @ POP {pc} returns and stays in Thumb state (bit 0 of the popped value is
    @ not used for a state change on this CPU).
    mov   r5, #0
    bl    20f
    b     21f
20: push  {r4, lr}
    mov   r5, #7
    pop   {r4, pc}
21: TCHECK 1405, r5, 7
    mov   r5, #0
    adr   r4, 22f                   @ bit 0 clear: still Thumb after POP
    push  {r4}
    pop   {pc}
    mov   r5, #1
    .align 2
22: TCHECK 1406, r5, 0
    TPOOL
    @ PUSH and POP with an empty list: R15 alone, and SP moves by 64 bytes.
    mov   r7, sp
    .hword 0xB400                   @ push {}
    mov   r6, sp
    mov   sp, r7
    sub   r5, r7, r6
    TCHECK 1407, r5, 64
    mov   r7, sp
    mov   r6, #9
    bl    thumb_return_by_empty_pop
    TCHECK 1408, r6, 9
    mov   r5, sp
    sub   r5, r5, r7
    TCHECK 1409, r5, 0
    TPOOL
    @ PUSH {r0-r7, lr}: nine words below SP, r0 lowest and LR highest.
    mov   r8, sp
    ldr   r0, =0xA8
    mov   lr, r0
    TFILL 0xA0
    push  {r0-r7, lr}
    mov   r4, r8
    mov   r5, sp
    sub   r4, r4, r5
    TCHECK 1410, r4, 36
    mov   r4, sp
    TWORDS 1411, r4, push_expected_words, 9
    mov   sp, r8
    TPOOL
    @ POP {r0-r7, pc} from a table in the cartridge: each register takes its
    @ own nibble, PC the last word (bit 0 clear: it is not used, the code
    @ stays Thumb), and SP ends 36 bytes up. The POP sits behind a BL whose
    @ return address is the one it loads.
    mov   r8, sp
    ldr   r4, =0
    mov   r11, r4
    ldr   r4, =pop_full_words
    bl    28f
27: TORR_ALL
    mov   r9, r0
    mov   r4, sp
    mov   r10, r4
    mov   sp, r8
    mov   r4, r9
    TCHECK 1412, r4, 0x87654321
    mov   r4, r10
    ldr   r5, =pop_full_words + 36
    TCHECKR 1413, r4, r5
    mov   r4, r11
    TCHECK 1414, r4, 0
    b     29f
28: mov   sp, r4
    pop   {r0-r7, pc}
    mov   r11, r8                   @ runs only if the POP did not jump
    b     27b
29: TPOOL
    @ Single-register lists: PUSH {r7}, POP {r0} and PUSH {lr} move SP by
    @ one word.
    mov   r8, sp
    ldr   r7, =0x77777777
    push  {r7}
    mov   r4, r8
    mov   r5, sp
    sub   r4, r4, r5
    ldr   r6, [sp]
    mov   sp, r8
    TCHECK 1415, r4, 4
    TCHECK 1416, r6, 0x77777777
    ldr   r4, =pop_full_words + 8
    mov   sp, r4
    pop   {r0}
    mov   r6, r0
    mov   r4, sp
    mov   sp, r8
    ldr   r5, =pop_full_words + 12
    TCHECKR 1417, r4, r5
    TCHECK 1418, r6, 0x00000300
    ldr   r4, =0x14141414
    mov   lr, r4
    push  {lr}
    mov   r4, r8
    mov   r5, sp
    sub   r4, r4, r5
    ldr   r6, [sp]
    mov   sp, r8
    TCHECK 1419, r4, 4
    TCHECK 1420, r6, 0x14141414
    TPOOL

@ ---- Format 15: LDMIA/STMIA -----------------------------------------------
    ldr   r4, =thumb_buf
    mov   r5, #1
    mov   r6, #2
    mov   r7, #3
    stmia r4!, {r5-r7}
    ldr   r5, =thumb_buf + 12
    TCHECKR 1501, r4, r5
    ldr   r4, =thumb_buf
    ldmia r4!, {r5, r6, r7}
    TCHECK 1502, r5, 1
    TCHECK 1503, r7, 3
    ldr   r5, =thumb_buf + 12
    TCHECKR 1504, r4, r5
    TPOOL
    @ Base in the list: STMIA stores the old base when it is first, else the
    @ new; LDMIA keeps the loaded value.
    ldr   r4, =thumb_buf
    mov   r5, #0x55
    .hword 0xC430                   @ stmia r4!, {r4, r5}
    ldr   r6, =thumb_buf
    ldr   r7, [r6]
    TCHECKR 1505, r7, r6
    ldr   r4, =thumb_buf
    mov   r3, #0x33
    .hword 0xC418                   @ stmia r4!, {r3, r4}
    ldr   r6, =thumb_buf
    ldr   r7, [r6, #4]
    ldr   r5, =thumb_buf + 8
    TCHECKR 1506, r7, r5
    TPOOL
    ldr   r4, =thumb_buf
    ldr   r5, =0x12345678
    str   r5, [r4]
    .hword 0xCC10                   @ ldmia r4!, {r4}
    TCHECK 1507, r4, 0x12345678
    TPOOL
    @ An empty list transfers R15 alone and moves the base by 64 bytes: one
    @ word is stored and the next one stays as it was.
    ldr   r4, =thumb_buf
    ldr   r5, =0x5A5A5A5A
    str   r5, [r4, #4]
    mov   r5, #0
    str   r5, [r4]
    .hword 0xC400                   @ stmia r4!, {}
    ldr   r5, =thumb_buf + 64
    TCHECKR 1508, r4, r5
    ldr   r6, =thumb_buf
    ldr   r7, [r6, #4]
    TCHECK 1509, r7, 0x5A5A5A5A
    ldr   r7, [r6]
    lsr   r7, r7, #24
    TCHECK 1510, r7, 0x08             @ a code address in the cartridge
    TPOOL
    @ An empty LDMIA loads R15 alone (here the return address the callee put
    @ in the buffer) and stays in Thumb state.
    ldr   r4, =thumb_buf
    mov   r6, #7
    bl    thumb_return_by_empty_ldmia
    TCHECK 1511, r6, 7
    ldr   r5, =thumb_buf + 64
    TCHECKR 1512, r4, r5
    TPOOL
    @ STMIA with all eight registers: the base first in the list is stored
    @ as it was, the base last as it ends (base + 32); either way it moves.
    TSTM_FULL 1513, 0, 0xC0FF, 0xB0, stm_first_words   @ stmia r0!, {r0-r7}
    TSTM_FULL 1515, 7, 0xC7FF, 0xC0, stm_last_words    @ stmia r7!, {r0-r7}
    @ The base in the middle of the list is not first: the new base is stored.
    ldr   r3, =thumb_buf
    mov   r1, #0xD1
    mov   r5, #0xD5
    .hword 0xC32A                   @ stmia r3!, {r1, r3, r5}
    ldr   r4, =thumb_buf
    TWORDS 1517, r4, stm_middle_words, 3
    TPOOL
    @ LDMIA with the base in the list leaves the loaded value in the base,
    @ wherever it stands in the list (no write-back).
    TLDM_FULL 1518, 0, 0xC8FF       @ ldmia r0!, {r0-r7}
    TLDM_FULL 1519, 7, 0xCFFF       @ ldmia r7!, {r0-r7}
    TPOOL
    ldr   r3, =pop_full_words
    .hword 0xCB2A                   @ ldmia r3!, {r1, r3, r5}
    mov   r4, r3
    mov   r6, r5
    mov   r7, r1
    TCHECK 1520, r4, 0x00000020
    TCHECK 1521, r7, 0x00000001
    TCHECK 1522, r6, 0x00000300
    TPOOL

@ ---- Format 16: conditional branches ---------------------------------------
    TCOND 1601, FZ, eq, 1
    TCOND 1602, 0, eq, 0
    TCOND 1603, FZ, ne, 0
    TCOND 1604, FC, cs, 1
    TPOOL
    TCOND 1605, 0, cs, 0
    TCOND 1606, 0, cc, 1
    TCOND 1607, FN, mi, 1
    TCOND 1608, FN, pl, 0
    TPOOL
    TCOND 1609, FV, vs, 1
    TCOND 1610, 0, vc, 1
    TCOND 1611, FC, hi, 1
    TCOND 1612, FC|FZ, hi, 0
    TPOOL
    TCOND 1613, FZ, ls, 1
    TCOND 1614, FN|FV, ge, 1
    TCOND 1615, FV, ge, 0
    TCOND 1616, FN, lt, 1
    TPOOL
    TCOND 1617, 0, gt, 1
    TCOND 1618, FZ|FN|FV, gt, 0
    TCOND 1619, FZ, le, 1
    TCOND 1620, FN|FV, le, 0
    TPOOL

@ ---- Format 17: SWI -------------------------------------------------------
    ldr   r0, =-1234
    mov   r1, #10
    ldr   r2, =0x2222
    mov   r4, #44
    mov   r5, #55
    mov   r6, #66
    mov   r7, #77
    swi   6                         @ Div: r0 quotient, r1 remainder, r3 |quotient|
    mov   r8, r0
    mov   r9, r1
    mov   r10, r2
    mov   r11, r3
    TCHECK 1701, r4, 44
    TCHECK 1702, r5, 55
    TCHECK 1703, r6, 66
    TCHECK 1704, r7, 77
    TPOOL
    mov   r4, r8
    TCHECK 1705, r4, -123
    mov   r4, r9
    TCHECK 1706, r4, -4
    mov   r4, r10
    TCHECK 1707, r4, 0x2222
    mov   r4, r11
    TCHECK 1708, r4, 123
    TPOOL

@ ---- Formats 18 and 19: B and BL ------------------------------------------
    mov   r5, #0
    b     23f
    mov   r5, #1
23: TCHECK 1801, r5, 0
    bl    24f
25: b     26f
24: mov   r5, lr
    bx    lr
26: ldr   r6, =25b + 1              @ LR holds the return address with bit 0 set
    TCHECKR 1901, r5, r6
    @ BL to a routine in another section.
    bl    thumb_far_target
    TCHECK 1902, r0, 0x1902
    TPOOL

    pop   {r0-r3}
    mov   r8, r0
    mov   r9, r1
    mov   r10, r2
    mov   r11, r3
    pop   {r4-r7}
    pop   {r0}
    bx    r0
    .size cpu_thumb_asm_tests, . - cpu_thumb_asm_tests
    .ltorg

@ Return through an empty LDMIA on r4 (R15 alone is loaded; r4 += 64). The
@ move after it runs only if the load did not jump.
    .align 1
    .type thumb_return_by_empty_ldmia, %function
    .thumb_func
thumb_return_by_empty_ldmia:
    mov   r5, lr
    str   r5, [r4]
    .hword 0xCC00                   @ ldmia r4!, {}
    mov   r6, #1
    bx    lr
    .size thumb_return_by_empty_ldmia, . - thumb_return_by_empty_ldmia

@ Return through an empty POP: the word at SP is loaded into R15 and SP
@ moves up by 64 bytes, back to where it was on entry.
    .align 1
    .type thumb_return_by_empty_pop, %function
    .thumb_func
thumb_return_by_empty_pop:
    sub   sp, #64
    mov   r5, lr
    str   r5, [sp]
    .hword 0xBC00                   @ pop {}
    mov   r6, #1
    bx    lr
    .size thumb_return_by_empty_pop, . - thumb_return_by_empty_pop

@ Compares r2 words from r0 with those from r1: r0 = 0 when all match, else
@ the position of the first that differs (from 1). r1-r3 are clobbered.
    .align 1
    .type thumb_words_match, %function
    .thumb_func
thumb_words_match:
    push  {r4, r5}
    mov   r3, #0
1:  cmp   r3, r2
    beq   2f
    ldr   r4, [r0]
    ldr   r5, [r1]
    add   r0, #4
    add   r1, #4
    add   r3, #1
    cmp   r4, r5
    beq   1b
    mov   r0, r3
    pop   {r4, r5}
    bx    lr
2:  mov   r0, #0
    pop   {r4, r5}
    bx    lr
    .size thumb_words_match, . - thumb_words_match

@ What the full-list transfers above store and load.
    .align 2
push_expected_words:
    .word 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8
pop_full_words:                     @ also what the full LDMIAs load
    .word 0x00000001, 0x00000020, 0x00000300, 0x00004000
    .word 0x00050000, 0x00600000, 0x07000000, 0x80000000
    .word 27b                       @ POP's PC: a Thumb address, bit 0 clear
stm_first_words:
    .word thumb_buf, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7
stm_last_words:
    .word 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, thumb_buf + 32
stm_middle_words:
    .word 0xD1, thumb_buf + 12, 0xD5

@ In its own section, reached by BL from the checks above.
    .section .text.zz_far, "ax", %progbits
    .thumb
    .align 2
    .global thumb_far_target
    .type thumb_far_target, %function
    .thumb_func
thumb_far_target:
    ldr   r0, =0x1902
    bx    lr
    .ltorg
