// The PLL unit: a lead-in of eight no-operation instructions, rct_pll_write
// and the literal word it loads, laid out contiguously and run from locked
// instruction-cache lines. Each backend provides it; the constants are shared
// with the assembly.
#pragma once

#include "platform/cpu_bits.h"  // KESTREL_U32

#define PLL_UNIT_LEN KESTREL_U32(76)
// Where the unit starts inside its cache line; it then spans three lines.
#define PLL_UNIT_LINE_OFFSET KESTREL_U32(12)
// The PLL word's load bit, and the rounds of rct_pll_write's wait.
#define PLL_LOAD KESTREL_U32(0x1)
#define PLL_WRITE_SPIN KESTREL_U32(0x50000)

#if !defined(__ASSEMBLER__)
#include <cstdint>

// Address of the lead-in.
uint32_t rct_pll_unit_addr();
// Stores the word that rct_pll_write loads.
void rct_pll_literal_store(uint32_t word);
#endif
