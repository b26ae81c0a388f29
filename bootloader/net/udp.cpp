// The foreground of the network stack: one UDP socket bound to one peer, and
// ICMP echo. Waits count 100 ms ticks and poll what the interrupt handler sets.
#include <cstring>

#include "bootloader/net/net.h"
#include "bootloader/net/net_frame.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/ticks.h"
#include "platform/timer.h"

using namespace net_frame;

const uint8_t net_frame::ping_pattern[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

namespace {

constexpr uint16_t kFirstEphemeralPort = 1024;
// The wait ends when the count passes 50, at the 51st tick, a little over five seconds after the
// reset.
constexpr uint32_t kArpPeerTicks = 50;
constexpr uint8_t kTtlUdp = 64;
constexpr uint8_t kTtlPing = 255;

uint16_t udp_next_port = kFirstEphemeralPort;


// An all-zero MAC marks a slot without an answer. After a failed open peer_ip already matches, and
// this check makes the next open ask again.
bool mac_known(const arp_slot& slot)
{
    for (uint8_t b : slot.mac)
        if (b != 0)
            return true;
    return false;
}

void clear_slot(arp_slot& slot)
{
    net_put(slot.ip, 0u);
    std::memset(slot.mac, 0, sizeof slot.mac);
}

// Waits for an ARP reply to fill slot with ip; false once ticks_get(1)
// passes limit (0: no limit).
bool await_slot(const arp_slot& slot, uint32_t ip, uint32_t limit)
{
    while (net_get(slot.ip) != ip) {
        if (limit != 0 && ticks_get(1) > limit)
            return false;
        irq_point();
    }
    return true;
}

bool up(const net_iface* n)
{
    return n->owner != nullptr;
}

// The next ephemeral port: 1024 to 65535, then 1024 again.
uint16_t take_ephemeral_port()
{
    uint16_t port = udp_next_port;
    udp_next_port = uint16_t(udp_next_port + 1);
    // After 65535 the cast gives 0, which is below 1024, so the sequence restarts there and stays
    // out of ports 0 to 1023.
    if (udp_next_port < kFirstEphemeralPort)
        udp_next_port = kFirstEphemeralPort;
    return port;
}

}  // namespace

void udp_init()
{
    udp_next_port = kFirstEphemeralPort;
}

// Claims the port before resolving the peer and keeps it when ARP times out: after that -1 the
// socket still counts as open, and another open is refused until udp_close.
int32_t udp_open(uint32_t ip, uint16_t port)
{
    net_iface* n = netif();
    if (!up(n))
        return NET_ERR_DOWN;
    if (n->local_port != 0)
        return -1;
    n->local_port = port != 0 ? port : take_ephemeral_port();
    ticks_reset(1);
    if (net_get(n->peer_ip) == ip && mac_known(n->arp_peer))
        return 0;
    net_put(n->peer_ip, ip);
    // Emptied before the request goes out, so that an earlier answer for the same ip cannot end
    // the wait.
    clear_slot(n->arp_peer);
    arp_request(n, ip);
    return await_slot(n->arp_peer, ip, kArpPeerTicks) ? 0 : -1;
}

// Gives up only the port. The peer's address, its MAC and a buffered datagram stay, so reopening
// to the same peer needs no ARP.
void udp_close()
{
    net_iface* n = netif();
    if (up(n))
        n->local_port = 0;
}

int32_t udp_new_port()
{
    net_iface* n = netif();
    if (!up(n))
        return NET_ERR_DOWN;
    if (n->local_port == 0)
        return -1;
    // Changing the port and dropping the datagram buffered for the old one is a single step to the
    // handler.
    eth_irq_hold hold;
    n->local_port = take_ephemeral_port();
    net_put(n->rx_ready, 0u);
    return 0;
}

int32_t udp_send(uint16_t dport, const void* data, uint32_t len)
{
    net_iface* n = netif();
    if (!up(n))
        return NET_ERR_DOWN;
    // A payload that does not fit the transmit buffer is refused.
    if (n->local_port == 0 || len > UDP_SEND_MAX)
        return -1;
    // Held until the frame is handed over, because the handler's own replies go out through the
    // same interface.
    eth_irq_hold hold;
    uint8_t* f = n->op_tx_buffer(n);
    if (f == nullptr)
        return -1;
    std::memcpy(f + udp_data, data, len);
    put_eth(f, n->arp_peer.mac, n->mac, ether_ipv4);
    uint32_t peer = net_get(n->peer_ip);
    put_ipv4(n, f, uint16_t(len + ip_hdr_len + udp_hdr_len), kTtlUdp, proto_udp, peer);
    uint8_t* udp = f + transport;
    uint16_t ulen = uint16_t(len + udp_hdr_len);
    put16(udp, n->local_port);
    put16(udp + 2, dport);
    put16(udp + 4, ulen);
    // The checksum field lies inside the summed range, so it must be zero before the sum is taken.
    put16(udp + 6, 0);
    put_checksum(udp + 6, inet_sum(udp, ulen, udp_pseudo_sum(n->ip_addr, peer, ulen)));
    if (n->op_xmit(n, len + udp_data) != 0)
        return -1;
    return int32_t(len);
}

int32_t udp_recv(uint16_t* sport_out, void* buf, int32_t len, int32_t ms)
{
    net_iface* n = netif();
    if (!up(n))
        return NET_ERR_DOWN;
    if (n->local_port == 0)
        return -1;
    uint32_t cap = len < 0 ? 0 : uint32_t(len);
    {
        // Buffered datagram or wait, decided with the handler held off.
        eth_irq_hold hold;
        if (net_get(n->rx_ready)) {
            // With 5 bytes buffered and room for 3, 3 are copied and the other 2 are lost when
            // rx_ready is cleared.
            uint32_t c = n->rx_len < cap ? n->rx_len : cap;
            std::memcpy(buf, n->rx_data, c);
            *sport_out = net_ntohs(n->rx_sport);
            net_put(n->rx_ready, 0u);
            return int32_t(c);
        }
        // Offers buf to the handler, which clears rd_waiting when it has delivered. rd_len goes in
        // as the room and comes back as the byte count.
        n->rd_buf = static_cast<uint8_t*>(buf);
        n->rd_len = int32_t(cap);
        net_put(n->rd_waiting, 1u);
    }
    // Rounded down: 250 ms gives 2, and the wait ends when the count reaches 3. Below 100 ms the
    // limit is 0 and only a datagram ends the wait.
    int32_t limit = ms / 100;
    ticks_reset(1);
    for (;;) {
        if (net_get(n->rd_waiting) == 0) {
            *sport_out = net_ntohs(n->rd_sport);
            return n->rd_len;
        }
        if (limit > 0 && ticks_get(1) > uint32_t(limit)) {
            // The last look and the withdrawal with the handler held off:
            // nothing reaches buf after the return.
            eth_irq_hold hold;
            if (net_get(n->rd_waiting) == 0) {
                *sport_out = net_ntohs(n->rd_sport);
                return n->rd_len;
            }
            net_put(n->rd_waiting, 0u);
            return -1;
        }
        irq_point();
    }
}

// Needs no open socket and resolves into a slot of its own, so the UDP peer is left alone. Returns
// -1 without an ARP reply and -2 without an echo reply or a transmit buffer. Both waits share one
// tick count; ms below 100 means no limit.
int32_t net_ping(uint32_t ip, uint32_t ms)
{
    net_iface* n = netif();
    if (!up(n))
        return NET_ERR_DOWN;
    uint32_t limit = ms / 100;
    ticks_reset(1);
    if (!(net_get(n->ping_ip) == ip && mac_known(n->arp_ping))) {
        net_put(n->ping_ip, ip);
        clear_slot(n->arp_ping);
        arp_request(n, ip);
        if (!await_slot(n->arp_ping, ip, limit))
            return -1;
    }
    {
        eth_irq_hold hold;
        // The number changes and the flag is cleared under one hold, so a late reply to an earlier
        // ping cannot count for this one.
        n->ping_seq = uint16_t(n->ping_seq + 1);
        net_put(n->ping_replied, 0u);
        uint8_t* f = n->op_tx_buffer(n);
        if (f == nullptr)
            return -2;
        put_eth(f, n->arp_ping.mac, n->mac, ether_ipv4);
        put_ipv4(n, f, uint16_t(ping_frame_len - ip_hdr), kTtlPing, proto_icmp, ip);
        uint8_t* icmp = f + transport;
        icmp[0] = 8;
        icmp[1] = 0;
        put16(icmp + 2, 0);
        put16(icmp + 4, ping_ident);
        put16(icmp + 6, n->ping_seq);
        std::memcpy(icmp + 8, ping_pattern, sizeof ping_pattern);
        put_checksum(icmp + 2, inet_sum(icmp, ping_frame_len - transport, 0));
        n->op_xmit(n, ping_frame_len);
    }
    while (net_get(n->ping_replied) != 1) {
        if (limit != 0 && ticks_get(1) > limit)
            return -2;
        irq_point();
    }
    return 0;
}
