// Ethernet frames from outside through the MAC model into ARP, IPv4, ICMP,
// UDP and TFTP: with the interface idle, during a TFTP read and during a
// ping. The peer's frames are the input, one step per frame that the board
// sends (idle: all at once); the file goes only into its room.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bootloader/net/net.h"
#include "bootloader/net/netboot.h"
#include "fuzz/harness.h"
#include "platform/irq.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "sim/testing/frames.h"
#include "sim/testing/wait.h"

namespace {

using sim::Frame;

constexpr uint32_t kRoom = 0xc1000000u;
constexpr uint32_t kRoomSize = 0x4000;
constexpr size_t kMaxInput = 32768;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kStepNs = 50'000;

enum class mode : uint8_t { idle, tftp, ping };

// Byte 0: the mode; then steps, each a 16-bit little-endian length and the
// frame (without FCS). A step of no bytes stays silent.
std::vector<Frame> steps(fuzz::Input& in)
{
    std::vector<Frame> s;
    while (in.left() > 0) {
        size_t n = in.byte();
        n |= size_t(in.byte()) << 8;
        s.push_back(in.take(n));
    }
    return s;
}

// What the board sends keeps the protocols' rules: whole headers, valid
// checksums (an echo reply's over the rest of the frame, as it copies the
// request whole).
void check_sent(const Frame& f)
{
    using sim::testing::fold_sum;
    if (f.size() < 14)
        fuzz::finding("the board sent a runt frame");
    uint16_t type = sim::testing::be16(f, 12);
    if (type == 0x0806 && f.size() < 42)
        fuzz::finding("the board sent a short ARP frame");
    if (type != 0x0800)
        return;
    size_t hl = f.size() > 14 ? (f[14] & 0xf) * 4u : 0;
    if (hl < 20 || 14 + hl > f.size() || fold_sum(f, 14, hl) != 0xffff)
        fuzz::finding("the board sent a bad IPv4 header");
    size_t t = 14 + hl;
    if (f[23] == 1 && fold_sum(f, t, f.size() - t) != 0xffff)
        fuzz::finding("the board sent a bad ICMP message");
    if (f[23] == 17 && !sim::testing::udp_ok(f))
        fuzz::finding("the board sent a bad UDP datagram");
}

net_params params()
{
    net_params p{};
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};
    std::memcpy(p.mac, mac, 6);
    std::memcpy(p.ip, "\x0a\x00\x00\x02", 4);
    std::memcpy(p.mask, "\xff\xff\xff\x00", 4);
    std::memcpy(p.gw, "\x0a\x00\x00\xfe", 4);
    return p;
}

constexpr uint32_t kServer = 0x0100000au;  // 10.0.0.1 in network order

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput || size == 0)
        return -1;
    fuzz::Input in(data, size);
    mode m = mode(in.byte() % 3);
    sim::Board& board = fuzz::begin_input({.dram = {{kRoom, kRoomSize}}, .budget_ns = 120'000'000'000ull,
                                           .straps = 0x8000});
    sim::EthPeer peer;
    board.eth.set_autoneg_ns(10'000);
    board.eth.attach(&peer);
    std::vector<Frame> script = steps(in);
    size_t next = 0;
    auto release = [&](uint64_t now) {
        if (next < script.size())
            peer.send(script[next++], now + kStepNs);
    };
    peer.responder = [&](sim::EthPeer&, const Frame& f, uint64_t now) {
        check_sent(f);
        if (m != mode::idle)
            release(now);
    };
    int32_t r = 0;
    tftp_transfer t{kRoom, kRoomSize, 0, 0};
    auto end = fuzz::run([&] {
        vic_init();
        ticks_init();
        net_start(params());
        if (net_wait_link(1000) < 0)
            fuzz::finding("the link did not come up");
        switch (m) {
        case mode::idle: {
            uint64_t at = board.now();
            for (; next < script.size(); ++next)
                peer.send(script[next], at += kStepNs);
            sim::testing::wait_until(board, at + 10 * kMs);
            break;
        }
        case mode::tftp: {
            static uint8_t pkt[TFTP_PACKET_SIZE];
            if (udp_open(kServer, 0) < 0)
                break;
            r = tftp_get("kestrel.bin", 11, pkt, &t);
            udp_close();
            break;
        }
        case mode::ping:
            r = net_ping(kServer, 5000);
            break;
        }
        net_stop();
    });
    if (std::getenv("KESTREL_FUZZ_CONSOLE"))
        std::fprintf(stderr, "mode %d result %d count %u sent %zu\n", int(m), int(r), t.count, peer.sent().size());
    peer.responder = nullptr;
    board.eth.attach(nullptr);
    if (end)
        fuzz::finding("the network code did not return");
    if (m == mode::tftp && r == 0 && t.count > kRoomSize)
        fuzz::finding("the TFTP read reported more than its room");
    if (m == mode::ping && r > 0)
        fuzz::finding("the ping returned a code outside its contract");
    fuzz::end_input();
    return 0;
}
