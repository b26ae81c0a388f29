// Ethernet MAC and DMA driver: chained descriptor rings inside the interface
// record, polled transmission, interrupt-driven reception.
#include <cstring>

#include "bootloader/net/net.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/mmu.h"
#include "platform/rct.h"
#include "platform/spin_wait.h"
#include "platform/uart.h"

namespace {

namespace mac_reg {
constexpr uint32_t config = 0x00;
constexpr uint32_t mii_address = 0x10;
constexpr uint32_t mii_data = 0x14;
constexpr uint32_t addr_high = 0x40;
constexpr uint32_t addr_low = 0x44;
}  // namespace mac_reg

namespace dma_reg {
constexpr uint32_t bus_mode = 0x00;
constexpr uint32_t tx_poll = 0x04;
constexpr uint32_t rx_poll = 0x08;
constexpr uint32_t rx_list = 0x0c;
constexpr uint32_t tx_list = 0x10;
constexpr uint32_t status = 0x14;
constexpr uint32_t op_mode = 0x18;
constexpr uint32_t irq_enable = 0x1c;
constexpr uint32_t cur_rx_desc = 0x4c;
}  // namespace dma_reg

constexpr uint32_t kMacConfig = 0x880c;
constexpr uint32_t kMiiReadStatus = 0x849;  // PHY 1, register 1, clock range 2, busy
constexpr uint32_t kMiiBusy = 0x1;
constexpr uint32_t kPhyAutonegDone = 0x20;
constexpr uint32_t kBusModeReset = 0x1;
constexpr uint32_t kBusMode = 0x11002;
constexpr uint32_t kOpMode = 0x1e01a;
constexpr uint32_t kIrqEnable = 0x1a2fd;
constexpr uint32_t kVicLevelHigh = 4;

constexpr uint32_t kOwn = 0x80000000u;
constexpr uint32_t kRxFirst = 1u << 9;
constexpr uint32_t kRxLast = 1u << 8;
constexpr uint32_t kTxCtrl = 0xe1000000u;  // irq on completion, last, first, chained
constexpr uint32_t kRxCtrl = 0x010005dcu;  // chained, 1500-byte buffer
constexpr uint32_t kEndOfRing = 0x02000000u;
constexpr uint32_t kLenMask = 0x7ff;

constexpr uint32_t st_tx = 0x1;
constexpr uint32_t st_tx_unavail = 0x4;
constexpr uint32_t st_rx = 0x40;
constexpr uint32_t st_rx_unavail = 0x80;
constexpr uint32_t st_bus_error = 0x2000;
constexpr uint32_t st_rx_errors = 0x4210;  // overflow, watchdog, early receive
constexpr uint32_t st_tx_errors = 0x428;   // jabber, underflow, early transmit

constexpr uint32_t kEtherIpv4 = 0x0800;
constexpr uint32_t kEtherArp = 0x0806;
constexpr uint32_t kMaxWalk = 15;

// Bounds of the register waits: a DMA reset takes microseconds once the
// clocks run, a management frame about 26 us at a 2.5 MHz MDC.
constexpr uint32_t kResetLimitUs = 100000;
constexpr uint32_t kMiiLimitUs = 10000;
constexpr spin_pace kRegisterPace = {64, 65536};
// A transmit descriptor that the DMA holds is waited for this long: far
// beyond four full frames at 10 Mbit/s.
constexpr uint32_t kTxFreeLimitUs = 20000;
constexpr spin_pace kTxFreePace = {64, 64};

net_iface* netif_current;

uint32_t mac_read(uint32_t reg) { return mmio_read32(ETH_MAC_BASE + reg); }
void mac_write(uint32_t reg, uint32_t v) { mmio_write32(ETH_MAC_BASE + reg, v); }
uint32_t dma_read(uint32_t reg) { return mmio_read32(ETH_DMA_BASE + reg); }
void dma_write(uint32_t reg, uint32_t v) { mmio_write32(ETH_DMA_BASE + reg, v); }

// Waits until the bits of mask read clear in a register; false on time-out.
bool wait_clear(uint32_t addr, uint32_t mask, uint32_t limit_us)
{
    return spin_poll_us(limit_us, kRegisterPace, [&] { return !(mmio_read32(addr) & mask); });
}

bool dma_soft_reset(const char* failed)
{
    dma_write(dma_reg::bus_mode, kBusModeReset);
    if (wait_clear(ETH_DMA_BASE + dma_reg::bus_mode, kBusModeReset, kResetLimitUs))
        return true;
    uart_puts(failed);
    return false;
}

// The DMA writes the status back: each poll reads it past the cache. The
// CPU never writes a descriptor that the DMA holds, so nothing is lost.
bool tx_desc_free(net_iface* iface)
{
    const eth_desc_line& d = iface->tx_desc[iface->tx_cur];
    return spin_poll_us(kTxFreeLimitUs, kTxFreePace, [&] {
        dcache_invalidate_range(phys_addr_of(&d), sizeof d);
        return !(net_get(d.status) & kOwn);
    });
}

uint32_t ring_index(const net_iface* iface, uint32_t desc_addr)
{
    uint32_t base = phys_addr_of(&iface->rx_desc[0]);
    uint32_t i = (desc_addr - base) / uint32_t{sizeof(eth_desc_line)};
    return i < ETH_RX_DESCS ? i : net_get(iface->rx_cur);
}

// Hands one received frame to the owner's handler by its type. Only a frame
// that fits its one buffer is handed on: the parts of a longer one are not.
void dispatch(net_iface* iface, uint32_t i, uint32_t status)
{
    uint32_t fl = (status >> 16) & 0x3fff;
    if ((status & (kRxFirst | kRxLast)) != (kRxFirst | kRxLast) || fl < ETH_HDR_LEN + ETH_FCS_LEN ||
        fl > ETH_RX_BUF_USED)
        return;
    uint8_t* frame = iface->rx_buf[i];
    uint32_t type = uint32_t(frame[12]) << 8 | frame[13];
    net_iface* owner = iface->owner;
    if (type == kEtherIpv4)
        owner->ip_handler(owner, frame, fl - ETH_FCS_LEN);
    else if (type == kEtherArp)
        owner->arp_handler(owner, frame, fl - ETH_FCS_LEN);
}

void rx_walk(net_iface* iface)
{
    uint32_t i = iface->rx_cur;
    for (uint32_t n = 0; n < kMaxWalk; ++n) {
        dcache_clean_invalidate();
        eth_desc& d = iface->rx_desc[i];
        uint32_t status = net_get(d.status);
        if (status & kOwn)
            break;
        dispatch(iface, i, status);
        net_put(d.status, kOwn);
        dcache_clean();
        i = (i + 1) % ETH_RX_DESCS;
    }
    iface->rx_cur = i;
}

// Every receive descriptor goes back to the DMA; the walk goes on where the
// DMA stands, so that the frames that come next are found in order.
void rx_recover(net_iface* iface)
{
    for (eth_desc& d : iface->rx_desc)
        net_put(d.status, kOwn);
    dcache_clean_invalidate();
    iface->rx_cur = ring_index(iface, dma_read(dma_reg::cur_rx_desc));
}

}  // namespace

