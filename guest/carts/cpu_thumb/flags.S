@ ARM helpers for the Thumb checks, which have no MRS/MSR: read and set the
@ condition flags. Called through BL (the linker adds the state-switching
@ veneer); neither the veneer nor BX LR touches the flags.
    .text
    .arm
    .align 2
    .global thumb_get_flags
    .type thumb_get_flags, %function
thumb_get_flags:                    @ r0 = CPSR bits 31-28
    mrs   r0, cpsr
    and   r0, r0, #0xF0000000
    bx    lr
    .size thumb_get_flags, . - thumb_get_flags

    .global thumb_set_flags
    .type thumb_set_flags, %function
thumb_set_flags:                    @ CPSR bits 31-28 = r0 bits 31-28
    msr   cpsr_f, r0
    bx    lr
    .size thumb_set_flags, . - thumb_set_flags

@ ARM code reached from Thumb with BX: returns r0 * 2 + 1 through BX LR.
    .global arm_double_plus_one
    .type arm_double_plus_one, %function
arm_double_plus_one:
    mov   r0, r0, lsl #1
    add   r0, r0, #1
    bx    lr
    .size arm_double_plus_one, . - arm_double_plus_one
