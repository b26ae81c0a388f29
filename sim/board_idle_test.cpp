#include "sim/board.h"

#include <gtest/gtest.h>

namespace {

TEST(BoardIdleTest, AFreshBoardHasNothingScheduled)
{
    // Every timed model reports its next change; one that answers "any
    // moment" at rest would make every firmware wait crawl.
    sim::Board board;
    EXPECT_EQ(board.next_change(), UINT64_MAX);
    board.idle(50);
    EXPECT_EQ(board.now(), 50u);
}

TEST(BoardIdleTest, IdleJumpsToTheNextChangeButNotBelowItsMinimum)
{
    sim::Board board;
    board.timers.write32(sim::TimerBlock::counter, 108'000);  // 1 ms
    board.timers.write32(sim::TimerBlock::control, 5);
    board.idle(50);
    EXPECT_EQ(board.now(), 1'000'000u);
    EXPECT_EQ(board.timers.underflows(1), 1u);
    board.uart.feed_at(board.now() + 20, "x");
    board.idle(50);
    EXPECT_EQ(board.now(), 1'000'050u);
}

}  // namespace
