/*
 * Exercises the clock and reset controller through board-level fixtures: straps, PLL lock timing,
 * register storage and the reset edge. Time moves when a test advances the board, so the lock
 * delay can be checked to the nanosecond.
 */
#include "sim/rct.h"

#include <gtest/gtest.h>

#include "sim/board.h"
#include "sim/testing/board_fixture.h"

namespace {

using sim::Rct;

class RctModelTest : public sim::testing::ModelTest {};

TEST_F(RctModelTest, StrapsAreABoardSettingThatTheFirmwareCannotWrite)
{
    sim::Board strapped({.straps = 0x8c01});
    EXPECT_EQ(strapped.bus.read(Rct::kBase + Rct::straps, 4), 0x8c01u);
    strapped.bus.write(Rct::kBase + Rct::straps, 4, 0);
    EXPECT_TRUE(strapped.errors.take("read-only strap register"));
    // A device reset rebuilds the register map, but the straps live outside it and survive.
    strapped.rct.reset();
    EXPECT_EQ(strapped.rct.read32(Rct::straps), 0x8c01u);
}

TEST_F(RctModelTest, ChangedPllWordDropsReadyUntilLocked)
{
    board.rct.set_lock_ns(1000);
    EXPECT_TRUE(board.rct.read32(Rct::pll_status) & Rct::kPllReady);

    // Rewriting the same word does not relock.
    board.rct.write32(Rct::pll, Rct::kPowerOnPll);
    EXPECT_TRUE(board.rct.read32(Rct::pll_status) & Rct::kPllReady);

    board.rct.write32(Rct::pll, 0x0e100100);
    EXPECT_FALSE(board.rct.read32(Rct::pll_status) & Rct::kPllReady);
    // One nanosecond short of the 1000 ns lock time, so the ready bit must still be clear.
    board.advance(999);
    EXPECT_FALSE(board.rct.read32(Rct::pll_status) & Rct::kPllReady);
    board.advance(1);
    EXPECT_TRUE(board.rct.read32(Rct::pll_status) & Rct::kPllReady);
    EXPECT_EQ(board.rct.read32(Rct::pll), 0x0e100100u);
}

TEST_F(RctModelTest, RegistersKeepWritesIncludingHalfwordStores)
{
    board.rct.write32(Rct::ir_div, 0xabcd1234);
    // Replaces the low half only: 0xabcd1234 becomes 0xabcd0800.
    board.rct.write(Rct::ir_div, 2, 0x800);
    EXPECT_EQ(board.rct.read32(Rct::ir_div), 0xabcd0800u);
    EXPECT_EQ(board.rct.read(Rct::ir_div + 2, 2), 0xabcdu);

    board.rct.write32(0x200, 7);  // a register this board does not name
    EXPECT_EQ(board.rct.read32(0x200), 7u);

    ASSERT_EQ(board.rct.writes().size(), 3u);
    // The log keeps the value as written, 0x800, and the comparison ignores the time field.
    EXPECT_EQ(board.rct.writes()[1], (Rct::Write{Rct::ir_div, 2, 0x800, 0}));
}

TEST_F(RctModelTest, SoftResetOnRisingBitZero)
{
    board.rct.write32(Rct::soft_reset, 0);
    EXPECT_FALSE(board.reset_requested());
    board.rct.write32(Rct::soft_reset, 1);
    EXPECT_TRUE(board.reset_requested());

    sim::Board held;
    // set_reg plants bit 0 without write effects, so the next write of 1 is no rising edge.
    held.rct.set_reg(Rct::soft_reset, 1);
    held.rct.write32(Rct::soft_reset, 1);
    EXPECT_FALSE(held.reset_requested());
}

}  // namespace