void eth_init(net_iface* owner, net_iface* iface, const uint8_t mac[6])
{
    if (rct_get_strap15() == 0)
        return;
    // A DMA that does not come out of its reset leaves the interface down.
    if (!dma_soft_reset("eth_init(): DMA reset timed out\r\n"))
        return;
    netif_current = iface;

    std::memset(static_cast<void*>(iface), 0, offsetof(net_iface, mac));
    for (uint32_t i = 0; i < ETH_TX_DESCS; ++i) {
        eth_desc& d = iface->tx_desc[i];
        d.ctrl = kTxCtrl;
        d.status = 0;
        d.buf = phys_addr_of(iface->tx_buf[i]);
        d.next = phys_addr_of(&iface->tx_desc[(i + 1) % ETH_TX_DESCS]);
    }
    iface->tx_desc[ETH_TX_DESCS - 1].ctrl |= kEndOfRing;
    for (uint32_t j = 0; j < ETH_RX_DESCS; ++j) {
        eth_desc& d = iface->rx_desc[j];
        d.ctrl = kRxCtrl;
        d.status = kOwn;
        d.next = phys_addr_of(&iface->rx_desc[(j + 1) % ETH_RX_DESCS]);
        d.buf = phys_addr_of(iface->rx_buf[j]);
    }
    iface->rx_desc[ETH_RX_DESCS - 1].ctrl |= kEndOfRing;
    dcache_clean_invalidate();

    iface->op_xmit = eth_xmit;
    iface->op_link_up = eth_link_up;
    iface->op_tx_buffer = eth_tx_buffer;
    iface->op_reset = eth_dma_reset;
    net_put(iface->owner, owner);

    vic_set_type(VIC_IRQ_ETH, kVicLevelHigh);
    vic_enable(VIC_IRQ_ETH);

    mac_write(mac_reg::addr_high, uint32_t(mac[4]) | uint32_t(mac[5]) << 8);
    mac_write(mac_reg::addr_low,
              uint32_t(mac[0]) | uint32_t(mac[1]) << 8 | uint32_t(mac[2]) << 16 | uint32_t(mac[3]) << 24);
    dma_write(dma_reg::tx_list, phys_addr_of(&iface->tx_desc[0]));
    dma_write(dma_reg::rx_list, phys_addr_of(&iface->rx_desc[0]));
    mac_write(mac_reg::config, kMacConfig);
    dma_write(dma_reg::irq_enable, kIrqEnable);
    dma_write(dma_reg::bus_mode, kBusMode);
    dma_write(dma_reg::op_mode, kOpMode);
    dma_write(dma_reg::status, dma_read(dma_reg::status));
    dma_write(dma_reg::rx_poll, 1);
}

