// Test support: Ethernet frames of the protocols the firmware speaks, built
// and checked here independently of the firmware's own code.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/eth_link.h"

namespace sim::testing {

using Mac = std::array<uint8_t, 6>;
using Ip4 = std::array<uint8_t, 4>;
using Bytes = std::vector<uint8_t>;

inline constexpr Mac kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

uint16_t be16(const Frame& f, size_t at);
// The Internet checksum's folded sum over bytes [at, at + n) plus sum.
uint16_t fold_sum(const Frame& f, size_t at, size_t n, uint32_t sum = 0);

Frame eth_frame(const Mac& dst, const Mac& src, uint16_t type, const Bytes& payload);
Frame arp_frame(uint16_t op, const Mac& eth_dst, const Mac& eth_src, const Mac& sha, const Ip4& spa,
                const Mac& tha, const Ip4& tpa);

struct Ipv4Opts {
    uint16_t ident = 0x1234;
    uint16_t frag = 0x4000;  // don't fragment, as hosts send
    uint8_t ttl = 64;
    Bytes options;           // makes the header longer than 20 bytes
};
Frame ipv4_frame(const Mac& dst, const Mac& src, const Ip4& sip, const Ip4& dip, uint8_t proto,
                 const Bytes& payload, const Ipv4Opts& o = {});
// An ICMP message with its checksum.
Bytes icmp_message(uint8_t type, uint8_t code, uint16_t id, uint16_t seq, const Bytes& data);
// A UDP header and data with the checksum over the pseudo-header.
Bytes udp_datagram(const Ip4& sip, const Ip4& dip, uint16_t sport, uint16_t dport, const Bytes& data);

// Checks of a frame as sent.
bool ipv4_header_ok(const Frame& f);
bool icmp_ok(const Frame& f);
bool udp_ok(const Frame& f);

}  // namespace sim::testing
