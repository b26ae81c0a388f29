@ First-stage entry at the load address: the boot ROM enters the first byte.

    .syntax unified
    .arm

    .equ MODE_SYS, 0x1f
    .equ IRQ_FIQ_MASK, 0xc0
    .equ CTRL_MMU, 0x1
    .equ CTRL_ICACHE, 0x1000

@ bst_start: invalidates both caches, turns the instruction cache on and the
@ MMU off, masks IRQ and FIQ in system mode, takes the one stack, builds the
@ page tables, turns the data cache on, zeroes the zero-initialised area and
@ calls bst_main. In: the boot ROM's state. Out: never returns.
@ Clobbers: everything.
    .section .vectors, "ax"
    .global _start
    .global bst_start
_start:
bst_start:
    mov r0, #0
    mcr p15, 0, r0, c7, c7, 0           @ invalidate I and D caches
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #CTRL_ICACHE
    bic r0, r0, #CTRL_MMU
    mcr p15, 0, r0, c1, c0, 0
    mrs r0, cpsr
    orr r0, r0, #(IRQ_FIQ_MASK | MODE_SYS)
    msr spsr_cxsf, r0                   @ the entry mode's SPSR: system mode has none
    msr cpsr_c, r0
    ldr sp, =__bst_stack_top
    mov lr, #0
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

@ The one stack, below the rest of the zero-initialised area.
    .section .bss.stacks, "aw", %nobits
    .balign 8
    .space 4096
    .global __bst_stack_top
__bst_stack_top:
