@ Register-only routines: the halt path, the blink code and the stackless
@ memory probe. They use no stack, so they work in any stack state.

#include "platform/arm/asm.h"
#include "platform/exceptions.h"

@ exception_delay: busy loop of 0x1000000 rounds. Clobbers: r0.
    func exception_delay
    mov r0, #EXCEPTION_DELAY_ROUNDS
1:  subs r0, r0, #1
    bne 1b
    bx lr
    endfunc exception_delay

@ exception_halt: never returns. In: r0 = code (3-9). Keeps the code in r5.
    func exception_halt
    mov r5, r0
1:  bl exception_delay
    mov r0, r5
    bl led_blink_code
    b 1b
    endfunc exception_halt

@ led_delay: busy loop of 0x400000 rounds. Clobbers: r0.
    func led_delay
    mov r0, #LED_DELAY_ROUNDS
1:  subs r0, r0, #1
    bne 1b
    bx lr
    endfunc led_delay

@ led_blink_once: on, delay, off, delay. Clobbers: r0-r3, r6, r12 (led hooks).
    func led_blink_once
    mov r6, lr
    bl led_on
    bl led_delay
    bl led_off
    bl led_delay
    bx r6
    endfunc led_blink_once

@ led_blink_code: off, delay, then n blinks. In: r0 = n (>= 1).
@ Clobbers: r0-r3, r6-r8, r12.
    func led_blink_code
    mov r8, lr
    mov r7, r0
    bl led_off
    bl led_delay
1:  bl led_blink_once
    subs r7, r7, #1
    bne 1b
    bx r8
    endfunc led_blink_code

@ mem_probe_nostack: 0 when the two words at r0 hold both pattern pairs,
@ else 1; the words are restored. In: r0 = address. Out: r0.
@ Clobbers: r1, r2, r3, r4, r12 (not saved).
    func mem_probe_nostack
    ldr r3, [r0]
    ldr r4, [r0, #4]
    mov r1, #0x55
    mov r2, #0xaa
    str r1, [r0]
    str r2, [r0, #4]
    ldr r12, [r0]
    cmp r12, r1
    ldreq r12, [r0, #4]
    cmpeq r12, r2
    bne 2f
    str r2, [r0]
    str r1, [r0, #4]
    ldr r12, [r0]
    cmp r12, r2
    ldreq r12, [r0, #4]
    cmpeq r12, r1
2:  str r3, [r0]
    str r4, [r0, #4]
    moveq r0, #0
    movne r0, #1
    bx lr
    endfunc mem_probe_nostack
