// Test support for the network code: a started interface on a board whose
// MAC is fitted and cabled to an in-process peer at 10.0.0.1.
#pragma once

#include <cstring>

#include <gtest/gtest.h>

#include "bootloader/net/net.h"
#include "formats/le_bytes.h"
#include "formats/ptb.h"
#include "media/sector_media.h"
#include "media/spi.h"
#include "platform/irq.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "sim/testing/board_fixture.h"
#include "sim/testing/frames.h"
#include "sim/testing/wait.h"

namespace net_testing {

using namespace sim::testing;
using sim::Frame;

inline constexpr Mac kOurMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};
inline constexpr Ip4 kOurIp = {10, 0, 0, 2};
inline constexpr Mac kHostMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
inline constexpr Ip4 kHostIp = {10, 0, 0, 1};
inline constexpr Ip4 kGatewayIp = {10, 0, 0, 254};
inline constexpr uint64_t kMs = 1'000'000;
inline constexpr uint64_t kAutonegNs = 1 * kMs;

inline uint32_t ip_word(const Ip4& ip)
{
    uint32_t v;
    std::memcpy(&v, ip.data(), 4);
    return v;
}

// The addresses that the interface starts with, netmask 255.255.255.0.
inline net_params make_params(const Mac& mac, const Ip4& ip, const Ip4& gw)
{
    net_params p{};
    std::memcpy(p.mac, mac.data(), 6);
    std::memcpy(p.ip, ip.data(), 4);
    std::memcpy(p.mask, Ip4{255, 255, 255, 0}.data(), 4);
    std::memcpy(p.gw, gw.data(), 4);
    return p;
}

// Makes the SPI flash the sector medium and stores a table whose device
// block holds the addresses that make_params gives the interface, as on a
// board that started with them.
inline ptb store_start_up_table(sim::Board& board)
{
    spi_init();
    EXPECT_GE(sm_init(SM_MEDIA_SPI_FLASH), 0);
    ptb table;
    std::memset(&table, 0, sizeof table);
    const net_params p = make_params(kOurMac, kOurIp, kGatewayIp);
    std::memcpy(table.dev.eth_mac, p.mac, sizeof p.mac);
    std::memcpy(table.dev.lan_ip, p.ip, sizeof p.ip);
    std::memcpy(table.dev.lan_mask, p.mask, sizeof p.mask);
    std::memcpy(table.dev.lan_gw, p.gw, sizeof p.gw);
    record_store(table, board.spi_flash.cells() + size_t(sm_get_part(PART_ID_PTB)->start_sector) * 512);
    return table;
}

// Fits the board's MAC (its strap) and cables it to peer.
inline void cable_mac(sim::Board& board, sim::EthPeer& peer)
{
    board.rct.set_straps(board.rct.strap_word() | 0x8000);
    board.eth.set_autoneg_ns(kAutonegNs);
    board.eth.attach(&peer);
}

// True when a frame that peer sends now reaches the board's memory.
inline bool frame_lands(sim::Board& board, sim::EthPeer& peer)
{
    uint64_t before = board.eth.frames_received();
    peer.send(eth_frame(kOurMac, kHostMac, 0x0806, Bytes(46, 0)));
    wait_until(board, board.now() + 1'000'000);
    return board.eth.frames_received() != before;
}

// The peer answers as the host at 10.0.0.1: ARP requests for its address, and
// echo requests unless told not to.
inline void answer_as_host(sim::EthPeer& peer, bool arp = true, bool echo = true)
{
    peer.responder = [arp, echo](sim::EthPeer& p, const Frame& f, uint64_t now) {
        if (arp && be16(f, 12) == 0x0806 && be16(f, 20) == 1 && std::equal(kHostIp.begin(), kHostIp.end(), f.begin() + 38)) {
            Mac them;
            std::copy(f.begin() + 6, f.begin() + 12, them.begin());
            Ip4 their_ip;
            std::copy(f.begin() + 28, f.begin() + 32, their_ip.begin());
            p.send(arp_frame(2, them, kHostMac, kHostMac, kHostIp, them, their_ip), now + 10'000);
        }
        if (echo && be16(f, 12) == 0x0800 && f.at(23) == 1 && f.at(34) == 8) {
            Mac them;
            std::copy(f.begin() + 6, f.begin() + 12, them.begin());
            Bytes data(f.begin() + 42, f.end());
            p.send(ipv4_frame(them, kHostMac, kHostIp, kOurIp, 1,
                              icmp_message(0, 0, be16(f, 38), be16(f, 40), data)),
                   now + 10'000);
        }
    };
}

class NetTest : public BoardTest {
protected:
    void SetUp() override
    {
        cable_mac(board, peer);
        vic_init();
        ticks_init();
    }

    void start()
    {
        net_start(make_params(kOurMac, kOurIp, kGatewayIp));
        run_for(kAutonegNs);
    }

    // Lets time pass as firmware does while it waits, serving interrupts,
    // the one pending at the end too.
    void run_for(uint64_t ns)
    {
        wait_until(board, board.now() + ns);
        cpu_spin(1);
    }

    void host_answers(bool arp = true, bool echo = true) { answer_as_host(peer, arp, echo); }

    Frame from_host(uint8_t proto, const Bytes& payload, const Ipv4Opts& o = {})
    {
        return ipv4_frame(kOurMac, kHostMac, kHostIp, kOurIp, proto, payload, o);
    }
    Frame udp_from_host(uint16_t sport, uint16_t dport, const Bytes& data)
    {
        return from_host(17, udp_datagram(kHostIp, kOurIp, sport, dport, data));
    }

    sim::EthPeer peer;
};

}  // namespace net_testing
