// The first stage's own clock routines.
#include "platform/hw.h"
#include "platform/rct.h"
#include "platform/rct_access.h"
#include "platform/rct_bst.h"

using namespace rct_access;

uint32_t rct_set_clk48_freq(uint32_t hz)
{
    // The added one keeps the clock below hz even for exact quotients; an hz of 0 gives divider 1.
    uint32_t divider = divide(2 * rct_get_core_freq(), hz) + 1;
    clk48_write(divider);
    return divider;
}

void rct_set_reg158() { rct_write(rct_reg::reg_158, SPI_FLASH_BOOT_158); }

uint32_t rct_decode_clock(uint32_t addr)
{
    uint32_t w = mmio_read32(addr);
    // Field values 0 to 3 give 8, 4, 2 and 1, so d is never zero.
    uint32_t d = 8u >> ((w >> 16) & 3);
    uint32_t m = 8u >> ((w >> 14) & 3);
    return divide(((w >> 24) * RCT_REF_HZ / 2) / d * m, rct_read(rct_reg::clock_div));
}
