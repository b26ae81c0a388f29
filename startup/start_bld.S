@ Bootloader entry: vector table, reset code, mode stacks and IRQ entry.

    .syntax unified
    .arm

#include "start_common.inc"

    .equ VIC_BASE, 0x60003000

    .section .vectors, "ax"
    .global _start
@ Eight PC-relative loads of absolute handler addresses, so the table works at
@ its load address and through the high-vector page alike; then eight
@ no-operation words, so the reset code starts at +0x40.
_start:
    vector_table

@ bld_start: reset code. Never returns; a return of bld_main runs it again.
@ In: nothing. Clobbers: everything.
    .global bld_start
bld_start:
    read_id_registers
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #0x1000                 @ I-cache on
    bic r0, r0, #0x2000                 @ low vectors
    bic r0, r0, #0x1                    @ MMU off
    mcr p15, 0, r0, c1, c0, 0
    mov r0, #1
    mcr p15, 0, r0, c3, c0, 0           @ domain 0 client
    mrs r0, cpsr
    orr r0, r0, #IRQ_FIQ_MASK
    msr cpsr_c, r0
    clear_r0_r12


    enter_mode MODE_UND, stack_und_top, 0
    enter_mode MODE_ABT, stack_abt_top, 0
    enter_mode MODE_IRQ, stack_irq_top, 0
    enter_mode MODE_FIQ, stack_fiq_top, 1
    enter_mode MODE_SVC, stack_svc_top, 1
    enter_mode MODE_SYS, stack_sys_top, 1

    bl gpio_init
    bl board_init_early
    bl mmu_init
    bl dcache_enable

    zero_bss

    bl bld_main
    b _start

@ irq_dispatch: IRQ entry. Builds the 72-byte frame, reads the VIC status
@ once and lets irq_dispatch_service pick the handlers, then returns to the
@ interrupted code. In: IRQ mode. Clobbers: nothing of the interrupted code.
    .global irq_dispatch
irq_dispatch:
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

@ Absolute handler addresses for the vector slots.
vec_reset:          .word bld_start
vec_undef:          .word handle_undef
vec_swi:            .word handle_swi
vec_prefetch_abort: .word handle_prefetch_abort
vec_data_abort:     .word handle_data_abort
vec_reserved:       .word handle_reserved
vec_irq:            .word irq_dispatch
vec_fiq:            .word handle_fiq
    .ltorg

    .section .bss.stacks, "aw", %nobits
    .balign 8
stack_und:  .space 256
stack_und_top:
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
