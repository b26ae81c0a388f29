@ First-stage entry: one stack in system mode, then bst_main.
@ In: the boot ROM's state. Clobbers: everything.

    .syntax unified
    .arm

    .section .vectors, "ax"
    .global _start
_start:
    mrs r0, cpsr
    orr r0, r0, #0xdf                   @ system mode, IRQ and FIQ masked
    msr cpsr_c, r0
    ldr sp, =stack_top
    bl bst_main
1:  b 1b
    .ltorg

    .section .bss.stacks, "aw", %nobits
    .balign 8
    .space 4096
stack_top:
