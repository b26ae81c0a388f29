/*
 * Runs the UDP socket and ping calls on a simulated board against an in-process host. A test
 * queues host frames on the peer, some for a later time, and then makes a blocking call while
 * simulated time runs on. Results are read from the return value, the frames in peer.sent() and
 * the fields of netif(). Time limits are checked as windows, because the tick count is reset at
 * some point within a tick and a wait ends one tick past its limit.
 */
#include <cstring>

#include "bootloader/net/net_testing.h"

namespace {

using namespace net_testing;

constexpr uint64_t kTick = 100 * kMs;

class UdpTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        start();
    }
    // Counts ARP frames with operation 1 only, so replies from the board do not disturb the tests
    // that expect a single resolution.
    size_t arp_requests() const
    {
        size_t k = 0;
        for (const Frame& f : peer.sent())
            k += be16(f, 12) == 0x0806 && be16(f, 20) == 1;
        return k;
    }
    // The host's datagram to our port, at time at.
    void host_sends(uint16_t sport, uint16_t dport, const Bytes& data, uint64_t at = 0)
    {
        peer.send(udp_from_host(sport, dport, data), at);
    }
};

TEST_F(UdpTest, OpenResolvesThePeerOnceAndTakesEphemeralPortsInTurn)
{
    host_answers();
    uint32_t host = ip_word(kHostIp);
    ASSERT_EQ(udp_open(host, 0), 0);
    EXPECT_EQ(netif()->local_port, 1024);
    EXPECT_EQ(arp_requests(), 1u);
    Frame req = peer.sent()[0];
    EXPECT_EQ(req.size(), 42u);
    EXPECT_EQ(req, arp_frame(1, kBroadcast, kOurMac, kOurMac, kOurIp, kBroadcast, kHostIp));
    EXPECT_EQ(0, std::memcmp(netif()->arp_peer.mac, kHostMac.data(), 6));

    // Open while open: refused, nothing touched.
    EXPECT_EQ(udp_open(ip_word({10, 0, 0, 9}), 7), -1);
    EXPECT_EQ(netif()->local_port, 1024);
    EXPECT_EQ(netif()->peer_ip, host);

    // The same peer again: no ARP; the ports run on and wrap to 1024.
    for (uint32_t want = 1025; want <= 65535 + 1; ++want) {
        udp_close();
        ASSERT_EQ(udp_open(host, 0), 0);
        ASSERT_EQ(netif()->local_port, want > 65535 ? 1024 : want);
    }
    udp_close();
    // An explicit port is taken as given, and the resolved peer is still reused: the ARP count
    // stays at 1 after all these opens.
    EXPECT_EQ(udp_open(host, 69), 0);
    EXPECT_EQ(netif()->local_port, 69);
    EXPECT_EQ(arp_requests(), 1u);
}

// The limit of 50 ticks is passed at the 51st, so the wait lasts between 50 and 51 periods plus
// the polling, inside the window of 50 to 52.
TEST_F(UdpTest, OpenGivesUpAfterFiveSecondsWithoutArpAndStaysOpen)
{
    uint64_t t0 = board.now();
    EXPECT_EQ(udp_open(ip_word(kHostIp), 0), -1);
    EXPECT_GT(board.now() - t0, 50 * kTick);
    EXPECT_LT(board.now() - t0, 52 * kTick);
    EXPECT_EQ(netif()->local_port, 1024);
    // This refusal comes from the port still being held, not from a second ARP wait.
    EXPECT_EQ(udp_open(ip_word(kHostIp), 0), -1);
}

TEST_F(UdpTest, SendBuildsAValidDatagram)
{
    host_answers();
    ASSERT_EQ(udp_open(ip_word(kHostIp), 0), 0);
    // Discards the ARP request sent by the open, so that the datagram is the only frame counted
    // below.
    peer.take_sent();
    netif()->ip_id = 7;
    // An odd length makes the checksum deal with a last byte that has no partner.
    Bytes data(1001);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    EXPECT_EQ(udp_send(69, data.data(), uint32_t(data.size())), 1001);
    run_for(kMs);
    ASSERT_EQ(peer.sent().size(), 1u);
    Frame f = peer.sent()[0];
    Ipv4Opts o;
    o.ident = 7;
    o.frag = 0;
    EXPECT_EQ(f, ipv4_frame(kHostMac, kOurMac, kOurIp, kHostIp, 17, udp_datagram(kOurIp, kHostIp, 1024, 69, data), o));
    EXPECT_EQ(netif()->ip_id, 8);

    // Beyond the transmit buffer, or without a socket: refused.
    static uint8_t big[UDP_SEND_MAX + 1];
    EXPECT_EQ(udp_send(69, big, UDP_SEND_MAX + 1), -1);
    EXPECT_EQ(udp_send(69, big, UDP_SEND_MAX), int32_t(UDP_SEND_MAX));
    udp_close();
    EXPECT_EQ(udp_send(69, big, 4), -1);
}

