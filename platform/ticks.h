// The bootloader's tick timers, n = 1..3, that count their interrupts
// (100 ms, 1 ms) (ticks.cpp). Another timer number never returns.
#pragma once

#include <cstdint>

void ticks_init();
void tick_timer_start(uint32_t n);
void tick_timer_stop(uint32_t n);
void ticks_reset(uint32_t n);
uint32_t ticks_get(uint32_t n);
// Interrupt handlers of lines 12, 13 and 14.
void tick1_irq();
void tick2_irq();
void tick3_irq();
