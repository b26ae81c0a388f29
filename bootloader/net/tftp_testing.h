// Test support for the TFTP client: a server on the in-process peer of the
// MAC model, at the host's address. It speaks RFC 1350 with the RFC 1123
// rules: a new port per read request (or port 69 for all, as single-port
// servers do), the next block only for the ACK of the current one, and the
// current block again when no ACK came within its retransmission time.
// Faults are set per block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bootloader/net/net_testing.h"
#include "sim/device.h"

namespace tftp_testing {

using namespace net_testing;

inline void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline Bytes tftp_data(uint16_t block, const Bytes& data)
{
    Bytes p;
    put16(p, 3);
    put16(p, block);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

inline Bytes tftp_error(uint16_t code, const std::string& text)
{
    Bytes p;
    put16(p, 5);
    put16(p, code);
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(0);
    return p;
}

// A UDP datagram from the host to the board.
inline Frame udp_to_board(uint16_t sport, uint16_t dport, const Bytes& data, const Ip4& from = kHostIp,
                          const Mac& from_mac = kHostMac)
{
    return ipv4_frame(kOurMac, from_mac, from, kOurIp, 17, udp_datagram(from, kOurIp, sport, dport, data));
}

inline Bytes bytes_of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A datagram that the board sent.
struct Sent {
    uint16_t sport;
    uint16_t dport;
    Bytes data;
};

inline bool board_udp(const Frame& f, Sent* out)
{
    if (f.size() < 42 || be16(f, 12) != 0x0800 || f[23] != 17)
        return false;
    size_t n = be16(f, 38) - 8u;
    *out = {be16(f, 34), be16(f, 36), Bytes(f.begin() + 42, f.begin() + 42 + long(n))};
    return true;
}

class TftpServer : public sim::Timed {
public:
    static constexpr uint16_t kFirstPort = 40000;

    explicit TftpServer(sim::EthPeer& peer) : peer_(peer)
    {
        peer_.responder = [this](sim::EthPeer&, const Frame& f, uint64_t now) { on_frame(f, now); };
    }

    // Files it serves; a request for another name gets ERROR 1.
    std::map<std::string, Bytes> files;
    uint64_t retransmit_ns = 1000 * kMs;
    int retransmits = 5;
    bool answer_arp = true;
    // Every transfer from the well-known port instead of a port of its own.
    bool single_port = false;

    // Faults: the first DATA of a block that goes out is lost; the first ACK
    // of a block that comes in is lost; a DATA block goes out twice; read
    // requests lost before the server sees one; no block beyond last_block
    // is sent (0: no limit).
    std::set<uint16_t> lose_data;
    std::set<uint16_t> lose_ack;
    std::set<uint16_t> send_twice;
    int lose_requests = 0;
    uint32_t last_block = 0;
    // Called before each DATA goes out (also when it is lost), with the
    // block, the board's port and the time.
    std::function<void(uint16_t block, uint16_t client, uint64_t now)> before_data;

    // What the board sent: read requests (name, mode) and ACKed block numbers.
    std::vector<std::pair<std::string, std::string>> requests;
    std::vector<uint16_t> acks;
    // Ports of the transfers started, in order.
    std::vector<uint16_t> ports;

    void advance_to(uint64_t now) override
    {
        for (Transfer& t : transfers_) {
            if (t.done || t.due_ns > now)
                continue;
            if (t.tries_left-- == 0) {
                t.done = true;
                continue;
            }
            send_block(t, now);
        }
    }

    uint64_t next_change_ns(uint64_t) const override
    {
        uint64_t next = UINT64_MAX;
        for (const Transfer& t : transfers_)
            if (!t.done)
                next = std::min(next, t.due_ns);
        return next;
    }

private:
    struct Transfer {
        uint16_t port;
        uint16_t client;
        Bytes file;
        uint32_t block;  // the DATA block last sent
        uint64_t due_ns;
        int tries_left;
        bool done;
    };

    void send(uint16_t sport, uint16_t dport, const Bytes& data, uint64_t now)
    {
        peer_.send(udp_to_board(sport, dport, data), now + 20'000);
    }

    bool final_block(const Transfer& t) const { return t.block * 512 > t.file.size(); }

    void send_block(Transfer& t, uint64_t now)
    {
        t.due_ns = now + retransmit_ns;
        if (last_block != 0 && t.block > last_block)
            return;
        if (before_data)
            before_data(uint16_t(t.block), t.client, now);
        if (lose_data.erase(uint16_t(t.block)) != 0)
            return;
        size_t at = size_t(t.block - 1) * 512;
        size_t n = std::min<size_t>(512, t.file.size() - at);
        Bytes d = tftp_data(uint16_t(t.block), Bytes(t.file.begin() + long(at), t.file.begin() + long(at + n)));
        send(t.port, t.client, d, now);
        if (send_twice.erase(uint16_t(t.block)) != 0)
            send(t.port, t.client, d, now);
    }

    void on_frame(const Frame& f, uint64_t now)
    {
        if (be16(f, 12) == 0x0806) {
            if (answer_arp && be16(f, 20) == 1 && std::equal(kHostIp.begin(), kHostIp.end(), f.begin() + 38)) {
                Mac them;
                std::copy(f.begin() + 6, f.begin() + 12, them.begin());
                Ip4 their_ip;
                std::copy(f.begin() + 28, f.begin() + 32, their_ip.begin());
                peer_.send(arp_frame(2, them, kHostMac, kHostMac, kHostIp, them, their_ip), now + 10'000);
            }
            return;
        }
        Sent s;
        if (!board_udp(f, &s) || s.data.size() < 2)
            return;
        uint16_t op = uint16_t(s.data[0] << 8 | s.data[1]);
        if (s.dport == 69 && op == 1) {
            on_request(s, now);
            return;
        }
        for (Transfer& t : transfers_) {
            if (t.port == s.dport && t.client == s.sport && op == 4 && s.data.size() == 4)
                on_ack(t, uint16_t(s.data[2] << 8 | s.data[3]), now);
        }
    }

    void on_request(const Sent& s, uint64_t now)
    {
        if (lose_requests > 0) {
            --lose_requests;
            return;
        }
        auto end = std::find(s.data.begin() + 2, s.data.end(), 0);
        std::string name(s.data.begin() + 2, end);
        std::string mode(end + 1, std::find(end + 1, s.data.end(), 0));
        requests.emplace_back(name, mode);
        uint16_t port = single_port ? uint16_t(69) : uint16_t(kFirstPort + ports.size());
        ports.push_back(port);
        auto file = files.find(name);
        if (file == files.end()) {
            send(port, s.sport, tftp_error(1, "File not found"), now);
            return;
        }
        transfers_.push_back({port, s.sport, file->second, 1, 0, retransmits, false});
        send_block(transfers_.back(), now);
    }

    void on_ack(Transfer& t, uint16_t block, uint64_t now)
    {
        if (lose_ack.erase(block) != 0)
            return;
        acks.push_back(block);
        if (t.done || block != uint16_t(t.block))
            return;
        if (final_block(t)) {
            t.done = true;
            return;
        }
        ++t.block;
        t.tries_left = retransmits;
        send_block(t, now);
    }

    sim::EthPeer& peer_;
    std::vector<Transfer> transfers_;
};

}  // namespace tftp_testing
