#include <cstring>

#include "bootloader/net/net_testing.h"

namespace {

using namespace net_testing;

constexpr Mac kOtherMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x33};

class NetCoreTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        start();
    }
    // Hands a frame to the handler of its type as the receive walk does.
    int32_t input(Frame f)
    {
        net_iface* n = netif();
        // Pads to the 60 bytes that a short frame has on the wire without FCS, so the handlers see
        // the padding in length too.
        if (f.size() < 60)
            f.resize(60, 0);
        uint8_t* frame = n->rx_buf[0];
        std::memcpy(frame, f.data(), f.size());
        // Any type but 0x0806 goes to ip_input here, whereas the driver drops other types unread.
        int32_t r = be16(f, 12) == 0x0806 ? arp_input(n, frame, uint32_t(f.size()))
                                          : ip_input(n, frame, uint32_t(f.size()));
        run_for(kMs);  // lets a reply go out
        return r;
    }
};

TEST_F(NetCoreTest, ArpRequestForOurAddressIsAnsweredToTheEthernetSource)
{
    // The ARP sender MAC differs from the Ethernet source: the reply goes to the latter.
    EXPECT_EQ(input(arp_frame(1, kBroadcast, kHostMac, kOtherMac, kHostIp, Mac{}, kOurIp)), 0);
    ASSERT_EQ(peer.sent().size(), 1u);
    // kHostMac stands in both the Ethernet destination and the ARP target field.
    EXPECT_EQ(peer.sent()[0], arp_frame(2, kHostMac, kOurMac, kOurMac, kOurIp, kHostMac, kHostIp));
    EXPECT_EQ(netif()->arp_peer.ip, 0u);  // the requester is not remembered
}

TEST_F(NetCoreTest, OtherArpPacketsAreIgnored)
{
    Frame bad_proto = arp_frame(1, kBroadcast, kHostMac, kHostMac, kHostIp, Mac{}, kOurIp);
    bad_proto[17] = 0xdd;  // protocol type 0x08dd
    Frame bad_hlen = arp_frame(1, kBroadcast, kHostMac, kHostMac, kHostIp, Mac{}, kOurIp);
    bad_hlen[18] = 8;
    struct {
        const char* what;
        Frame frame;
        int32_t code;
    } cases[] = {
        {"request for another address", arp_frame(1, kBroadcast, kHostMac, kHostMac, kHostIp, Mac{}, {10, 0, 0, 9}), -101},
        {"opcode 3", arp_frame(3, kBroadcast, kHostMac, kHostMac, kHostIp, Mac{}, kOurIp), -101},
        {"not IPv4", bad_proto, -100},
        {"hardware length 8", bad_hlen, -100},
    };
    for (auto& c : cases)
        EXPECT_EQ(input(c.frame), c.code) << c.what;
    EXPECT_TRUE(peer.sent().empty());
}

TEST_F(NetCoreTest, ArpRepliesFillOnlyEmptyAwaitedSlots)
{
    net_iface* n = netif();
    // Makes the peer slot await the host without opening a socket.
    n->peer_ip = ip_word(kHostIp);
    auto reply = [](const Mac& mac, const Ip4& ip) { return arp_frame(2, kOurMac, mac, mac, ip, kOurMac, kOurIp); };
    EXPECT_EQ(input(reply(kHostMac, kHostIp)), 0);
    EXPECT_EQ(input(reply(kOtherMac, kHostIp)), 0);            // a second reply changes nothing
    EXPECT_EQ(input(reply(kOtherMac, {10, 0, 0, 77})), 0);     // nobody awaits it
    EXPECT_EQ(input(reply(kOtherMac, kGatewayIp)), 0);         // unasked, but the gateway's slot is empty
    EXPECT_EQ(n->arp_peer.ip, ip_word(kHostIp));
    EXPECT_EQ(0, std::memcmp(n->arp_peer.mac, kHostMac.data(), 6));
    EXPECT_EQ(n->arp_gw.ip, ip_word(kGatewayIp));
    // The gateway is awaited from the start, because net_start sets its address, so the unasked
    // reply fills the slot with the other MAC.
    EXPECT_EQ(0, std::memcmp(n->arp_gw.mac, kOtherMac.data(), 6));
    EXPECT_EQ(n->arp_ping.ip, 0u);
}

