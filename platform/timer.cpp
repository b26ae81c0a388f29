// The delay timer on the timer block: timer 1 as a free-running counter.
#include "platform/timer.h"

#include "platform/hw.h"
#include "platform/rct.h"
#include "platform/spin_wait.h"
#include "platform/timer_access.h"
#include "platform/uart.h"

using namespace timer_access;

namespace {

constexpr uint32_t kDelayStart = 0xffffffffu;

// Counts of timer 1 per millisecond at the bus clock (half the core clock);
// a clock that reads as stopped counts as one per millisecond rather than
// dividing by zero.
uint32_t counts_per_ms()
{
    // A 216 MHz core gives 108,000 counts. The division truncates, so a clock below 2 kHz also
    // ends up as 0 here.
    uint32_t k = rct_get_core_freq() / 2 / 1000;
    return k == 0 ? 1 : k;
}

}  // namespace

void timer_init()
{
    // Clears all three fields, so timers 2 and 3 stop too.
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
    // Sets the counter only; the reload register keeps the tick period that timer_release() later
    // copies back.
    mmio_write32(timer_addr(1, timer_reg::counter), kDelayStart);
    return before;
}

uint32_t timer_get_count()
{
    return mmio_read32(timer_addr(1, timer_reg::counter));
}

uint32_t timer_elapsed_ms(uint32_t start, uint32_t now)
{
    // The counter runs down, so start - now is the count passed. Unsigned wrap keeps it right for
    // less than one full turn, about 39.7 s at a 108 MHz bus.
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
        // The limit is 10,000 * 100 = 1,000,000 rounds, reached after 15,625 reads in a row
        // without movement; a moved counter clears the sum. On false, *ms keeps its earlier value.
        if (m.still_rounds >= TIMER_STALL_US * SPIN_ROUNDS_PER_US)
            return false;
        cpu_spin(kStillSpin);
        m.still_rounds += kStillSpin;
    }
    *ms = timer_elapsed_ms(m.start, now);
    return true;
}

timer_stopwatch::timer_stopwatch() : last_(timer_restart()) {}

uint64_t timer_stopwatch::ms()
{
    uint32_t now = timer_get_count();
    counts_ += last_ - now;
    last_ = now;
    return counts_ / counts_per_ms();
}

uint32_t timer_delay_ms(uint32_t ms)
{
    timer_meter m = timer_meter_start();
    uint32_t e = 0;
    bool counting;
    // The meter is read before the comparison, so even a delay of 0 ms measures once. After a
    // stall e holds the last time measured.
    while ((counting = timer_meter_read(m, &e)) && e < ms) {
    }
    timer_release();
    if (!counting)
        uart_puts("timer_delay_ms(): timer 1 does not count\r\n");
    return e;
}
