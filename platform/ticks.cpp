// The tick timers: timers 1 to 3 count their interrupts (100 ms, 1 ms).
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/rct.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "platform/timer_access.h"

using namespace timer_access;

namespace {

// Written by the tick handlers, read and cleared by the foreground.
volatile uint32_t tick1_count;
volatile uint32_t tick2_count;
volatile uint32_t tick3_count;

volatile uint32_t& tick_count(uint32_t n)
{
    switch (n) {
    case 1: return tick1_count;
    case 2: return tick2_count;
    case 3: return tick3_count;
    default: cpu_trap();  // a programming error
    }
}

uint32_t field_shift(uint32_t n)
{
    if (n < 1 || n > kTimerCount)
        cpu_trap();  // a programming error
    // Each timer owns 4 bits of the shared control word, so timer 2 gives shift 4 and its run
    // value becomes 0x50.
    return 4 * (n - 1);
}

void count_tick(volatile uint32_t& count, uint32_t line)
{
    count = count + 1;
    vic_ack(line);
}

}  // namespace

void ticks_init()
{
    uint32_t bus = rct_get_bus_freq();
    tick2_count = 0;
    tick3_count = 0;
    tick1_count = 0;
    write_control(0);
    vic_set_type(VIC_IRQ_TIMER1, 0);
    vic_enable(VIC_IRQ_TIMER1);
    vic_set_type(VIC_IRQ_TIMER2, 0);
    vic_enable(VIC_IRQ_TIMER2);
    write_control(0);
    // Periods in bus cycles: at 108 MHz timer 1 gets 10,800,000 for 100 ms and timer 2 gets
    // 108,000 for 1 ms. Timer 3 gets no period.
    const uint32_t reloads[kTimerCount] = {bus / 10, bus / 1000, 0};
    for (uint32_t n = 1; n <= kTimerCount; ++n) {
        mmio_write32(timer_addr(n, timer_reg::counter), reloads[n - 1]);
        mmio_write32(timer_addr(n, timer_reg::reload), reloads[n - 1]);
        mmio_write32(timer_addr(n, timer_reg::match1), 0);
        mmio_write32(timer_addr(n, timer_reg::match2), 0);
    }
    // Writes the whole control word, so only timer 1 runs; timer 2 is loaded but waits for
    // tick_timer_start(2).
    write_control(TIMER_RUN);
}

void tick1_irq()
{
    count_tick(tick1_count, VIC_IRQ_TIMER1);
}

void tick2_irq()
{
    count_tick(tick2_count, VIC_IRQ_TIMER2);
}

void tick3_irq()
{
    count_tick(tick3_count, VIC_IRQ_TIMER3);
}

void tick_timer_start(uint32_t n)
{
    uint32_t shift = field_shift(n);
    write_control(read_control() | (TIMER_RUN << shift));
}

void tick_timer_stop(uint32_t n)
{
    uint32_t shift = field_shift(n);
    // Clears just this timer's field. The counter register is left alone, so a later start goes on
    // from the held count and its first tick comes early.
    write_control(read_control() & ~(TIMER_FIELD_MASK << shift));
}

void ticks_reset(uint32_t n)
{
    // Clears the software count but not the hardware counter, so the next tick may come sooner
    // than a full period.
    tick_count(n) = 0;
}

uint32_t ticks_get(uint32_t n)
{
    return tick_count(n);
}
