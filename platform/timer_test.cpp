#include "platform/ticks.h"
#include "platform/timer.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/hw.h"
#include "platform/irq.h"
#include "sim/testing/board_fixture.h"
#include "sim/testing/wait.h"

namespace {

using sim::TimerBlock;

// The board's clock is in nanoseconds.
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kUs = 1'000;

class TimerTest : public sim::testing::BoardTest {
protected:
    TimerTest()
    {
        // The tick counts are globals of the driver that outlive a test, so each test has to start
        // by clearing them.
        for (uint32_t n = 1; n <= 3; ++n)
            ticks_reset(n);
    }
    // The bootloader's order: interrupt controller, then the tick set-up.
    void start_ticks()
    {
        vic_init();
        ticks_init();
        t0 = board.now();
    }
    void wait_until(uint64_t ns) { sim::testing::wait_until(board, ns); }
    uint32_t control() { return board.timers.control_word(); }

    uint64_t t0 = 0;
};

TEST_F(TimerTest, InitSetsTheTickPeriodsAndRunsTimer1Only)
{
    vic_init();
    ticks_init();
    EXPECT_EQ(control(), TIMER_RUN);
    EXPECT_EQ(board.timers.reload_value(1), 10'800'000u);
    EXPECT_EQ(board.timers.reload_value(2), 108'000u);
    EXPECT_EQ(board.timers.reload_value(3), 0u);
    EXPECT_EQ(board.timers.count(2), 108'000u);
    EXPECT_EQ(board.vic.enabled(), (1u << VIC_IRQ_TIMER1) | (1u << VIC_IRQ_TIMER2));
    // Covers the registers below the control word that must be 0: both match registers of each
    // timer and, from 0x20 up, all four registers of timer 3.
    for (uint32_t reg = 0; reg < 0x30; reg += 4)
        if (reg % 0x10 >= timer_reg::match1 || reg >= 0x20) {
            EXPECT_EQ(board.timers.read32(reg), 0u) << reg;
        }
}

TEST_F(TimerTest, Tick1CountsEvery100msAndTick2OnlyWhileStarted)
{
    start_ticks();
    for (uint32_t k = 1; k <= 10; ++k) {
        // Looking 1 us before and 1 us after the due time pins each tick to a 2 us window, and
        // measuring from t0 shows that no error adds up over the ten periods.
        wait_until(t0 + k * 100 * kMs - kUs);
        EXPECT_EQ(ticks_get(1), k - 1);
        wait_until(t0 + k * 100 * kMs + kUs);
        EXPECT_EQ(ticks_get(1), k);
    }
    EXPECT_EQ(ticks_get(2), 0u);

    tick_timer_start(2);
    uint64_t t2 = board.now();
    for (uint32_t k = 1; k <= 5; ++k) {
        wait_until(t2 + k * kMs - kUs);
        EXPECT_EQ(ticks_get(2), k - 1);
        wait_until(t2 + k * kMs + kUs);
        EXPECT_EQ(ticks_get(2), k);
    }
    EXPECT_EQ(ticks_get(3), 0u);
}

TEST_F(TimerTest, Tick2RestartsFromItsCountAndKeepsItsTicks)
{
    start_ticks();
    tick_timer_start(2);
    // One and a half periods: one tick has been counted and about half a period, some 54,000
    // counts, is left in the counter when it stops.
    wait_until(t0 + 1500 * kUs);
    tick_timer_stop(2);
    EXPECT_EQ(control(), TIMER_RUN);
    ASSERT_EQ(ticks_get(2), 1u);
    uint32_t held = board.timers.count(2);
    wait_until(board.now() + 50 * kMs);
    EXPECT_EQ(board.timers.count(2), held);
    EXPECT_EQ(ticks_get(2), 1u);

    tick_timer_start(2);
    uint64_t restart = board.now();
    while (ticks_get(2) == 1)
        irq_point();
    // About 500 us were left, so a tick within 600 us shows that the restart went on from the held
    // count; a reloaded counter would need the full 1000 us.
    EXPECT_LT(board.now() - restart, 600 * kUs);
    EXPECT_EQ(control(), TIMER_RUN | (TIMER_RUN << 4));
}

TEST_F(TimerTest, ResetClearsOnlyTheCount)
{
    start_ticks();
    // Halfway through the third period, so the next tick is due at 300 ms whether or not the
    // software count is cleared in between.
    wait_until(t0 + 250 * kMs);
    ASSERT_EQ(ticks_get(1), 2u);
    uint32_t count = board.timers.count(1);
    ticks_reset(1);
    EXPECT_EQ(ticks_get(1), 0u);
    EXPECT_LT(count - board.timers.count(1), 1000u);  // still running, not reloaded
    wait_until(t0 + 300 * kMs + kUs);
    EXPECT_EQ(ticks_get(1), 1u);
}

TEST_F(TimerTest, HandlersCountTheirTickAndAcknowledgeTheirLine)
{
    struct Case {
        void (*handler)();
        uint32_t n;
        uint32_t line;
    } cases[] = {{tick1_irq, 1, VIC_IRQ_TIMER1}, {tick2_irq, 2, VIC_IRQ_TIMER2}, {tick3_irq, 3, VIC_IRQ_TIMER3}};
    for (const Case& c : cases) {
        // The line is raised once and the handler called directly twice: each call adds a tick,
        // and the line must be down again afterwards.
        board.vic.pulse(c.line);
        c.handler();
        c.handler();
        EXPECT_EQ(ticks_get(c.n), 2u);
        EXPECT_EQ(board.vic.raw(), 0u) << c.line;
    }
}

TEST_F(TimerTest, TimerNumbersOutsideOneToThreeSpinInPlace)
{
    // The lambda drops the result of ticks_get() so that it fits the same pointer type as the
    // other three.
    void (*calls[])(uint32_t) = {tick_timer_start, tick_timer_stop, ticks_reset,
                                 [](uint32_t n) { ticks_get(n); }};
    for (auto call : calls)
        for (uint32_t n : {0u, 4u, 0xffffffffu}) {
            sim::RunEnd end = sim::testing::run_to_end([&] { call(n); });
            EXPECT_EQ(end.reason, sim::EndReason::trap) << n;
        }
}

TEST_F(TimerTest, DelayWaitsAtLeastItsCountsAndReturnsTheMeasuredTime)
{
    struct Case {
        uint32_t ms;
    } cases[] = {{0}, {1}, {3}, {10}, {25}};
    for (const Case& c : cases) {
        uint64_t start = board.now();
        uint32_t got = timer_delay_ms(c.ms);
        uint64_t spent = board.now() - start;
        EXPECT_GE(got, c.ms);
        EXPECT_LE(got, c.ms + 1);
        // 108,000 counts per millisecond at the 108 MHz bus.
        EXPECT_GE(spent * 108 / 1000, uint64_t(c.ms) * 108'000) << c.ms;
        // A delay may overshoot by less than 1 ms, which also bounds the 0 ms case.
        EXPECT_LT(spent, (c.ms + 1) * kMs) << c.ms;
        EXPECT_EQ(control() & TIMER_FIELD_MASK, TIMER_RUN);
    }
}

TEST_F(TimerTest, DelayFollowsTheCoreClock)
{
    // A 162 MHz core runs the bus at 81 MHz: 81,000 counts per millisecond.
    board.rct.set_reg(sim::Rct::pll, 0x0b100100);
    // The simulated counter's rate is set apart from the PLL register, so both must be changed
    // together for the driver's 162 / 2 = 81 MHz to match what the timer does.
    board.timers.set_bus_hz(81'000'000);
    uint64_t start = board.now();
    EXPECT_EQ(timer_delay_ms(10), 10u);
    uint64_t spent = board.now() - start;
    EXPECT_GE(spent, 10 * kMs);
    EXPECT_LT(spent, 10 * kMs + 100 * kUs);
}

TEST_F(TimerTest, StoppedClockCountsOneCountPerMillisecond)
{
    // With the PLL clocks reading as 0 the delay still ends.
    board.rct.set_reg(sim::Rct::pll_off, 1);
    uint64_t start = board.now();
    // With one count per millisecond the delay is over after 1000 counts, a matter of
    // microseconds. The result may pass 1000 by some counts because the counter moves on between
    // two reads.
    uint32_t got = timer_delay_ms(1000);
    EXPECT_GE(got, 1000u);
    EXPECT_LT(got, 1100u);
    EXPECT_LT(board.now() - start, 100 * kUs);
    EXPECT_EQ(timer_elapsed_ms(5000, 3000), 2000u);
}

TEST_F(TimerTest, ATimerThatDoesNotCountEndsDelaysAndWaits)
{
    board.timers.stop_clock(true);
    uint64_t start = board.now();
    EXPECT_LT(timer_delay_ms(10), 10u);
    EXPECT_EQ(board.uart.take_output(), "timer_delay_ms(): timer 1 does not count\r\n");
    EXPECT_GE(board.now() - start, uint64_t(TIMER_STALL_US) * kUs);
    EXPECT_LT(board.now() - start, 2 * uint64_t(TIMER_STALL_US) * kUs);
    EXPECT_FALSE(timer_poll_ms(10, [] { return false; }));
    EXPECT_TRUE(timer_poll_ms(10, [] { return true; }));
    // A paced wait falls back on its spin rounds.
    start = board.now();
    EXPECT_FALSE(timer_spin_poll_ms(10, {64, 65536}, [] { return false; }));
    EXPECT_GE(board.now() - start, 10 * kMs);
    EXPECT_LT(board.now() - start, 20 * kMs);
}

TEST_F(TimerTest, StopwatchCountsPastTheCountersTurnAndPacedWaitsCountThePollsTime)
{
    timer_init();
    timer_stopwatch w;
    uint64_t from = board.now();
    uint64_t ms = 0;
    for (int s = 1; s <= 10; ++s) {
        wait_until(from + uint64_t(s) * 10'000 * kMs);
        ms = w.ms();
    }
    EXPECT_EQ(ms, 100'000u);
    // Polls that take 3 ms each, far more than the spin between them.
    from = board.now();
    EXPECT_FALSE(timer_spin_poll_ms(200, {64, 65536}, [&] {
        wait_until(board.now() + 3 * kMs);
        return false;
    }));
    EXPECT_GE(board.now() - from, 200 * kMs);
    EXPECT_LT(board.now() - from, 205 * kMs);
}

TEST_F(TimerTest, ElapsedMillisecondsWrapModulo32Bits)
{
    // At 108,000 counts per millisecond, 107,999 counts round down to 0 and one more gives 1. In
    // the fourth case the difference is 100 + 1 + 215,899 = 216,000 counts, or 2 ms. The last is
    // the longest span, 4,294,967,295 counts.
    struct Case {
        uint32_t start, now, ms;
    } cases[] = {
        {0xffffffffu, 0xffffffffu, 0},
        {0xffffffffu, 0xffffffffu - 107'999, 0},
        {0xffffffffu, 0xffffffffu - 108'000, 1},
        {100, 0xffffffffu - 215'899, 2},  // across the wrap of the 32-bit difference
        {0, 1, 39'768},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timer_elapsed_ms(c.start, c.now), c.ms) << c.start << " " << c.now;
}

TEST_F(TimerTest, DisableStopsAtFullCountAndEnableGoesOnFromThere)
{
    timer_init();
    // Runs all three timers, so that the 0x550 below shows timer_disable() clearing the field of
    // timer 1 and no other.
    board.timers.write32(TimerBlock::control, 0x555);
    wait_until(board.now() + kMs);
    EXPECT_EQ(timer_disable(), 0x555u);
    EXPECT_EQ(control(), 0x550u);
    wait_until(board.now() + kMs);
    EXPECT_EQ(timer_get_count(), 0xffffffffu);
    EXPECT_EQ(timer_enable(), 0x550u);
    EXPECT_EQ(control(), 0x555u);
    uint32_t start = timer_get_count();
    wait_until(board.now() + 2 * kMs);
    EXPECT_EQ(timer_elapsed_ms(start, timer_get_count()), 2u);
}

TEST_F(TimerTest, InitStopsEveryTimerAndRunsTimer1FromFullCount)
{
    board.timers.write32(TimerBlock::control, 0x555);
    timer_init();
    EXPECT_EQ(control(), TIMER_RUN);
    EXPECT_EQ(board.timers.reload_value(1), 0xffffffffu);
    EXPECT_EQ(board.timers.read32(TimerBlock::match1), 0u);
    EXPECT_EQ(board.timers.read32(TimerBlock::match2), 0u);
    // Allows fewer than 255 counts between the start of the timer and this read.
    EXPECT_GT(timer_get_count(), 0xffffff00u);
}

TEST_F(TimerTest, Tick1ComesAgainWithinOnePeriodOfTheEndOfADelayOrAWait)
{
    start_ticks();
    // Mid-period, so a tick that kept its old schedule would not fall one full period after the
    // delay or wait ends.
    wait_until(t0 + 150 * kMs);
    ASSERT_EQ(ticks_get(1), 1u);
    struct Case {
        const char* what;
        std::function<void()> use_timer1;
    } cases[] = {
        {"delay", [] { EXPECT_EQ(timer_delay_ms(10), 10u); }},
        {"wait", [] { EXPECT_FALSE(timer_poll_ms(7, [] { return false; })); }},
    };
    for (const Case& c : cases) {
        c.use_timer1();
        uint64_t end = board.now();
        ticks_reset(1);
        // timer_release() starts a fresh 100 ms period at the end of the use. Without it the
        // counter would go on from near 0xffffffff and the tick would stay away for almost 40 s.
        wait_until(end + 100 * kMs + kMs);
        EXPECT_EQ(ticks_get(1), 1u) << c.what;
        wait_until(end + 300 * kMs + kMs);
        EXPECT_EQ(ticks_get(1), 3u) << c.what;
        // The measurement must leave the reload register alone, since the later ticks take their
        // period from it.
        EXPECT_EQ(board.timers.reload_value(1), 10'800'000u);
    }
}

}  // namespace
