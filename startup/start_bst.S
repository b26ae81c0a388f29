@ First-stage entry at the load address: the boot ROM enters the first byte.

#include "platform/arm/asm.h"

@ bst_start: invalidates both caches, turns the instruction cache on and the
@ MMU off, masks IRQ and FIQ in system mode, takes the one stack, builds the
@ page tables, turns the data cache on, zeroes the zero-initialised area and
@ calls bst_main. In: the boot ROM's state. Out: never returns.
@ Clobbers: everything.
    .section .vectors, "ax"
    .global _start
_start:
    func bst_start, .vectors
    mov r0, #0
    mcr p15, 0, r0, c7, c7, 0           @ invalidate I and D caches
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #CP15_CTRL_ICACHE
    bic r0, r0, #CP15_CTRL_MMU
    mcr p15, 0, r0, c1, c0, 0
    mode_stack CPSR_MODE_SYS, __bst_stack_top, from_entry=1
    bl mmu_init
    bl dcache_enable
    ldr r0, =__bss_start
    ldr r1, =__bss_end
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b
    bl bst_main
2:  b 2b
    .ltorg
    endfunc bst_start

@ The one stack, below the rest of the zero-initialised area.
    .section .bss.stacks, "aw", %nobits
    .balign 8
    .space 4096
    .global __bst_stack_top
__bst_stack_top:
