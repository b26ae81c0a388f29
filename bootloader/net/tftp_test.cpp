#include <cstring>
#include <functional>
#include <string>

#include "bootloader/net/netboot.h"
#include "bootloader/net/tftp_testing.h"
#include "platform/memory_map.h"
#include "sim/testing/console.h"

namespace {

using namespace tftp_testing;

constexpr uint32_t kDest = 0xc1000000u;
constexpr uint64_t kWait = 2100 * kMs;  // one wait of the client: 21 ticks

Bytes file_of(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + i / 509);
    return b;
}

class TftpTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        board.add_timed(server);
        start();
        ASSERT_EQ(udp_open(ip_word(kHostIp), 0), 0);
        board_port = netif()->local_port;
    }

    int32_t get(const std::string& name, uint32_t room = 0x100000)
    {
        t = {};
        t.dest = kDest;
        t.room = room;
        t0 = board.now();
        int32_t r = tftp_get(name.c_str(), uint32_t(name.size()), pkt, &t);
        t1 = board.now();
        run_for(kMs);  // the last ACK reaches the server
        return r;
    }

    Bytes dram(size_t n, uint32_t at = kDest) { return Bytes(board.dram.bytes(at, n), board.dram.bytes(at, n) + n); }
    uint64_t took() const { return t1 - t0; }

    // What the board sent to the server's ports, by destination port.
    std::vector<Sent> board_sent(uint16_t dport)
    {
        std::vector<Sent> out;
        for (const Frame& f : peer.sent()) {
            Sent s;
            if (board_udp(f, &s) && s.dport == dport)
                out.push_back(s);
        }
        return out;
    }

    TftpServer server{peer};
    sim::testing::Console console{board};
    tftp_transfer t{};
    uint8_t pkt[TFTP_PACKET_SIZE];
    uint16_t board_port = 0;
    uint64_t t0 = 0;
    uint64_t t1 = 0;
};

TEST_F(TftpTest, ReadsTheFileInBlocksAndAcknowledgesEachToTheTransferPort)
{
    for (size_t size : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(513), size_t(1024), size_t(1500)}) {
        SCOPED_TRACE(size);
        std::string name = "file" + std::to_string(size);
        server.files[name] = file_of(size, uint8_t(size));
        server.acks.clear();
        peer.take_sent();
        ASSERT_EQ(get(name), 0);
        EXPECT_EQ(t.count, size);
        EXPECT_EQ(dram(size), server.files[name]);
        EXPECT_EQ(t.port, server.ports.back());

        std::vector<uint16_t> want;
        for (uint16_t b = 1; b <= size / 512 + 1; ++b)
            want.push_back(b);
        EXPECT_EQ(server.acks, want);
        // Request and ACKs from one port, a new one for each transfer.
        std::vector<Sent> rrqs = board_sent(69);
        ASSERT_EQ(rrqs.size(), 1u);
        EXPECT_EQ(rrqs[0].sport, netif()->local_port);
        EXPECT_NE(rrqs[0].sport, board_port);
        board_port = rrqs[0].sport;
        for (const Sent& ack : board_sent(t.port)) {
            EXPECT_EQ(ack.sport, board_port);
            EXPECT_EQ(ack.data.size(), 4u);
        }
    }
    // The request: opcode 1, the name, "octet".
    std::vector<Sent> rrqs = board_sent(69);
    ASSERT_EQ(rrqs.size(), 1u);
    Bytes want = {0, 1};
    for (char c : std::string("file1500"))
        want.push_back(uint8_t(c));
    want.push_back(0);
    for (char c : std::string("octet"))
        want.push_back(uint8_t(c));
    want.push_back(0);
    EXPECT_EQ(rrqs[0].data, want);
    EXPECT_EQ(console.take(), "");
}

TEST_F(TftpTest, PrintsADotEveryFiftyBlocks)
{
    server.files["big"] = file_of(1'280'000);
    ASSERT_EQ(get("big", 1'280'000), 0);
    EXPECT_EQ(t.count, 1'280'000u);
    EXPECT_EQ(console.take(), std::string(50, '.'));
    EXPECT_EQ(server.acks.size(), 2501u);
    EXPECT_EQ(dram(1'280'000), server.files["big"]);
}

