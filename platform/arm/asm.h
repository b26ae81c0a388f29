@ Assembler macros of the .S files: the routine frame, the pieces of the
@ reset code and the steps that both hand-over routines share.
#pragma once

#include "platform/cpu_bits.h"
#include "platform/machine_id.h"

    .syntax unified
    .arm

@ func NAME[, SECTION]: opens the global routine NAME in the section
@ .text.NAME, or in SECTION where the routine belongs to a fixed layout.
    .macro func name, section
    .ifb \section
    .section .text.\name, "ax"
    .else
    .section \section, "ax"
    .endif
    .global \name
    .type \name, %function
\name:
    .endm

@ endfunc NAME: closes NAME; its size runs to here.
    .macro endfunc name
    .size \name, . - \name
    .endm

@ Eight PC-relative loads of absolute handler addresses (vec_reset ...
@ vec_fiq), so a table works at its load address and through the
@ high-vector page alike; then eight no-operation words, so the reset code
@ starts at +0x40.
    .macro vector_table
    ldr pc, vec_reset
    ldr pc, vec_undef
    ldr pc, vec_swi
    ldr pc, vec_prefetch_abort
    ldr pc, vec_data_abort
    ldr pc, vec_reserved
    ldr pc, vec_irq
    ldr pc, vec_fiq
    .rept 8
    nop
    .endr
    .endm

@ The absolute handler addresses that vector_table loads, in slot order.
    .macro vector_targets reset, undef, swi, prefetch_abort, data_abort, reserved, irq, fiq
vec_reset:          .word \reset
vec_undef:          .word \undef
vec_swi:            .word \swi
vec_prefetch_abort: .word \prefetch_abort
vec_data_abort:     .word \data_abort
vec_reserved:       .word \reserved
vec_irq:            .word \irq
vec_fiq:            .word \fiq
    .endm

@ Reads the ID, cache-type and TCM-type registers (values unused). Clobbers: r0.
    .macro read_id_registers
    mrc p15, 0, r0, c0, c0, 0
    mrc p15, 0, r0, c0, c0, 1
    mrc p15, 0, r0, c0, c0, 2
    .endm

    .macro clear_r0_r12
    .irp reg, r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12
    mov \reg, #0
    .endr
    .endm

@ mode_stack MODE, TOP[, CLEAR_HIGH[, FROM_ENTRY]]: enters MODE, loads sp
@ with the linker symbol TOP and clears lr; CLEAR_HIGH also clears r8-r12.
@ By default the mode field is replaced with the mask bits kept, and the
@ CPSR is copied into the new mode's SPSR (exception modes). FROM_ENTRY is
@ the first stage's one switch into system mode: I and F are set on the way,
@ and the value goes into the entry mode's SPSR, since system mode has none.
@ Clobbers: r0.
    .macro mode_stack mode, top, clear_high=0, from_entry=0
    mrs r0, cpsr
    .if \from_entry
    .if \mode != CPSR_MODE_SYS
    .error "mode_stack from the entry state sets the whole mode field: system mode only"
    .endif
    orr r0, r0, #(CPSR_I | CPSR_F | \mode)
    msr spsr_cxsf, r0
    msr cpsr_c, r0
    .else
    bic r0, r0, #CPSR_MODE_MASK
    orr r0, r0, #\mode
    msr cpsr_c, r0
    .if \mode != CPSR_MODE_SYS
    msr spsr_cxsf, r0
    .endif
    .endif
    ldr sp, =\top
    mov lr, #0
    .if \clear_high
    .irp reg, r8, r9, r10, r11, r12
    mov \reg, #0
    .endr
    .endif
    .endm

@ stack_area NAME, SIZE: SIZE bytes from stack_NAME up to stack_NAME_top.
    .macro stack_area name, size
stack_\name: .space \size
stack_\name\()_top:
    .endm

@ The mode stacks of the bootloader and the programmer, in .bss: undefined,
@ abort, IRQ, FIQ, SVC, then system mode, the main program's stack.
    .macro mode_stacks
    .section .bss.stacks, "aw", %nobits
    .balign 8
    stack_area und, 256
    stack_area abt, 256
    stack_area irq, 8192
    stack_area fiq, 256
    stack_area svc, 256
    stack_area sys, 32768
    .endm

@ Zeroes .bss a word at a time; both ends are 4-byte aligned and the length
@ is not zero. Clobbers: r0-r2.
    .macro zero_bss
    ldr r0, =__bss_start
    ldr r1, =__bss_end
    mov r2, #0
1:  str r2, [r0], #4
    cmp r0, r1
    blo 1b
    .endm

@ The hand-over's first steps after the caller has kept the entry in r4
@ and masked IRQ: r5 = BOOT_MACHINE_ID, the data cache switched off, then
@ cleaned and invalidated, then the instruction cache off. Nothing between
@ the switch and the clean touches memory, so the next image starts with
@ both caches off and empty. Clobbers: r0-r3, r12, lr (the calls).
    .macro handover_caches_off
    ldr r5, =BOOT_MACHINE_ID
    bl dcache_disable
    bl cache_flush_all
    bl icache_disable
    .endm

@ handover_enter R2: one write of the control register (instruction cache
@ on, high vectors and MMU off), SVC mode with the mask bits kept, then
@ r0 = 0, r1 = r5, r2 = R2 (a register or an immediate) and a branch to r4.
    .macro handover_enter r2_value
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #CP15_CTRL_ICACHE
    bic r0, r0, #CP15_CTRL_HIGH_VECTORS
    bic r0, r0, #CP15_CTRL_MMU          @ flat map: the next fetch is the same place
    mcr p15, 0, r0, c1, c0, 0
    mrs r0, cpsr
    bic r0, r0, #CPSR_MODE_MASK
    orr r0, r0, #CPSR_MODE_SVC
    msr cpsr_c, r0
    mov r0, #0
    mov r1, r5
    mov r2, \r2_value
    mov pc, r4
    .endm
