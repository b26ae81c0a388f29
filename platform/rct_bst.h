// The first stage's own clock routines (rct_bst.cpp).
#pragma once

#include <cstdint>

uint32_t rct_set_clk48_freq(uint32_t hz);
void rct_set_reg158();
uint32_t rct_decode_clock(uint32_t addr);
