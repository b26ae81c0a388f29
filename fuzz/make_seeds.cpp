// Writes the seeds of the network and USB targets: kestrel-fuzz-seeds DIR
// gives DIR/net/... (a mode byte and frames made by the test builders) and
// DIR/usb/... (the host's operations of a download tool).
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

// Each step is a 16-bit length, low byte first, and its bytes: a frame of 600 bytes starts with 58
// 02. An empty step is just 00 00.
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

// A host operation of the USB target: a command packet and its response.
Bytes usb_command(uint8_t code, uint32_t w0 = 0, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0)
{
    // Words go low byte first and unused ones as zeros, so a command always takes 18 bytes.
    Bytes b{0, code};
    for (uint32_t w : {w0, w1, w2, w3})
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(w >> (8 * i)));
    return b;
}

// A receive of data with a good or a bad CRC.
Bytes usb_receive(bool good_crc, const Bytes& data)
{
    // The length is low byte first: 700 bytes give bc 02.
    Bytes b{1, uint8_t(good_crc), uint8_t(data.size()), uint8_t(data.size() >> 8)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ARP operation 2, a reply that tells the board the host's MAC; the seeds of modes 1 and 2 all
// begin with it.
Bytes arp_reply() { return arp_frame(2, kBoard, kHost, kHost, kHostIp, kBoard, kBoardIp); }

Bytes tftp(uint16_t op, uint16_t n, const Bytes& tail)
{
    // TFTP fields are in network order: operation 3 with block 1 gives 00 03 00 01. For operation
    // 5, an error, n is the error code.
    Bytes p{uint8_t(op >> 8), uint8_t(op), uint8_t(n >> 8), uint8_t(n)};
    p.insert(p.end(), tail.begin(), tail.end());
    return ipv4_frame(kBoard, kHost, kHostIp, kBoardIp, 17,
                      udp_datagram(kHostIp, kBoardIp, kServerPort, kClientPort, p));
}

// ICMP type 8 is an echo request, 0 a reply.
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
    // The target MAC is zero because a request asks for it.
    Bytes who_has = arp_frame(1, kBroadcast, kHost, kHost, kHostIp, Mac{}, kBoardIp);
    Bytes stray =
        ipv4_frame(kBoard, kHost, kHostIp, kBoardIp, 17, udp_datagram(kHostIp, kBoardIp, 5000, 6000, {1, 2, 3}));
    write(net / "idle-arp-echo-udp", seed(0, {who_has, echo(8, 0x4242, 7), stray}));
    Bytes block(512, 0x5a);
    // A full block of 512 bytes, then one of 3: in TFTP a short block ends the transfer.
    write(net / "tftp-two-blocks", seed(1, {arp_reply(), tftp(3, 1, block), tftp(3, 2, {1, 2, 3})}));
    const char kNotFound[] = "\0\1File not found";
    // Skips the two code bytes, which tftp writes itself, and keeps the terminating NUL that the
    // error message needs.
    write(net / "tftp-error", seed(1, {arp_reply(), tftp(5, 1, Bytes(kNotFound + 2, kNotFound + sizeof kNotFound))}));
    // The two empty steps put zero-length entries before the only data block.
    write(net / "tftp-silent", seed(1, {arp_reply(), {}, {}, tftp(3, 1, {9})}));
    write(net / "ping-reply", seed(2, {arp_reply(), echo(0, 0x0200, 1)}));

    std::filesystem::path usb = std::filesystem::path(argv[1]) / "usb";
    // Multiplying by 7 gives a pattern that repeats only after 256 bytes, so shifted data shows.
    Bytes file(700);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 7);
    // Operations are simply joined: 18 + 704 + 18 = 740 bytes. Each USB seed ends with the same
    // command.
    write(usb / "download-and-stop",
          usb_command(0, 0x02, 0xc7fc0000u) + usb_receive(true, file) + usb_command(0, 0x01));
    write(usb / "bad-crc", usb_command(0, 0x02, 0xc7fc0100u) + usb_receive(false, file) + usb_command(0, 0x01));
    write(usb / "memory-words", usb_command(0, 0x08, 2, 0xc7fc0010u, 0x12345678u) +
                                     usb_command(0, 0x08, 1, 0xc7fc0010u) +
                                     usb_command(4) + usb_command(0, 0x01));
    // The raw record holds 64 as two bytes, low first, the same number as the first command's last
    // word.
    write(usb / "upload", usb_command(2, 0x00, 1, 0xc7fc0000u, 64) + usb_command(3) + Bytes{3, 64, 0} +
                              usb_command(0, 0x01));
    return 0;
}
