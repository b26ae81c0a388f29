/*
 * Drives a board's Ethernet MAC the way firmware does, through register writes and descriptors
 * placed straight into DRAM, with an EthPeer at the other end of the link. Most tests build a
 * ring, call start(), hand descriptors over through the OWN bit and let simulated time pass with
 * run_for(), since frames, resets and MII accesses finish as that time advances. Results are then
 * read from the descriptor words, the status register, the peer's log and the back-door counters.
 */
#include "sim/eth_mac.h"

#include <cstring>

#include <gtest/gtest.h>

#include "sim/board.h"

namespace sim {
namespace {

// The transmit ring starts here and the receive ring 0x100 higher, so with 16-byte descriptors a
// transmit ring may hold at most 16.
constexpr uint32_t kDesc = 0xc1000000u;
constexpr uint32_t kBufs = 0xc1010000u;
constexpr uint32_t kBufLen = 1536;
const uint8_t kOwnMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

class EthMacTest : public ::testing::Test {
protected:
    // Fails a test that leaves a guest error behind, so one that provokes an error on purpose has
    // to take() it first.
    void TearDown() override
    {
        for (const std::string& e : board.errors.all())
            ADD_FAILURE() << "guest error: " << e;
    }

    uint32_t reg(uint32_t off) { return board.eth.read32(off); }
    void set(uint32_t off, uint32_t v) { board.eth.write32(off, v); }
    void run_for(uint64_t ns) { board.advance(ns); }

    uint32_t word(uint32_t addr)
    {
        uint32_t v;
        std::memcpy(&v, board.dram.bytes(addr, 4), 4);
        return v;
    }
    void put(uint32_t addr, uint32_t v) { std::memcpy(board.dram.bytes(addr, 4), &v, 4); }

    // A chained ring of n descriptors at base, buffer i at bufs + i * kBufLen.
    void ring(uint32_t base, uint32_t bufs, unsigned n, uint32_t ctrl, uint32_t status)
    {
        // The last descriptor gets the end-of-ring flag and also links back to base: with n = 4,
        // descriptor 3 points to base + 16 * (4 % 4).
        for (unsigned i = 0; i < n; ++i) {
            uint32_t d = base + 16 * i;
            put(d, status);
            put(d + 4, ctrl | (i == n - 1 ? EthMac::kEndOfRing : 0));
            put(d + 8, bufs + kBufLen * i);
            put(d + 12, base + 16 * ((i + 1) % n));
        }
    }

    // Needs the rings in DRAM already, because the closing dma_op_mode write sets the DMA going on
    // the lists given before it. The address is packed lowest byte first, so kOwnMac gives
    // addr_low 0x00000002 and addr_high 0x0700.
    void start(uint32_t irq_enable = 0x1a2fd)
    {
        set(EthMac::addr_high, kOwnMac[4] | kOwnMac[5] << 8);
        set(EthMac::addr_low, kOwnMac[0] | kOwnMac[1] << 8 | kOwnMac[2] << 16 | uint32_t(kOwnMac[3]) << 24);
        set(EthMac::dma_tx_list, kDesc);
        set(EthMac::dma_rx_list, kDesc + 0x100);
        set(EthMac::mac_config, 0x880c);
        set(EthMac::dma_irq_enable, irq_enable);
        set(EthMac::dma_op_mode, 0x1e01a);
    }

    // len must be at least 14, as bytes 12 and 13 are overwritten; the source address keeps the
    // fill value.
    static Frame frame_to(const uint8_t* dst, size_t len, uint8_t fill)
    {
        Frame f(len, fill);
        std::memcpy(f.data(), dst, 6);
        f[12] = 0x08;
        f[13] = 0x00;
        return f;
    }

