/*
 * Checks what net_init leaves in the interface and in the MAC, once for a board whose device block
 * loads and once for a board whose load fails. The block is stored with put_ptb before net_init
 * runs, because the addresses are taken from it at that moment. When the load fails, the straps
 * still decide whether the interface comes up.
 */
#include <cstring>

#include "bootloader/net/net.h"
#include "platform/ticks.h"
#include "programmer/testing/images.h"
#include "platform/irq.h"
#include "platform/timer.h"

namespace {

class NetInitTest : public fwtest::FlashBoardTest {
protected:
    void SetUp() override
    {
        board.rct.set_straps(0x8000);  // SPI flash boot, MAC fitted
        FlashBoardTest::SetUp();
        vic_init();
        ticks_init();
    }
};

TEST_F(NetInitTest, TakesTheAddressesFromTheDeviceBlock)
{
    ptb t;
    std::memset(&t, 0, sizeof t);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(t.dev.eth_mac, mac, 6);
    std::memcpy(t.dev.lan_ip, "\x0a\x00\x00\x02", 4);
    std::memcpy(t.dev.lan_mask, "\xff\xff\xff\x00", 4);
    std::memcpy(t.dev.lan_gw, "\x0a\x00\x00\xfe", 4);
    put_ptb(t);
    net_init();
    net_iface* n = netif();
    EXPECT_EQ(n->owner, n);
    EXPECT_EQ(std::memcmp(n->mac, mac, 6), 0);
    EXPECT_EQ(std::memcmp(&n->ip_addr, "\x0a\x00\x00\x02", 4), 0);
    EXPECT_EQ(std::memcmp(&n->netmask, "\xff\xff\xff\x00", 4), 0);
    EXPECT_EQ(std::memcmp(&n->gateway, "\x0a\x00\x00\xfe", 4), 0);
    EXPECT_EQ(n->arp_handler, arp_input);
    EXPECT_EQ(n->ip_handler, ip_input);
    // The MAC holds its address with the first byte lowest: 02 11 22 33 becomes 0x33221102 in the
    // low register, and 44 55 becomes 0x5544 in the lower half of the high one.
    EXPECT_EQ(board.eth.read32(sim::EthMac::addr_high) & 0xffff, 0x5544u);
    EXPECT_EQ(board.eth.read32(sim::EthMac::addr_low), 0x33221102u);
}

TEST_F(NetInitTest, FailedLoadStartsWithAllOnesAndAClearStrapStaysDown)
{
    struct {
        uint32_t straps;
        bool up;
    } cases[] = {{0x8400, true}, {0x0400, false}};  // no sector medium
    for (auto& c : cases) {
        // Cleared so that the second case is not judged by the owner that the first one left.
        std::memset(netif(), 0, sizeof(net_iface));
        board.rct.set_straps(c.straps);
        net_init();
        EXPECT_EQ(console.take(), "Get ptb failed\r\n");
        net_iface* n = netif();
        EXPECT_EQ(n->owner != nullptr, c.up) << c.straps;
        EXPECT_EQ(n->ip_addr, 0xffffffffu);
        EXPECT_EQ(n->gateway, 0xffffffffu);
        EXPECT_EQ(n->mac[0], 0xff);
        EXPECT_EQ(n->ip_handler, ip_input);
    }
}

}  // namespace
