@ Hand-over to a loaded image: the bootloader's and the programmer's.

#include "platform/arm/asm.h"

@ jump_to_image: masks IRQ and FIQ, switches off, cleans and invalidates the
@ data cache, switches the MMU and the high vectors off and the instruction
@ cache on, enters SVC mode and branches to the entry (lr not set) with the ATAG list.
@ In: r0 = entry. Out: never returns; at the entry r0 = 0,
@ r1 = BOOT_MACHINE_ID, r2 = ATAG list.
@ Clobbers: everything. No stack is used after the calls.
    func jump_to_image
    mov r4, r0
    bl atag_list_addr
    mov r6, r0
    bl irq_disable
    handover_caches_off
    handover_enter r6
    .ltorg
    endfunc jump_to_image

@ image_call: four no-operation instructions, then calls the entry with the
@ return address in lr. In: r0 = entry. Out: whatever the image leaves.
@ Clobbers: what the image clobbers; r4 and lr are kept on the stack.
    func image_call
    push {r4, lr}
    .rept 4
    nop
    .endr
    blx r0
    pop {r4, pc}
    endfunc image_call
