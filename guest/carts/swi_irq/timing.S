@ swi_irq, timing part: when interrupts are taken and how long a serial
@ transfer runs, measured with timer 0 at one cycle per tick.
@
@ Everything timed runs from on-chip work RAM (no wait states, no prefetch),
@ in ARM state but for one Thumb run, and the interrupted code is a run of
@ one-cycle instructions, so every measurement is the same on every run: the
@ cycle at which a request arises never falls inside a longer instruction.

#include "kit_asm.inc"

#define TIMING_STAMP 0
#define TIMING_RETURN 4
#define TIMING_COUNT 8
#define TIMING_SIOCNT 12
#define TIMING_BIOS 16
#define TIMING_SPSR 20

@ Saves r4 and lr, then r3 = 0x04000100 and r4 = 0x04000200; starts timer 0
@ with the word in r0 (reload in the low half, control in the high half),
@ sets its next reload to 0 (the overflow after the first is 65536 cycles
@ away) and runs r1 (0-31) one-cycle instructions.
.macro START_THEN_WAIT
    stmfd sp!, {r4, lr}
    mov   r3, #0x04000000
    add   r4, r3, #0x200
    add   r3, r3, #0x100
    mov   r2, #0
    rsb   r1, r1, #31
    str   r0, [r3]                  @ timer 0 started
    strh  r2, [r3]
    add   r12, pc, r1, lsl #2       @ into the run below, r1 before its end
    mov   pc, r12
    .rept 31
    mov   r0, r0
    .endr
.endm

