// The network interface: start and stop, link wait, ARP and IPv4 input.
#include <cstring>

#include "bootloader/net/net.h"
#include "bootloader/net/net_frame.h"
#include "platform/ticks.h"
#include "programmer/ptb.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/timer.h"
#include "platform/uart.h"

using namespace net_frame;

namespace {

dram_static<net_iface, 32> netif_record;

constexpr uint8_t kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// ARP packet offsets in the frame.
constexpr uint32_t arp_htype = 14;
constexpr uint32_t arp_ptype = 16;
constexpr uint32_t arp_hlen = 18;
constexpr uint32_t arp_plen = 19;
constexpr uint32_t arp_op = 20;
constexpr uint32_t arp_sha = 22;
constexpr uint32_t arp_spa = 28;
constexpr uint32_t arp_tha = 32;
constexpr uint32_t arp_tpa = 38;
constexpr uint16_t arp_request_op = 1;
constexpr uint16_t arp_reply_op = 2;

constexpr uint8_t icmp_echo_reply = 0;
constexpr uint8_t icmp_echo_request = 8;

// The flags-and-offset word without don't-fragment: more fragments and the
// fragment offset.
constexpr uint16_t ip_frag_mask = 0x3fff;

void put_arp(net_iface* iface, uint8_t* f, const uint8_t* dst, uint16_t op, const uint8_t* tha, uint32_t tpa)
{
    put_eth(f, dst, iface->mac, ether_arp);
    put16(f + arp_htype, 1);
    put16(f + arp_ptype, ether_ipv4);
    f[arp_hlen] = 6;
    f[arp_plen] = 4;
    put16(f + arp_op, op);
    std::memcpy(f + arp_sha, iface->mac, 6);
    put_ip(f + arp_spa, iface->ip_addr);
    std::memcpy(f + arp_tha, tha, 6);
    put_ip(f + arp_tpa, tpa);
}

// Fills a slot once: an occupied one keeps its address, so a later reply with another MAC changes
// nothing until ip is 0 again. A nonzero ip marks the slot as filled, which is why it is stored
// after the MAC.
void fill_slot(arp_slot& slot, uint32_t awaited, uint32_t sender, const uint8_t* sha)
{
    if (net_get(slot.ip) != 0 || awaited != sender)
        return;
    std::memcpy(slot.mac, sha, 6);
    net_put(slot.ip, sender);
}

// An address that a host accepts as the source of a reply: the board's
// own, neither empty nor a broadcast or group address.
bool answers_from_own_addresses(const net_iface* n)
{
    return n->ip_addr != 0 && n->ip_addr != ip_broadcast && (n->mac[0] & 1) == 0;
}

int32_t icmp_input(net_iface* owner, uint8_t* frame, uint32_t length, uint32_t hl)
{
    uint32_t t = ip_hdr + hl;
    uint32_t m = length - t;
    if (inet_fold(inet_sum(frame + t, m, 0)) != 0xffff)
        return -6;
    uint8_t* icmp = frame + t;
    if (icmp[0] == icmp_echo_request && icmp[1] == 0) {
        // A request to the broadcast address is answered from the board's
        // own addresses too.
        if (!answers_from_own_addresses(owner))
            return 0;
        uint8_t* r = owner->op_tx_buffer(owner);
        if (r == nullptr)
            return 0;
        std::memcpy(r, frame, length);
        std::memcpy(r + eth_dst, frame + eth_src, 6);
        std::memcpy(r + eth_src, owner->mac, 6);
        uint8_t* ip = r + ip_hdr;
        put16(ip + ip_ident, owner->ip_id);
        owner->ip_id = uint16_t(owner->ip_id + 1);
        ip[ip_ttl] = 255;
        put_ip(ip + ip_src, owner->ip_addr);
        std::memcpy(ip + ip_dst, frame + ip_hdr + ip_src, 4);
        put16(ip + ip_csum, 0);
        put_checksum(ip + ip_csum, inet_sum(ip, hl, 0));
        uint8_t* ri = r + t;
        ri[0] = icmp_echo_reply;
        put16(ri + 2, 0);
        put_checksum(ri + 2, inet_sum(ri, m, 0));
        owner->op_xmit(owner, length);
    } else if (icmp[0] == icmp_echo_reply && icmp[1] == 0 && length == ping_frame_len &&
               get16(icmp + 4) == ping_ident && get16(icmp + 6) == owner->ping_seq) {
        if (std::memcmp(icmp + 8, ping_pattern, sizeof ping_pattern) != 0)
            return 0;
        net_put(owner->ping_replied, 1u);
    }
    return 0;
}

int32_t udp_input(net_iface* owner, uint8_t* frame, uint32_t length, uint32_t hl)
{
    uint32_t t = ip_hdr + hl;
    uint8_t* udp = frame + t;
    uint32_t u = get16(udp + 4);
    // A length field that the frame does not hold, or a payload that the
    // buffer cannot take, drops the datagram.
    if (u < udp_hdr_len || u > length - t || u - udp_hdr_len > UDP_DATA_MAX)
        return -8;
    uint32_t src = get_ip(frame + ip_hdr + ip_src);
    uint32_t dst = get_ip(frame + ip_hdr + ip_dst);
    // Sums u bytes, not the rest of the frame, so padding does not count here.
    if (inet_fold(inet_sum(udp, u, udp_pseudo_sum(src, dst, uint16_t(u)))) != 0xffff)
        return -7;
    // The source port is not compared but handed on with the data, so the peer may answer from any
    // port.
    if (src != owner->peer_ip || get16(udp + 2) != owner->local_port)
        return 0;
    uint32_t n = u - udp_hdr_len;
    uint16_t sport;
    std::memcpy(&sport, udp, 2);
    if (net_get(owner->rd_waiting) == 1) {
        // A negative capacity counts as 0; taken as unsigned it would be huge and the copy would
        // overrun the buffer. With rd_len 4 and n 6, four bytes are copied and rd_len then holds 4
        // as the count.
        int32_t cap = owner->rd_len < 0 ? 0 : owner->rd_len;
        uint32_t c = n < uint32_t(cap) ? n : uint32_t(cap);
        std::memcpy(owner->rd_buf, udp + udp_hdr_len, c);
        owner->rd_len = int32_t(c);
        owner->rd_sport = sport;
        // Cleared last, because it tells the waiting reader that data, length and port are in
        // place. rx_ready below is set last for the same reason.
        net_put(owner->rd_waiting, 0u);
    } else if (net_get(owner->rx_ready) == 0) {
        std::memcpy(owner->rx_data, udp + udp_hdr_len, n);
        owner->rx_len = n;
        owner->rx_sport = sport;
        net_put(owner->rx_ready, 1u);
    }
    return 0;
}

}  // namespace