TEST_F(NetCoreTest, EchoRequestsAreAnsweredWithValidChecksums)
{
    net_iface* n = netif();
    n->ip_id = 41;
    // The sizes give ICMP parts of 64 bytes, of 65 bytes, whose last byte has no partner in the
    // sum, and of 26 bytes: one data byte makes a 43-byte frame, which is padded to 60, less 34
    // bytes of headers.
    for (size_t data_len : {56u, 57u, 1u}) {
        Bytes data(data_len);
        for (size_t i = 0; i < data_len; ++i)
            data[i] = uint8_t(0xa0 + i);
        Frame req = from_host(1, icmp_message(8, 0, 0x1234, 7, data));
        ASSERT_EQ(input(req), 0);
        ASSERT_EQ(peer.sent().size(), 1u) << data_len;
        Frame r = peer.take_sent()[0];
        size_t len = std::max<size_t>(req.size(), 60);
        ASSERT_EQ(r.size(), len);
        EXPECT_TRUE(std::equal(kHostMac.begin(), kHostMac.end(), r.begin()));
        EXPECT_TRUE(std::equal(kOurMac.begin(), kOurMac.end(), r.begin() + 6));
        // ip_id has already moved on: the first reply carries 41 and leaves 42.
        EXPECT_EQ(be16(r, 18), n->ip_id - 1);
        EXPECT_EQ(r[22], 255);
        EXPECT_TRUE(std::equal(kOurIp.begin(), kOurIp.end(), r.begin() + 26));
        EXPECT_TRUE(std::equal(kHostIp.begin(), kHostIp.end(), r.begin() + 30));
        EXPECT_EQ(r[34], 0);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), r.begin() + 42));
        EXPECT_TRUE(ipv4_header_ok(r));
        // Summed to the end of the frame, since the handler's checksum covers the padding too.
        EXPECT_EQ(fold_sum(r, 34, len - 34), 0xffff) << data_len;
    }
    EXPECT_EQ(n->ip_id, 44);
    EXPECT_EQ(input(from_host(1, icmp_message(8, 1, 1, 1, Bytes(8)))), 0);  // code 1: ignored
    EXPECT_TRUE(peer.sent().empty());
}

