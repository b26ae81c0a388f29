// The timer block's registers and timer 1 as a free-running delay counter;
// the tick timers are platform/ticks.h.
#pragma once

#include <cstdint>

#include "platform/spin_wait.h"

inline constexpr uint32_t TIMER_BASE = 0x7000b000u;

namespace timer_reg {
// Timer n (1..3) has its four registers at 0x10 * (n - 1).
inline constexpr uint32_t stride = 0x10;
inline constexpr uint32_t counter = 0x00;
inline constexpr uint32_t reload = 0x04;
inline constexpr uint32_t match1 = 0x08;
inline constexpr uint32_t match2 = 0x0c;
inline constexpr uint32_t control = 0x30;
}  // namespace timer_reg

// Control field value that runs a timer; each timer has 4 bits.
inline constexpr uint32_t TIMER_RUN = 5;
inline constexpr uint32_t TIMER_FIELD_MASK = 0xf;

// Delay timer: always timer 1.
void timer_init();
uint32_t timer_enable();
uint32_t timer_disable();
uint32_t timer_get_count();
uint32_t timer_elapsed_ms(uint32_t start, uint32_t now);
uint32_t timer_delay_ms(uint32_t ms);

// A measurement on the delay timer: restarts timer 1 and returns the start
// count; timer_ms_since gives the milliseconds passed since it.
uint32_t timer_restart();
uint32_t timer_ms_since(uint32_t start);
// Ends a measurement: timer 1 goes on from its reload value, so that the
// tick it also drives comes again one period later.
void timer_release();

// A measurement on timer 1 that notices a timer that does not count: a
// running counter moves with every bus cycle, so one that stands still for
// TIMER_STALL_US of spinning has stopped.
inline constexpr uint32_t TIMER_STALL_US = 10000;
struct timer_meter {
    uint32_t start;
    uint32_t last;
    uint32_t still_rounds;
};
// Restarts timer 1.
timer_meter timer_meter_start();
// The milliseconds since the start in *ms; false once the counter has
// stood still for too long.
bool timer_meter_read(timer_meter& m, uint32_t* ms);

// Polls done() until it holds; false when ms milliseconds pass first or
// timer 1 does not count.
template <class Done>
bool timer_poll_ms(uint32_t ms, Done done)
{
    timer_meter m = timer_meter_start();
    uint32_t e = 0;
    bool met;
    while (!(met = done()) && timer_meter_read(m, &e) && e < ms) {
    }
    timer_release();
    return met;
}

// Milliseconds on timer 1 since the stopwatch restarted it, over any length
// of time: read it at least once in each 40 s turn of the 32-bit counter.
class timer_stopwatch {
public:
    timer_stopwatch();
    uint64_t ms();

private:
    uint32_t last_;
    uint64_t counts_ = 0;
};

// Polls done() with the pace of spin_poll_us until it holds; false once ms
// milliseconds have passed on timer 1, the polls' own time included, or as
// many of spinning alone when timer 1 stands still. Gives timer 1 back.
// Unlike timer_poll_ms it counts past the counter's turn (the chip erase
// waits longer than one turn) and spaces its polls, which may be slow.
template <class Done>
bool timer_spin_poll_ms(uint32_t ms, spin_pace pace, Done done)
{
    timer_stopwatch watch;
    spin_budget spin(uint64_t(ms) * 1000);
    uint32_t rounds = pace.first;
    bool met;
    while (!(met = done()) && watch.ms() < ms && !spin.spend(rounds))
        rounds = spin_pace_next(pace, rounds);
    timer_release();
    return met;
}
