// The PLL unit's addresses on the board (the unit is in pll_write.S).
#include "platform/hw.h"
#include "platform/pll_unit.h"

extern "C" const uint32_t rct_pll_unit[];
extern "C" uint32_t rct_pll_literal;

uint32_t rct_pll_unit_addr()
{
    return phys_addr_of(rct_pll_unit);
}

void rct_pll_literal_store(uint32_t word)
{
    *static_cast<volatile uint32_t*>(&rct_pll_literal) = word;
}
