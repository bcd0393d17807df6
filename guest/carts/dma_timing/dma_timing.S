@ dma_timing, ARM part: the stopwatch routines that start a DMA and time it
@ with timer 0 (running at prescaler 1), each placed once in the cartridge
@ and once in on-chip work RAM, and the interrupt handler.
@
@ Every routine takes r0 = the address of a channel's CNT_L (CNT_L and CNT_H
@ are written as one word, so the enabling store is the same instruction in
@ every run) and r1 = that word. The caller compares runs that differ only in
@ the word, so the cost of the routine itself cancels out.

#include "kit_asm.inc"

#define TM0CNT_L 0x04000100

@ ELAPSED timer, start: r0 = the 16-bit timer ticks between the reading held
@ in register start and a new reading at [timer]; r12 is clobbered.
.macro ELAPSED timer, start
    ldrh  r12, [\timer]
    sub   r0, r12, \start
    mov   r0, r0, lsl #16
    mov   r0, r0, lsr #16
.endm

@ dma_time(cnt, word) -> timer ticks from just before the enabling store to
@ just after four instructions that follow it.
.macro DMA_TIME name
    .global \name
    .type \name, %function
\name:
    ldr   r2, =TM0CNT_L
    ldrh  r3, [r2]
    str   r1, [r0]
    mov   r12, r12
    mov   r12, r12
    mov   r12, r12
    mov   r12, r12
    ELAPSED r2, r3
    bx    lr
    .size \name, . - \name
    .ltorg
.endm

@ dma_mul_time(cnt, word, rs) / dma_umull_time(cnt, word, rs): the same, with
@ a multiply by rs right after the enabling store.
.macro DMA_MUL_TIME name, op
    .global \name
    .type \name, %function
\name:
    stmfd sp!, {r4, r5}
    ldr   r4, =TM0CNT_L
    ldrh  r5, [r4]
    str   r1, [r0]
    .ifc \op, mul
    mul   r3, r1, r2
    .else
    umull r3, r12, r1, r2
    .endif
    mov   r12, r12
    mov   r12, r12
    ELAPSED r4, r5
    ldmfd sp!, {r4, r5}
    bx    lr
    .size \name, . - \name
    .ltorg
.endm

@ dma_irq_start(cnt, word): records the timer in irq_start, starts the
@ channel and runs 32 instructions in which its interrupt can be taken.
.macro DMA_IRQ_START name
    .global \name
    .type \name, %function
\name:
    ldr   r2, =TM0CNT_L
    ldr   r3, =irq_start
    ldrh  r12, [r2]
    str   r1, [r0]
    .rept 32
    mov   r12, r12
    .endr
    strh  r12, [r3]
    bx    lr
    .size \name, . - \name
    .ltorg
.endm

    .text
    .arm
    .align 2
    DMA_TIME dma_time_rom
    DMA_MUL_TIME dma_mul_time_rom, mul
    DMA_MUL_TIME dma_umull_time_rom, umull
    DMA_IRQ_START dma_irq_start_rom

    .section .iwram, "ax", %progbits
    .arm
    .align 2
    DMA_TIME dma_time_iwram
    DMA_IRQ_START dma_irq_start_iwram

@ The interrupt handler, called by the BIOS in IRQ mode with r0 =
@ 0x04000000: the timer first (irq_time), then the word irq_watch points at
@ (irq_watched), the acknowledge, and the sources (OR-ed into irq_sources).
    .global irq_handler
    .type irq_handler, %function
irq_handler:
    ldr   r1, =TM0CNT_L
    ldrh  r1, [r1]
    ldr   r2, =irq_time
    strh  r1, [r2]
    ldr   r2, =irq_watch
    ldr   r2, [r2]
    ldr   r2, [r2]
    ldr   r1, =irq_watched
    str   r2, [r1]
    IRQ_ACK
    ldr   r2, =irq_sources
    ldr   r12, [r2]
    orr   r12, r12, r1
    str   r12, [r2]
    bx    lr
    .size irq_handler, . - irq_handler
    .ltorg
