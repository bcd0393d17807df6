@ swi_irq, ARM part: the program's interrupt handler (nesting-capable) and
@ SWI checks from ARM state.

#include "kit_asm.inc"

@ The handler runs from on-chip work RAM, as games usually place it: it is
@ linked at its IWRAM address and copied there by the start-up code.
    .section .iwram, "ax", %progbits
    .arm
    .align 2

@ Called by the BIOS in IRQ mode with r0 = 0x04000000 and lr = the BIOS's
@ return point. Acknowledges the pending sources (IF and the BIOS flag word),
@ then runs irq_dispatch(sources) in System mode with IRQs enabled, so that a
@ further interrupt can nest.
    .global irq_handler
    .type irq_handler, %function
irq_handler:
    IRQ_ACK
    mrs   r2, spsr
    stmfd sp!, {r2, lr}
    mov   r2, #0x1F                 @ System mode, IRQs on
    msr   cpsr_c, r2
    stmfd sp!, {lr}
    mov   r0, r1
    ldr   r3, =irq_dispatch
    mov   lr, pc
    bx    r3
    ldmfd sp!, {lr}
    mov   r2, #0x92                 @ back to IRQ mode, IRQs off
    msr   cpsr_c, r2
    ldmfd sp!, {r2, lr}
    msr   spsr_fsxc, r2
    bx    lr
    .size irq_handler, . - irq_handler
    .ltorg

    .text
    .arm
    .align 2

@ SWI from ARM state: the number comes from bits 23-16 of the comment;
@ r2 and r4-r11 come back unchanged, and so do the mode and the flags.
    .global swi_arm_tests
    .type swi_arm_tests, %function
swi_arm_tests:
    stmfd sp!, {r4-r11, lr}
    ldr   r4, =0x44444444
    ldr   r5, =0x55555555
    ldr   r6, =0x66666666
    ldr   r7, =0x77777777
    ldr   r8, =0x88888888
    ldr   r9, =0x99999999
    ldr   r10, =0xAAAAAAAA
    ldr   r11, =0xBBBBBBBB
    ldr   r0, =-1234
    mov   r1, #10
    ldr   r2, =0x22222222
    msr   cpsr_f, #0xA0000000       @ N and C
    swi   0x060000                  @ Div
    mrs   r12, cpsr
    stmfd sp!, {r0-r3, r12}
    CHECK 101, r4, 0x44444444
    CHECK 102, r5, 0x55555555
    CHECK 103, r6, 0x66666666
    CHECK 104, r7, 0x77777777
    CHECK 105, r8, 0x88888888
    CHECK 106, r9, 0x99999999
    CHECK 107, r10, 0xAAAAAAAA
    CHECK 108, r11, 0xBBBBBBBB
    ldmfd sp!, {r4-r8}
    CHECK 109, r4, -123
    CHECK 110, r5, -4
    CHECK 111, r6, 0x22222222
    CHECK 112, r7, 123
    CHECK 113, r8, 0xA000001F
    POOL
    mov   r0, #7                    @ DivArm: r0 = denominator, r1 = number
    mov   r1, #100
    swi   0x070000
    mov   r4, r0
    mov   r5, r1
    CHECK 114, r4, 14
    CHECK 115, r5, 2
    ldr   r0, =1000000
    swi   0x080000                  @ Sqrt
    mov   r4, r0
    CHECK 116, r4, 1000
    @ The low 16 bits of the ARM comment are ignored.
    ldr   r0, =2 << 30
    swi   0x08ABCD
    mov   r4, r0
    CHECK 117, r4, 46340
    ldmfd sp!, {r4-r11, lr}
    bx    lr
    .size swi_arm_tests, . - swi_arm_tests
    .ltorg
