// Host PLL unit: the same layout as on the board, in simulated DRAM, so the
// locked lines cover real addresses; rct_pll_write does the register writes
// and the busy loop through the seam.
#include <cstddef>

#include "platform/hw.h"
#include "platform/mmu.h"
#include "platform/pll_unit.h"
#include "platform/rct.h"

namespace {

struct pll_unit_area {
    uint8_t line_pad[PLL_UNIT_LINE_OFFSET];
    uint32_t lead_in[8];
    uint32_t code[10];
    uint32_t literal;
};
static_assert(sizeof(pll_unit_area) - PLL_UNIT_LINE_OFFSET == PLL_UNIT_LEN);

dram_static<pll_unit_area, CACHE_LINE> g_unit;

uint32_t literal_addr()
{
    return g_unit.phys() + offsetof(pll_unit_area, literal);
}

}  // namespace

uint32_t rct_pll_unit_addr()
{
    return g_unit.phys() + offsetof(pll_unit_area, lead_in);
}

void rct_pll_literal_store(uint32_t word)
{
    *phys_as<uint32_t>(literal_addr()) = word;
}

void rct_pll_write()
{
    uint32_t word = *phys_as<uint32_t>(literal_addr());
    mmio_write32(RCT_BASE + rct_reg::pll, word);
    mmio_write32(RCT_BASE + rct_reg::pll, word | PLL_LOAD);
    cpu_spin(PLL_WRITE_SPIN);
}
