/*
 * Drives TimerBlock through its registers and watches the interrupt lines it pulses into a Vic. A
 * test loads counter and reload, starts timers with the control word, then moves virtual time with
 * at() and checks counts and latched lines. At the fixture's 1 GHz a time in nanoseconds is also a
 * cycle number; the last two tests switch to 108 MHz.
 */
#include "sim/timer_block.h"

#include <gtest/gtest.h>

namespace {

using sim::TimerBlock;

class TimerBlockTest : public ::testing::Test {
protected:
    // 1 GHz: one bus cycle per nanosecond.
    TimerBlockTest() : timers(vic, 1'000'000'000) { vic.write32(sim::Vic::enable, 0xffffffffu); }

    void at(uint64_t ns) { timers.advance_to(ns); }
    // A pulse stays visible here until ack() clears its latch, so a test must acknowledge one
    // underflow before it can see the next.
    bool line_latched(unsigned line) { return vic.raw() & (1u << line); }
    void ack(unsigned line) { vic.write32(sim::Vic::edge_clear, 1u << line); }

    // Must stay declared before timers, which is constructed with a reference to it.
    sim::Vic vic;
    TimerBlock timers;
};

TEST_F(TimerBlockTest, CountsDownReloadsAtZeroAndPulsesItsLine)
{
    timers.write32(0x10 + TimerBlock::counter, 5);
    timers.write32(0x10 + TimerBlock::reload, 9);
    timers.write32(TimerBlock::control, 0x50);  // timer 2 only
    at(3);
    EXPECT_EQ(timers.read32(0x10), 2u);
    EXPECT_FALSE(line_latched(13));
    at(5);
    EXPECT_EQ(timers.read32(0x10), 0u);
    EXPECT_TRUE(line_latched(13));
    EXPECT_FALSE(line_latched(12));
    ack(13);
    // The reload value appears one cycle after zero, so a period is reload + 1 cycles: zeros fall
    // at 5 and 5 + 10 = 15.
    at(6);
    EXPECT_EQ(timers.read32(0x10), 9u);
    at(15);
    EXPECT_EQ(timers.read32(0x10), 0u);
    EXPECT_TRUE(line_latched(13));
    EXPECT_EQ(timers.underflows(2), 2u);
    EXPECT_EQ(timers.read32(0x00), 0u);  // timer 1 never ran
}

TEST_F(TimerBlockTest, StopHoldsTheCountAndStartGoesOnFromIt)
{
    timers.write32(TimerBlock::counter, 100);
    timers.write32(TimerBlock::control, 5);
    at(40);
    timers.write32(TimerBlock::control, 0);
    at(1000);
    EXPECT_EQ(timers.count(1), 60u);
    // Restarting at 1000 with 60 left puts the underflow at 1060; the 960 cycles spent stopped do
    // not count.
    timers.write32(TimerBlock::control, 5);
    at(1059);
    EXPECT_EQ(timers.count(1), 1u);
    EXPECT_FALSE(line_latched(12));
    at(1060);
    EXPECT_TRUE(line_latched(12));
}

TEST_F(TimerBlockTest, AStoppedBusClockHoldsEveryCounterUntilItRunsAgain)
{
    timers.write32(TimerBlock::counter, 100);
    timers.write32(TimerBlock::control, 5);
    at(40);
    timers.stop_clock(true);
    at(5000);
    EXPECT_EQ(timers.count(1), 60u);
    // With the clock stopped no underflow is due, although timer 1 is still set to run.
    EXPECT_EQ(timers.next_change_ns(5000), UINT64_MAX);
    EXPECT_FALSE(line_latched(12));
    timers.stop_clock(false);
    at(5060);
    EXPECT_TRUE(line_latched(12));
}

TEST_F(TimerBlockTest, OnlyFieldValueFiveRuns)
{
    timers.write32(0x20 + TimerBlock::counter, 50);
    timers.write32(TimerBlock::control, 0x105);  // timer 3 field 1, timer 1 field 5
    at(10);
    EXPECT_TRUE(timers.running(1));
    EXPECT_FALSE(timers.running(2));
    EXPECT_FALSE(timers.running(3));
    EXPECT_EQ(timers.count(3), 50u);
    EXPECT_EQ(timers.read32(TimerBlock::control), 0x105u);
}

TEST_F(TimerBlockTest, BusClockScalesCounting)
{
    timers.set_bus_hz(108'000'000);
    timers.write32(TimerBlock::counter, 10'800'000);
    timers.write32(TimerBlock::reload, 10'800'000);
    timers.write32(TimerBlock::control, 5);
    at(50'000'000);
    // 50 ms at 108 MHz is 5,400,000 cycles, half of the count loaded.
    EXPECT_EQ(timers.count(1), 5'400'000u);
    at(100'000'000);
    EXPECT_EQ(timers.underflows(1), 1u);
    EXPECT_EQ(timers.count(1), 0u);
}

TEST_F(TimerBlockTest, NextChangeIsTheNextUnderflow)
{
    EXPECT_EQ(timers.next_change_ns(0), UINT64_MAX);
    timers.set_bus_hz(108'000'000);
    timers.write32(TimerBlock::counter, 108'000);
    timers.write32(TimerBlock::reload, 108'000);
    timers.write32(0x10 + TimerBlock::counter, 0xffffffffu);
    timers.write32(TimerBlock::control, 0x55);
    // Ten seconds of virtual time, one step per change, acknowledging every tick.
    unsigned ticks = 0;
    uint64_t now = 0;
    while (now < 10'000'000'000ull) {
        now = timers.next_change_ns(now);
        at(now);
        ASSERT_TRUE(line_latched(12));
        // Later underflows fall between whole nanoseconds (cycle 216,001 is at 2,000,009.26 ns),
        // so the time returned must be late enough for the counter to read zero already.
        ASSERT_EQ(timers.count(1), 0u);
        ++ticks;
        ack(12);
    }
    // 108,001 cycles per period at 108 MHz.
    EXPECT_EQ(ticks, 10'000'000'000ull * 108 / 1000 / 108'001 + 1);
    EXPECT_FALSE(line_latched(13));
}

}  // namespace
