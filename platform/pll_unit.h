// The PLL unit: a lead-in of eight no-operation instructions, rct_pll_write
// and the literal word it loads, laid out contiguously and run from locked
// instruction-cache lines. Each backend provides it.
#pragma once

#include <cstdint>

inline constexpr uint32_t PLL_UNIT_LEN = 76;
// Where the unit starts inside its cache line; it then spans three lines.
inline constexpr uint32_t PLL_UNIT_LINE_OFFSET = 12;

// Address of the lead-in.
uint32_t rct_pll_unit_addr();
// Stores the word that rct_pll_write loads.
void rct_pll_literal_store(uint32_t word);
