/*
 * Checks the first stage's clock routines by planting register values on a simulated board,
 * calling one routine and comparing its result or the register it wrote.
 */
#include "platform/rct.h"

#include <gtest/gtest.h>

#include "platform/hw.h"
#include "platform/rct_bst.h"
#include "sim/testing/board_fixture.h"

namespace {

using sim::Rct;

class BstRctTest : public sim::testing::BoardTest {};

TEST_F(BstRctTest, Clk48FreqDividerStaysBelowTheAskedClock)
{
    struct Case {
        uint32_t pll_off, hz, before, divider, after;
    } cases[] = {
        {0, 48000000, 0x12340000, 10, 0x1334000a},  // 432 / 48 = 9, plus one
        {0, 43200000, 0xffff, 11, 0x0100000b},      // an exact quotient still adds one
        {0, 500000000, 0, 1, 0x01000001},
        {1, 48000000, 0, 1, 0x01000001},             // PLL clocks off
    };
    for (const Case& c : cases) {
        board.rct.set_reg(Rct::pll_off, c.pll_off);
        // The old value shows what survives: 0x12340000 keeps its upper half, gains bit 24 and
        // takes the divider, giving 0x1334000a.
        board.rct.set_reg(Rct::clk48_div, c.before);
        EXPECT_EQ(rct_set_clk48_freq(c.hz), c.divider) << c.hz;
        EXPECT_EQ(board.rct.reg(Rct::clk48_div), c.after) << c.hz;
    }
}

TEST_F(BstRctTest, DecodesAClockWord)
{
    // For 0x0f01c000, 15 x 13.5 MHz is 202.5 MHz; bits 17:16 divide by 4, bits 15:14 multiply by 1
    // and the register divides by 3, giving 16.875 MHz.
    struct Case {
        uint32_t word, divider, hz;
    } cases[] = {
        {0x0f000000, 1, 202500000},  // 15 x 13.5 MHz / 8 x 8
        {0x0f01c000, 3, 16875000},   // / 4 x 1 / 3
        {0x0f02c000, 7, 14464285},   // / 2 x 1 / 7, truncated
        {0x0f034000, 1, 810000000},  // / 1 x 4
    };
    const uint32_t addr = 0xc0400000u;
    for (const Case& c : cases) {
        *phys_as<uint32_t>(addr) = c.word;
        board.rct.set_reg(Rct::clock_div, c.divider);
        EXPECT_EQ(rct_decode_clock(addr), c.hz) << std::hex << c.word;
    }
}

TEST_F(BstRctTest, Reg158GetsTheSpiFlashValue)
{
    rct_set_reg158();
    EXPECT_EQ(board.rct.reg(Rct::reg_158), 0x5ef2u);
}

}  // namespace
