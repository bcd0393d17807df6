/* The words through which the game's code finds its per-actor tables and
 * its render queue, at the cartridge offsets the engine's code has always
 * used, the entries of three world routines the engine has always called
 * at fixed places between them (each passes its arguments on to the
 * routine's body and returns its result), and the cartridge's collision
 * pass, which names its list through the word 0x374 bytes after its start.
 * The block starts at 0x08000400; the words at 0x08000800 (both checked by
 * demo.ld). */
#include "collide.inc"

        .syntax unified
        .section .text.demo_literals, "ax"
        .balign 1024
        .global demo_fixed_low
demo_fixed_low:

/* Entry of a fixed routine: calls `body` and returns to the caller. */
        .macro fixed_entry name, body
        .thumb
        .global \name
        .type \name, %function
        .thumb_func
\name:
        push {lr}
        bl \body
        pop {r1}
        bx r1
        .endm

        .org 0x0708 - 0x400
        fixed_entry demo_tick_list, demo_tick_list_body

        .org 0x0800 - 0x400
        .global demo_literals
demo_literals:
        .org 0x0874 - 0x400
        .word 0x030015E8   /* per-actor table C */
        .org 0x0968 - 0x400
        .word 0x03002830   /* render queue */
        .word 0x030015E8   /* 0x096C: per-actor table C */
        .org 0x09DC - 0x400
        .word 0x03002830

        .org 0x0C38 - 0x400
        fixed_entry demo_visibility, demo_visibility_body

        .org 0x17B0 - 0x400
        .word 0x030015E8
        .org 0x2120 - 0x400
        .word 0x03002430   /* per-actor table A */
        .org 0x2278 - 0x400
        .word 0x03002830

        .org 0x2484 - 0x400
        fixed_entry demo_draw_actor, demo_draw_actor_body

        .org 0xCD5C - 0x400
        .global demo_collide_rom
        .type demo_collide_rom, %function
demo_collide_rom:             /* DEMO_COLLIDE_ROM; its list word follows */
        COLLIDE
        .org 0xD0D0 - 0x400
        .word 0x03002430
        .org 0xD1BC - 0x400
        .word 0x03002430
        .org 0xE2A8 - 0x400
        .word 0x03002830
