/*
 * Programs the SPI controller through its registers, moves virtual time and compares what a
 * recording chip on select 2 saw with frame counts and times worked out by hand. A frame reaches
 * the recorder only once time has passed its end, so a test writes data, calls at() with an
 * absolute time and then looks. The chip's replies come back through the receive FIFO. Reported
 * errors must be taken by the test, or the fixture's destructor fails it.
 */
#include "sim/spi.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using sim::SpiController;

// Records what a chip select sees and answers each frame with its value + 1.
class Recorder : public sim::SpiDevice {
public:
    // at_ns is the end of the frame: the first one after a selection at 5000 is stamped 6038.
    struct Frame {
        uint16_t out;
        uint64_t at_ns;
    };
    struct Selection {
        sim::SpiFormat format;
        uint64_t from_ns, to_ns;
        std::vector<Frame> frames;
    };

    void select(const sim::SpiFormat& f, uint64_t now) override { sel.push_back({f, now, 0, {}}); }
    // Needs a select first, as back() on an empty list is undefined. The + 1 tells a reply from an
    // echo of the frame sent.
    uint16_t exchange(uint16_t out, uint64_t now) override
    {
        sel.back().frames.push_back({out, now});
        return uint16_t(out + 1);
    }
    void deselect(uint64_t now) override { sel.back().to_ns = now; }

    std::vector<Selection> sel;
};

class SpiControllerTest : public ::testing::Test {
protected:
    // The body runs once all members are built, so dev exists here although it is declared after
    // spi.
    SpiControllerTest() { spi.attach(2, &dev); }
    ~SpiControllerTest() override { EXPECT_TRUE(errors.empty()) << errors.all().front(); }

    // Mode 3, 8-bit frames, divisor 14 on 108 MHz: 1038 ns a frame.
    void setup(uint32_t tmod, uint32_t ctrl1 = 0)
    {
        // The controller refuses ctrl0 while it is enabled, so a second setup would fail without
        // this.
        spi.write32(SpiController::enable, 0);
        // The low four bits hold the frame length less one, 7 for 8 bits, and 0xc0 sets polarity
        // and phase. 8 bits x 14 / 108 MHz is 1037.04 ns, rounded up to 1038.
        spi.write32(SpiController::ctrl0, (tmod << 8) | 0xc7);
        spi.write32(SpiController::ctrl1, ctrl1);
        spi.write32(SpiController::baud, 14);
        spi.write32(SpiController::int_mask, 0x1f);
        spi.write32(SpiController::enable, 1);
    }
    void at(uint64_t ns) { spi.advance_to(ns); }
    uint32_t status() { return spi.read32(SpiController::status); }

    sim::GuestErrors errors;
    SpiController spi{errors};
    Recorder dev;
};

TEST_F(SpiControllerTest, FramesGoOutAtTheDivisorWhileTheChipIsSelected)
{
    setup(0);
    EXPECT_EQ(spi.frame_ns(), 1038u);
    spi.write32(SpiController::data, 0x10);  // waits for a chip select
    spi.write32(SpiController::data, 0x20);
    at(5000);
    EXPECT_TRUE(dev.sel.empty());
    EXPECT_EQ(status() & SpiController::kBusy, 0u);
    spi.write32(SpiController::chip_select, 1u << 2);
    // One frame is on the wire and the other still in the FIFO, hence busy and not empty.
    EXPECT_EQ(status() & (SpiController::kBusy | SpiController::kTxEmpty), SpiController::kBusy);
    at(5000 + 1037);
    EXPECT_TRUE(dev.sel.at(0).frames.empty());
    at(5000 + 1038);
    // The second frame is on the wire until 7076 and the FIFO is empty. A write before then keeps
    // the chip selected, and the third frame ends at 8114.
    spi.write32(SpiController::data, 0x30);  // in time: the selection holds
    at(20000);
    ASSERT_EQ(dev.sel.size(), 1u);
    const auto& s = dev.sel[0];
    EXPECT_EQ(s.format.frame_bits, 8u);
    EXPECT_TRUE(s.format.polarity && s.format.phase);
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_EQ(s.frames[0].out, 0x10);
    EXPECT_EQ(s.frames[2].out, 0x30);
    EXPECT_EQ(s.frames[2].at_ns, 5000u + 3 * 1038);
    EXPECT_EQ(s.to_ns, s.frames[2].at_ns);
    EXPECT_EQ(status(), SpiController::kTxNotFull | SpiController::kTxEmpty | SpiController::kRxNotEmpty);
    EXPECT_EQ(spi.read32(SpiController::rx_level), 3u);
    EXPECT_EQ(spi.read32(SpiController::data), 0x11u);
    EXPECT_EQ(spi.read32(SpiController::data), 0x21u);
    EXPECT_EQ(spi.read32(SpiController::data), 0x31u);

    // A frame written after the FIFO ran dry starts a second selection.
    spi.write32(SpiController::data, 0x40);
    at(30000);
    EXPECT_EQ(dev.sel.size(), 2u);
}