TEST_F(TftpTest, RecoversFromLostAndRepeatedPackets)
{
    struct Case {
        const char* what;
        std::function<void(TftpServer&)> fault;
        std::vector<uint16_t> acks;  // as the server saw them
        uint64_t min_ns, max_ns;
    } cases[] = {
        // The server sends the block again after its retransmission time.
        {"lost data", [](TftpServer& s) { s.lose_data = {2}; }, {1, 2, 3}, 1000 * kMs, 1100 * kMs},
        // The server sends block 2 again; the board acknowledges the repeat.
        {"lost ack", [](TftpServer& s) { s.lose_ack = {2}; }, {1, 2, 3}, 1000 * kMs, 1100 * kMs},
        // A repeated block is acknowledged again and stored once.
        {"duplicate", [](TftpServer& s) { s.send_twice = {1, 2}; }, {1, 1, 2, 2, 3}, 0, 10 * kMs},
        // The board asks again after one wait; the server answers from a new port.
        {"lost request", [](TftpServer& s) { s.lose_requests = 1; }, {1, 2, 3}, 2000 * kMs, kWait + 100 * kMs},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "f" + std::to_string(k++);
        server.files[name] = file_of(1100, uint8_t(k));
        server.acks.clear();
        server.retransmit_ns = 1000 * kMs;
        c.fault(server);
        ASSERT_EQ(get(name), 0);
        EXPECT_EQ(dram(1100), server.files[name]);
        EXPECT_EQ(t.count, 1100u);
        EXPECT_EQ(server.acks, c.acks);
        EXPECT_GE(took(), c.min_ns);
        EXPECT_LE(took(), c.max_ns);
        run_for(6000 * kMs);  // the servers' last retransmissions die out
        uint8_t junk[600];
        uint16_t sport;
        while (netif()->rx_ready != 0)
            udp_recv(&sport, junk, sizeof junk, 100);
    }
}

TEST_F(TftpTest, ErrorPacketEndsTheTransferAtOnce)
{
    // From the port that answers the request...
    EXPECT_EQ(get("missing"), TFTP_ERR_SERVER);
    EXPECT_LT(took(), 10 * kMs);
    EXPECT_TRUE(server.acks.empty());
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(t.count, 0u);

    // ...and from the transfer's port in the middle of the file.
    server.files["f"] = file_of(1500);
    server.before_data = [&](uint16_t block, uint16_t client, uint64_t now) {
        if (block == 2)
            peer.send(udp_to_board(server.ports.back(), client, tftp_error(3, "Disk full")), now);
    };
    EXPECT_EQ(get("f"), TFTP_ERR_SERVER);
    EXPECT_EQ(t.count, 512u);
    EXPECT_EQ(server.acks, (std::vector<uint16_t>{1}));
}

TEST_F(TftpTest, SilentServerFailsAfterThreeWaitsRepeatingTheLastPacket)
{
    server.files["f"] = file_of(1500);
    server.last_block = 2;
    server.retransmits = 0;
    EXPECT_EQ(get("f"), TFTP_ERR_TIMEOUT);
    EXPECT_EQ(t.count, 1024u);
    EXPECT_GE(took(), 6000 * kMs);
    EXPECT_LT(took(), 3 * kWait + 100 * kMs);
    EXPECT_EQ(server.acks, (std::vector<uint16_t>{1, 2, 2, 2}));

    // Without any answer the request goes out three times.
    server.files.clear();
    server.lose_requests = 3;
    peer.take_sent();
    EXPECT_EQ(get("f"), TFTP_ERR_TIMEOUT);
    EXPECT_EQ(board_sent(69).size(), 3u);
}

