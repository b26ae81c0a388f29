#include "media/spi.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gpio.h"
#include "platform/hw.h"
#include "sim/testing/console.h"

namespace {

using sim::SpiController;

// A device on chip select 1 that answers each frame with its value + 1.
class Echo : public sim::SpiDevice {
public:
    // Each selection opens a new list, so a chip select that drops in mid-stream shows up as a
    // second entry.
    void select(const sim::SpiFormat&, uint64_t) override { sel.emplace_back(); }
    uint16_t exchange(uint16_t out, uint64_t) override
    {
        sel.back().push_back(out);
        // The answer depends on the frame sent, so a received value tells which frame it belongs
        // to.
        return uint16_t(out + 1);
    }
    void deselect(uint64_t) override {}

    std::vector<std::vector<uint16_t>> sel;
};

const std::string kNotDrained = "SPI transmit FIFO did not drain\r\n";

class SpiTest : public sim::testing::ConsoleTest {
protected:
    SpiTest() { board.spi.attach(1, &echo); }

    const std::vector<SpiController::Write>& writes() { return board.spi.writes(); }
    // Index of the first write to a register at or after from.
    size_t first_write(uint32_t reg, size_t from = 0)
    {
        // The result is SIZE_MAX when no such write exists, so using it directly as an index
        // requires that the register was written.
        for (size_t i = from; i < writes().size(); ++i)
            if (writes()[i].offset == reg)
                return i;
        return SIZE_MAX;
    }
    size_t count_writes(uint32_t reg)
    {
        return size_t(std::count_if(writes().begin(), writes().end(), [&](auto& w) { return w.offset == reg; }));
    }