TEST_F(SpiControllerTest, OverfillingAndOverrunningRaiseTheirFlags)
{
    setup(0);
    // With no chip selected nothing drains, so 16 entries fill the FIFO and the 17th is refused.
    for (unsigned i = 0; i < 17; ++i)
        spi.write32(SpiController::data, i);
    EXPECT_TRUE(errors.take("transmit FIFO overflow"));
    EXPECT_EQ(spi.read32(SpiController::int_status), SpiController::kIntTxOverflow);
    spi.write32(SpiController::chip_select, 1u << 2);
    at(100000);
    EXPECT_EQ(dev.sel.at(0).frames.size(), 16u);
    // Nobody read: the receive FIFO filled at 16 and nothing more came.
    spi.write32(SpiController::data, 99);
    at(200000);
    EXPECT_EQ(spi.read32(SpiController::rx_level), 16u);
    EXPECT_EQ(spi.read32(SpiController::raw_int_status) & 0x1e,
              SpiController::kIntTxOverflow | SpiController::kIntRxOverflow | SpiController::kIntRxFull);
    EXPECT_NE(spi.read32(SpiController::int_clear), 0u);
    // Reading int_clear dropped the latched flags. The receive FIFO still holds 16 entries, and
    // bit 4, which the mask above covered, is left out here.
    EXPECT_EQ(spi.read32(SpiController::int_status) & 0xe, 0u);
    // Disabling drops both FIFOs; reading an empty one underflows.
    spi.write32(SpiController::enable, 0);
    EXPECT_EQ(spi.read32(SpiController::rx_level), 0u);
    spi.read32(SpiController::data);
    EXPECT_EQ(spi.read32(SpiController::raw_int_status) & SpiController::kIntRxUnderflow,
              SpiController::kIntRxUnderflow);
}

TEST_F(SpiControllerTest, ReceiveOnlyClocksDummyFramesForTheProgrammedCount)
{
    // The count register holds one less than the number of frames: 4 gives 5.
    setup(2, 4);
    spi.write32(SpiController::data, 0x1234);  // starts the reception once selected
    spi.write32(SpiController::chip_select, 1u << 2);
    at(100000);
    ASSERT_EQ(dev.sel.size(), 1u);
    ASSERT_EQ(dev.sel[0].frames.size(), 5u);
    for (const auto& f : dev.sel[0].frames)
        EXPECT_EQ(f.out, 0xff);
    EXPECT_EQ(spi.read32(SpiController::rx_level), 5u);
    EXPECT_EQ(spi.read32(SpiController::data), 0u);  // 0xff + 1, in 8 bits
}

