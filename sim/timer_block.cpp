/*
 * Models down-counting timers without ticking them: a timer keeps a count and the bus cycle at
 * which it held, and later counts are computed from the two. Bus cycles in turn are derived from
 * the board's nanoseconds. Register writes and clock changes first rebase the running timers to
 * the present cycle, then make their change, then call schedule to turn the earliest coming zero
 * into a time. Until that time advance_to only stores the clock; once it is reached, it counts the
 * zeros and pulses the interrupt lines.
 */
#include "sim/timer_block.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000u;

}  // namespace

// A rate of zero becomes 1, since first_ns_of divides by it.
TimerBlock::TimerBlock(Vic& vic, uint32_t bus_hz) : vic_(vic), bus_hz_(bus_hz == 0 ? 1 : bus_hz)
{
    advance_lazily(&now_);
}

void TimerBlock::reset()
{
    rescheduled();
    for (Timer& t : t_)
        t = Timer();
    control_ = 0;
    // cycle_at still measures from the old clock_change_ns_, so the offset must be taken before
    // that field moves. The rate and a stopped clock outlast a reset.
    cycle_offset_ = cycle_at(now_);
    clock_change_ns_ = now_;
    next_event_ns_ = UINT64_MAX;
}

uint64_t TimerBlock::cycle_at(uint64_t ns) const
{
    if (clock_stopped_)
        return cycle_offset_;
    uint64_t dt = ns - clock_change_ns_;
    // Whole seconds are split off so that the product stays within 64 bits: the rest is below 10^9
    // and the rate below 2^32. Part cycles are dropped.
    return cycle_offset_ + (dt / kNsPerSecond) * bus_hz_ + (dt % kNsPerSecond) * bus_hz_ / kNsPerSecond;
}

uint64_t TimerBlock::first_ns_of(uint64_t cycle) const
{
    uint64_t dc = cycle - cycle_offset_;
    uint64_t rest = (dc % bus_hz_) * kNsPerSecond;
    // Rounds up, so that cycle_at has reached the cycle at the time returned. At 108 MHz cycle 1
    // starts at 9.26 ns and gives 10; at 9 ns cycle_at would still say 0.
    return clock_change_ns_ + (dc / bus_hz_) * kNsPerSecond + (rest + bus_hz_ - 1) / bus_hz_;
}

uint32_t TimerBlock::count_at(const Timer& t, uint64_t cycle) const
{
    if (!t.running)
        return t.base_count;
    uint64_t d = cycle - t.base_cycle;
    if (d <= t.base_count)
        return uint32_t(t.base_count - d);
    uint64_t period = uint64_t(t.reload) + 1;
    // Zero lasts one cycle, then the count starts again at reload. From a count of 2 with reload
    // 3, d = 2 gives 0, d = 3 gives 3, d = 6 gives 0 and d = 7 gives 3 again.
    return uint32_t(t.reload - (d - t.base_count - 1) % period);
}

uint32_t TimerBlock::count(unsigned n) const
{
    return count_at(t_[n - 1], cycle_at(now_));
}

void TimerBlock::rebase()
{
    uint64_t x = cycle_at(now_);
    for (Timer& t : t_) {
        if (!t.running)
            continue;
        // The count must be taken before base_cycle moves, as count_at measures from it.
        t.base_count = count_at(t, x);
        t.base_cycle = x;
        // A zero at x itself has been delivered already.
        t.next_zero = x + (t.base_count > 0 ? t.base_count : uint64_t(t.reload) + 1);
    }
}

void TimerBlock::schedule()
{
    next_event_ns_ = UINT64_MAX;
    if (clock_stopped_)
        return;
    for (const Timer& t : t_)
        if (t.running)
            next_event_ns_ = std::min(next_event_ns_, first_ns_of(t.next_zero));
}

void TimerBlock::advance_to(uint64_t now_ns)
{
    now_ = now_ns;
    if (now_ns < next_event_ns_)
        return;
    uint64_t cyc = cycle_at(now_ns);
    for (unsigned i = 0; i < kTimers; ++i) {
        Timer& t = t_[i];
        if (!t.running || t.next_zero > cyc)
            continue;
        uint64_t period = uint64_t(t.reload) + 1;
        // Counts the zeros passed in one step: with next_zero 100, a period of 10 and cyc 125
        // there are 3, at 100, 110 and 120, and the next is 130.
        uint64_t zeros = (cyc - t.next_zero) / period + 1;
        t.underflows += zeros;
        t.next_zero += zeros * period;
        // Zeros closer together than the bus accesses merge into one edge.
        vic_.pulse(kFirstLine + i);
    }
    schedule();
}

void TimerBlock::clock_changes()
{
    rescheduled();
    // Zeros due by now are delivered at the old rate first, because rebase moves next_zero past
    // the present cycle and they would be lost.
    advance_to(now_);
    rebase();
    // Cycles go on being numbered from here at the new rate.
    cycle_offset_ = cycle_at(now_);
    clock_change_ns_ = now_;
}

void TimerBlock::set_bus_hz(uint32_t hz)
{
    clock_changes();
    bus_hz_ = hz == 0 ? 1 : hz;
    schedule();
}

void TimerBlock::stop_clock(bool stopped)
{
    clock_changes();
    clock_stopped_ = stopped;
    schedule();
}

uint32_t TimerBlock::read(uint32_t offset, unsigned)
{
    if (offset == control)
        return control_;
    if (offset >= 0x10 * kTimers)
        return 0;
    const Timer& t = t_[offset / 0x10];
    switch (offset % 0x10) {
    case counter: return count_at(t, cycle_at(now_));
    case reload: return t.reload;
    case match1: return t.match[0];
    default: return t.match[1];
    }
}

void TimerBlock::write(uint32_t offset, unsigned, uint32_t value)
{
    rescheduled();
    rebase();
    uint64_t x = cycle_at(now_);
    if (offset == control) {
        control_ = value;
        for (unsigned i = 0; i < kTimers; ++i) {
            Timer& t = t_[i];
            // Timer i has bits 4i to 4i + 3, and only the exact value kRun runs it. Writing kRun
            // to a running timer leaves its count undisturbed.
            uint32_t field = (value >> (4 * i)) & 0xf;
            bool run = field == kRun;
            if (run && !t.running) {
                t.base_cycle = x;
                t.next_zero = x + (t.base_count > 0 ? t.base_count : uint64_t(t.reload) + 1);
            } else if (!run && t.running) {
                t.base_count = count_at(t, x);
            }
            t.running = run;
        }
    } else if (offset < 0x10 * kTimers) {
        Timer& t = t_[offset / 0x10];
        switch (offset % 0x10) {
        case counter:
            t.base_count = value;
            t.base_cycle = x;
            t.next_zero = x + (value > 0 ? value : uint64_t(t.reload) + 1);
            break;
        case reload:
            t.reload = value;
            // A count above zero runs down as before and takes the new reload afterwards. Only a
            // count at zero is about to load it, so its next zero moves.
            if (t.base_count == 0)
                t.next_zero = x + uint64_t(value) + 1;
            break;
        case match1: t.match[0] = value; break;
        default: t.match[1] = value; break;
        }
    }
    schedule();
}

}  // namespace sim