    Echo echo;
};

TEST_F(SpiTest, ConfigStoresTheModeTableAndClaimsTheChipSelectPin)
{
    // In every row polarity is bit 1 and phase bit 0 of the mode number. Modes 5 to 8 share format
    // 2, Microwire, and run through the four pairs of handshake and sequential.
    struct Case {
        uint8_t mode, format, polarity, phase, handshake, sequential;
    } cases[] = {
        {0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0}, {2, 0, 1, 0, 0, 0}, {3, 0, 1, 1, 0, 0}, {4, 1, 0, 0, 0, 0},
        {5, 2, 0, 1, 0, 0}, {6, 2, 1, 0, 0, 1}, {7, 2, 1, 1, 1, 0}, {8, 2, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        // The frame argument packs two sizes: 0x37 holds data size 7 in the low nibble and control
        // size 3 in the next. Sizes are stored as bits less one, so 7 means 8-bit frames.
        spi_config(3, c.mode, 0x37, 8000000);
        const spi_cfg* cfg = spi_get_cfg(3);
        EXPECT_EQ(cfg->mode, c.mode);
        EXPECT_EQ(cfg->frame_format, c.format) << int(c.mode);
        EXPECT_EQ(cfg->clk_polarity, c.polarity) << int(c.mode);
        EXPECT_EQ(cfg->clk_phase, c.phase) << int(c.mode);
        EXPECT_EQ(cfg->mw_handshake, c.handshake) << int(c.mode);
        EXPECT_EQ(cfg->mw_sequential, c.sequential) << int(c.mode);
        EXPECT_EQ(cfg->data_frame_size, 7);
        EXPECT_EQ(cfg->ctrl_frame_size, 3);
    }

    // 108 MHz / 8 MHz = 13, rounded up to the even divisor 14.
    spi_config(2, 3, 7, 8000000);
    const spi_cfg* cfg = spi_get_cfg(2);
    EXPECT_EQ(cfg->baud_div, 14);
    EXPECT_EQ(cfg->ctrl_frame_size, 0);
    // Banks hold 32 pins, so pin 48 is bit 48 - 32 = 16 of bank 1.
    EXPECT_TRUE(board.gpio[1].reg(sim::GpioBank::afsel) & (1u << 16));  // pin 48
    EXPECT_TRUE(board.gpio[2].reg(sim::GpioBank::afsel) & (1u << 22));
    // 108 MHz divided by this rate truncates to 0. cfg points at the stored configuration, so it
    // shows the new divisor without another spi_get_cfg().
    spi_config(2, 3, 7, 0xffffffff);
    EXPECT_EQ(cfg->baud_div, 0);

    // Starting from all ones makes a cleared bit visible: chip select 5 must clear bit 19 and
    // leave the other 31 alone.
    mmio_write32(GPIO_BANK2_BASE + gpio_reg::afsel, 0xffffffffu);
    spi_config(5, 0, 7, 1000000);
    EXPECT_EQ(board.gpio[2].reg(sim::GpioBank::afsel), ~(1u << 19));
    // 108 is already even, so nothing is rounded.
    EXPECT_EQ(spi_get_cfg(5)->baud_div, 108);
    EXPECT_EQ(console.take(), "");

    spi_config(8, 3, 7, 8000000);
    EXPECT_EQ(console.take(), "Invalid SPI ID!\r\n");
    spi_config(2, 9, 0, 1);
    EXPECT_EQ(console.take(), "Invalid SPI Mode!\r\n");
    // A refused mode leaves the earlier configuration of chip select 2 as it was.
    EXPECT_EQ(cfg->mode, 3);
    EXPECT_EQ(cfg->data_frame_size, 7);
}

TEST_F(SpiTest, InitDeselectsDisablesAndSetsTheClockDivider)
{
    spi_init();
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[0].offset, SpiController::chip_select);
    EXPECT_EQ(writes()[0].value, 0u);
    EXPECT_EQ(writes()[1].offset, SpiController::enable);
    EXPECT_EQ(board.rct.reg(sim::Rct::ssi_div), 1u);
}

TEST_F(SpiTest, WritePrimesSixteenFramesAndSelectsByFormat)
{
    std::vector<uint16_t> frames(20);
    for (unsigned i = 0; i < 20; ++i)
        frames[i] = uint16_t(i);
    // 0x77 fills the top and bottom nibbles of ctrl0 with the two frame sizes. Bits 4 to 7 hold
    // format, phase and polarity: 0xc for mode 3 (format 0, both set) and 0x6 for mode 5 (format
    // 2, phase only).
    struct Case {
        uint8_t mode;
        uint32_t ctrl0;
        size_t cs_after_data;  // data writes before the chip select
    } cases[] = {{3, 0x71c7, 0}, {5, 0x7167, 16}};
    for (const Case& c : cases) {
        spi_config(1, c.mode, 0x77, 8000000);
        board.spi.clear_writes();
        echo.sel.clear();
        EXPECT_EQ(spi_write(1, frames.data(), 20), 0);
        // Set-up in order, then the stream, then deselect and disable.
        std::vector<uint32_t> setup;
        // Eight writes is the longer, Microwire set-up; for mode 3 the eighth already belongs to
        // the transfer and is cut off below.
        for (size_t i = 0; i < 8; ++i)
            setup.push_back(writes()[i].offset);
        std::vector<uint32_t> want = {SpiController::enable,       SpiController::ctrl0,
                                      SpiController::mw_ctrl,      SpiController::baud,
                                      SpiController::tx_threshold, SpiController::rx_threshold,
                                      SpiController::int_mask,     SpiController::enable};
        // mw_ctrl is expected only in the Microwire modes, so its entry is taken out for mode 3.
        if (c.mode < 5)
            want.erase(want.begin() + 2);
        setup.resize(want.size());
        EXPECT_EQ(setup, want);
        EXPECT_EQ(writes()[first_write(SpiController::ctrl0)].value, c.ctrl0);
        // The threshold is one below the 16 frames that fill the FIFO.
        EXPECT_EQ(writes()[first_write(SpiController::tx_threshold)].value, 15u);
        size_t cs = first_write(SpiController::chip_select);
        size_t data_before = 0;
        for (size_t i = 0; i < cs; ++i)
            data_before += writes()[i].offset == SpiController::data;
        // Mode 3 selects the device before any data is written; mode 5 loads 16 frames first and
        // sends the other 4 after selecting.
        EXPECT_EQ(data_before, c.cs_after_data) << int(c.mode);
        EXPECT_EQ(count_writes(SpiController::data), 20u);
        EXPECT_EQ(writes().back().offset, SpiController::enable);
        EXPECT_EQ(writes().back().value, 0u);
        EXPECT_EQ(writes()[writes().size() - 2].offset, SpiController::chip_select);
        ASSERT_EQ(echo.sel.size(), 1u) << "one continuous stream";
        EXPECT_EQ(echo.sel[0].size(), 20u);
    }
    uint16_t odd[3] = {};
    // The last pass left chip select 1 in mode 5, where control and data frames go in pairs, so an
    // odd count is refused. In mode 3 a single frame is accepted.
    EXPECT_EQ(spi_write(1, odd, 3), -1);
    EXPECT_EQ(console.take(), "Invalid size!\r\n");
    EXPECT_EQ(spi_write(9, odd, 2), -1);
    EXPECT_EQ(console.take(), "Invalid SPI ID!\r\n");
}

TEST_F(SpiTest, WriteOfNoFramesStillRunsSetUpAndEnd)
{
    spi_config(1, 3, 7, 8000000);
    board.spi.clear_writes();
    EXPECT_EQ(spi_write(1, nullptr, 0), 0);
    EXPECT_EQ(console.take(), "arguement wrong setting in spi_set_reg!\r\n");
    EXPECT_TRUE(board.errors.take("threshold 255"));
    EXPECT_EQ(count_writes(SpiController::data), 0u);
    // Off for the set-up, on for the transfer, off at the end.
    EXPECT_EQ(count_writes(SpiController::enable), 3u);
    EXPECT_TRUE(echo.sel.empty());
}

TEST_F(SpiTest, WriteReadSendsFillerAndReturnsEveryFrameClockedIn)
{
    spi_config(1, 3, 7, 8000000);
    uint16_t tx[1] = {0x05};
    uint16_t rx[2] = {};
    // The stream is as long as the larger count, here 2, and 0xff is sent once tx is used up.
    // Every frame sent brings one in, so rx[0] is what arrived during the command itself, and a
    // caller finds its data after the command frames.
    EXPECT_EQ(spi_write_read(1, tx, rx, 1, 2), 0);
    ASSERT_EQ(echo.sel.size(), 1u);
    EXPECT_EQ(echo.sel[0], (std::vector<uint16_t>{0x05, 0xff}));
    EXPECT_EQ(rx[0], 0x06);
    EXPECT_EQ(rx[1], 0x00);  // 0xff + 1 in 8 bits

    // A long stream with more frames to send than to keep.
    std::vector<uint16_t> big(100);
    for (unsigned i = 0; i < 100; ++i)
        big[i] = uint16_t(i);
    std::vector<uint16_t> got(40);
    EXPECT_EQ(spi_write_read(1, big.data(), got.data(), 100, 40), 0);
    EXPECT_EQ(echo.sel.back().size(), 100u);
    for (unsigned i = 0; i < 40; ++i)
        EXPECT_EQ(got[i], i + 1);
    // The 60 frames beyond the 40 kept must still be taken out of the FIFO, or they would head the
    // next transfer's data.
    EXPECT_EQ(board.spi.read32(SpiController::rx_level), 0u);

    spi_config(1, 6, 7, 8000000);
    board.spi.clear_writes();
    // Microwire modes are refused here before any register is touched, and without a message.
    EXPECT_EQ(spi_write_read(1, tx, rx, 1, 2), -1);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(console.take(), "");
}

TEST_F(SpiTest, ReadReceivesTheProgrammedCount)
{
    spi_config(1, 3, 7, 8000000);
    uint16_t rx[5] = {};
    EXPECT_EQ(spi_read(1, rx, 5), 0);
    EXPECT_EQ(board.spi.writes()[0].offset, SpiController::ctrl1);
    // ctrl1 takes the frame count less one: 5 - 1 = 4.
    EXPECT_EQ(board.spi.writes()[0].value, 4u);
    ASSERT_EQ(echo.sel.size(), 1u);
    EXPECT_EQ(echo.sel[0].size(), 5u);

    // Microwire, not sequential: one control frame for each data frame.
    spi_config(1, 5, 0x77, 8000000);
    // The buffer works both ways: each entry is sent as a control frame and then overwritten with
    // the data frame received. The echo answers the filler with 0xff + 1, which is 0 in 8 bits.
    uint16_t mw[3] = {0x11, 0x22, 0x33};
    EXPECT_EQ(spi_read(1, mw, 3), 0);
    EXPECT_EQ(mw[0], 0x00);
    EXPECT_EQ(echo.sel.back(), (std::vector<uint16_t>{0x11, 0xff, 0x22, 0xff, 0x33, 0xff}));
    EXPECT_EQ(spi_get_cfg(1)->mw_direction, 0);
}

TEST_F(SpiTest, NothingReceivedEndsAtTheEmptyPollLimit)
{
    // Divisor 0: the serial clock never runs.
    spi_config(1, 3, 7, 0xffffffff);
    uint16_t rx[4];
    EXPECT_EQ(spi_read(1, rx, 4), -1);
    EXPECT_EQ(console.take(), kNotDrained);
    // A receive that stops short fails.
    uint16_t tx[1] = {0x9f};
    EXPECT_EQ(spi_write_read(1, tx, rx, 1, 4), -1);
    EXPECT_EQ(console.take(), "IFP lost - SPI Time out\r\n" + kNotDrained);
    spi_config(1, 5, 0x77, 0xffffffff);
    uint16_t mw[2] = {0x11, 0x22};
    EXPECT_EQ(spi_read(1, mw, 2), -1);
    EXPECT_EQ(console.take(), "IFP lost - SPI Time out\r\n" + kNotDrained);
    EXPECT_TRUE(echo.sel.empty());
}

TEST_F(SpiTest, AStalledTransmitFifoFailsTheTransferOnceItsBoundPasses)
{
    // Divisor 0: the FIFO fills and never drains.
    spi_config(1, 3, 7, 0xffffffff);
    std::vector<uint16_t> frames(20), rx(20);
    uint64_t t0 = board.now();
    EXPECT_EQ(spi_write(1, frames.data(), 20), -1);
    EXPECT_GE(board.now() - t0, uint64_t(SPI_TX_ROOM_LIMIT_US) * 1000);
    EXPECT_EQ(console.take(), "SPI transmit FIFO stalled\r\n" + kNotDrained);
    EXPECT_EQ(spi_write_read(1, frames.data(), rx.data(), 20, 20), -1);
    EXPECT_EQ(console.take(), "SPI transmit FIFO stalled\r\n" + kNotDrained);
    EXPECT_EQ(writes()[writes().size() - 2].offset, SpiController::chip_select);
    EXPECT_EQ(writes().back().offset, SpiController::enable);
    EXPECT_EQ(writes().back().value, 0u);
    EXPECT_TRUE(echo.sel.empty());
}

TEST_F(SpiTest, AWedgedControllerIsReportedAndStillLeftDeselected)
{
    spi_config(1, 3, 7, 8000000);
    board.spi.set_stuck_busy(true);
    uint16_t f[2] = {1, 2};
    // Both frames went out, so the result is 0; the stuck busy flag is reported on the console
    // alone.
    EXPECT_EQ(spi_write(1, f, 2), 0);
    EXPECT_EQ(console.take(), "SPI hanged!Disable the SPI module!\r\nSPI hanged!\r\nDisable the SPI module!\r\n");
    EXPECT_EQ(writes()[writes().size() - 2].offset, SpiController::chip_select);
    EXPECT_EQ(writes().back().offset, SpiController::enable);
    EXPECT_EQ(writes().back().value, 0u);
}

TEST_F(SpiTest, AControllerThatStopsShiftingFailsEachTransferSoonWithALine)
{
    spi_config(1, 3, 7, 8000000);
    board.spi.set_wedged(true);
    uint16_t f[4] = {6, 1, 2, 3};
    uint16_t rx[4];
    struct Case {
        const char* what;
        std::function<int()> transfer;
        std::string printed;
    } cases[] = {
        {"one frame", [&] { return spi_write(1, f, 1); }, kNotDrained},
        {"four frames", [&] { return spi_write(1, f, 4); }, kNotDrained},
        {"write and read", [&] { return spi_write_read(1, f, rx, 1, 2); }, "IFP lost - SPI Time out\r\n" + kNotDrained},
        {"read", [&] { return spi_read(1, rx, 4); }, kNotDrained},
    };
    for (const Case& c : cases) {
        uint64_t t0 = board.now();
        EXPECT_EQ(c.transfer(), -1) << c.what;
        EXPECT_LT(board.now() - t0, 10'000'000u) << c.what;
        EXPECT_EQ(console.take(), c.printed) << c.what;
        EXPECT_EQ(writes()[writes().size() - 2].offset, SpiController::chip_select) << c.what;
        EXPECT_EQ(writes().back().offset, SpiController::enable) << c.what;
    }
    EXPECT_TRUE(echo.sel.empty());
    board.spi.set_wedged(false);
    EXPECT_EQ(spi_write(1, f, 4), 0);
}

TEST_F(SpiTest, AFlaggedTransmitOverflowFailsTheTransfer)
{
    spi_config(1, 3, 7, 8000000);
    mmio_write32(SPI_BASE + spi_reg::enable, 1);
    // With no device selected nothing drains, so the 17th write overflows the 16-frame FIFO and
    // sets the flag that the next transfer finds.
    for (int i = 0; i < 17; ++i)
        mmio_write32(SPI_BASE + spi_reg::data, 0);
    EXPECT_TRUE(board.errors.take("transmit FIFO overflow"));
    uint16_t f[1] = {1};
    EXPECT_EQ(spi_write(1, f, 1), -1);
    EXPECT_EQ(spi_write(1, f, 1), 0);  // the end of a transfer clears the flags
}

}  // namespace