TEST_F(TftpTest, OnlyTheServersTransferPortTakesPart)
{
    server.files["f"] = file_of(1500);
    const Ip4 stranger_ip = {10, 0, 0, 9};
    const Mac stranger_mac = {0x02, 0, 0, 0, 0, 9};
    server.before_data = [&](uint16_t block, uint16_t client, uint64_t now) {
        uint16_t port = server.ports.back();
        Bytes bad(512, 0xee);
        std::vector<Frame> junk;
        if (block == 1) {
            // Another host, with the server's ports.
            junk.push_back(udp_to_board(port, client, tftp_data(1, bad), stranger_ip, stranger_mac));
            junk.push_back(udp_to_board(port, client, tftp_error(0, "x"), stranger_ip, stranger_mac));
        }
        if (block == 2) {
            // Another port of the server.
            junk.push_back(udp_to_board(7777, client, tftp_data(2, bad)));
            junk.push_back(udp_to_board(7777, client, tftp_error(0, "go away")));
            // Malformed: too short, and more than a block of data.
            junk.push_back(udp_to_board(port, client, {0, 3, 0}));
            junk.push_back(udp_to_board(port, client, tftp_data(2, Bytes(513, 0xee))));
            // A block from the future.
            junk.push_back(udp_to_board(port, client, tftp_data(3, bad)));
        }
        // One at a time, each while the board waits; the real block follows.
        for (size_t i = 0; i < junk.size(); ++i)
            peer.send(junk[i], now + (i + 1) * kMs);
    };
    ASSERT_EQ(get("f"), 0);
    EXPECT_EQ(dram(1500), server.files["f"]);
    EXPECT_EQ(server.acks, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_LT(took(), 100 * kMs);
    for (const Frame& f : peer.sent()) {
        bool to_stranger = be16(f, 12) == 0x0800 && std::equal(stranger_ip.begin(), stranger_ip.end(), f.begin() + 30);
        EXPECT_FALSE(to_stranger);
    }
    EXPECT_EQ(board_sent(7777).size(), 0u);
}

TEST_F(TftpTest, BlockBeyondTheRoomIsRefusedAndNotAcknowledged)
{
    server.files["f"] = file_of(1500);
    for (uint32_t room : {1500u, 1499u, 1024u, 600u}) {
        SCOPED_TRACE(room);
        std::memset(board.dram.bytes(kDest, 2048), 0, 2048);
        server.acks.clear();
        int32_t r = get("f", room);
        if (room >= 1500) {
            EXPECT_EQ(r, 0);
            continue;
        }
        EXPECT_EQ(r, TFTP_ERR_ROOM);
        uint32_t kept = room / 512 * 512;
        EXPECT_EQ(t.count, kept);
        EXPECT_EQ(dram(kept), Bytes(server.files["f"].begin(), server.files["f"].begin() + kept));
        EXPECT_EQ(dram(2048 - kept, kDest + kept), Bytes(2048 - kept, 0));
        EXPECT_EQ(server.acks.size(), kept / 512);
        run_for(6000 * kMs);
        uint8_t junk[600];
        uint16_t sport;
        while (netif()->rx_ready != 0)
            udp_recv(&sport, junk, sizeof junk, 100);
    }
}

TEST_F(TftpTest, LateBlockOfTheLastTransferIsNotTakenForTheNextFile)
{
    // The final ACK of a one-block file is lost: the server sends its block
    // again, which waits in the socket's buffer.
    server.files["first"] = file_of(100, 1);
    server.files["second"] = file_of(100, 2);
    server.lose_ack = {1};
    ASSERT_EQ(get("first"), 0);
    uint16_t first_port = t.port;
    run_for(1100 * kMs);
    ASSERT_EQ(netif()->rx_ready, 1u);

    ASSERT_EQ(get("second"), 0);
    EXPECT_NE(t.port, first_port);
    EXPECT_EQ(dram(100), server.files["second"]);
}

// A server that answers every request from port 69 serves file after file;
// the blocks it repeats for an earlier transfer never become the next file's.
TEST_F(TftpTest, SinglePortServerServesEveryFileAndItsRepeatsStayOut)
{
    server.single_port = true;
    server.files["first"] = file_of(100, 1);
    server.files["second"] = file_of(1100, 2);
    server.files["third"] = file_of(100, 3);
    // The final ACK of the first file is lost: the server repeats its block 1
    // every second, first into the socket's buffer...
    server.lose_ack = {1};
    ASSERT_EQ(get("first"), 0);
    run_for(1100 * kMs);
    ASSERT_EQ(netif()->rx_ready, 1u);
    // ...then while the board waits for the second file, whose first request
    // is lost.
    server.lose_requests = 1;
    ASSERT_EQ(get("second"), 0);
    EXPECT_EQ(t.count, 1100u);
    EXPECT_EQ(dram(1100), server.files["second"]);
    ASSERT_EQ(get("third"), 0);
    EXPECT_EQ(dram(100), server.files["third"]);
    EXPECT_EQ(t.port, 69);
    EXPECT_EQ(server.requests.size(), 3u);
}

TEST_F(TftpTest, NamesMustFitARequestAndTheSocketBeOpen)
{
    EXPECT_EQ(get(""), TFTP_ERR_NAME);
    EXPECT_EQ(get(std::string(33, 'n')), TFTP_ERR_NAME);
    server.files[std::string(32, 'n')] = file_of(10);
    EXPECT_EQ(get(std::string(32, 'n')), 0);
    udp_close();
    peer.take_sent();
    EXPECT_EQ(get(std::string(32, 'n')), -1);
    EXPECT_TRUE(peer.sent().empty());
}

}  // namespace
