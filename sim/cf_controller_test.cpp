/*
 * Drives a CfController with real DRAM and one card, and checks what the guest would read back
 * from its registers. Virtual time moves only when a test calls advance(), so register writes
 * between two calls happen at the same instant. A test loads the task file with task() and then
 * writes the command issue register itself, which lets it issue a mismatched command on purpose.
 */
#include "sim/cf_controller.h"

#include <gtest/gtest.h>

#include "sim/guest_errors.h"

namespace sim {
namespace {

class CfControllerTest : public ::testing::Test {
protected:
    void advance(uint64_t ns)
    {
        now += ns;
        cf.advance_to(now);
    }

    // Leaves the command unissued; the later issue value must be the same 0x100 | command, or it
    // counts as an error.
    void task(uint32_t command, uint32_t count = 0)
    {
        cf.write32(CfController::tf_count, count);
        cf.write32(CfController::tf_device, 0xe0);
        cf.write32(CfController::tf_command, 0x100 | command);
    }

    GuestErrors errors;
    Dram dram;
    bool reset_pin = false;
    // Holds references to the members above and reads reset_pin through the lambda, so a test
    // moves the pin by assigning the flag.
    CfController cf{errors, dram, [this] { return reset_pin; }};
    CfCard card{CfCardConfig{64}};
    uint64_t now = 0;
};

TEST_F(CfControllerTest, TheSharedWordsKeepWhatTheOtherDriversWrite)
{
    cf.write(CfController::control, 1, 0x3);
    cf.write32(CfController::transfer, 0x30000000);
    EXPECT_EQ(cf.read32(CfController::control), 0x3u);
    EXPECT_EQ(cf.read32(CfController::transfer), 0x30000000u);
    // The byte at offset 3 holds bits 31 to 24, so the card-present bit reads as 0x80.
    EXPECT_EQ(cf.read(CfController::status + 3, 1), 0u);  // no card
    cf.insert(&card);
    EXPECT_EQ(cf.read(CfController::status + 3, 1), 0x80u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(CfControllerTest, CommandsThatTheControllerWouldNotTakeAreGuestErrors)
{
    task(0x20, 1);
    cf.write32(CfController::command_issue, 0x120);
    EXPECT_TRUE(errors.take("no card"));
    cf.insert(&card);
    cf.write32(CfController::command_issue, 0x130);
    EXPECT_TRUE(errors.take("differs from the task file"));
    cf.write32(CfController::command_issue, 0x21);
    EXPECT_TRUE(errors.take("finish without"));

    reset_pin = true;
    advance(1000);
    cf.write32(CfController::command_issue, 0x120);
    EXPECT_TRUE(errors.take("held in reset"));
    reset_pin = false;
    advance(1000);

    // The card is busy after its reset; the command waits for it.
    task(0xef);
    cf.write32(CfController::command_issue, 0x1ef);
    cf.write32(CfController::command_issue, 0x1ef);
    EXPECT_TRUE(errors.take("while another runs"));
    // The pin was released at 2000 ns, so the card stays busy until 2002000 ns; this stops at
    // 2000000 ns.
    advance(CfController::kResetBusyNs - 2000);
    EXPECT_EQ(cf.read32(CfController::status) & 1, 0u);
    advance(2000 + CfController::kCommandNs);
    EXPECT_EQ(cf.read32(CfController::status) & 1, 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(CfControllerTest, ASingleBlockDmaMovesTheIdentifyData)
{
    cf.insert(&card);
    task(0xec);
    cf.write32(CfController::command_issue, 0x1ec);
    // Bit 31 arms the transfer, bit 30 clear means from the card, and the low bits give 0x200
    // bytes, one sector.
    cf.write32(CfController::transfer, 0xa6800200);
    cf.dma().write32(CfDma::source, CfController::kDataPort);
    cf.dma().write32(CfDma::destination, 0xc0001000);
    cf.dma().write32(CfDma::control, 0xae800200);
    advance(CfController::kCommandNs);
    EXPECT_EQ(cf.read32(CfController::status) & 1, 1u);
    EXPECT_EQ(cf.read32(CfController::transfer), 0x26800200u);
    EXPECT_EQ(cf.read32(CfController::transfer_status), CfController::kTransferDone);
    EXPECT_EQ(cf.dma().read32(CfDma::control) >> 31, 0u);
    EXPECT_EQ(cf.dma().read32(CfDma::irq_status), 1u);
    EXPECT_EQ(dram.bytes(0xc0001000 + 120)[0], 64);  // words 60-61: the sector count
    EXPECT_EQ(cf.read32(CfController::error), 0u);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace sim
