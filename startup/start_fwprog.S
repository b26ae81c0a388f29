@ Programmer entry: vector table whose non-reset slots are breakpoints,
@ reset code and mode stacks. The programmer never takes interrupts.

    .syntax unified
    .arm

#include "start_common.inc"


    .section .vectors, "ax"
    .global _start
_start:
    vector_table

@ prog_start: reset code; ends in memfwprog_main, then a breakpoint.
@ In: the caller's state with IRQ and FIQ masked. Clobbers: everything.
    .global prog_start
prog_start:
    read_id_registers
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #0x1000                 @ I-cache on
    bic r0, r0, #0x1                    @ MMU off
    mcr p15, 0, r0, c1, c0, 0
    mov r0, #1
    mcr p15, 0, r0, c3, c0, 0
    clear_r0_r12


    enter_mode MODE_ABT, stack_abt_top, 0
    enter_mode MODE_IRQ, stack_irq_top, 0
    enter_mode MODE_FIQ, stack_fiq_top, 0
    enter_mode MODE_SVC, stack_svc_top, 0
    enter_mode MODE_SYS, stack_sys_top, 1

    bl mmu_init
    bl dcache_enable

    zero_bss

    bl gpio_init
    bl memfwprog_main
    bkpt 0

@ Each non-reset vector stops at a breakpoint of its own.
    .irp name, undef, swi, prefetch_abort, data_abort, reserved, irq, fiq
trap_\name: bkpt 0
    .endr

vec_reset:          .word prog_start
vec_undef:          .word trap_undef
vec_swi:            .word trap_swi
vec_prefetch_abort: .word trap_prefetch_abort
vec_data_abort:     .word trap_data_abort
vec_reserved:       .word trap_reserved
vec_irq:            .word trap_irq
vec_fiq:            .word trap_fiq
    .ltorg

    .section .bss.stacks, "aw", %nobits
    .balign 8
stack_und:  .space 256                  @ reserved; undefined mode is not set up
stack_abt:  .space 256
stack_abt_top:
stack_irq:  .space 8192
stack_irq_top:
stack_fiq:  .space 256
stack_fiq_top:
stack_svc:  .space 256
stack_svc_top:
stack_sys:  .space 32768
stack_sys_top:
