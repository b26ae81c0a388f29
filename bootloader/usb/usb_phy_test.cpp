/*
 * Runs the two PHY routines on a simulated board and compares what they wrote to the device
 * controller and to the PLL register of the clock controller. The write logs grow over a test, so
 * an expectation covers what the earlier calls wrote as well.
 */
#include "bootloader/usb/usb_phy.h"

#include <vector>

#include <gtest/gtest.h>

#include "sim/testing/board_fixture.h"

namespace {

using Write = sim::Udc::Write;

constexpr uint32_t kUsbPll = 0x50;
constexpr uint32_t kPllBits = 6;

class UsbPhyTest : public sim::testing::BoardTest {
protected:
    // Writes of the clock controller's USB PLL register, in order.
    std::vector<uint32_t> pll_writes()
    {
        std::vector<uint32_t> v;
        for (const auto& w : board.rct.writes()) {
            if (w.offset == kUsbPll)
                v.push_back(w.value);
        }
        return v;
    }
};

const Write kDisconnect[] = {{sim::Udc::dev_ctrl, 0x400}, {sim::Udc::dev_cfg, 4}};

TEST_F(UsbPhyTest, WithoutVbusNeitherRoutineTouchesTheController)
{
    usb_phy_init();
    EXPECT_EQ(board.rct.reg(kUsbPll) & kPllBits, kPllBits);
    usb_phy_reset();
    EXPECT_TRUE(board.udc.writes().empty());
    EXPECT_EQ(board.rct.reg(kUsbPll) & kPllBits, 0u);
}

TEST_F(UsbPhyTest, WithVbusTheResetDisconnectsTwiceAndSwitchesThePllOff)
{
    board.vic.raise(0);
    usb_phy_reset();
    std::vector<Write> want;
    // One pair of writes comes from the usb_phy_init inside the reset, the other from the reset's
    // own disconnect.
    for (int i = 0; i < 2; ++i)
        want.insert(want.end(), std::begin(kDisconnect), std::end(kDisconnect));
    EXPECT_EQ(board.udc.writes(), want);
    EXPECT_EQ(pll_writes().back() & kPllBits, 0u);

    usb_phy_init();
    want.insert(want.end(), std::begin(kDisconnect), std::end(kDisconnect));
    EXPECT_EQ(board.udc.writes(), want);
    EXPECT_EQ(board.rct.reg(kUsbPll) & kPllBits, kPllBits);
}

TEST_F(UsbPhyTest, ExternalOscillatorLeavesThePllAloneUntilTheReset)
{
    usb_ext_osc = 1;
    board.rct.set_reg(kUsbPll, 0x100 | kPllBits);
    usb_phy_init();
    EXPECT_TRUE(pll_writes().empty());
    usb_phy_reset();
    // The register held 0x106; clearing the two PLL bits leaves 0x100, so the one write keeps the
    // other bits.
    EXPECT_EQ(pll_writes(), std::vector<uint32_t>{0x100});
}

}  // namespace