@ r0 = the instructions from the one at r1 to where the last interrupt
@ returned.
.macro INSTRUCTIONS_SINCE_R1
    ldr   r2, =timing_record
    ldr   r0, [r2, #TIMING_RETURN]
    sub   r0, r0, r1
    mov   r0, r0, asr #2
.endm

    .section .iwram, "ax", %progbits
    .arm
    .align 2

@ The user handler of the timing cases (the BIOS calls it in IRQ mode with
@ r0 = 0x04000000, after pushing r0-r3, r12 and R14_irq). Its first
@ instruction reads timer 0. It keeps that count, the interrupted code's
@ return address (R14_irq - 4) and status (SPSR_irq), SIOCNT as the handler
@ finds it, what a read of the BIOS gives from here and the number of
@ entries in timing_record, then acknowledges the requests and stops timer 0.
    .global timing_handler
    .type timing_handler, %function
timing_handler:
    ldr   r1, [r0, #0x100]          @ TM0CNT_L (and _H above it), before anything else
    ldr   r3, =timing_record
    mov   r1, r1, lsl #16
    mov   r1, r1, lsr #16
    str   r1, [r3, #TIMING_STAMP]
    ldr   r1, [sp, #20]             @ R14_irq as the BIOS pushed it
    sub   r1, r1, #4
    str   r1, [r3, #TIMING_RETURN]
    ldr   r1, [r3, #TIMING_COUNT]
    add   r1, r1, #1
    str   r1, [r3, #TIMING_COUNT]
    ldr   r1, [r0, #0x128]          @ SIOCNT (and SIODATA8 above it)
    mov   r1, r1, lsl #16
    mov   r1, r1, lsr #16
    str   r1, [r3, #TIMING_SIOCNT]
    mov   r2, #0
    ldr   r1, [r2]                  @ the BIOS, read from outside it
    str   r1, [r3, #TIMING_BIOS]
    mrs   r1, spsr
    str   r1, [r3, #TIMING_SPSR]
    add   r2, r0, #0x100
    mov   r1, #0
    strh  r1, [r2, #2]              @ timer 0 stopped
    add   r3, r0, #0x200
    ldr   r1, [r3]                  @ IE | IF << 16
    and   r1, r1, r1, lsr #16
    strh  r1, [r3, #2]              @ acknowledged
    bx    lr
    .size timing_handler, . - timing_handler
    .ltorg

@ timing_overflow_run(tm0): starts timer 0 with the word tm0 (reload in the
@ low half, control in the high half), sets its next reload to 0 (so the
@ handler's count is the cycles since the overflow) and runs the sled.
    .global timing_overflow_run
    .type timing_overflow_run, %function
timing_overflow_run:
    mov   r3, #0x04000000
    add   r3, r3, #0x100
    mov   r1, #0
    str   r0, [r3]
    strh  r1, [r3]
    b     timing_sled
    .size timing_overflow_run, . - timing_overflow_run

@ timing_overflow_run_thumb(tm0): the same over one-cycle Thumb instructions.
    .global timing_overflow_run_thumb
    .type timing_overflow_run_thumb, %function
timing_overflow_run_thumb:
    mov   r3, #0x04000000
    add   r3, r3, #0x100
    mov   r1, #0
    str   r0, [r3]
    strh  r1, [r3]
    adr   r12, timing_thumb_sled + 1
    bx    r12
    .size timing_overflow_run_thumb, . - timing_overflow_run_thumb

    .thumb
    .global timing_thumb_sled
    .type timing_thumb_sled, %function
    .thumb_func
timing_thumb_sled:
    .rept 512
    mov   r8, r8
    .endr
    bx    lr
    .size timing_thumb_sled, . - timing_thumb_sled
    .arm
    .align 2

@ timing_serial_run(siocnt): sets SIOCNT to siocnt (start bit clear), starts
@ timer 0 from 0 at one cycle per tick, then starts the transfer with the
@ next instruction and runs the sled. The handler's count is the cycles from
@ the timer's start to the interrupt's first handler instruction.
    .global timing_serial_run
    .type timing_serial_run, %function
timing_serial_run:
    mov   r3, #0x04000000
    add   r3, r3, #0x100
    strh  r0, [r3, #0x28]           @ SIOCNT
    orr   r0, r0, #0x80
    mov   r1, #0x00800000           @ reload 0, running, prescaler 1
    str   r1, [r3]
    strh  r0, [r3, #0x28]           @ start
    b     timing_sled
    .size timing_serial_run, . - timing_serial_run

@ timing_serial_peek(siocnt): starts a transfer with SIOCNT = siocnt | 80h
@ and reads SIOCNT and SIODATA8 (in the high half) 202 cycles later.
    .global timing_serial_peek
    .type timing_serial_peek, %function
timing_serial_peek:
    mov   r3, #0x04000000
    add   r3, r3, #0x100
    orr   r0, r0, #0x80
    strh  r0, [r3, #0x28]           @ start
    .rept 200
    mov   r0, r0
    .endr
    ldr   r0, [r3, #0x28]
    bx    lr
    .size timing_serial_peek, . - timing_serial_peek

@ timing_enable_run(kind): with an enabled-to-be request already in IF,
@ enables it with one instruction (kind 0: the IE store, 1: the IME store,
@ 2: the MSR that clears CPSR.I) followed by one-cycle instructions.
@ Returns how many instructions from the enabling one ran before the
@ interrupt was taken (taken at once after the enabling instruction: 1).
    .global timing_enable_run
    .type timing_enable_run, %function
timing_enable_run:
    stmfd sp!, {r4, lr}
    mrs   r4, cpsr
    mov   r3, #0x04000000
    add   r3, r3, #0x200
    cmp   r0, #1
    beq   2f
    bhi   3f
    mov   r1, #1
    strh  r1, [r3, #8]              @ IME on
    mov   r1, #0x08                 @ timer 0
1:  strh  r1, [r3]                  @ IE: the enabling store
    .rept 8
    mov   r0, r0
    .endr
    adr   r1, 1b
    b     9f
2:  mov   r1, #0x08
    strh  r1, [r3]                  @ IE
    mov   r1, #1
1:  strh  r1, [r3, #8]              @ IME: the enabling store
    .rept 8
    mov   r0, r0
    .endr
    adr   r1, 1b
    b     9f
3:  orr   r2, r4, #0x80
    msr   cpsr_c, r2                @ I set
    mov   r1, #0x08
    strh  r1, [r3]                  @ IE
    mov   r1, #1
    strh  r1, [r3, #8]              @ IME
    bic   r2, r4, #0x80
1:  msr   cpsr_c, r2                @ I clear: the enabling instruction
    .rept 8
    mov   r0, r0
    .endr
    adr   r1, 1b
9:  msr   cpsr_c, r4
    INSTRUCTIONS_SINCE_R1
    ldmfd sp!, {r4, lr}
    bx    lr
    .size timing_enable_run, . - timing_enable_run
    .ltorg

@ timing_ack_run(tm0, wait): starts timer 0 with the word tm0 (interrupt
@ bit set, IE clear, so the overflow only sets IF), runs `wait` one-cycle
@ instructions (0-31) and acknowledges timer 0's request in IF. Returns IF
@ as it reads after the sled.
    .global timing_ack_run
    .type timing_ack_run, %function
timing_ack_run:
    START_THEN_WAIT
    mov   r2, #0x08
    strh  r2, [r4, #2]              @ acknowledge timer 0
    bl    timing_sled
    ldrh  r0, [r4, #2]
    ldmfd sp!, {r4, lr}
    bx    lr
    .size timing_ack_run, . - timing_ack_run

@ timing_ie_race_run(tm0, wait): with IME on and IE clear, starts timer 0
@ with the word tm0 (interrupt bit set), runs `wait` one-cycle instructions
@ (0-31) and enables timer 0 in IE, followed by 32 one-cycle instructions.
@ Returns how many instructions from the enabling store ran before the
@ interrupt was taken.
    .global timing_ie_race_run
    .type timing_ie_race_run, %function
timing_ie_race_run:
    START_THEN_WAIT
    mov   r2, #0x08
1:  strh  r2, [r4]                  @ IE: timer 0
    .rept 32
    mov   r0, r0
    .endr
    adr   r1, 1b
    INSTRUCTIONS_SINCE_R1
    ldmfd sp!, {r4, lr}
    bx    lr
    .size timing_ie_race_run, . - timing_ie_race_run
    .ltorg

@ timing_timer_probe(tm, next_reload, loops, wait): starts timer 2 with the
@ word tm (reload in the low half, control in the high half), stores
@ next_reload as its reload, spends `loops` turns of a 4-cycle loop (the
@ last turn 2 cycles) and `wait` (0-31) one-cycle instructions, then reads
@ the counter, stops the timer and returns what it read. The first read
@ comes 4 * loops + wait + 4 cycles after the starting store's own cycles.
    .global timing_timer_probe
    .type timing_timer_probe, %function
timing_timer_probe:
    stmfd sp!, {r4, lr}
    mov   r4, #0x04000000
    add   r4, r4, #0x100
    rsb   r3, r3, #31
    str   r0, [r4, #8]              @ timer 2 started
    strh  r1, [r4, #8]              @ its next reload
1:  subs  r2, r2, #1
    bne   1b
    add   r12, pc, r3, lsl #2       @ into the run below, r3 before its end
    mov   pc, r12
    .rept 31
    mov   r0, r0
    .endr
    ldrh  r0, [r4, #8]
    mov   r1, #0
    strh  r1, [r4, #10]             @ stopped
    ldmfd sp!, {r4, lr}
    bx    lr
    .size timing_timer_probe, . - timing_timer_probe

@ timing_timer_stop(tm, wait): starts timer 2 with the word tm, runs `wait`
@ (0-31) one-cycle instructions, stops it and returns the counter read by
@ the very next instruction (low half) and again 64 cycles later (high half).
    .global timing_timer_stop
    .type timing_timer_stop, %function
timing_timer_stop:
    stmfd sp!, {r4, lr}
    mov   r4, #0x04000000
    add   r4, r4, #0x100
    rsb   r1, r1, #31
    mov   r2, #0
    str   r0, [r4, #8]              @ timer 2 started
    add   r12, pc, r1, lsl #2
    mov   pc, r12
    .rept 31
    mov   r0, r0
    .endr
    strh  r2, [r4, #10]             @ stopped
    ldrh  r0, [r4, #8]
    mov   r3, #16
1:  subs  r3, r3, #1
    bne   1b
    ldrh  r1, [r4, #8]
    orr   r0, r0, r1, lsl #16
    ldmfd sp!, {r4, lr}
    bx    lr
    .size timing_timer_stop, . - timing_timer_stop

@ One-cycle instructions, long enough for the longest measurement (a 32-bit
@ transfer at 256 KHz, 2048 cycles, and its interrupt).
    .global timing_sled
    .type timing_sled, %function
timing_sled:
    .rept 2304
    mov   r0, r0
    .endr
    bx    lr
    .size timing_sled, . - timing_sled

    .section .bss
    .align 2
    .global timing_record
timing_record:
    .space 24
