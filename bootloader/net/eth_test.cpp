/*
 * Runs the Ethernet driver on a simulated board and checks what it leaves behind: descriptors,
 * register writes, counters and the frames that go either way. A test sets a condition on the
 * simulated MAC, starts the interface, sends frames through the peer and lets simulated time pass
 * before it looks. The receive tests put one recorder in place of both protocol handlers, which
 * has to happen after the start, because net_start stores the real ones. Conditions such as clear
 * straps or a stuck reset must be set before the start.
 */
#include <cstring>
#include <vector>

#include "bootloader/net/net_testing.h"
#include "platform/mmu.h"

namespace {

using namespace net_testing;
using sim::EthMac;

// Bit 31 of a descriptor's status: set while the DMA owns the descriptor, clear once the CPU may
// read or refill it.
constexpr uint32_t kOwn = 0x80000000u;

// Frames that the handlers saw: their first bytes and lengths.
struct Seen {
    uint8_t tag;
    uint32_t length;
};
std::vector<Seen> g_seen;

int32_t record(net_iface*, uint8_t* frame, uint32_t length)
{
    g_seen.push_back({frame[14], length});
    return 0;
}

class EthTest : public NetTest {
protected:
    void start_recording()
    {
        start();
        g_seen.clear();
        netif()->arp_handler = record;
        netif()->ip_handler = record;
    }
    // A frame to us of the given type whose byte 14 is the tag.
    Frame tagged(uint8_t tag, uint16_t type = 0x0806, size_t len = 60)
    {
        // The payload is len less the 14 header bytes, so len is the whole frame without FCS and
        // must be at least 15 for the tag to fit.
        Frame f = eth_frame(kOurMac, kHostMac, type, Bytes(len - 14, 0));
        f[14] = tag;
        return f;
    }
};

// With the straps clear no MAC register may be written and owner stays null. That null is what
// net_wait_link and net_stop test before they use an operation pointer.
TEST_F(EthTest, StrapClearLeavesTheInterfaceDown)
{
    board.rct.set_straps(0);
    start();
    EXPECT_TRUE(board.eth.writes().empty());
    EXPECT_EQ(netif()->owner, nullptr);
    EXPECT_FALSE(board.vic.enabled() & (1u << VIC_IRQ_ETH));
    uint16_t sport;
    uint8_t buf[4];
    EXPECT_EQ(net_wait_link(300), NET_ERR_DOWN);
    EXPECT_EQ(udp_open(ip_word(kHostIp), 0), NET_ERR_DOWN);
    EXPECT_EQ(udp_new_port(), NET_ERR_DOWN);
    EXPECT_EQ(udp_send(69, buf, 4), NET_ERR_DOWN);
    EXPECT_EQ(udp_recv(&sport, buf, 4, 100), NET_ERR_DOWN);
    EXPECT_EQ(net_ping(ip_word(kHostIp), 100), NET_ERR_DOWN);
    net_stop();
    EXPECT_TRUE(board.eth.writes().empty());
}

TEST_F(EthTest, InitBuildsTheRingsAndProgramsTheBlocks)
{
    start();
    net_iface* n = netif();
    ASSERT_EQ(n->owner, n);
    for (uint32_t i = 0; i < 4; ++i) {
        const eth_desc& d = n->tx_desc[i];
        // The last descriptor of each ring has 0x02000000 set as well: 0xe3000000 against
        // 0xe1000000 here, 0x030005dc against 0x010005dc below.
        EXPECT_EQ(d.ctrl, i == 3 ? 0xe3000000u : 0xe1000000u);
        EXPECT_EQ(d.status, 0u);
        EXPECT_EQ(d.buf, phys_addr_of(n->tx_buf[i]));
        EXPECT_EQ(d.next, phys_addr_of(&n->tx_desc[(i + 1) % 4]));
    }
    for (uint32_t j = 0; j < 16; ++j) {
        const eth_desc& d = n->rx_desc[j];
        // The low part 0x5dc is 1500, ETH_RX_BUF_USED, not the 1516 of ETH_BUF_SIZE.
        EXPECT_EQ(d.ctrl, j == 15 ? 0x030005dcu : 0x010005dcu);
        EXPECT_EQ(d.status, kOwn);
        EXPECT_EQ(d.buf, phys_addr_of(n->rx_buf[j]));
        EXPECT_EQ(d.next, phys_addr_of(&n->rx_desc[(j + 1) % 16]));
    }
    // Compared in order as well as in value: moving a register write in eth_init fails the test
    // even if the registers end up the same.
    std::vector<EthMac::Write> expect = {
        {EthMac::dma_bus_mode, 1},
        {EthMac::addr_high, 0x0700},
        {EthMac::addr_low, 0x105e0002},
        {EthMac::dma_tx_list, phys_addr_of(&n->tx_desc[0])},
        {EthMac::dma_rx_list, phys_addr_of(&n->rx_desc[0])},
        {EthMac::mac_config, 0x880c},
        {EthMac::dma_irq_enable, 0x1a2fd},
        {EthMac::dma_bus_mode, 0x11002},
        {EthMac::dma_op_mode, 0x1e01a},
    };
    // Then the status write-back (the handler may take the pending
    // transmit-buffer-unavailable first) and the receive poll demand.
    std::vector<EthMac::Write> got = board.eth.writes();
    ASSERT_GE(got.size(), expect.size() + 2);
    EXPECT_EQ(std::vector<EthMac::Write>(got.begin(), got.begin() + long(expect.size())), expect);
    size_t k = expect.size();
    // Skips however many status writes came. The bound k + 1 keeps got[k] valid, and k must then
    // have moved past the fixed part, which proves at least one write-back.
    while (k + 1 < got.size() && got[k].offset == EthMac::dma_status)
        ++k;
    EXPECT_GT(k, expect.size());
    EXPECT_EQ(got[k], (EthMac::Write{EthMac::dma_rx_poll, 1}));
    // Line 27: level, active high, enabled.
    EXPECT_TRUE(board.vic.read32(sim::Vic::level_select) & (1u << 27));
    EXPECT_TRUE(board.vic.read32(sim::Vic::polarity_select) & (1u << 27));
    EXPECT_TRUE(board.vic.enabled() & (1u << 27));
}

// Whatever the DMA writes (descriptors, received frames) shares no cache
// line with a neighbour or with a field that the CPU writes: writing back
// the CPU's line never puts a stale copy over the DMA's data.
TEST_F(EthTest, DmaStorageHasCacheLinesOfItsOwn)
{
    start();
    net_iface* n = netif();
    auto line = [](const void* p) { return phys_addr_of(p) / CACHE_LINE; };
    std::vector<const void*> starts;
    for (const auto& d : n->tx_desc)
        starts.push_back(&d);
    for (const auto& d : n->rx_desc)
        starts.push_back(&d);
    for (const auto& b : n->tx_buf)
        starts.push_back(b);
    for (const auto& b : n->rx_buf)
        starts.push_back(b);
    for (const void* p : starts)
        EXPECT_EQ(phys_addr_of(p) % CACHE_LINE, 0u) << p;
    EXPECT_EQ(sizeof n->rx_desc[0], CACHE_LINE);
    EXPECT_EQ(sizeof n->rx_buf[0] % CACHE_LINE, 0u);
    EXPECT_GE(sizeof n->rx_buf[0], ETH_BUF_SIZE);
    // The CPU writes the ring indices, which sit between the descriptors and the buffers, so their
    // line must come strictly after the last descriptor's and before the first buffer's.
    EXPECT_GT(line(&n->rx_cur), line(&n->rx_desc[ETH_RX_DESCS - 1]));
    EXPECT_GT(line(n->tx_buf[0]), line(&n->rx_cur));
    EXPECT_GT(line(&n->rx_irq_count), line(&n->rx_buf[ETH_RX_DESCS - 1][ETH_BUF_SIZE - 1]));
}

// Hardware that never answers must not hang the bootloader: the reset wait ends after 100 ms or
// more with owner null, and a stuck management access reads as link down.
TEST_F(EthTest, StuckResetLeavesTheInterfaceDownAndStuckMiiReadsLinkDown)
{
    board.eth.stick_reset(true);
    uint64_t t0 = board.now();
    start();
    EXPECT_EQ(netif()->owner, nullptr);
    EXPECT_EQ(board.eth.writes().size(), 1u);  // the reset alone
    EXPECT_GE(board.now() - t0, 100 * kMs);
    EXPECT_EQ(board.uart.take_output(), "eth_init(): DMA reset timed out\r\n");

    // The same record is started a second time: a failed start must not prevent a later one.
    board.eth.stick_reset(false);
    run_for(kMs);
    start();
    ASSERT_NE(netif()->owner, nullptr);
    EXPECT_EQ(eth_link_up(netif()), 1u);
    board.eth.stick_mii_busy(true);
    EXPECT_EQ(eth_link_up(netif()), 0u);
    EXPECT_TRUE(board.errors.take("while the management access runs"));
}

TEST_F(EthTest, ASlowDmaResetIsWaitedForByTime)
{
    // 20 ms is less than the 100 ms that the stuck reset above is given at least, so the start
    // succeeds and prints nothing.
    board.eth.set_reset_ns(20 * kMs);
    start();
    ASSERT_NE(netif()->owner, nullptr);
    EXPECT_EQ(board.uart.take_output(), "");
}

TEST_F(EthTest, LinkUpFollowsAutonegotiation)
{
    board.eth.set_autoneg_ns(300 * kMs);
    board.eth.attach(&peer);
    uint64_t t0 = board.now();
    start();
    EXPECT_EQ(eth_link_up(netif()), 0u);
    EXPECT_EQ(net_wait_link(2000), 0);
    EXPECT_GE(board.now(), t0 + 300 * kMs);
    // One millisecond of slack is enough because net_wait_link polls the link without a pause, not
    // once per tick.
    EXPECT_LT(board.now(), t0 + 301 * kMs);
}

TEST_F(EthTest, WaitLinkTimesOutAfterItsTicks)
{
    board.eth.attach(nullptr);
    start();
    uint64_t t0 = board.now();
    // 300 / 100 gives a limit of 3, and the wait gives up when the tick count exceeds it, at 4.
    EXPECT_EQ(net_wait_link(300), -1);
    // More than 3 ticks, fewer than 5.
    EXPECT_GT(board.now() - t0, 300 * kMs);
    EXPECT_LT(board.now() - t0, 500 * kMs);
}

// Sixteen frames fill the ring, but one walk takes fifteen; the last keeps its descriptor, with
// the own bit clear, until another receive interrupt comes.
TEST_F(EthTest, ReceiveWalkHandlesFifteenFramesPerInterrupt)
{
    start_recording();
    for (uint8_t i = 0; i < 16; ++i)
        peer.send(tagged(i));
    run_for(kMs);
    ASSERT_EQ(g_seen.size(), 15u);
    for (uint8_t i = 0; i < 15; ++i) {
        EXPECT_EQ(g_seen[i].tag, i);
        EXPECT_EQ(g_seen[i].length, 60u);  // 64 with the FCS
    }
    EXPECT_EQ(netif()->rx_cur, 15u);
    EXPECT_EQ(netif()->rx_desc[15].status & kOwn, 0u);

    // The next receive interrupt starts with the sixteenth frame.
    peer.send(tagged(16));
    run_for(kMs);
    ASSERT_EQ(g_seen.size(), 17u);
    EXPECT_EQ(g_seen[15].tag, 15);
    EXPECT_EQ(g_seen[16].tag, 16);
    // Seventeen descriptors were taken in all, and 17 % 16 is 1.
    EXPECT_EQ(netif()->rx_cur, 1u);
}

// Frames that reach no handler must still give their descriptors back, or the ring would run dry.
TEST_F(EthTest, OtherTypesAndSplitFramesGoBackUnread)
{
    start_recording();
    peer.send(tagged(1, 0x86dd));
    peer.send(tagged(2, 0x0800, 1514));  // spans two 1500-byte buffers
    peer.send(tagged(3, 0x0800, 98));
    run_for(kMs);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].tag, 3);
    EXPECT_EQ(g_seen[0].length, 98u);
    for (const eth_desc& d : netif()->rx_desc)
        EXPECT_EQ(d.status, kOwn);
    // One descriptor for the first frame, two for the split one (1514 + 4 FCS bytes exceed 1500)
    // and one for the last make 4.
    EXPECT_EQ(netif()->rx_cur, 4u);
}

