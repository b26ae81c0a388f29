@ Hand-over to a loaded image: the first stage's.

#include "platform/arm/asm.h"

@ jump_to_image: switches off, cleans and invalidates the data cache (IRQ
@ and FIQ are masked since the start), switches the MMU
@ and the high vectors off and the instruction cache on, enters SVC mode and
@ branches to the entry (lr not set). The IRQ and FIQ mask stays as it is
@ (masked since the start) and no ATAG list is passed.
@ In: r0 = entry. Out: never returns; at the entry r0 = 0,
@ r1 = BOOT_MACHINE_ID, r2 = 0.
@ Clobbers: everything. No stack is used after the calls.
    func jump_to_image
    mov r4, r0
    handover_caches_off
    handover_enter #0
    .ltorg
    endfunc jump_to_image
