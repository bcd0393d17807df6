@ Open BIOS: exception vectors, start-up, the first-level interrupt handler
@ and the software-interrupt entry. The services themselves are Thumb code in
@ services.c, reached through bios_service with a frame holding r0-r3.

#define IWRAM_TOP_CLEAR 0x03007E00
#define SOFT_RESET_FLAG 0x03007FFA

    .section .vectors, "ax", %progbits
    .arm
    .align 2

    .global bios_reset_vector
bios_reset_vector:                  @ 0x00
    b     reset_vector
    .global bios_undefined_vector
bios_undefined_vector:              @ 0x04
    b     bios_undefined_vector
    .global bios_swi_vector
bios_swi_vector:                    @ 0x08
    b     swi_vector
    .global bios_prefetch_abort_vector
bios_prefetch_abort_vector:         @ 0x0C
    b     bios_prefetch_abort_vector
    .global bios_data_abort_vector
bios_data_abort_vector:             @ 0x10
    b     bios_data_abort_vector
    .global bios_reserved_vector
bios_reserved_vector:               @ 0x14
    b     bios_reserved_vector
    .global bios_irq_vector
bios_irq_vector:                    @ 0x18
    b     irq_vector
    .global bios_fiq_vector
bios_fiq_vector:                    @ 0x1C
    b     bios_fiq_vector

@ Power-on: enter the cartridge as SoftReset would with the flag clear.
    .global reset_vector
    .type reset_vector, %function
reset_vector:
    mov   r0, #0xD3
    msr   cpsr_fsxc, r0
    @ The affine backgrounds start untransformed (scale 1.0), as the boot
    @ leaves them: bitmap modes draw through BG2's matrix.
    mov   r0, #0x04000000
    mov   r1, #0x100
    strh  r1, [r0, #0x20]           @ BG2PA
    strh  r1, [r0, #0x26]           @ BG2PD
    strh  r1, [r0, #0x30]           @ BG3PA
    strh  r1, [r0, #0x36]           @ BG3PD
    mov   r4, #0
    @ Power-on reaches the cartridge with the beam where the console's boot
    @ leaves it (kBootCycles in the runtime's gba_bios.h).
    mov   r0, r0
    mov   r0, r0
    mov   r0, r0
    mov   r0, r0
    b     bios_boot
    .size reset_vector, . - reset_vector

@ SWI 0x00, entered from swi_vector in System mode.
    .global bios_soft_reset
    .type bios_soft_reset, %function
bios_soft_reset:
    mov   r0, #0xD3
    msr   cpsr_c, r0
    ldr   r0, =SOFT_RESET_FLAG
    ldrb  r4, [r0]
    @ fall through
@ r4 = 0: enter the cartridge at 0x08000000, else work RAM at 0x02000000.
    .global bios_boot
bios_boot:
    ldr   r0, =IWRAM_TOP_CLEAR      @ clear 0x03007E00..0x03007FFF
    add   r1, r0, #0x200
    mov   r2, #0
1:  str   r2, [r0], #4
    cmp   r0, r1
    blo   1b
    mov   r0, #0xD2                 @ IRQ mode
    msr   cpsr_c, r0
    ldr   sp, =0x03007FA0
    mov   lr, #0
    msr   spsr_fsxc, lr
    mov   r0, #0xD3                 @ Supervisor mode
    msr   cpsr_c, r0
    ldr   sp, =0x03007FE0
    mov   lr, #0
    msr   spsr_fsxc, lr
    mov   r0, #0x1F                 @ System mode, interrupts allowed
    msr   cpsr_c, r0
    ldr   sp, =0x03007F00
    cmp   r4, #0
    moveq lr, #0x08000000
    movne lr, #0x02000000
    mov   r0, #0
    mov   r1, #0
    mov   r2, #0
    mov   r3, #0
    mov   r4, #0
    mov   r5, #0
    mov   r6, #0
    mov   r7, #0
    mov   r8, #0
    mov   r9, #0
    mov   r10, #0
    mov   r11, #0
    mov   r12, #0
    bx    lr
    .ltorg

@ First-level interrupt handler: saves the registers the user handler may
@ clobber and calls the handler whose address the program stored at
@ 0x03007FFC (read through its mirror 0x03FFFFFC), with r0 = 0x04000000.
    .org 0x128
    .global irq_vector
    .type irq_vector, %function
irq_vector:
    stmfd sp!, {r0-r3, r12, lr}
    mov   r0, #0x04000000
    add   lr, pc, #0                @ return point: after_interrupt
    ldr   pc, [r0, #-4]
    .global after_interrupt
after_interrupt:
    ldmfd sp!, {r0-r3, r12, lr}
    subs  pc, lr, #4
    .size irq_vector, . - irq_vector

@ Software interrupt: SPSR, r11, r12 and lr go on the Supervisor stack, the
@ service runs in System mode with the caller's IRQ-disable bit, and
@ MOVS PC, LR returns to the caller's state.
    .org 0x140
    .global swi_vector
    .type swi_vector, %function
swi_vector:
    stmfd sp!, {r11, r12, lr}
    mrs   r11, spsr
    @ The service number: in Thumb state the comment byte of the SWI halfword
    @ at lr-2; in ARM state bits 23-16 of the SWI word at lr-4. Both are the
    @ byte at lr-2, whatever the caller's state (SPSR.T).
    ldrb  r12, [lr, #-2]
    stmfd sp!, {r11}
    and   r11, r11, #0x80
    orr   r11, r11, #0x1F
    msr   cpsr_c, r11
    cmp   r12, #0
    beq   bios_soft_reset
    stmfd sp!, {r0-r3, lr}
    mov   r0, r12
    mov   r1, sp
    ldr   r12, =bios_service
    mov   lr, pc
    bx    r12
    .global swi_complete
swi_complete:
    ldmfd sp!, {r0-r3, lr}
    mov   r12, #0xD3
    msr   cpsr_c, r12
    ldmfd sp!, {r11}
    msr   spsr_fsxc, r11
    ldmfd sp!, {r11, r12, lr}
    movs  pc, lr
    .size swi_vector, . - swi_vector
    .ltorg