TEST_F(UdpTest, ReceiveTakesTheBufferedDatagramEvenAcrossAReopen)
{
    host_answers();
    ASSERT_EQ(udp_open(ip_word(kHostIp), 0), 0);
    host_sends(4000, 1024, {1, 2, 3, 4, 5});
    run_for(kMs);
    udp_close();
    // Port 1024 is named here because 0 would take 1025. The buffered datagram is returned
    // whichever port is open, as closing does not clear rx_ready.
    ASSERT_EQ(udp_open(ip_word(kHostIp), 1024), 0);
    uint8_t buf[3];
    uint16_t sport = 0;
    EXPECT_EQ(udp_recv(&sport, buf, 3, 2000), 3);
    EXPECT_EQ(sport, 4000);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(netif()->rx_ready, 0u);
}

TEST_F(UdpTest, ReceiveDeliversDirectlyOrTimesOutWithoutTouchingTheBufferLater)
{
    host_answers();
    ASSERT_EQ(udp_open(ip_word(kHostIp), 0), 0);
    uint8_t buf[16];
    uint16_t sport = 0;
    // Due five ticks from now, well inside the limit of 20, so it arrives while the call is
    // waiting and goes straight to buf.
    host_sends(4001, 1024, {9, 8, 7}, board.now() + 5 * kTick);
    EXPECT_EQ(udp_recv(&sport, buf, 16, 2000), 3);
    EXPECT_EQ(sport, 4001);

    uint64_t t0 = board.now();
    EXPECT_EQ(udp_recv(&sport, buf, 16, 2000), -1);
    EXPECT_GT(board.now() - t0, 20 * kTick);
    EXPECT_LT(board.now() - t0, 22 * kTick);
    // Filled after the time-out, so a late write by the handler would show. The datagram must land
    // in the interface's own buffer instead.
    std::memset(buf, 0xee, sizeof buf);
    host_sends(4002, 1024, {1, 1});
    run_for(kMs);
    EXPECT_EQ(Bytes(buf, buf + 16), Bytes(16, 0xee));
    EXPECT_EQ(netif()->rx_ready, 1u);
    EXPECT_EQ(netif()->rx_len, 2u);
    udp_close();
    EXPECT_EQ(udp_recv(&sport, buf, 16, 100), -1);  // no socket
}

// A datagram that comes in while the time-out is decided is either returned
// or kept in the buffer: never lost, never written into buf afterwards.
TEST_F(UdpTest, DatagramAtTheMomentOfTheTimeOutIsNotLost)
{
    host_answers();
    ASSERT_EQ(udp_open(ip_word(kHostIp), 0), 0);
    // Twenty arrival times, 10 ns apart, sweep across the moment when the wait gives up. The
    // offset is also the payload, so a datagram left over from another pass would be noticed; none
    // equals the 0xee filler.
    for (uint64_t offset = 0; offset < 200; offset += 10) {
        // The tick after which the time-out is seen: the third after the reset.
        uint64_t tick = board.timers.next_change_ns(board.now()) + 2 * kTick;
        host_sends(5000, 1024, {uint8_t(offset)}, tick + offset);
        uint8_t buf[4] = {0xee, 0xee, 0xee, 0xee};
        uint16_t sport;
        int32_t r = udp_recv(&sport, buf, 4, 200);
        // The wait gave up first: buf must stay untouched even after the frame has come in, and a
        // second call must find the datagram buffered.
        if (r == -1) {
            EXPECT_EQ(buf[0], 0xee) << offset;
            run_for(kMs);
            EXPECT_EQ(buf[0], 0xee) << offset;
            ASSERT_EQ(netif()->rx_ready, 1u) << offset;
            EXPECT_EQ(udp_recv(&sport, buf, 4, 200), 1);
        } else {
            EXPECT_EQ(r, 1) << offset;
        }
        EXPECT_EQ(buf[0], offset) << offset;
        EXPECT_EQ(netif()->rx_ready, 0u);
    }
}

