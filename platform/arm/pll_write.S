@ The PLL unit: a lead-in of eight no-operation instructions, rct_pll_write
@ and its literal word, 76 bytes in this order. rct_set_pll locks the three
@ cache lines that the unit spans before it calls rct_pll_write, so the
@ routine runs while the PLL relocks without fetching from DRAM.

#include "platform/arm/asm.h"
#include "platform/pll_unit.h"

@ The section starts on a cache line; the padding puts the unit 12 bytes in.
    .section .text.pll_unit, "ax"
    .balign CACHE_LINE
    .space PLL_UNIT_LINE_OFFSET
    .global rct_pll_unit
rct_pll_unit:
    .rept 8
    nop
    .endr

@ rct_pll_write: loads the literal (its only data access, before any store),
@ writes it to the PLL word, writes it again with the load bit, then waits
@ 0x50000 rounds in a register-only loop.
@ In: nothing. Out: nothing. Clobbers: r0-r2, flags.
    func rct_pll_write, .text.pll_unit
    ldr r0, rct_pll_literal
    mov r1, #(RCT_BASE & 0xff000000)
    orr r1, r1, #(RCT_BASE & 0x00ffffff)
    str r0, [r1]
    orr r0, r0, #PLL_LOAD
    str r0, [r1]
    mov r2, #PLL_WRITE_SPIN
1:  subs r2, r2, #1
    bne 1b
    bx lr
    endfunc rct_pll_write

@ The PLL word that rct_set_pll stores before the call (load bit clear).
    .global rct_pll_literal
rct_pll_literal:
    .word 0
rct_pll_unit_end:

    .if rct_pll_unit_end - rct_pll_unit != PLL_UNIT_LEN
    .error "the PLL unit must be 76 bytes"
    .endif
