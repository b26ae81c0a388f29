@ Programmer entry: vector table whose non-reset slots are breakpoints,
@ reset code and mode stacks. The programmer never takes interrupts.

#include "platform/arm/asm.h"

    .section .vectors, "ax"
    .global _start
_start:
    vector_table

@ prog_start: reset code; ends in memfwprog_main, then a breakpoint.
@ In: the caller's state with IRQ and FIQ masked. Clobbers: everything.
    func prog_start, .vectors
    read_id_registers
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #CP15_CTRL_ICACHE
    bic r0, r0, #CP15_CTRL_MMU
    mcr p15, 0, r0, c1, c0, 0
    mov r0, #CP15_DACR_DOMAIN0_CLIENT
    mcr p15, 0, r0, c3, c0, 0
    clear_r0_r12

@ Undefined mode is not set up: its stack area stays reserved.
    mode_stack CPSR_MODE_ABT, stack_abt_top
    mode_stack CPSR_MODE_IRQ, stack_irq_top
    mode_stack CPSR_MODE_FIQ, stack_fiq_top
    mode_stack CPSR_MODE_SVC, stack_svc_top
    mode_stack CPSR_MODE_SYS, stack_sys_top, clear_high=1

    bl mmu_init
    bl dcache_enable

    zero_bss

    bl gpio_init
    bl memfwprog_main
    bkpt 0
    endfunc prog_start

@ Each non-reset vector stops at a breakpoint of its own.
    .irp name, undef, swi, prefetch_abort, data_abort, reserved, irq, fiq
    func trap_\name, .vectors
    bkpt 0
    endfunc trap_\name
    .endr

    vector_targets prog_start, trap_undef, trap_swi, trap_prefetch_abort, trap_data_abort, \
        trap_reserved, trap_irq, trap_fiq
    .ltorg

    mode_stacks
