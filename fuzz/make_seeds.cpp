// Writes the seeds of the network target with the test builders of frames:
// kestrel-fuzz-seeds DIR (DIR/net/...). Each seed is a mode byte and steps.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/testing/frames.h"

namespace {

using namespace sim::testing;

const Mac kBoard = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};
const Mac kHost = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const Ip4 kBoardIp = {10, 0, 0, 2};
const Ip4 kHostIp = {10, 0, 0, 1};
constexpr uint16_t kClientPort = 1024;
constexpr uint16_t kServerPort = 3000;

Bytes seed(uint8_t mode, const std::vector<Bytes>& steps)
{
    Bytes s{mode};
    for (const Bytes& f : steps) {
        s.push_back(uint8_t(f.size()));
        s.push_back(uint8_t(f.size() >> 8));
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

Bytes arp_reply() { return arp_frame(2, kBoard, kHost, kHost, kHostIp, kBoard, kBoardIp); }

Bytes tftp(uint16_t op, uint16_t n, const Bytes& tail)
{
    Bytes p{uint8_t(op >> 8), uint8_t(op), uint8_t(n >> 8), uint8_t(n)};
    p.insert(p.end(), tail.begin(), tail.end());
    return ipv4_frame(kBoard, kHost, kHostIp, kBoardIp, 17,
                      udp_datagram(kHostIp, kBoardIp, kServerPort, kClientPort, p));
}

Bytes echo(uint8_t type, uint16_t id, uint16_t seq)
{
    Bytes data(32);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    return ipv4_frame(kBoard, kHost, kHostIp, kBoardIp, 1, icmp_message(type, 0, id, seq, data));
}

void write(const std::filesystem::path& file, const Bytes& b)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrel-fuzz-seeds DIR\n");
        return 2;
    }
    std::filesystem::path net = std::filesystem::path(argv[1]) / "net";
    Bytes who_has = arp_frame(1, kBroadcast, kHost, kHost, kHostIp, Mac{}, kBoardIp);
    Bytes stray = ipv4_frame(kBoard, kHost, kHostIp, kBoardIp, 17, udp_datagram(kHostIp, kBoardIp, 5000, 6000, {1, 2, 3}));
    write(net / "idle-arp-echo-udp", seed(0, {who_has, echo(8, 0x4242, 7), stray}));
    Bytes block(512, 0x5a);
    write(net / "tftp-two-blocks", seed(1, {arp_reply(), tftp(3, 1, block), tftp(3, 2, {1, 2, 3})}));
    const char kNotFound[] = "\0\1File not found";
    write(net / "tftp-error", seed(1, {arp_reply(), tftp(5, 1, Bytes(kNotFound + 2, kNotFound + sizeof kNotFound))}));
    write(net / "tftp-silent", seed(1, {arp_reply(), {}, {}, tftp(3, 1, {9})}));
    write(net / "ping-reply", seed(2, {arp_reply(), echo(0, 0x0200, 1)}));
    return 0;
}
