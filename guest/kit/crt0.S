@ Start-up code of a test cartridge. The cartridge header occupies the first
@ 192 bytes (the header tool fills in the title, codes and checksums); its
@ first word is the branch the console takes at 0x08000000.

#include "kit.h"

    .section .crt0, "ax", %progbits
    .arm
    .align 2
    .global _start
    .type _start, %function
_start:
    b     kit_rom_start
    .fill 0xBC, 1, 0                @ header, filled in after linking
    .size _start, . - _start

    .global kit_rom_start
    .type kit_rom_start, %function
kit_rom_start:
    @ Stacks: IRQ 0x03007FA0, Supervisor 0x03007FE0, System 0x03007F00.
    mov   r0, #0xD2
    msr   cpsr_c, r0
    ldr   sp, =0x03007FA0
    mov   r0, #0xD3
    msr   cpsr_c, r0
    ldr   sp, =0x03007FE0
    mov   r0, #0xDF
    msr   cpsr_c, r0
    ldr   sp, =0x03007F00

    @ Copy RAM code and data from their load addresses in ROM, clear .bss.
    ldr   r0, =__iwram_lma
    ldr   r1, =__iwram_start
    ldr   r2, =__iwram_end
    bl    kit_copy_words
    ldr   r0, =__data_lma
    ldr   r1, =__data_start
    ldr   r2, =__data_end
    bl    kit_copy_words
    ldr   r0, =__ewram_lma
    ldr   r1, =__ewram_start
    ldr   r2, =__ewram_end
    bl    kit_copy_words
    ldr   r1, =__bss_start
    ldr   r2, =__bss_end
    bl    kit_zero_words
    ldr   r1, =__ewram_bss_start
    ldr   r2, =__ewram_bss_end
    bl    kit_zero_words

    @ System mode with IRQs allowed by the CPU; IME stays 0 until the program
    @ enables interrupts itself.
    mov   r0, #0x1F
    msr   cpsr_c, r0
    ldr   r3, =main
    mov   lr, pc
    bx    r3
    b     kit_finish
    .size kit_rom_start, . - kit_rom_start

@ r0 = source, r1 = destination, r2 = destination end (word aligned).
    .type kit_copy_words, %function
kit_copy_words:
    cmp   r1, r2
    ldrlo r3, [r0], #4
    strlo r3, [r1], #4
    blo   kit_copy_words
    bx    lr
    .size kit_copy_words, . - kit_copy_words

@ r1 = start, r2 = end (word aligned).
    .type kit_zero_words, %function
kit_zero_words:
    mov   r0, #0
1:  cmp   r1, r2
    strlo r0, [r1], #4
    blo   1b
    bx    lr
    .size kit_zero_words, . - kit_zero_words

@ Ends the run: interrupts off, record finished, first failing case in r12,
@ then the halt loop. Callable from ARM or Thumb code through BX.
    .global kit_finish
    .type kit_finish, %function
kit_finish:
    mrs   r0, cpsr
    orr   r0, r0, #0xC0
    msr   cpsr_c, r0
    mov   r0, #REG_BASE
    add   r0, r0, #0x200
    mov   r1, #0
    strh  r1, [r0, #(REG_IME_OFF - 0x200)]
    ldr   r0, =KIT_RECORD_ADDRESS
    mov   r1, #KIT_STATE_FINISHED
    str   r1, [r0, #KIT_REC_STATE]
    ldr   r12, [r0, #KIT_REC_FIRST_FAILURE]
    .global kit_halt
kit_halt:
    b     kit_halt
    .size kit_finish, . - kit_finish
    .ltorg
