/*
 * Checks that the board reports the right next change, and that its models know the right time,
 * when models are changed or read directly instead of through the bus and when passes of time skip
 * models that are not due. Each case starts from a fresh Board at time 0 and moves virtual time by
 * hand, so the expected nanoseconds are exact.
 */
#include "sim/timeline.h"

#include <functional>

#include <gtest/gtest.h>

#include "sim/board.h"

namespace {

using sim::Board;
using sim::TimerBlock;

// Runs timer 1 from 108000 (1 ms at the default bus clock).
void start_timer(Board& board)
{
    board.bus.write(TimerBlock::kBase + TimerBlock::counter, 4, 108'000);
    board.bus.write(TimerBlock::kBase + TimerBlock::control, 4, TimerBlock::kRun);
}

TEST(TimelineTest, BackDoorsMoveTheNextChangeThatWasAlreadyAsked)
{
    struct Case {
        const char* what;
        std::function<void(Board&)> set_up;
        uint64_t before;
        std::function<void(Board&)> back_door;
        uint64_t after;
    };
    // For the halved clock, 10 ns at 108 MHz is 1.08 cycles, so one whole cycle has passed. The
    // other 107999 take 1999981.5 ns at 54 MHz, and 10 ns more, rounded up, gives 1999992.
    const Case cases[] = {
        {"timer clock stopped", start_timer, 1'000'000, [](Board& b) { b.timers.stop_clock(true); }, UINT64_MAX},
        // 10 ns in, 107999 cycles are left at half the rate.
        {"timer clock halved", start_timer, 1'000'000, [](Board& b) { b.timers.set_bus_hz(54'000'000); },
         1'999'992},
        {"timer block reset", start_timer, 1'000'000, [](Board& b) { b.timers.reset(); }, UINT64_MAX},
        {"IR code queued",
         [](Board& b) { b.bus.write(sim::IrReceiver::kBase + sim::IrReceiver::control, 4, sim::IrReceiver::kEnable); },
         UINT64_MAX, [](Board& b) { b.ir.receive(0x1234, 5'000); }, 5'000},
        {"UART byte fed for later", [](Board&) {}, UINT64_MAX, [](Board& b) { b.uart.feed_at(5'000, "x"); }, 5'000},
        {"SPI reset mid-frame",
         [](Board& b) {
             using S = sim::SpiController;
             b.bus.write(S::kBase + S::baud, 4, 2);
             b.bus.write(S::kBase + S::chip_select, 4, 1);
             b.bus.write(S::kBase + S::enable, 4, 1);
             b.bus.write(S::kBase + S::data, 4, 0x9f);
         },
         149, [](Board& b) { b.spi.reset(); }, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        c.set_up(board);
        // This first query matters: it makes the timeline keep an answer, which the back door must
        // then render stale. Without it the second query would work the answer out afresh and
        // prove nothing.
        EXPECT_EQ(board.next_change(), c.before);
        board.advance(10);
        c.back_door(board);
        EXPECT_EQ(board.next_change(), c.after);
    }
}

TEST(TimelineTest, ModelsBetweenTheirChangesKeepTheBoardsTime)
{
    Board board;
    start_timer(board);
    board.bus.write(sim::Rct::kBase + sim::Rct::pll, 4, sim::Rct::kPowerOnPll + 1);
    board.advance(50'000);
    // Read through the back doors, which see only the models' own time.
    EXPECT_EQ(board.timers.count(1), 108'000u - 5'400u);
    // Together with the check at 500 us, this places the end of the PLL's settling after 50 us and
    // no later than 500 us.
    EXPECT_FALSE(board.rct.pll_ready());
    board.advance(450'000);
    EXPECT_EQ(board.timers.count(1), 54'000u);
    EXPECT_TRUE(board.rct.pll_ready());
    board.idle(50);
    // The idle time ends at the timer's zero, 108000 cycles after its start, and that zero counts
    // as one underflow.
    EXPECT_EQ(board.now(), 1'000'000u);
    EXPECT_EQ(board.timers.underflows(1), 1u);
}

TEST(TimelineTest, TheCardResetPinIsSampledOnThePassAfterItMoves)
{
    using sim::CfController;
    using sim::GpioBank;
    Board board;
    board.cf.insert(&board.cf_card);
    const uint32_t gpio = GpioBank::kBases[1];
    board.bus.write(gpio + GpioBank::dir, 4, 1u << 6);
    board.bus.write(gpio + GpioBank::data, 4, 1u << 6);
    board.advance(50);
    // The pin goes low at 50 ns, after the pass that sampled it high. The pass to 100 ns is the
    // first to see the release, so the expected time below counts from 100 and not from 50.
    board.bus.write(gpio + GpioBank::data, 4, 0);
    board.advance(50);
    // The card is busy for a while after the pass that saw it released.
    board.bus.write(CfController::kBase + CfController::tf_count, 4, 1);
    board.bus.write(CfController::kBase + CfController::tf_device, 4, 0xe0);
    board.bus.write(CfController::kBase + CfController::tf_command, 4, 0x1ec);
    board.bus.write(CfController::kBase + CfController::command_issue, 4, 0x1ec);
    EXPECT_TRUE(board.errors.empty());
    // The command is issued while the card is still busy, so its own time is added after the busy
    // time instead of running alongside it.
    EXPECT_EQ(board.next_change(), 100 + CfController::kResetBusyNs + CfController::kCommandNs);
}

}  // namespace