TEST_F(UdpTest, ForegroundSendAndHandlerRepliesDoNotShareABuffer)
{
    host_answers();
    ASSERT_EQ(udp_open(ip_word(kHostIp), 0), 0);
    peer.take_sent();
    // ARP requests arrive at every bus access while the datagram is built and sent.
    uint64_t t0 = board.now();
    // Twelve requests from 50 to 600 ns after t0, so the handler has replies to send while the
    // foreground builds its frame.
    for (uint64_t k = 1; k <= 12; ++k)
        peer.send(arp_frame(1, kBroadcast, kHostMac, kHostMac, kHostIp, Mac{}, kOurIp), t0 + 50 * k);
    Bytes data(200, 0x5a);
    EXPECT_EQ(udp_send(69, data.data(), 200), 200);
    run_for(10 * kMs);
    size_t replies = 0, datagrams = 0;
    for (const Frame& f : peer.sent()) {
        if (be16(f, 12) == 0x0806) {
            EXPECT_EQ(f, arp_frame(2, kHostMac, kOurMac, kOurMac, kOurIp, kHostMac, kHostIp));
            ++replies;
        } else {
            // A reply written into the buffer of the datagram would break its checksum or its
            // payload.
            EXPECT_TRUE(udp_ok(f));
            EXPECT_TRUE(std::equal(data.begin(), data.end(), f.begin() + 42));
            ++datagrams;
        }
    }
    EXPECT_EQ(replies, 12u);
    EXPECT_EQ(datagrams, 1u);
}

TEST_F(UdpTest, PingResults)
{
    uint32_t host = ip_word(kHostIp);
    struct {
        const char* what;
        bool arp, echo;
        int32_t result;
    } cases[] = {
        {"no ARP reply", false, false, -1},
        {"no echo reply", true, false, -2},
        {"alive", true, true, 0},
    };
    for (auto& c : cases) {
        host_answers(c.arp, c.echo);
        // Without this the last case would reuse the MAC resolved by the one before it and skip
        // the ARP wait.
        netif()->ping_ip = 0;  // resolve afresh
        uint64_t t0 = board.now();
        EXPECT_EQ(net_ping(host, 1000), c.result) << c.what;
        // One budget for both waits: a little over ten ticks.
        if (c.result != 0) {
            // 1000 ms gives a limit of 10, passed at the 11th tick. A fresh count for the echo
            // wait could push the second case beyond this window.
            EXPECT_GT(board.now() - t0, 10 * kTick) << c.what;
            EXPECT_LT(board.now() - t0, 12 * kTick) << c.what;
        }
    }
}

TEST_F(UdpTest, EchoRequestsCountTheirSequenceAndReuseTheResolvedTarget)
{
    host_answers();
    uint32_t host = ip_word(kHostIp);
    // Old bytes in the buffers reveal any header field that the ping code relies on being zero,
    // such as the ICMP checksum before summing.
    std::memset(netif()->tx_buf, 0xa5, sizeof netif()->tx_buf);  // whatever the buffers held
    for (uint16_t seq = 1; seq <= 3; ++seq)
        ASSERT_EQ(net_ping(host, 1000), 0);
    std::vector<Frame> echoes;
    for (const Frame& f : peer.sent())
        if (be16(f, 12) == 0x0800)
            echoes.push_back(f);
    EXPECT_EQ(arp_requests(), 1u);
    ASSERT_EQ(echoes.size(), 3u);
    Bytes pattern(32);
    for (uint8_t i = 0; i < 32; ++i)
        pattern[i] = i;
    for (uint16_t i = 0; i < 3; ++i) {
        Ipv4Opts o;
        // ip_id has already moved past the three pings, so counting back 3 gives the first one's
        // identification: a final value of 3 means 0, 1 and 2.
        o.ident = uint16_t(netif()->ip_id - 3 + i);
        o.frag = 0;
        o.ttl = 255;
        EXPECT_EQ(echoes[i], ipv4_frame(kHostMac, kOurMac, kOurIp, kHostIp, 1, icmp_message(8, 0, 0x0200, uint16_t(i + 1), pattern), o));
    }
    // A reply with the wrong sequence does not count.
    host_answers(true, false);
    // The next ping carries sequence 4. This reply with 3 arrives one tick into the wait, within
    // the limit of 5, and must be ignored.
    peer.send(from_host(1, icmp_message(0, 0, 0x0200, 3, pattern)), board.now() + kTick);
    EXPECT_EQ(net_ping(host, 500), -2);
}

}  // namespace
