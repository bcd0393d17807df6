/* The words through which the game's code finds its per-actor tables and
 * its render queue, at the cartridge offsets the engine's code has always
 * used, and the cartridge's collision pass, which names its list through
 * the word 0x374 bytes after its start. The block starts at 0x08000800
 * (checked by demo.ld). */
#include "collide.inc"

        .syntax unified
        .section .text.demo_literals, "ax", %progbits
        .balign 2048
        .global demo_literals
demo_literals:
        .org 0x0874 - 0x800
        .word 0x030015E8   /* per-actor table C */
        .org 0x0968 - 0x800
        .word 0x03002830   /* render queue */
        .word 0x030015E8   /* 0x096C: per-actor table C */
        .org 0x09DC - 0x800
        .word 0x03002830
        .org 0x17B0 - 0x800
        .word 0x030015E8
        .org 0x2120 - 0x800
        .word 0x03002430   /* per-actor table A */
        .org 0x2278 - 0x800
        .word 0x03002830
        .org 0xCD5C - 0x800
        .global demo_collide_rom
        .type demo_collide_rom, %function
demo_collide_rom:             /* DEMO_COLLIDE_ROM; its list word follows */
        COLLIDE
        .org 0xD0D0 - 0x800
        .word 0x03002430
        .org 0xD1BC - 0x800
        .word 0x03002430
        .org 0xE2A8 - 0x800
        .word 0x03002830
