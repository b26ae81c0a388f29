@ Hand-over to a loaded image.

#include "platform/machine_id.h"

    .syntax unified
    .arm

    .equ CTRL_MMU, 0x1
    .equ CTRL_ICACHE, 0x1000
    .equ CTRL_HIGH_VECTORS, 0x2000
    .equ MODE_MASK, 0x1f
    .equ MODE_SVC, 0x13

@ jump_to_image: cleans and switches off the data cache, switches the MMU
@ and the high vectors off and the instruction cache on, enters SVC mode and
@ branches to the entry (lr not set). The bootloader's copy masks IRQ and FIQ
@ and passes the ATAG list; the first stage's copy does neither (r2 = 0).
@ In: r0 = entry. Out: never returns; at the entry r0 = 0,
@ r1 = BOOT_MACHINE_ID, r2 = ATAG list (bootloader) or 0 (first stage).
@ Clobbers: everything. No stack is used after the calls.
    .section .text.jump_to_image, "ax"
    .global jump_to_image
    .type jump_to_image, %function
jump_to_image:
    mov r4, r0
#if !defined(KESTREL_IMAGE_BST)
    bl atag_list_addr
    mov r6, r0
#endif
    ldr r5, =BOOT_MACHINE_ID
    bl cache_flush_all
    bl icache_disable
    bl dcache_disable
#if !defined(KESTREL_IMAGE_BST)
    bl irq_disable
#endif
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #CTRL_ICACHE
    bic r0, r0, #CTRL_HIGH_VECTORS
    bic r0, r0, #CTRL_MMU               @ flat map: the next fetch is the same place
    mcr p15, 0, r0, c1, c0, 0
    mrs r0, cpsr
    bic r0, r0, #MODE_MASK
    orr r0, r0, #MODE_SVC
    msr cpsr_c, r0
    mov r0, #0
    mov r1, r5
#if defined(KESTREL_IMAGE_BST)
    mov r2, #0
#else
    mov r2, r6
#endif
    mov pc, r4
    .ltorg
    .size jump_to_image, . - jump_to_image

@ image_call: four no-operation instructions, then calls the entry with the
@ return address in lr. In: r0 = entry. Out: whatever the image leaves.
@ Clobbers: what the image clobbers; r4 and lr are kept on the stack.
    .section .text.image_call, "ax"
    .global image_call
    .type image_call, %function
image_call:
    push {r4, lr}
    .rept 4
    nop
    .endr
    blx r0
    pop {r4, pc}
    .size image_call, . - image_call
