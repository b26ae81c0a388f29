/*
 * Calls the interrupt controller functions on a simulated board and reads the registers back,
 * partly through the simulated device and partly through the same memory-mapped access the driver
 * uses. Most tests load registers with known patterns first, so that a change to a neighbouring
 * line shows. The processor's mask bits are checked after set-up as well.
 */
#include "platform/irq.h"

#include <gtest/gtest.h>

#include "platform/hw.h"
#include "sim/testing/board_fixture.h"

namespace {

using sim::Vic;

class VicTest : public sim::testing::BoardTest {};

TEST_F(VicTest, InitDisablesEveryLineAndUnmasksOnlyIrq)
{
    board.vic.write32(Vic::enable, 0xffffffffu);
    board.vic.write32(Vic::level_select, 0x1234);
    vic_init();
    EXPECT_EQ(board.vic.read32(Vic::enable), 0u);
    EXPECT_EQ(board.vic.read32(Vic::level_select), 0u);
    EXPECT_EQ(board.vic.read32(Vic::both_edges_select), 0u);
    EXPECT_EQ(board.vic.read32(Vic::polarity_select), 0u);
    EXPECT_FALSE(cpu_get_cpsr() & cpsr_bits::irq_mask);
    // vic_init() masks both kinds at its start and unmasks only IRQ at its end.
    EXPECT_TRUE(cpu_get_cpsr() & cpsr_bits::fiq_mask);
}

TEST_F(VicTest, SetTypeChangesOnlyItsLine)
{
    struct Case {
        uint32_t type;
        bool level, both, polarity;
    } cases[] = {
        {0, false, false, true}, {1, false, false, false}, {2, false, true, false},
        {3, true, false, false}, {4, true, false, true},
    };
    for (const Case& c : cases) {
        // Bit 12 starts clear in the level word and set in the both-edges word, so the types have
        // to set the one and clear the other; the remaining bits are a mixed pattern that must
        // survive.
        board.vic.write32(Vic::level_select, 0xa5a5a5a5u & ~(1u << 12));
        board.vic.write32(Vic::both_edges_select, 0x5a5a5a5au | (1u << 12));
        board.vic.write32(Vic::polarity_select, 0x0f0f0f0fu);
        vic_set_type(12, c.type);
        uint32_t others = ~(1u << 12);
        EXPECT_EQ(board.vic.read32(Vic::level_select) & others, 0xa5a5a5a5u & others) << c.type;
        EXPECT_EQ(board.vic.read32(Vic::both_edges_select) & others, 0x5a5a5a5au & others);
        EXPECT_EQ(board.vic.read32(Vic::polarity_select) & others, 0x0f0f0f0fu & others);
        EXPECT_EQ(bool(board.vic.read32(Vic::level_select) & (1u << 12)), c.level) << c.type;
        EXPECT_EQ(bool(board.vic.read32(Vic::both_edges_select) & (1u << 12)), c.both) << c.type;
        EXPECT_EQ(bool(board.vic.read32(Vic::polarity_select) & (1u << 12)), c.polarity) << c.type;
    }
}

TEST_F(VicTest, UnknownTypeWritesBackAndLinesAbove31WriteNothing)
{
    board.vic.write32(Vic::polarity_select, 0x20);
    // Type 7 is beyond the five known ones, so the call writes back what it read.
    vic_set_type(5, 7);
    EXPECT_EQ(board.vic.read32(Vic::polarity_select), 0x20u);

    board.vic.write32(Vic::enable, 0x1);
    vic_set_type(32, 0);
    vic_enable(32);
    vic_disable(40);
    vic_ack(99);
    EXPECT_EQ(board.vic.read32(Vic::polarity_select), 0x20u);
    EXPECT_EQ(board.vic.read32(Vic::enable), 0x1u);
}

TEST_F(VicTest, EnableDisableAndAckAffectOnlyTheirLine)
{
    vic_init();
    vic_set_type(13, 0);
    vic_enable(12);
    vic_enable(13);
    EXPECT_EQ(board.vic.enabled(), (1u << 12) | (1u << 13));
    vic_disable(12);
    EXPECT_EQ(board.vic.enabled(), 1u << 13);

    // With IRQs masked at the processor, the pulse is not taken as an interrupt and its pending
    // bit can be examined.
    irq_disable();
    board.vic.pulse(13);
    EXPECT_EQ(board.vic.pending(), 1u << 13);
    vic_ack(13);
    EXPECT_EQ(board.vic.pending(), 0u);
}

TEST_F(VicTest, VbusLineIsReadFromRawStatusWithoutBeingEnabled)
{
    vic_init();
    vic_set_type(VIC_IRQ_VBUS, 4);
    board.vic.raise(VIC_IRQ_VBUS);
    // The raw status shows the input level even for a line that is not enabled; the masked status
    // below stays 0, so the line can be polled without causing an interrupt.
    EXPECT_EQ(mmio_read32(VIC_BASE + vic_reg::raw_status) & 1, 1u);
    EXPECT_EQ(mmio_read32(VIC_BASE + vic_reg::irq_status), 0u);
}

}  // namespace