// The recovery returns all sixteen descriptors to the DMA, at the price of the frame that the walk
// had left unread.
TEST_F(EthTest, BufferUnavailableHandsTheRingBackAndReceptionGoesOn)
{
    start_recording();
    // Seventeen frames at once: the last finds no descriptor.
    for (uint8_t i = 0; i < 17; ++i)
        peer.send(tagged(i));
    run_for(kMs);
    EXPECT_EQ(board.eth.frames_missed(), 1u);
    EXPECT_EQ(g_seen.size(), 15u);  // the sixteenth was discarded
    EXPECT_EQ(netif()->rx_unavail_count, 1u);
    for (const eth_desc& d : netif()->rx_desc)
        EXPECT_EQ(d.status, kOwn);

    // The frames after the recovery arrive at once, in order.
    peer.send(tagged(20));
    peer.send(tagged(21));
    run_for(kMs);
    ASSERT_EQ(g_seen.size(), 17u);
    EXPECT_EQ(g_seen[15].tag, 20);
    EXPECT_EQ(g_seen[16].tag, 21);
}

TEST_F(EthTest, TransmitWaitsForTheDescriptorAndFailsWhenTheDmaKeepsIt)
{
    start();
    net_iface* n = netif();
    board.eth.hold_transmit(true);
    for (uint8_t i = 0; i < 4; ++i) {
        uint8_t* b = eth_tx_buffer(n);
        ASSERT_NE(b, nullptr);
        std::memset(b, i, 60);
        EXPECT_EQ(eth_xmit(n, 60), 0);
    }
    // The fifth frame would take descriptor 0, still the DMA's. Each poll
    // reads its status past the cache.
    board.cpu.clear_log();
    EXPECT_EQ(eth_tx_buffer(n), nullptr);
    size_t invalidated = 0;
    for (const sim::CpuEvent& e : board.cpu.log()) {
        if (e.op == sim::CpuOp::dline_invalidate) {
            EXPECT_EQ(e.value, phys_addr_of(&n->tx_desc[0]));
            ++invalidated;
        }
    }
    // Many invalidates show that the wait rereads memory and not a cached status; the null result
    // shows that the wait ends.
    EXPECT_GT(invalidated, 1000u);
    EXPECT_EQ(eth_xmit(n, 60), -1);
    // Four frames brought the index round to 0, and the refused eth_xmit must not advance it.
    EXPECT_EQ(n->tx_cur, 0u);
    board.eth.hold_transmit(false);
    run_for(kMs);
    uint8_t* b = eth_tx_buffer(n);
    ASSERT_NE(b, nullptr);
    std::memset(b, 9, 60);
    EXPECT_EQ(eth_xmit(n, 60), 0);
    run_for(kMs);
    ASSERT_EQ(peer.sent().size(), 5u);
    for (uint8_t i = 0; i < 4; ++i)
        EXPECT_EQ(peer.sent()[i], Frame(60, i));
    EXPECT_EQ(peer.sent()[4], Frame(60, 9));
    EXPECT_EQ(eth_xmit(n, ETH_BUF_SIZE + 1), -1);
    EXPECT_EQ(eth_xmit(nullptr, 60), -1);
    EXPECT_EQ(eth_tx_buffer(nullptr), nullptr);
}

// A stopped interface differs from one that is down: the DMA is reset and receives nothing, yet
// owner stays set, so net_wait_link would still poll the link instead of returning NET_ERR_DOWN.
TEST_F(EthTest, StopResetsTheDma)
{
    start();
    host_answers();
    net_stop();
    EXPECT_EQ(board.eth.writes().back(), (EthMac::Write{EthMac::dma_bus_mode, 1}));
    peer.send(tagged(1));
    run_for(kMs);
    EXPECT_EQ(board.eth.frames_received(), 0u);
    EXPECT_NE(netif()->owner, nullptr);
}

}  // namespace