// The buffer of descriptor tx_cur once the DMA has given that descriptor
// back; null when it still holds it after the wait.
uint8_t* eth_tx_buffer(net_iface* iface)
{
    if (iface == nullptr || !tx_desc_free(iface))
        return nullptr;
    return iface->tx_buf[iface->tx_cur];
}

int32_t eth_xmit(net_iface* iface, uint32_t len)
{
    if (iface == nullptr || len > ETH_BUF_SIZE)
        return -1;
    eth_desc& d = iface->tx_desc[iface->tx_cur];
    // Never hand over a descriptor twice.
    if (net_get(d.status) & kOwn)
        return -1;
    d.ctrl = (d.ctrl & ~kLenMask) | (len & kLenMask);
    net_put(d.status, net_get(d.status) | kOwn);
    dcache_clean_invalidate();
    dma_write(dma_reg::tx_poll, 1);
    iface->tx_cur = (iface->tx_cur + 1) % ETH_TX_DESCS;
    return 0;
}

uint32_t eth_link_up(net_iface*)
{
    mac_write(mac_reg::mii_address, kMiiReadStatus);
    if (!wait_clear(ETH_MAC_BASE + mac_reg::mii_address, kMiiBusy, kMiiLimitUs))
        return 0;
    return (mac_read(mac_reg::mii_data) & kPhyAutonegDone) ? 1 : 0;
}

void eth_dma_reset(net_iface*)
{
    dma_soft_reset("eth_dma_reset(): DMA reset timed out\r\n");
}

void eth_isr()
{
    net_iface* iface = netif_current;
    if (iface == nullptr)
        return;
    vic_disable(VIC_IRQ_ETH);
    uint32_t s = dma_read(dma_reg::status);
    if (s & st_bus_error)
        ++iface->bus_err_count;
    if (s & st_rx) {
        ++iface->rx_irq_count;
        rx_walk(iface);
    }
    if (s & st_rx_unavail) {
        ++iface->rx_unavail_count;
        rx_recover(iface);
    }
    if (s & st_rx_errors)
        ++iface->rx_err_count;
    if (s & st_tx)
        ++iface->tx_irq_count;
    if (s & st_tx_unavail)
        ++iface->tx_unavail_count;
    if (s & st_tx_errors)
        ++iface->tx_err_count;
    dma_write(dma_reg::status, s);
    vic_ack(VIC_IRQ_ETH);
    vic_enable(VIC_IRQ_ETH);
}
