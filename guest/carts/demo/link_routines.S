/* The demo game's fixed routines of its collision pass and its link
 * screen, at the places a PC port's game layer knows (engine.h):
 *
 *   DEMO_COLLIDE_RAM (ARM): the collision pass of collide.inc, copied to
 *   work RAM by engine_start, which also writes its list word (the
 *   cartridge's copy, DEMO_COLLIDE_ROM, is in literals.S).
 *   DEMO_WAIT_VBLANK (Thumb): waits for the vertical-blank flag bit 0 of
 *   the halfword at DEMO_VBLANK_FLAG, which the interrupt sets.
 *   DEMO_WAIT_MESSAGE (Thumb): waits while the link status at
 *   DEMO_LINK_STATUS says "waiting" (bits 4-5 = 2), at most 300 ticks from
 *   the tick the wait started (DEMO_LINK_START) on the clock at
 *   (DEMO_CLOCK_POINTER) + 0x1C. */
        .syntax unified

#include "collide.inc"

        .section .demo.collide_ram, "ax", %progbits
        .global demo_collide_ram
        .type demo_collide_ram, %function
demo_collide_ram:
        COLLIDE

        .section .demo.wait_vblank, "ax", %progbits
        .thumb
        .global demo_wait_vblank_flag
        .type demo_wait_vblank_flag, %function
        .thumb_func
/* The loop's first instruction must sit at DEMO_WAIT_VBLANK: the set-up
 * comes before it (demo.ld places the section so). */
demo_wait_vblank_flag:
        ldr r2, 2f
        movs r0, #0
        strh r0, [r2]
        movs r3, #1
        .global demo_wait_vblank_loop
demo_wait_vblank_loop:
1:      ldrh r0, [r2]
        tst r0, r3
        beq 1b
        bx lr
        .balign 4
2:      .word 0x03001F10          /* DEMO_VBLANK_FLAG */

        .section .demo.wait_message, "ax", %progbits
        .thumb
        .global demo_wait_message
        .type demo_wait_message, %function
        .thumb_func
/* Returns when the status leaves "waiting" or 300 ticks have passed. */
demo_wait_message:
        push {r4, r7, lr}
        ldr r3, 5f                /* status */
        movs r7, r3
        ldr r0, 6f                /* start tick */
        mov r12, r0
        ldr r4, 7f                /* the clock's pointer */
        .global demo_wait_message_loop
demo_wait_message_loop:
1:      ldr r0, [r3]
        movs r1, #0x30
        ands r0, r1
        cmp r0, #0x20
        bne 3f
        ldr r0, [r4]
        ldr r0, [r0, #0x1C]
        mov r1, r12
        ldr r1, [r1]
        subs r0, r0, r1
        ldr r1, 8f
        cmp r0, r1
        blt 1b
3:      pop {r4, r7}
        pop {r0}
        bx r0
        .balign 4
5:      .word 0x03006C08          /* DEMO_LINK_STATUS */
6:      .word 0x03006C0C          /* DEMO_LINK_START */
7:      .word 0x030040B0          /* DEMO_CLOCK_POINTER */
8:      .word 301
