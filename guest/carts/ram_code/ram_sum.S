@ ram_code: the routine that runs from work RAM. The linker places it in
@ IWRAM (the start-up code copies it there from its load address in ROM);
@ the cartridge copies it further to other RAM addresses and changes it.

    .section .iwram, "ax", %progbits
    .arm
    .align 2

@ ram_sum(n, patch) for n >= 1: (1 + 2 + ... + n + 0x40) XOR 0x5A.
@ When patch is nonzero it is first stored over the instruction at
@ ram_sum_patch, far enough ahead of the store that no prefetched copy of the
@ old instruction remains, so this very run executes the new one.
    .global ram_sum
    .type ram_sum, %function
ram_sum:
    mov   r2, #0
    cmp   r1, #0
    adrne r3, ram_sum_patch
    strne r1, [r3]
ram_sum_loop:
    add   r2, r2, r0
    subs  r0, r0, #1
    bne   ram_sum_loop
    .global ram_sum_imm
ram_sum_imm:
    add   r0, r2, #0x40
    .global ram_sum_patch
ram_sum_patch:
    eor   r0, r0, #0x5A
    bx    lr
    .size ram_sum, . - ram_sum
    .global ram_sum_end
ram_sum_end:

@ ram_mix(x, n) for n >= 1: n rounds of x = 3x + 1, in Thumb code.
    .thumb
    .align 1
    .global ram_mix
    .type ram_mix, %function
    .thumb_func
ram_mix:
ram_mix_loop:
    lsl   r2, r0, #1
    add   r0, r0, r2
    add   r0, #1
    sub   r1, #1
    bne   ram_mix_loop
    bx    lr
    .size ram_mix, . - ram_mix
    .global ram_mix_end
ram_mix_end:

@ The interrupt handler, run from IWRAM like a game's: called by the BIOS in
@ IRQ mode with r0 = 0x04000000, it acknowledges the pending sources and
@ counts the calls in ram_irq_count.
    .arm
    .align 2
    .global ram_irq_handler
    .type ram_irq_handler, %function
ram_irq_handler:
    add   r3, r0, #0x200
    ldr   r1, [r3]                  @ IE | IF << 16
    and   r1, r1, r1, lsr #16
    strh  r1, [r3, #2]
    ldr   r2, =ram_irq_count
    ldr   r1, [r2]
    add   r1, r1, #1
    str   r1, [r2]
    bx    lr
    .size ram_irq_handler, . - ram_irq_handler
    .pool
