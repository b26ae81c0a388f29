/*
 * Checks that a queued infrared code shows up once both conditions hold: the receiver is enabled
 * and the clock has reached the code's arrival time.
 */
#include "sim/ir.h"

#include <gtest/gtest.h>

namespace {

using sim::IrReceiver;

TEST(IrModel, CodesWaitForTheirTimeAndTheEnabledReceiver)
{
    sim::Clock clock;
    IrReceiver ir(clock);
    ir.receive(11);
    ir.receive(22, 5000);
    EXPECT_EQ(ir.read32(IrReceiver::status), 0u);  // receiver off

    // Code 11 arrived before the enable and is still delivered.
    ir.write32(IrReceiver::control, IrReceiver::kEnable);
    EXPECT_NE(ir.read32(IrReceiver::status), 0u);
    EXPECT_EQ(ir.read32(IrReceiver::data), 11u);
    EXPECT_EQ(ir.read32(IrReceiver::status), 0u);  // 22 not yet decoded
    clock.add(5000);
    EXPECT_NE(ir.read32(IrReceiver::status), 0u);
    EXPECT_EQ(ir.read32(IrReceiver::data), 22u);
    EXPECT_EQ(ir.read32(IrReceiver::status), 0u);
}

}  // namespace
