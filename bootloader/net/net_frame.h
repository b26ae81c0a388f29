// Frame layout and helpers shared by the network input and output paths.
#pragma once

#include <cstdint>
#include <cstring>

#include "bootloader/net/net.h"

namespace net_frame {

// Offsets in an Ethernet II frame.
inline constexpr uint32_t eth_dst = 0;
inline constexpr uint32_t eth_src = 6;
inline constexpr uint32_t eth_type = 12;
inline constexpr uint32_t ip_hdr = 14;
inline constexpr uint32_t ip_hdr_len = 20;
inline constexpr uint32_t transport = ip_hdr + ip_hdr_len;  // with a 20-byte IPv4 header
inline constexpr uint32_t udp_hdr_len = 8;
inline constexpr uint32_t udp_data = transport + udp_hdr_len;
inline constexpr uint32_t arp_len = 42;

// Offsets in the IPv4 header.
inline constexpr uint32_t ip_ver_ihl = 0;
inline constexpr uint32_t ip_total_len = 2;
inline constexpr uint32_t ip_ident = 4;
inline constexpr uint32_t ip_frag = 6;
inline constexpr uint32_t ip_ttl = 8;
inline constexpr uint32_t ip_proto = 9;
inline constexpr uint32_t ip_csum = 10;
inline constexpr uint32_t ip_src = 12;
inline constexpr uint32_t ip_dst = 16;

inline constexpr uint16_t ether_ipv4 = 0x0800;
inline constexpr uint16_t ether_arp = 0x0806;
inline constexpr uint8_t proto_icmp = 1;
inline constexpr uint8_t proto_udp = 17;
inline constexpr uint32_t ip_broadcast = 0xffffffffu;

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
// An address as its four bytes in memory order.
inline uint32_t get_ip(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void put_ip(uint8_t* p, uint32_t ip) { std::memcpy(p, &ip, 4); }

// One's-complement sum of n bytes as big-endian 16-bit words (an odd last
// byte padded with zero), added to sum without folding.
uint32_t inet_sum(const uint8_t* p, uint32_t n, uint32_t sum);
// The folded sum: 0xffff over data whose checksum is valid.
uint16_t inet_fold(uint32_t sum);
// Sum of the UDP pseudo-header.
uint32_t udp_pseudo_sum(uint32_t src, uint32_t dst, uint16_t udp_len);
// Writes the complement of the sum at p.
inline void put_checksum(uint8_t* p, uint32_t sum) { put16(p, uint16_t(~inet_fold(sum))); }

// Ethernet header.
void put_eth(uint8_t* f, const uint8_t* dst, const uint8_t* src, uint16_t type);
// A 20-byte IPv4 header with its checksum; takes the interface's next ident.
void put_ipv4(net_iface* iface, uint8_t* f, uint16_t total_len, uint8_t ttl, uint8_t proto, uint32_t dst);

// The echo request that net_ping sends and the reply that it waits for.
inline constexpr uint32_t ping_frame_len = 74;
inline constexpr uint16_t ping_ident = 0x0200;
extern const uint8_t ping_pattern[32];

// Holds the Ethernet interrupt off for its lifetime. Foreground senders
// build and send under it, so that a reply sent by the handler cannot take
// the same transmit buffer half-way; readers use it to decide about the
// one-datagram buffer without the handler changing it meanwhile.
class eth_irq_hold {
public:
    eth_irq_hold();
    ~eth_irq_hold();
    eth_irq_hold(const eth_irq_hold&) = delete;
    eth_irq_hold& operator=(const eth_irq_hold&) = delete;
};

}  // namespace net_frame
