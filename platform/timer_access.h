// Register access of the timer block, shared by its drivers.
#pragma once

#include <cstdint>

#include "platform/hw.h"
#include "platform/timer.h"

namespace timer_access {

inline constexpr uint32_t kTimerCount = 3;

inline uint32_t timer_addr(uint32_t n, uint32_t reg)
{
    return TIMER_BASE + timer_reg::stride * (n - 1) + reg;
}

inline uint32_t read_control()
{
    return mmio_read32(TIMER_BASE + timer_reg::control);
}

inline void write_control(uint32_t v)
{
    mmio_write32(TIMER_BASE + timer_reg::control, v);
}

}  // namespace timer_access