TEST_F(NetCoreTest, BroadcastEchoIsAnsweredFromOurOwnAddressesOrNotAtAll)
{
    // ping -b 255.255.255.255: the reply comes from the board's addresses,
    // which the host accepts.
    const Frame req =
        ipv4_frame(kBroadcast, kHostMac, kHostIp, {255, 255, 255, 255}, 1, icmp_message(8, 0, 1, 1, Bytes(56)));
    EXPECT_EQ(input(req), 0);
    ASSERT_EQ(peer.sent().size(), 1u);
    Frame r = peer.take_sent()[0];
    EXPECT_TRUE(std::equal(kHostMac.begin(), kHostMac.end(), r.begin()));
    EXPECT_TRUE(std::equal(kOurMac.begin(), kOurMac.end(), r.begin() + 6));
    EXPECT_TRUE(std::equal(kOurIp.begin(), kOurIp.end(), r.begin() + 26));
    EXPECT_TRUE(std::equal(kHostIp.begin(), kHostIp.end(), r.begin() + 30));
    EXPECT_TRUE(ipv4_header_ok(r));
    EXPECT_EQ(fold_sum(r, 34, r.size() - 34), 0xffff);

    // A board without addresses of its own (a table that did not load
    // leaves them all ones) stays silent.
    const struct {
        const char* what;
        Mac mac;
        Ip4 ip;
    } silent[] = {
        {"all-ones addresses", kBroadcast, {255, 255, 255, 255}},
        {"no IP address", kOurMac, {0, 0, 0, 0}},
        {"a group MAC address", {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, kOurIp},
    };
    for (const auto& c : silent) {
        net_start(make_params(c.mac, c.ip, kGatewayIp));
        run_for(kAutonegNs);
        EXPECT_EQ(input(req), 0) << c.what;
        EXPECT_TRUE(peer.take_sent().empty()) << c.what;
    }
}

TEST_F(NetCoreTest, Ipv4ChecksRunInOrderWithTheirCodes)
{
    // Changes one byte and leaves the checksums as they were, so a case that expects -1, -2 or -8
    // also shows that its check comes before the checksum test.
    auto with = [](Frame f, size_t at, uint8_t v) {
        f.at(at) = v;
        return f;
    };
    auto frag = [](uint16_t v) {
        Ipv4Opts o;
        o.frag = v;
        return o;
    };
    Frame echo = from_host(1, icmp_message(8, 0, 1, 1, Bytes(8)));
    Frame udp = udp_from_host(5000, 1024, Bytes(10, 1));
    Frame mf = from_host(1, icmp_message(8, 0, 1, 1, Bytes(8)), frag(0x2000));
    Frame off = from_host(1, icmp_message(8, 0, 1, 1, Bytes(8)), frag(0x0010));
    Frame df = from_host(1, icmp_message(8, 0, 1, 1, Bytes(8)), frag(0x4000));
    Frame other_dst = ipv4_frame(kOurMac, kHostMac, kHostIp, {10, 0, 0, 3}, 1, icmp_message(8, 0, 1, 1, Bytes(8)));
    Frame long_hdr = with(echo, 14, 0x4f);  // 60-byte header in a 60-byte frame
    Frame udp_long = with(udp, 38, 0x40);   // UDP length 16384
    // Bytes 38 and 39 are the UDP length: 4 is less than the 8 bytes of the header itself.
    Frame udp_short = with(with(udp, 38, 0), 39, 4);
    // Four option bytes make the header 24 bytes long, so the ICMP part starts at 38 instead of
    // 34.
    Frame options = from_host(1, icmp_message(8, 0, 1, 1, Bytes(8)), {.options = {1, 1, 1, 0}});
    struct {
        const char* what;
        Frame frame;
        int32_t code;
    } cases[] = {
        {"version 6 (with a bad checksum too)", with(with(echo, 14, 0x65), 24, 0), -1},
        {"header beyond the frame", long_hdr, -2},
        {"header shorter than 20 bytes", with(echo, 14, 0x44), -2},
        {"bad header checksum", with(echo, 24, uint8_t(echo[24] ^ 1)), -3},
        {"more fragments", mf, -4},
        {"fragment offset", off, -4},
        {"don't fragment alone", df, 0},
        {"another destination", other_dst, -5},
        {"bad ICMP checksum", with(echo, 36, uint8_t(echo[36] ^ 1)), -6},
        {"header with options", options, 0},
        {"bad UDP checksum", with(udp, 40, uint8_t(udp[40] ^ 1)), -7},
        {"UDP length beyond the frame", udp_long, -8},
        {"UDP length below its header", udp_short, -8},
        {"protocol 6", from_host(6, Bytes(20)), -99},
    };
    for (auto& c : cases) {
        EXPECT_EQ(input(c.frame), c.code) << c.what;
        peer.take_sent();
    }
}

TEST_F(NetCoreTest, UdpGoesToTheWaitingReaderOrTheOneBuffer)
{
    net_iface* n = netif();
    n->peer_ip = ip_word(kHostIp);
    n->local_port = 1024;

    // A waiting reader gets it directly, cut to its capacity.
    uint8_t buf[8] = {};
    // Sets up what a waiting reader needs in the record: rd_len holds the capacity first and,
    // after delivery, the byte count.
    n->rd_buf = buf;
    n->rd_len = 4;
    n->rd_waiting = 1;
    EXPECT_EQ(input(udp_from_host(69, 1024, {1, 2, 3, 4, 5, 6})), 0);
    EXPECT_EQ(n->rd_waiting, 0u);
    EXPECT_EQ(n->rd_len, 4);
    EXPECT_EQ(n->rd_sport, net_htons(69));
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));

    // Nobody waits: one is kept, the next dropped; others never count.
    EXPECT_EQ(input(udp_from_host(70, 1025, {9})), 0);                                   // another port
    EXPECT_EQ(input(ipv4_frame(kOurMac, kOtherMac, {10, 0, 0, 9}, kOurIp, 17,
                               udp_datagram({10, 0, 0, 9}, kOurIp, 70, 1024, {9}))), 0);  // another host
    // Both datagrams returned 0 like an accepted one, so it is rx_ready that shows they were
    // dropped.
    EXPECT_EQ(n->rx_ready, 0u);
    EXPECT_EQ(input(udp_from_host(71, 1024, {7, 7, 7})), 0);
    EXPECT_EQ(input(udp_from_host(72, 1024, {8})), 0);
    EXPECT_EQ(n->rx_ready, 1u);
    // Still the first datagram, 3 bytes from port 71: the later one must not overwrite data that
    // nobody has read.
    EXPECT_EQ(n->rx_len, 3u);
    EXPECT_EQ(n->rx_sport, net_htons(71));
    EXPECT_EQ(Bytes(n->rx_data, n->rx_data + 3), (Bytes{7, 7, 7}));
}

// Unlike input, this takes the whole path through the simulated MAC, the receive interrupt and the
// walk, and the handlers send their replies from there.
TEST_F(NetCoreTest, FramesFromTheWireReachTheHandlers)
{
    host_answers();
    peer.send(arp_frame(1, kBroadcast, kHostMac, kHostMac, kHostIp, Mac{}, kOurIp));
    peer.send(from_host(1, icmp_message(8, 0, 5, 6, Bytes(56, 0x42))));
    run_for(kMs);
    ASSERT_EQ(peer.sent().size(), 2u);
    EXPECT_EQ(be16(peer.sent()[0], 20), 2);  // ARP reply
    // 14 Ethernet, 20 IPv4, 8 ICMP and 56 data bytes.
    EXPECT_EQ(peer.sent()[1].size(), 98u);   // echo reply
    EXPECT_TRUE(icmp_ok(peer.sent()[1]));
}

}  // namespace
