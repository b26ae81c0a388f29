// Tick and delay timers on the timer block.
#include "platform/timer.h"

#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/rct.h"
#include "platform/spin_wait.h"
#include "platform/uart.h"

namespace {

constexpr uint32_t kTimerCount = 3;
constexpr uint32_t kDelayStart = 0xffffffffu;

uint32_t timer_addr(uint32_t n, uint32_t reg)
{
    return TIMER_BASE + timer_reg::stride * (n - 1) + reg;
}

uint32_t read_control()
{
    return mmio_read32(TIMER_BASE + timer_reg::control);
}

void write_control(uint32_t v)
{
    mmio_write32(TIMER_BASE + timer_reg::control, v);
}

// Counts of timer 1 per millisecond at the bus clock (half the core clock);
// a clock that reads as stopped counts as one per millisecond rather than
// dividing by zero.
uint32_t counts_per_ms()
{
    uint32_t k = rct_get_core_freq() / 2 / 1000;
    return k == 0 ? 1 : k;
}

}  // namespace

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
    const uint32_t reloads[kTimerCount] = {bus / 10, bus / 1000, 0};
    for (uint32_t n = 1; n <= kTimerCount; ++n) {
        mmio_write32(timer_addr(n, timer_reg::counter), reloads[n - 1]);
        mmio_write32(timer_addr(n, timer_reg::reload), reloads[n - 1]);
        mmio_write32(timer_addr(n, timer_reg::match1), 0);
        mmio_write32(timer_addr(n, timer_reg::match2), 0);
    }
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
    write_control(read_control() & ~(TIMER_FIELD_MASK << shift));
}

void ticks_reset(uint32_t n)
{
    tick_count(n) = 0;
}

uint32_t ticks_get(uint32_t n)
{
    return tick_count(n);
}

void timer_init()
{
    write_control(0);
    mmio_write32(timer_addr(1, timer_reg::counter), kDelayStart);
    mmio_write32(timer_addr(1, timer_reg::reload), kDelayStart);
    mmio_write32(timer_addr(1, timer_reg::match1), 0);
    mmio_write32(timer_addr(1, timer_reg::match2), 0);
    write_control(TIMER_RUN);
}

uint32_t timer_enable()
{
    uint32_t before = read_control();
    write_control(before | TIMER_RUN);
    return before;
}

uint32_t timer_disable()
{
    uint32_t before = read_control();
    write_control(before & ~TIMER_FIELD_MASK);
    mmio_write32(timer_addr(1, timer_reg::counter), kDelayStart);
    return before;
}

uint32_t timer_get_count()
{
    return mmio_read32(timer_addr(1, timer_reg::counter));
}

uint32_t timer_elapsed_ms(uint32_t start, uint32_t now)
{
    return (start - now) / counts_per_ms();
}

uint32_t timer_restart()
{
    timer_disable();
    timer_enable();
    return timer_get_count();
}

uint32_t timer_ms_since(uint32_t start)
{
    return timer_elapsed_ms(start, timer_get_count());
}

void timer_release()
{
    mmio_write32(timer_addr(1, timer_reg::counter), mmio_read32(timer_addr(1, timer_reg::reload)));
}

timer_meter timer_meter_start()
{
    uint32_t start = timer_restart();
    return {start, start, 0};
}

bool timer_meter_read(timer_meter& m, uint32_t* ms)
{
    constexpr uint32_t kStillSpin = 64;
    uint32_t now = timer_get_count();
    if (now != m.last) {
        m.last = now;
        m.still_rounds = 0;
    } else {
        if (m.still_rounds >= TIMER_STALL_US * SPIN_ROUNDS_PER_US)
            return false;
        cpu_spin(kStillSpin);
        m.still_rounds += kStillSpin;
    }
    *ms = timer_elapsed_ms(m.start, now);
    return true;
}

uint32_t timer_delay_ms(uint32_t ms)
{
    timer_meter m = timer_meter_start();
    uint32_t e = 0;
    bool counting;
    while ((counting = timer_meter_read(m, &e)) && e < ms) {
    }
    timer_release();
    if (!counting)
        uart_puts("timer_delay_ms(): timer 1 does not count\r\n");
    return e;
}
