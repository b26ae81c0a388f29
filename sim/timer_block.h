// The timer block at 0x7000b000: three down-counters on the bus clock. A
// running counter loses one per bus cycle; when it reaches zero the timer
// pulses its interrupt line and starts again from its reload value. Counters
// are computed from virtual time when they are read, so time passes at no cost.
#pragma once

#include <cstdint>

#include "sim/device.h"
#include "sim/vic.h"

namespace sim {

class TimerBlock : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x7000b000u;
    static constexpr uint32_t kSize = 0x1000u;
    static constexpr uint32_t kDefaultBusHz = 108'000'000;
    static constexpr unsigned kTimers = 3;
    static constexpr unsigned kFirstLine = 12;  // timer n pulses line 11 + n
    static constexpr uint32_t kRun = 5;         // control field value that runs a timer

    // Timer n (1..3) has its four registers at 0x10 * (n - 1).
    enum Reg : uint32_t {
        counter = 0x00,
        reload = 0x04,
        match1 = 0x08,
        match2 = 0x0c,
        control = 0x30,
    };

    explicit TimerBlock(Vic& vic, uint32_t bus_hz = kDefaultBusHz);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;
    void advance_to(uint64_t now_ns) override;
    uint64_t next_change_ns(uint64_t) const override { return next_event_ns_; }

    // Setting of the board; takes effect from now on.
    void set_bus_hz(uint32_t hz);
    uint32_t bus_hz() const { return bus_hz_; }

    // Back door, n = 1..3.
    uint32_t count(unsigned n) const;
    uint32_t reload_value(unsigned n) const { return t_[n - 1].reload; }
    bool running(unsigned n) const { return t_[n - 1].running; }
    uint32_t control_word() const { return control_; }
    // Interrupts that timer n has raised since the last reset.
    uint64_t underflows(unsigned n) const { return t_[n - 1].underflows; }
    // Back door: the bus clock of the block stops (true) or runs again; while
    // it is stopped no counter moves and no timer interrupts.
    void stop_clock(bool stopped);

private:
    struct Timer {
        // While running the counter held base_count at bus cycle base_cycle;
        // while stopped it holds base_count.
        uint32_t base_count = 0;
        uint64_t base_cycle = 0;
        uint32_t reload = 0;
        uint32_t match[2] = {0, 0};
        bool running = false;
        uint64_t next_zero = 0;  // bus cycle of the next underflow while running
        uint64_t underflows = 0;
    };

    uint64_t cycle_at(uint64_t ns) const;
    uint64_t first_ns_of(uint64_t cycle) const;
    uint32_t count_at(const Timer& t, uint64_t cycle) const;
    // Freezes every counter at now and starts its running ones afresh from it.
    void rebase();
    // Brings the counters to now before the bus clock changes its rate or stops.
    void clock_changes();
    void schedule();

    Vic& vic_;
    uint32_t bus_hz_;
    uint64_t now_ = 0;
    uint64_t cycle_offset_ = 0;  // cycles before the last clock change
    uint64_t clock_change_ns_ = 0;
    uint64_t next_event_ns_ = UINT64_MAX;
    bool clock_stopped_ = false;
    uint32_t control_ = 0;
    Timer t_[kTimers];
};

}  // namespace sim
