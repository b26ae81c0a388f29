@ Bootloader entry: vector table, reset code, mode stacks and IRQ entry.

#include "platform/arm/asm.h"

    .section .vectors, "ax"
    .global _start
_start:
    vector_table

@ bld_start: reset code. Never returns; a return of bld_main runs it again.
@ In: nothing. Clobbers: everything.
    func bld_start, .vectors
    read_id_registers
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #CP15_CTRL_ICACHE
    bic r0, r0, #CP15_CTRL_HIGH_VECTORS
    bic r0, r0, #CP15_CTRL_MMU
    mcr p15, 0, r0, c1, c0, 0
    mov r0, #CP15_DACR_DOMAIN0_CLIENT
    mcr p15, 0, r0, c3, c0, 0
    mrs r0, cpsr
    orr r0, r0, #(CPSR_I | CPSR_F)
    msr cpsr_c, r0
    clear_r0_r12

    mode_stack CPSR_MODE_UND, stack_und_top
    mode_stack CPSR_MODE_ABT, stack_abt_top
    mode_stack CPSR_MODE_IRQ, stack_irq_top
    mode_stack CPSR_MODE_FIQ, stack_fiq_top, clear_high=1
    mode_stack CPSR_MODE_SVC, stack_svc_top, clear_high=1
    mode_stack CPSR_MODE_SYS, stack_sys_top, clear_high=1

    bl gpio_init
    bl board_init_early
    bl mmu_init
    bl dcache_enable

    zero_bss

    bl bld_main
    b _start
    endfunc bld_start

@ irq_dispatch: IRQ entry. Builds the 72-byte frame, reads the VIC status
@ once and lets irq_dispatch_service pick the handlers, then returns to the
@ interrupted code. In: IRQ mode. Clobbers: nothing of the interrupted code.
    func irq_dispatch, .vectors
    sub sp, sp, #72
    stmia sp, {r0-r12}                  @ 0x00-0x30
    add r0, sp, #0x34
    stmia r0, {sp, lr}^                 @ 0x34-0x38: user/system sp, lr
    nop
    str lr, [sp, #0x3c]                 @ return address + 4
    mrs r1, spsr
    str r1, [sp, #0x40]
    ldr r1, [sp]
    str r1, [sp, #0x44]                 @ r0 again
    ldr r4, =VIC_BASE
    ldr r0, [r4]                        @ status word, read once
    bl irq_dispatch_service
    add r0, sp, #0x34
    ldmia r0, {sp, lr}^
    nop
    ldr lr, [sp, #0x3c]
    ldmia sp, {r0-r12}
    add sp, sp, #72
    subs pc, lr, #4
    endfunc irq_dispatch

    vector_targets bld_start, handle_undef, handle_swi, handle_prefetch_abort, handle_data_abort, \
        handle_reserved, irq_dispatch, handle_fiq
    .ltorg

    mode_stacks
