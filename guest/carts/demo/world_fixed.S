/* The world's camera update: calls the camera routine (0x0804E0B8) for
 * camera 0 from the instruction whose return address is 0x0803EC49, the
 * one call a PC port's game layer clamps (demo.ld checks both places). */
        .syntax unified
        .section .demo.camera_call, "ax"
        .thumb
        .global demo_camera_update
        .type demo_camera_update, %function
        .thumb_func
demo_camera_update:
        push {r4, lr}
        movs r0, #0
        bl demo_camera_routine
        .global demo_camera_call_return
demo_camera_call_return:
        pop {r4}
        pop {r1}
        bx r1