TEST_F(SpiControllerTest, MicrowireReceiveSendsControlFramesAndTakesDataFrames)
{
    // Written without setup(), which would choose another format; the controller is not enabled
    // yet, so the write is taken. Control frames are 8 bits long, data frames 16, and the 2 in
    // ctrl1 asks for three data frames.
    spi.write32(SpiController::ctrl0, (7u << 12) | (2u << 8) | (2u << 4) | 0xf);
    spi.write32(SpiController::ctrl1, 2);
    spi.write32(SpiController::mw_ctrl, 1);  // sequential, receive
    spi.write32(SpiController::baud, 2);
    spi.write32(SpiController::enable, 1);
    spi.write32(SpiController::data, 0xa5);
    spi.write32(SpiController::chip_select, 1u << 2);
    at(100000);
    ASSERT_EQ(dev.sel.at(0).frames.size(), 4u);
    EXPECT_EQ(dev.sel[0].frames[0].out, 0xa5);
    EXPECT_EQ(dev.sel[0].frames[1].out, 0xffff);
    // Four frames went out but three replies are kept: the one to the control frame is dropped.
    EXPECT_EQ(spi.read32(SpiController::rx_level), 3u);
}

TEST_F(SpiControllerTest, AWedgedControllerShiftsNothingUntilItGoesOnAgain)
{
    setup(0);
    spi.write32(SpiController::chip_select, 1u << 2);
    spi.set_wedged(true);
    spi.write32(SpiController::data, 0x10);
    spi.write32(SpiController::data, 0x20);
    EXPECT_EQ(spi.next_change_ns(0), UINT64_MAX);
    at(100000);
    EXPECT_TRUE(dev.sel.empty());
    EXPECT_EQ(spi.read32(SpiController::tx_level), 2u);
    EXPECT_EQ(status() & (SpiController::kBusy | SpiController::kTxEmpty), 0u);
    spi.set_wedged(false);
    // The first frame starts when the wedge is lifted, not when its data was written.
    EXPECT_EQ(spi.next_change_ns(100000), 100000u + 1038);
    at(100000 + 2 * 1038);
    ASSERT_EQ(dev.sel.size(), 1u);
    EXPECT_EQ(dev.sel[0].frames.size(), 2u);

    // Stopping after a number of frames: the frame on the wire stands still.
    spi.wedge_after_frames(1);
    spi.write32(SpiController::data, 0x30);
    spi.write32(SpiController::data, 0x40);
    spi.write32(SpiController::data, 0x50);
    at(1'000'000);
    ASSERT_EQ(dev.sel.size(), 2u);
    EXPECT_EQ(dev.sel[1].frames.size(), 1u);
    // One frame is done, the second stands on the wire and the third waits in the FIFO. Lifting
    // the wedge finishes both within the same selection.
    EXPECT_EQ(status() & (SpiController::kBusy | SpiController::kTxEmpty), SpiController::kBusy);
    EXPECT_EQ(spi.next_change_ns(1'000'000), UINT64_MAX);
    spi.set_wedged(false);
    at(1'000'000 + 3 * 1038);
    EXPECT_EQ(dev.sel[1].frames.size(), 3u);
}

TEST_F(SpiControllerTest, RefusesWhatTheHardwareDoesNotTake)
{
    setup(0);
    spi.write32(SpiController::ctrl0, 0x7);
    EXPECT_TRUE(errors.take("0x00 written while the controller is enabled"));
    EXPECT_EQ(spi.read32(SpiController::ctrl0), 0xc7u);
    spi.write32(SpiController::tx_threshold, 255);
    EXPECT_TRUE(errors.take("threshold 255"));
    spi.write32(SpiController::status, 0);
    EXPECT_TRUE(errors.take("read-only"));
    spi.write32(SpiController::enable, 0);
    spi.write32(SpiController::data, 1);
    EXPECT_TRUE(errors.take("disabled"));
    // Divisor 0 stops the serial clock.
    spi.write32(SpiController::baud, 0);
    spi.write32(SpiController::enable, 1);
    spi.write32(SpiController::chip_select, 1u << 2);
    // Without a serial clock the chip is not even selected, however long the data waits.
    spi.write32(SpiController::data, 1);
    at(1'000'000);
    EXPECT_TRUE(dev.sel.empty());
    spi.set_stuck_busy(true);
    EXPECT_EQ(status() & SpiController::kBusy, SpiController::kBusy);
}

}  // namespace
