@ spin: the two kinds of wait loop games burn time in. Each loop body reads
@ one value, compares it and branches back: nothing else changes while it
@ waits, so the loop is idle until a device event.

#include "kit.h"

    .text
    .arm
    .align 2

@ spin_vcount(line): returns once VCOUNT reads `line`.
    .global spin_vcount
    .type spin_vcount, %function
spin_vcount:
    ldr   r1, =REG_BASE + REG_VCOUNT_OFF
spin_vcount_loop:
    ldrh  r2, [r1]
    cmp   r2, r0
    bne   spin_vcount_loop
    bx    lr

@ spin_flag(address): returns once the word at `address` is nonzero.
    .global spin_flag
    .type spin_flag, %function
spin_flag:
spin_flag_loop:
    ldr   r1, [r0]
    cmp   r1, #0
    beq   spin_flag_loop
    bx    lr

@ The interrupt handler, called by the BIOS in IRQ mode with r0 = 0x04000000:
@ acknowledges the pending sources and stores them in spin_flag_word.
    .global spin_irq_handler
    .type spin_irq_handler, %function
spin_irq_handler:
    add   r3, r0, #0x200
    ldr   r1, [r3]                  @ IE | IF << 16
    and   r1, r1, r1, lsr #16
    strh  r1, [r3, #2]
    ldr   r2, =spin_flag_word
    str   r1, [r2]
    bx    lr
    .pool
