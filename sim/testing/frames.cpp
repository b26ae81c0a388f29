/*
 * Builds Ethernet frames byte by byte in network order and checks the checksums of finished ones.
 * The ICMP and UDP builders make only the message; ipv4_frame puts its header in front, and
 * eth_frame adds the 14 bytes of addresses and type, without padding or a frame check sequence.
 * Builders sum with the checksum field at zero and store the complement, so the checks sum the
 * finished bytes and expect 0xffff.
 */
#include "sim/testing/frames.h"

namespace sim::testing {

namespace {

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void append(Bytes& b, const uint8_t* p, size_t n)
{
    b.insert(b.end(), p, p + n);
}

uint32_t sum_bytes(const uint8_t* p, size_t n, uint32_t sum)
{
    // An odd last byte is the high half of a word padded with zero: 12 34 56 adds 0x1234 + 0x5600
    // = 0x6834. So only the last piece of a sum may have an odd length.
    for (size_t i = 0; i < n; i += 2)
        sum += uint32_t(p[i]) << 8 | (i + 1 < n ? p[i + 1] : 0);
    return sum;
}

uint16_t fold(uint32_t sum)
{
    // One round can carry again: 0x1ffff becomes 0x10000, then 0x0001.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(sum);
}

uint32_t pseudo(const uint8_t* sip, const uint8_t* dip, uint16_t len)
{
    uint8_t ph[12] = {sip[0], sip[1], sip[2], sip[3], dip[0], dip[1], dip[2], dip[3],
                      0,      17,     uint8_t(len >> 8), uint8_t(len)};
    return sum_bytes(ph, sizeof ph, 0);
}

}  // namespace

uint16_t be16(const Frame& f, size_t at)
{
    return uint16_t(f.at(at) << 8 | f.at(at + 1));
}

uint16_t fold_sum(const Frame& f, size_t at, size_t n, uint32_t sum)
{
    return fold(sum_bytes(f.data() + at, n, sum));
}

Frame eth_frame(const Mac& dst, const Mac& src, uint16_t type, const Bytes& payload)
{
    Frame f;
    append(f, dst.data(), 6);
    append(f, src.data(), 6);
    put16(f, type);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Frame arp_frame(uint16_t op, const Mac& eth_dst, const Mac& eth_src, const Mac& sha, const Ip4& spa,
                const Mac& tha, const Ip4& tpa)
{
    Bytes a;
    put16(a, 1);
    put16(a, 0x0800);
    a.push_back(6);
    a.push_back(4);
    put16(a, op);
    append(a, sha.data(), 6);
    append(a, spa.data(), 4);
    append(a, tha.data(), 6);
    append(a, tpa.data(), 4);
    return eth_frame(eth_dst, eth_src, 0x0806, a);
}

Frame ipv4_frame(const Mac& dst, const Mac& src, const Ip4& sip, const Ip4& dip, uint8_t proto,
                 const Bytes& payload, const Ipv4Opts& o)
{
    size_t hl = 20 + o.options.size();
    Bytes h;
    // Version 4 and the header length in 32-bit words, 0x45 without options. The options must come
    // as a multiple of 4 bytes, at most 40, to fit that nibble.
    h.push_back(uint8_t(0x40 | hl / 4));
    h.push_back(0);
    put16(h, uint16_t(hl + payload.size()));
    put16(h, o.ident);
    put16(h, o.frag);
    h.push_back(o.ttl);
    h.push_back(proto);
    put16(h, 0);
    append(h, sip.data(), 4);
    append(h, dip.data(), 4);
    h.insert(h.end(), o.options.begin(), o.options.end());
    uint16_t c = uint16_t(~fold(sum_bytes(h.data(), h.size(), 0)));
    h[10] = uint8_t(c >> 8);
    h[11] = uint8_t(c);
    h.insert(h.end(), payload.begin(), payload.end());
    return eth_frame(dst, src, 0x0800, h);
}

Bytes icmp_message(uint8_t type, uint8_t code, uint16_t id, uint16_t seq, const Bytes& data)
{
    Bytes m = {type, code, 0, 0};
    put16(m, id);
    put16(m, seq);
    m.insert(m.end(), data.begin(), data.end());
    uint16_t c = uint16_t(~fold(sum_bytes(m.data(), m.size(), 0)));
    m[2] = uint8_t(c >> 8);
    m[3] = uint8_t(c);
    return m;
}

Bytes udp_datagram(const Ip4& sip, const Ip4& dip, uint16_t sport, uint16_t dport, const Bytes& data)
{
    Bytes u;
    uint16_t len = uint16_t(8 + data.size());
    put16(u, sport);
    put16(u, dport);
    put16(u, len);
    put16(u, 0);
    u.insert(u.end(), data.begin(), data.end());
    uint16_t c = uint16_t(~fold(sum_bytes(u.data(), u.size(), pseudo(sip.data(), dip.data(), len))));
    u[6] = uint8_t(c >> 8);
    u[7] = uint8_t(c);
    return u;
}

bool ipv4_header_ok(const Frame& f)
{
    size_t hl = (f.at(14) & 0xf) * 4u;
    return fold_sum(f, 14, hl) == 0xffff;
}

bool icmp_ok(const Frame& f)
{
    size_t t = 14 + (f.at(14) & 0xf) * 4u;
    // The IP total length bounds the message, not the frame size, so padding behind it is left
    // out. With a 20-byte header and a total length of 84, t is 34 and n is 64.
    size_t n = be16(f, 16) + 14 - t;
    return fold_sum(f, t, n) == 0xffff;
}

bool udp_ok(const Frame& f)
{
    size_t t = 14 + (f.at(14) & 0xf) * 4u;
    uint16_t len = be16(f, t + 4);
    // The addresses lie at 14 + 12 and 14 + 16, in the fixed part of the IP header, so options
    // don't move them.
    return fold_sum(f, t, len, pseudo(f.data() + 26, f.data() + 30, len)) == 0xffff;
}

}  // namespace sim::testing
