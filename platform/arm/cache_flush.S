@ The clean of the whole data cache as a routine that touches no memory,
@ so that it may run with the data cache already off.

#include "platform/arm/asm.h"

@ cache_flush_all: cleans and invalidates every data-cache line, drains the
@ write buffer and invalidates the instruction cache. It reads and writes no
@ memory: called with the data cache off, it leaves no line filled again
@ and nothing that the caller stored overwritten by a stale line.
@ In: nothing. Out: nothing. Clobbers: r0, the flags.
    func cache_flush_all
1:  mrc p15, 0, r15, c7, c14, 3     @ test, clean and invalidate: Z once no line is dirty
    bne 1b
    mov r0, #0
    mcr p15, 0, r0, c7, c10, 4      @ drain the write buffer
    mcr p15, 0, r0, c7, c5, 0       @ invalidate the instruction cache
    bx lr
    endfunc cache_flush_all