net_iface* netif()
{
    return netif_record.get();
}

namespace {

net_params params_of(const ptb_dev& dev)
{
    net_params p;
    std::memcpy(p.mac, dev.eth_mac, sizeof p.mac);
    std::memcpy(p.ip, dev.lan_ip, sizeof p.ip);
    std::memcpy(p.mask, dev.lan_mask, sizeof p.mask);
    std::memcpy(p.gw, dev.lan_gw, sizeof p.gw);
    return p;
}

}  // namespace

// A failed load leaves the record all 0xff, and the interface starts with
// the all-ones addresses.
void net_init()
{
    ptb rec;
    ptb_load(&rec);
    net_start(params_of(rec.dev));
}

void net_report_new_params(const ptb_dev& dev)
{
    const net_iface* n = netif();
    if (n->owner == nullptr)
        return;
    const net_params p = params_of(dev);
    if (std::memcmp(p.mac, n->mac, 6) != 0 || get_ip(p.ip) != n->ip_addr || get_ip(p.mask) != n->netmask ||
        get_ip(p.gw) != n->gateway)
        uart_puts("reboot to use the new network parameters\r\n");
}

void net_start(const net_params& p)
{
    net_iface* n = netif();
    std::memcpy(n->mac, p.mac, 6);
    n->ip_addr = get_ip(p.ip);
    n->netmask = get_ip(p.mask);
    n->gateway = get_ip(p.gw);
    // The handlers and addresses go in before eth_init, which turns on the interrupt that uses
    // them.
    n->arp_handler = arp_input;
    n->ip_handler = ip_input;
    udp_init();
    eth_init(n, n, n->mac);
}

void net_stop()
{
    net_iface* n = netif();
    if (n->owner != nullptr)
        n->op_reset(n);
}

void net_resume()
{
    net_iface* n = netif();
    if (n->owner == nullptr)
        return;
    net_put(n->owner, nullptr);
    eth_init(n, n, n->mac);
}

int32_t net_wait_link(uint32_t ms)
{
    net_iface* n = netif();
    if (n->owner == nullptr)
        return NET_ERR_DOWN;
    // Whole 100 ms ticks: 300 gives 3, and the loop ends at tick 4. Below 100 the limit is 0,
    // which means no timeout at all.
    uint32_t limit = ms / 100;
    ticks_reset(1);
    for (;;) {
        if (n->op_link_up(n))
            return 0;
        if (limit != 0 && ticks_get(1) > limit)
            return -1;
    }
}

void arp_request(net_iface* iface, uint32_t ip)
{
    // ARP and echo replies take transmit buffers from the same ring in the interrupt; without the
    // hold one of them could claim this buffer between op_tx_buffer and op_xmit.
    eth_irq_hold hold;
    uint8_t* f = iface->op_tx_buffer(iface);
    if (f == nullptr)
        return;
    put_arp(iface, f, kBroadcastMac, arp_request_op, kBroadcastMac, ip);
    iface->op_xmit(iface, arp_len);
}

