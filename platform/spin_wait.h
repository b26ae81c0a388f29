// Bounded polling timed by the core's counted delay loop. A round of
// cpu_spin takes at least 10 ns at any clock the core runs at, so counted
// rounds never overstate the time that passed: a bound in rounds lasts at
// least as long as it says. It needs no timer and no interrupt, so every
// executable has it, whatever state the clocks are in.
#pragma once

#include <cstdint>

#include "platform/hw.h"

inline constexpr uint64_t SPIN_ROUNDS_PER_US = 100;

// Spins between two polls, doubling from first up to longest rounds.
struct spin_pace {
    uint32_t first;
    uint32_t longest;
};

// The spin after one of spin rounds.
inline uint32_t spin_pace_next(spin_pace pace, uint32_t spin)
{
    return spin * 2 < pace.longest ? spin * 2 : pace.longest;
}

// Polls done() until it holds; false once limit_us microseconds of spinning
// have passed without it.
template <class Done>
bool spin_poll_us(uint64_t limit_us, spin_pace pace, Done done)
{
    const uint64_t limit = limit_us * SPIN_ROUNDS_PER_US;
    uint64_t spun = 0;
    uint32_t spin = pace.first;
    while (!done()) {
        if (spun >= limit)
            return false;
        cpu_spin(spin);
        spun += spin;
        spin = spin_pace_next(pace, spin);
    }
    return true;
}

// The spin rounds of a poll loop whose wait a timer measures, counted
// against a bound in microseconds: the loop still ends when the timer
// stands still. A running timer always ends it first, since counted rounds
// never overstate the time that passed.
class spin_budget {
public:
    explicit spin_budget(uint64_t limit_us = 0) : limit_(limit_us * SPIN_ROUNDS_PER_US) {}
    // Spins rounds between two polls; true once the bound is spent.
    bool spend(uint32_t rounds)
    {
        cpu_spin(rounds);
        spun_ += rounds;
        return spun_ >= limit_;
    }

private:
    uint64_t limit_;
    uint64_t spun_ = 0;
};
