// Register access of the clock and reset controller, shared by its drivers.
#pragma once

#include <cstdint>

#include "platform/hw.h"
#include "platform/rct.h"

namespace rct_access {

inline uint32_t rct_read(uint32_t reg) { return mmio_read32(RCT_BASE + reg); }
inline void rct_write(uint32_t reg, uint32_t v) { mmio_write32(RCT_BASE + reg, v); }

// A divider register that holds 0 gives 0 Hz instead of a division trap.
inline uint32_t divide(uint32_t hz, uint32_t divider)
{
    return divider == 0 ? 0 : hz / divider;
}

// Keeps bits 31:16 of the 48 MHz divider register and sets bit 24.
inline void clk48_write(uint32_t divider)
{
    rct_write(rct_reg::clk48_div, (rct_read(rct_reg::clk48_div) & 0xffff0000u) | 0x1000000u | divider);
}

}  // namespace rct_access