int32_t arp_input(net_iface* owner, uint8_t* frame, uint32_t)
{
    if (get16(frame + arp_htype) != 1 || get16(frame + arp_ptype) != ether_ipv4 || frame[arp_hlen] != 6 ||
        frame[arp_plen] != 4)
        return -100;
    uint16_t op = get16(frame + arp_op);
    uint32_t spa = get_ip(frame + arp_spa);
    if (op == arp_request_op && get_ip(frame + arp_tpa) == owner->ip_addr) {
        uint8_t* r = owner->op_tx_buffer(owner);
        if (r != nullptr) {
            // The reply goes to the Ethernet source, which also fills the target hardware field;
            // the packet's own sender MAC is not used.
            put_arp(owner, r, frame + eth_src, arp_reply_op, frame + eth_src, spa);
            owner->op_xmit(owner, arp_len);
        }
        return 0;
    }
    if (op == arp_reply_op) {
        const uint8_t* sha = frame + arp_sha;
        // One reply can fill several slots, for example when the gateway is also being pinged. A
        // reply that nobody awaits still returns 0.
        fill_slot(owner->arp_gw, owner->gateway, spa, sha);
        fill_slot(owner->arp_ping, net_get(owner->ping_ip), spa, sha);
        fill_slot(owner->arp_peer, net_get(owner->peer_ip), spa, sha);
        return 0;
    }
    return -101;
}

int32_t ip_input(net_iface* owner, uint8_t* frame, uint32_t length)
{
    const uint8_t* ip = frame + ip_hdr;
    if (ip[ip_ver_ihl] >> 4 != 4)
        return -1;
    // The header must lie inside the frame, behind the Ethernet header.
    uint32_t hl = (ip[ip_ver_ihl] & 0xf) * 4u;
    // The first test keeps length - ip_hdr from wrapping. A length nibble of 15 gives 60 header
    // bytes, more than the 46 that follow the Ethernet header in a 60-byte frame, so the result is
    // -2.
    if (length < ip_hdr || hl < ip_hdr_len || hl > length - ip_hdr)
        return -2;
    if (inet_fold(inet_sum(ip, hl, 0)) != 0xffff)
        return -3;
    // Don't-fragment, 0x4000, lies outside the mask and passes; 0x2000 or a nonzero offset does
    // not, as nothing here reassembles.
    if (get16(ip + ip_frag) & ip_frag_mask)
        return -4;
    uint32_t dst = get_ip(ip + ip_dst);
    if (dst != owner->ip_addr && dst != ip_broadcast)
        return -5;
    switch (ip[ip_proto]) {
    case proto_icmp: return icmp_input(owner, frame, length, hl);
    case proto_udp: return udp_input(owner, frame, length, hl);
    default: return -99;
    }
}

namespace net_frame {

// Adds big-endian 16-bit words to sum without folding. An odd last byte is the high half of a
// word, so 01 02 03 gives 0x0102 + 0x0300 = 0x0402. A sum may be carried on from an earlier part
// only if that part had an even length.
uint32_t inet_sum(const uint8_t* p, uint32_t n, uint32_t sum)
{
    for (uint32_t i = 0; i + 1 < n; i += 2)
        sum += get16(p + i);
    if (n & 1)
        sum += uint32_t(p[n - 1]) << 8;
    return sum;
}

uint16_t inet_fold(uint32_t sum)
{
    sum = (sum & 0xffff) + (sum >> 16);
    // The first fold can carry again: 0x1ffff gives 0x10000, and the second makes it 1.
    sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(sum);
}

uint32_t udp_pseudo_sum(uint32_t src, uint32_t dst, uint16_t udp_len)
{
    uint8_t ph[12];
    put_ip(ph, src);
    put_ip(ph + 4, dst);
    ph[8] = 0;
    ph[9] = proto_udp;
    put16(ph + 10, udp_len);
    return inet_sum(ph, sizeof ph, 0);
}

void put_eth(uint8_t* f, const uint8_t* dst, const uint8_t* src, uint16_t type)
{
    std::memcpy(f + eth_dst, dst, 6);
    std::memcpy(f + eth_src, src, 6);
    put16(f + eth_type, type);
}

// total_len counts the IP header and its payload, not the Ethernet header. icmp_input also
// advances ip_id, in the interrupt, so a foreground caller needs an eth_irq_hold around this.
void put_ipv4(net_iface* iface, uint8_t* f, uint16_t total_len, uint8_t ttl, uint8_t proto, uint32_t dst)
{
    uint8_t* ip = f + ip_hdr;
    ip[ip_ver_ihl] = 0x45;
    ip[1] = 0;
    put16(ip + ip_total_len, total_len);
    put16(ip + ip_ident, iface->ip_id);
    iface->ip_id = uint16_t(iface->ip_id + 1);
    put16(ip + ip_frag, 0);
    ip[ip_ttl] = ttl;
    ip[ip_proto] = proto;
    put16(ip + ip_csum, 0);
    put_ip(ip + ip_src, iface->ip_addr);
    put_ip(ip + ip_dst, dst);
    put_checksum(ip + ip_csum, inet_sum(ip, ip_hdr_len, 0));
}

eth_irq_hold::eth_irq_hold()
{
    vic_disable(VIC_IRQ_ETH);
}

// Enables the line whatever its state was before, so holds must not nest: the end of an inner one
// would end the outer one too.
eth_irq_hold::~eth_irq_hold()
{
    vic_enable(VIC_IRQ_ETH);
}

}  // namespace net_frame