    // The strap fits the MAC; a default Board lacks it, which EthMacFit relies on.
    Board board{BoardConfig{.straps = 0x8000}};
    EthPeer peer;
};

TEST(EthMacFit, AccessWithoutTheStrapIsAGuestError)
{
    Board board;
    board.eth.write32(EthMac::mac_config, 0x880c);
    EXPECT_EQ(board.eth.read32(EthMac::dma_status), 0u);
    // One error for the write and one for the read, hence two takes.
    EXPECT_TRUE(board.errors.take("without the MAC"));
    EXPECT_TRUE(board.errors.take("without the MAC"));
    EXPECT_TRUE(board.eth.writes().empty());
}

TEST_F(EthMacTest, ResetBitReadsSetUntilDoneAndClearsTheRegisters)
{
    set(EthMac::mac_config, 0x880c);
    set(EthMac::dma_bus_mode, 1);
    EXPECT_EQ(reg(EthMac::dma_bus_mode) & 1, 1u);
    set(EthMac::mac_config, 0x880c);
    EXPECT_TRUE(board.errors.take("during the DMA reset"));
    // Exactly the reset time is enough, because the reset counts as running only while now is
    // below its end.
    run_for(EthMac::kResetNs);
    EXPECT_EQ(reg(EthMac::dma_bus_mode) & 1, 0u);
    EXPECT_EQ(reg(EthMac::mac_config), 0u);
}

TEST_F(EthMacTest, MiiReadOfThePhyStatusShowsAutonegotiationOnceTheLinkIsUp)
{
    board.eth.set_autoneg_ns(1'000'000);
    auto phy_status = [&] {
        set(EthMac::mii_address, 0x849);
        EXPECT_EQ(reg(EthMac::mii_address) & 1, 1u);  // busy while the access runs
        run_for(20'000);
        EXPECT_EQ(reg(EthMac::mii_address) & 1, 0u);
        return reg(EthMac::mii_data);
    };
    EXPECT_EQ(phy_status() & EthMac::kPhyAutonegDone, 0u);  // no cable
    board.eth.attach(&peer);
    // The 20 us access ends well inside the 1 ms negotiation time, so the done bit is still clear.
    EXPECT_EQ(phy_status() & EthMac::kPhyAutonegDone, 0u);
    run_for(1'000'000);
    // Contains both kPhyAutonegDone (0x0020) and kPhyLinkUp (0x0004).
    EXPECT_EQ(phy_status(), 0x782du);

    set(EthMac::mii_address, 0x1049);  // PHY address 2: nobody answers
    set(EthMac::mii_address, 0x1049);
    EXPECT_TRUE(board.errors.take("while the management access runs"));
    run_for(20'000);
    EXPECT_EQ(reg(EthMac::mii_data), 0xffffu);
}

TEST_F(EthMacTest, TransmitsOwnedDescriptorsInRingOrderThenSuspends)
{
    board.eth.set_autoneg_ns(0);
    board.eth.attach(&peer);
    // 0xe1000000 is kTxIrqOnDone, kTxLast, kTxFirst and kChained, so each descriptor carries a
    // whole frame.
    ring(kDesc, kBufs, 4, 0xe1000000u, 0);
    start();
    EXPECT_TRUE(board.eth.tx_suspended());  // nothing owned yet
    EXPECT_TRUE(reg(EthMac::dma_status) & EthMac::st_tx_unavail);
    set(EthMac::dma_status, reg(EthMac::dma_status));

    // Three frames from descriptor 0 around the ring end, lengths 42, 100, 60.
    const uint32_t lens[] = {42, 100, 60};
    for (unsigned i = 0; i < 3; ++i) {
        uint32_t d = kDesc + 16 * i;
        put(d + 4, (word(d + 4) & ~0x7ffu) | lens[i]);
        std::memset(board.dram.bytes(kBufs + kBufLen * i, lens[i]), 0x10 + i, lens[i]);
        // OWN goes in last, once length and data are in place, since it gives the descriptor to
        // the DMA.
        put(d, EthMac::kOwn);
    }
    set(EthMac::dma_tx_poll, 1);
    // The poll demand only fetches the frame; the descriptor stays owned until its frame time is
    // over.
    EXPECT_EQ(word(kDesc) & EthMac::kOwn, EthMac::kOwn);
    run_for(200'000);
    ASSERT_EQ(peer.sent().size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        // The 42-byte frame arrives unpadded, although its time on the wire is that of a
        // minimum-size frame.
        EXPECT_EQ(peer.sent()[i], Frame(lens[i], uint8_t(0x10 + i)));
        EXPECT_EQ(word(kDesc + 16 * i), 0u);
    }
    // A minimum-size frame takes 84 byte times at 100 Mbit/s.
    EXPECT_EQ(peer.sent_at()[0], 84u * 80);
    EXPECT_TRUE(board.eth.tx_suspended());
    // Descriptor 3, the first one not owned, is where transmission waits.
    EXPECT_EQ(board.eth.tx_current(), kDesc + 48);
    uint32_t s = reg(EthMac::dma_status);
    EXPECT_EQ(s & (EthMac::st_tx | EthMac::st_tx_unavail | EthMac::st_normal), EthMac::st_tx | EthMac::st_tx_unavail | EthMac::st_normal);
    EXPECT_TRUE(board.vic.levels() & (1u << EthMac::kIrqLine));
    set(EthMac::dma_status, s);
    // Writing the status bits back acknowledges them, which drops the interrupt line.
    EXPECT_FALSE(board.vic.levels() & (1u << EthMac::kIrqLine));

    // Descriptor 3 ends the ring: the next one is descriptor 0 again.
    put(kDesc + 48 + 4, (word(kDesc + 48 + 4) & ~0x7ffu) | 60);
    put(kDesc + 48, EthMac::kOwn);
    put(kDesc + 4, (word(kDesc + 4) & ~0x7ffu) | 60);
    put(kDesc, EthMac::kOwn);
    set(EthMac::dma_tx_poll, 1);
    run_for(200'000);
    EXPECT_EQ(peer.sent().size(), 5u);
    // Descriptors 3 and 0 were sent, leaving descriptor 1 current.
    EXPECT_EQ(board.eth.tx_current(), kDesc + 16);
}

TEST_F(EthMacTest, HeldTransmitterKeepsTheDescriptorOwned)
{
    board.eth.set_autoneg_ns(0);
    board.eth.attach(&peer);
    ring(kDesc, kBufs, 4, 0xe1000000u | 60, 0);
    start();
    board.eth.hold_transmit(true);
    put(kDesc, EthMac::kOwn);
    set(EthMac::dma_tx_poll, 1);
    run_for(10'000'000);
    EXPECT_EQ(word(kDesc), EthMac::kOwn);
    board.eth.hold_transmit(false);
    // The frame time ran out during the hold, so a single nanosecond after release completes it.
    run_for(1);
    EXPECT_EQ(word(kDesc), 0u);
    EXPECT_EQ(peer.sent().size(), 1u);
}

TEST_F(EthMacTest, ReceivesIntoOwnedDescriptorsWithPaddingAndFcs)
{
    board.eth.set_autoneg_ns(0);
    board.eth.attach(&peer);
    // The control word is kChained plus a buffer size of 0x5dc, 1500 bytes.
    ring(kDesc + 0x100, kBufs, 3, 0x010005dcu, EthMac::kOwn);
    start();
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x08};
    peer.send(frame_to(bcast, 42, 0xaa));
    peer.send(frame_to(other, 100, 0xbb));  // not ours: filtered
    peer.send(frame_to(kOwnMac, 100, 0xcc));
    run_for(100);
    EXPECT_EQ(board.eth.frames_filtered(), 1u);

    // The filtered frame uses up no descriptor, so the third frame lands in the second one.
    uint32_t d0 = word(kDesc + 0x100), d1 = word(kDesc + 0x110);
    EXPECT_EQ(d0 & EthMac::kOwn, 0u);
    // The length counts padding and FCS: 42 is padded to 60, plus 4 makes 64, while 100 becomes
    // 104.
    EXPECT_EQ((d0 >> 16) & 0x3fff, 64u);
    EXPECT_EQ(d0 & (EthMac::kRxFirst | EthMac::kRxLast), EthMac::kRxFirst | EthMac::kRxLast);
    EXPECT_EQ((d1 >> 16) & 0x3fff, 104u);
    const uint8_t* b0 = board.dram.bytes(kBufs, 64);
    EXPECT_EQ(b0[41], 0xaa);
    EXPECT_EQ(b0[42], 0);  // padding
    // The FCS of a good frame leaves the CRC residue over frame and FCS.
    uint32_t crc = 0xffffffffu;
    // The sum runs over the FCS too and is not inverted at the end, so the result is the same
    // constant for any intact frame.
    for (int i = 0; i < 64; ++i) {
        crc ^= b0[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    EXPECT_EQ(crc, 0xdebb20e3u);
    EXPECT_TRUE(reg(EthMac::dma_status) & EthMac::st_rx);
    EXPECT_EQ(reg(EthMac::dma_cur_rx_desc), kDesc + 0x120);
}

TEST_F(EthMacTest, FullRingLosesFramesUntilADescriptorIsHandedBack)
{
    board.eth.set_autoneg_ns(0);
    board.eth.attach(&peer);
    ring(kDesc + 0x100, kBufs, 2, 0x010005dcu, EthMac::kOwn);
    start();
    for (uint8_t i = 0; i < 4; ++i)
        peer.send(frame_to(kOwnMac, 60, i));
    run_for(100);
    EXPECT_EQ(board.eth.frames_received(), 2u);
    EXPECT_EQ(board.eth.frames_missed(), 2u);
    EXPECT_TRUE(board.eth.rx_suspended());
    EXPECT_TRUE(reg(EthMac::dma_status) & EthMac::st_rx_unavail);
    // Both descriptors were filled, so the current one has wrapped round to the first.
    EXPECT_EQ(reg(EthMac::dma_cur_rx_desc), kDesc + 0x100);  // waits on descriptor 0
    EXPECT_EQ(reg(EthMac::dma_missed), 2u);
    EXPECT_EQ(reg(EthMac::dma_missed), 0u);  // cleared by the read

    // Handing descriptor 0 back: the next frame lands there.
    put(kDesc + 0x100, EthMac::kOwn);
    // No poll demand is written: the arriving frame itself finds the descriptor owned and ends the
    // suspension.
    peer.send(frame_to(kOwnMac, 60, 9), board.now() + 1000);
    run_for(1000);
    EXPECT_FALSE(board.eth.rx_suspended());
    // Byte 20 lies past the 14-byte header, so it shows the fill value of the new frame.
    EXPECT_EQ(board.dram.bytes(kBufs + 20, 1)[0], 9);
    EXPECT_EQ(reg(EthMac::dma_cur_rx_desc), kDesc + 0x110);
}

TEST_F(EthMacTest, FrameLongerThanOneBufferSpansDescriptors)
{
    board.eth.set_autoneg_ns(0);
    board.eth.attach(&peer);
    ring(kDesc + 0x100, kBufs, 4, 0x010005dcu, EthMac::kOwn);
    start();
    peer.send(frame_to(kOwnMac, 1514, 0x5a));
    run_for(100);
    uint32_t d0 = word(kDesc + 0x100), d1 = word(kDesc + 0x110);
    // 1514 bytes plus FCS make 1518, 18 more than the first buffer takes, so first and last flags
    // fall on different descriptors.
    EXPECT_EQ(d0 & (EthMac::kOwn | EthMac::kRxFirst | EthMac::kRxLast), EthMac::kRxFirst);
    EXPECT_EQ(d1 & (EthMac::kOwn | EthMac::kRxFirst | EthMac::kRxLast), EthMac::kRxLast);
    // The last descriptor reports the length of the whole frame, not its own 18 bytes.
    EXPECT_EQ((d1 >> 16) & 0x3fff, 1518u);
    EXPECT_EQ(board.eth.frames_received(), 1u);
}

}  // namespace
}  // namespace sim
