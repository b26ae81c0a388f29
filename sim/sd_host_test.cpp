/*
 * Drives the SD host controller model through its registers, as a driver would, and checks status
 * bits, card state and DRAM contents. A test writes registers, advances the board's simulated
 * time, then reads what has latched. The helpers build on one another: issue sends a command, run
 * also waits and clears the status, and select_card chains runs until the card can transfer data.
 * A data command needs select_card first, or the same steps written out as in the MMC test.
 */
#include "sim/sd_host.h"

#include <gtest/gtest.h>

#include "sim/testing/board_fixture.h"

namespace {

using sim::SdCard;
using sim::SdCardKind;
using sim::SdHost;

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;
// Lies on a 4 KiB boundary; the SDMA pause test counts on that when it starts 3 KiB further on.
constexpr uint32_t kBuf = 0xc0400000u;

class SdHostModelTest : public sim::testing::ModelTest {
protected:
    void SetUp() override { host.insert(&card); }

    uint16_t r16(uint32_t off) { return uint16_t(host.read(off, 2)); }
    void w16(uint32_t off, uint16_t v) { host.write(off, 2, v); }
    void w8(uint32_t off, uint8_t v) { host.write(off, 1, v); }
    // The upper byte of the clock word is the divider, applied twice over: 0x8005 gives 48 MHz /
    // (2 * 0x80) = 187.5 kHz. Bits 0 and 2 turn on the internal clock and the SD clock. The wait
    // lets the internal clock become stable before a command is sent.
    void power_and_clock(uint16_t clock = 0x8005, bool enables = true)
    {
        w8(SdHost::power_control, 0x0f);
        w8(SdHost::timeout_control, 0x0e);
        w16(SdHost::clock_control, clock);
        board.advance(20 * kUs);
        if (enables) {
            // Bit 15 is not in this mask, yet kErrorInterrupt is still expected once an enabled
            // error latches.
            w16(SdHost::normal_status_enable, 0x01cf);
            w16(SdHost::error_status_enable, 0x01ff);
        }
    }
    void issue(uint16_t word, uint32_t arg)
    {
        // The argument goes first because writing the command register sends the command.
        host.write32(SdHost::argument, arg);
        w16(SdHost::command, word);
    }
    // Runs a command to its end and gives back the error status.
    uint16_t run(uint16_t word, uint32_t arg)
    {
        issue(word, arg);
        // At 187.5 kHz this is 375 clocks, enough for a long response: 48 + 8 + 136 = 192.
        board.advance(2 * kMs);
        uint16_t err = r16(SdHost::error_status);
        // Status bits clear when written as 1, so the error status is read beforehand. The
        // response registers keep their value for the caller.
        w16(SdHost::normal_status, 0xffff);
        w16(SdHost::error_status, 0xffff);
        return err;
    }
    // Brings the card to the transfer state through the host.
    void select_card()
    {
        power_and_clock();
        run(0x0000, 0);
        run(0x081a, 0x1aa);
        // The first CMD41 starts the card's power-up; the second, sent after power_up_ns, finds it
        // ready. Each needs its own CMD55 in front to count as an application command.
        for (int round = 0; round < 2; ++round) {
            run(0x371a, 0);
            run(0x2902, 0x40ff8000);
            board.advance(card.timing.power_up_ns);
        }
        run(0x0209, 0);
        run(0x031a, 0);
        run(0x071b, uint32_t(card.rca()) << 16);
        ASSERT_EQ(card.state(), SdCard::State::tran);
        w16(SdHost::clock_control, 0x0105);  // base / 2
        board.advance(20 * kUs);
    }

