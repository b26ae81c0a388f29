/*
 * Runs vout_setup_splash on a simulated board and checks what it leaves behind: the descriptor and
 * mailbox word in DRAM, the logged register writes, the layout table and the console text. The
 * expected descriptors are built separately with literal offsets, so a field misplaced by
 * vout_desc_store shows up as a mismatch.
 */
#include "bootloader/vout.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uart.h"
#include "sim/testing/console.h"

namespace {

class VoutTest : public sim::testing::ConsoleTest {
protected:
    void SetUp() override { uart_init(); }

    uint32_t word(uint32_t addr)
    {
        // Copied in host byte order, so comparing it with a word stored low byte first needs a
        // little-endian host.
        uint32_t v;
        std::memcpy(&v, board.dram.bytes(addr, 4), 4);
        return v;
    }
};

// The descriptor as the DSP reads it, built field by field.
std::vector<uint8_t> descriptor(uint8_t wide, uint8_t rate, uint16_t w, uint16_t h, uint16_t pitch)
{
    // Bytes not set below stay 0, among them the two picture words at 8 to 15.
    std::vector<uint8_t> d(44, 0);
    auto put16 = [&](unsigned at, uint16_t v) {
        d[at] = uint8_t(v);
        d[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](unsigned at, uint32_t v) {
        put16(at, uint16_t(v));
        put16(at + 2, uint16_t(v >> 16));
    };
    d[0] = wide;
    d[1] = rate;
    put16(4, w);
    put16(6, h);
    put16(16, w);
    put16(18, h);
    put16(20, 1024);
    put32(28, 0xc3efa000);
    put32(32, 0xc3efd000);
    put16(36, pitch);
    put16(38, 6);
    d[43] = 1;
    return d;
}

TEST_F(VoutTest, EachModeWritesItsDescriptorTheMailboxAndTheRegisters)
{
    struct Case {
        uint32_t mode;
        std::vector<uint8_t> desc;
    } cases[] = {
        {5, descriptor(1, 0, 720, 480, 736)},    {6, descriptor(1, 25, 720, 576, 736)},
        {0x24, descriptor(0, 0, 360, 240, 384)}, {0x25, descriptor(0, 0, 360, 288, 384)},
        {0x26, descriptor(0, 0, 320, 240, 384)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The 0xee fill exposes any byte left unwritten, even one that should be 0, and wipes the
        // previous mode's descriptor.
        std::memset(board.dram.bytes(VOUT_DESC_ADDR, 44), 0xee, 44);
        board.video_writes.clear();
        EXPECT_EQ(vout_setup_splash(0x1234, c.mode), 0);
        EXPECT_EQ(std::vector<uint8_t>(board.dram.bytes(VOUT_DESC_ADDR), board.dram.bytes(VOUT_DESC_ADDR) + 44),
                  c.desc);
        EXPECT_EQ(word(VOUT_MAILBOX_ADDR), VOUT_DESC_ADDR);
        // The first value packs two megabyte numbers: 0x3f from 0xc3f00000 in the low half, 0x3e
        // from 0xc3e00000 in the high half.
        EXPECT_EQ(board.video_writes, (sim::RegisterLog{{0x6000402c, 0x003e003f}, {0x70150000, 15}, {0x70160000, 15}}));
    }
    EXPECT_EQ(console.take(), "");
    const uint32_t layout[] = {0xc1000000, 0xc4000000, 0xc3e00000, 0xc3f00000, 0xc3eb9c00,
                               0xc3ef9c00, 0xc3efa000, 0xc3efd000, 0xc1000000, 0x02e00000};
    EXPECT_EQ(std::memcmp(vout_mem_layout, layout, sizeof layout), 0);
}

TEST_F(VoutTest, AnUnknownModeIsReportedAndLeavesItsFieldsZero)
{
    std::memset(board.dram.bytes(VOUT_DESC_ADDR, 44), 0xee, 44);
    EXPECT_EQ(vout_setup_splash(0, 7), 0);
    EXPECT_EQ(console.take(), "Unknow resolution");
    EXPECT_EQ(std::vector<uint8_t>(board.dram.bytes(VOUT_DESC_ADDR), board.dram.bytes(VOUT_DESC_ADDR) + 44),
              descriptor(0, 0, 0, 0, 0));
    // The register writes do not depend on the mode being known.
    EXPECT_EQ(board.video_writes.size(), 3u);
}

}  // namespace