    SdCard card{SdCardKind::sdhc, 64u << 20};
    SdHost& host = board.sd_host;
};

TEST_F(SdHostModelTest, CommandsTakeTheirBitsOnTheSdClockAndLatchOnlyEnabledStatus)
{
    power_and_clock(0x8005, false);
    EXPECT_EQ(host.sd_clock_hz(), 187'500u);
    issue(0x081a, 0x1aa);
    EXPECT_EQ(host.read32(SdHost::present_state) & SdHost::kCommandInhibit, SdHost::kCommandInhibit);
    // 48 bits out, 8 turnaround, 48 back: 104 clocks, about 555 us.
    board.advance(500 * kUs);
    // 500 us is 93.75 clocks, short of the 104 needed; another 100 us makes 112.5.
    EXPECT_NE(host.read32(SdHost::present_state) & SdHost::kCommandInhibit, 0u);
    board.advance(100 * kUs);
    EXPECT_EQ(host.read32(SdHost::present_state) & SdHost::kCommandInhibit, 0u);
    EXPECT_EQ(r16(SdHost::normal_status), 0);  // no status enabled
    EXPECT_EQ(host.read32(SdHost::response), 0x1aau);

    w16(SdHost::normal_status_enable, 0x01cf);
    w16(SdHost::error_status_enable, 0x01ff);
    EXPECT_EQ(run(0x0000, 0), 0);
    EXPECT_EQ(run(0x0d1a, 0), SdHost::kCommandTimeout);  // not addressed yet: silence
}

TEST_F(SdHostModelTest, ResponseChecksFollowTheCommandWord)
{
    power_and_clock();
    run(0x0000, 0);
    run(0x081a, 0x1aa);
    EXPECT_EQ(run(0x371a, 0), 0);
    // R3 has no CRC and an all-ones index: only unchecked words pass.
    EXPECT_EQ(run(0x291a, 0x40ff8000), SdHost::kCommandCrc | SdHost::kCommandIndex);
    run(0x371a, 0);
    EXPECT_EQ(run(0x2902, 0x40ff8000), 0);
    board.advance(card.timing.power_up_ns);
    run(0x371a, 0);
    EXPECT_EQ(run(0x2902, 0x40ff8000), 0);
    // The argument comes back with bit 31 added, which says that power-up is done.
    EXPECT_EQ(host.read32(SdHost::response), 0xc0ff8000u);
    // R2 lands without its CRC byte: bits 127:8 in the four words.
    EXPECT_EQ(run(0x0209, 0), 0);
    // 120 bits fill three words and 24 bits of this one, so its top byte reads 0.
    EXPECT_EQ(host.read32(SdHost::response + 12), 0x030000u);
    EXPECT_EQ(host.read32(SdHost::response + 8) >> 16, 0x4b45u);
    // A short response where a long one was announced breaks its frame.
    run(0x031a, 0);
    EXPECT_EQ(run(0x0d19, uint32_t(card.rca()) << 16), SdHost::kCommandEndBit);
}

TEST_F(SdHostModelTest, SdmaPausesAtEachBoundaryUntilTheAddressIsWrittenAgain)
{
    select_card();
    for (uint32_t s = 0; s < 6; ++s) {
        uint8_t block[512];
        std::fill(block, block + 512, uint8_t(0x10 + s));
        card.write_sector(40 + s, block);
    }
    // 4 KiB boundary, six blocks from 1 KiB before one.
    uint32_t start = kBuf + 3 * 1024;
    // Bits 14:12 are 0, which selects the 4 KiB boundary; the low bits give 512-byte blocks.
    w16(SdHost::block_size, 0x0200);
    w16(SdHost::block_count, 6);
    host.write32(SdHost::sdma_address, start);
    // DMA, block count, automatic CMD12, read, multiple blocks: 0x01 + 0x02 + 0x04 + 0x10 + 0x20.
    w16(SdHost::transfer_mode, 0x0037);
    issue(0x123a, 40);
    board.advance(5 * kMs);
    EXPECT_EQ(r16(SdHost::normal_status), SdHost::kCommandComplete | SdHost::kDmaInterrupt);
    // Two blocks fill the 1 KiB before the boundary, which leaves 4 of the 6.
    EXPECT_EQ(host.read32(SdHost::sdma_address), kBuf + 4096);
    EXPECT_EQ(r16(SdHost::block_count), 4);
    w16(SdHost::normal_status, 0xffff);
    // Writing back the same address resumes the transfer. The last 2 KiB end at kBuf + 6144, short
    // of the next boundary, so no second DMA interrupt comes.
    host.write32(SdHost::sdma_address, host.read32(SdHost::sdma_address));
    board.advance(5 * kMs);
    EXPECT_EQ(r16(SdHost::normal_status), SdHost::kTransferComplete);
    EXPECT_EQ(host.read32(SdHost::present_state) & 3u, 0u);
    EXPECT_EQ(card.state(), SdCard::State::tran);  // stopped by the automatic CMD12
    const uint8_t* mem = board.dram.bytes(start, 6 * 512);
    for (uint32_t s = 0; s < 6; ++s)
        EXPECT_EQ(mem[s * 512 + 100], 0x10 + s);
    EXPECT_EQ(host.transfers(), (std::vector<uint32_t>{6}));
}

TEST_F(SdHostModelTest, ADataErrorHoldsTheDataLineUntilItIsReset)
{
    select_card();
    card.set_unreadable(7);
    w16(SdHost::block_size, 0x7200);
    host.write32(SdHost::sdma_address, kBuf);
    w16(SdHost::transfer_mode, 0x0011);
    issue(0x113a, 7);
    // 2^27 cycles of the 48 MHz time-out clock: about 2.8 s.
    board.advance(2700 * kMs);
    EXPECT_EQ(r16(SdHost::error_status), 0);
    board.advance(200 * kMs);
    EXPECT_EQ(r16(SdHost::error_status), SdHost::kDataTimeout);
    EXPECT_EQ(r16(SdHost::normal_status), SdHost::kCommandComplete | SdHost::kErrorInterrupt);
    // Clearing the status does not free the data line; only the reset through bit 2 does.
    w16(SdHost::error_status, 0xffff);
    board.advance(10 * kMs);
    EXPECT_EQ(host.read32(SdHost::present_state) & SdHost::kDataInhibit, SdHost::kDataInhibit);
    w8(SdHost::software_reset, 4);
    EXPECT_EQ(host.read32(SdHost::present_state) & SdHost::kDataInhibit, 0u);
}

TEST_F(SdHostModelTest, WhatTheHardwareWouldNotTakeIsAGuestError)
{
    host.write32(SdHost::present_state, 0);
    EXPECT_TRUE(board.errors.take("read-only"));
    issue(0x0000, 0);
    EXPECT_TRUE(board.errors.take("SD clock stopped"));
    // Without a clock the first command cannot finish, so it holds the command line until the full
    // reset below.
    issue(0x0000, 0);
    EXPECT_TRUE(board.errors.take("command line is busy"));
    w8(SdHost::software_reset, 1);

    select_card();
    w16(SdHost::block_size, 0x7200);
    w16(SdHost::transfer_mode, 0x0010);  // no DMA
    // The command is answered, but its data phase cannot run without DMA and leaves the data line
    // busy for the next one.
    issue(0x113a, 0);
    board.advance(2 * kMs);
    EXPECT_TRUE(board.errors.take("only SDMA transfers"));
    issue(0x113a, 0);
    EXPECT_TRUE(board.errors.take("data line is busy"));
}

TEST_F(SdHostModelTest, AnMmcDeviceStopsAfterAPresetCountAndThenTakesNoStop)
{
    SdCard mmc(SdCardKind::mmc, 64u << 20);
    host.insert(&mmc);
    power_and_clock();
    run(0x0000, 0);
    EXPECT_EQ(run(0x371a, 0), SdHost::kCommandTimeout);  // no application commands
    for (int round = 0; round < 2; ++round) {
        run(0x0102, 0x40ff0000);
        board.advance(mmc.timing.power_up_ns);
    }
    run(0x0209, 0);
    // The host assigns an MMC device its address, here 1, whereas select_card reads the address
    // from the SD card.
    run(0x031a, 1u << 16);
    run(0x071b, 1u << 16);
    ASSERT_EQ(mmc.state(), SdCard::State::tran);
    EXPECT_EQ(run(0x171a, 2), 0);  // SET_BLOCK_COUNT
    w16(SdHost::clock_control, 0x0105);
    w16(SdHost::block_size, 0x7200);
    w16(SdHost::block_count, 2);
    host.write32(SdHost::sdma_address, kBuf);
    w16(SdHost::transfer_mode, 0x0027);
    issue(0x193a, 0);
    board.advance(5 * kMs);
    EXPECT_EQ(mmc.blocks_written(), 2u);
    // The device has already stopped after its two blocks, so the automatic CMD12 gets no answer;
    // bit 1 of its status is the time-out.
    EXPECT_EQ(r16(SdHost::error_status), SdHost::kAutoCmd12);
    EXPECT_EQ(host.read(SdHost::auto_cmd12_status, 2), 0x2u);
}

TEST_F(SdHostModelTest, ResetAllPowersTheCardOff)
{
    select_card();
    w8(SdHost::software_reset, 1);
    EXPECT_EQ(card.state(), SdCard::State::idle);
    EXPECT_EQ(host.read(SdHost::power_control, 1), 0u);
    // The reset does not empty the slot, so the card stays detected until insert(nullptr).
    EXPECT_EQ(host.read32(SdHost::present_state) & SdHost::kCardInserted, SdHost::kCardInserted);
    host.insert(nullptr);
    EXPECT_EQ(host.read32(SdHost::present_state) & SdHost::kCardInserted, 0u);
}

}  // namespace
