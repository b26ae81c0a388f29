// The bootloader's one network interface: the Ethernet MAC driver's rings and
// buffers, then the protocol state of ARP, IPv4, ICMP echo and the single UDP
// socket, in one record that the DMA reaches by physical address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/mmu.h"

// The result of every network operation while the interface is down.
inline constexpr int32_t NET_ERR_DOWN = -999;
// How long the network boot and ping wait for the link, and their result
// when it does not come.
inline constexpr uint32_t NET_LINK_WAIT_MS = 2000;
inline constexpr int32_t NET_ERR_LINK = -6;

inline constexpr uint32_t ETH_MAC_BASE = 0x6000e000u;
inline constexpr uint32_t ETH_DMA_BASE = 0x6000f000u;

inline constexpr uint32_t ETH_TX_DESCS = 4;
inline constexpr uint32_t ETH_RX_DESCS = 16;
inline constexpr uint32_t ETH_BUF_SIZE = 1516;
// What the DMA may write into one receive buffer.
inline constexpr uint32_t ETH_RX_BUF_USED = 1500;
inline constexpr uint32_t ETH_HDR_LEN = 14;
inline constexpr uint32_t ETH_FCS_LEN = 4;
inline constexpr uint32_t UDP_DATA_MAX = 1500;
// The largest payload that fits a transmit buffer behind its 42 header bytes.
inline constexpr uint32_t UDP_SEND_MAX = 1474;

// DMA descriptor, as the hardware reads it.
struct eth_desc {
    uint32_t status;
    uint32_t ctrl;
    uint32_t buf;
    uint32_t next;
};
static_assert(sizeof(eth_desc) == 16);

// Each descriptor on a cache line of its own; the chain links them.
using eth_desc_line = cache_line_of<eth_desc>;
static_assert(sizeof(eth_desc_line) == CACHE_LINE);

// Frame buffers start on a cache line and fill whole lines.
inline constexpr uint32_t ETH_BUF_STRIDE = (ETH_BUF_SIZE + CACHE_LINE - 1) & ~(CACHE_LINE - 1);

struct net_iface;
// A frame handler: frame starts with the Ethernet header; length has no FCS.
using net_frame_handler = int32_t (*)(net_iface* owner, uint8_t* frame, uint32_t length);

// A resolved address: ip 0 = empty.
struct arp_slot {
    uint32_t ip;
    uint8_t mac[6];
};

// Addresses are held as their four bytes in network order and compared as
// whole words. Fields that the interrupt handler and the foreground share are
// read and written with net_get / net_put.
struct net_iface {
    // Driver part.
    eth_desc_line tx_desc[ETH_TX_DESCS];
    eth_desc_line rx_desc[ETH_RX_DESCS];
    uint32_t tx_cur;
    uint32_t rx_cur;
    alignas(CACHE_LINE) uint8_t tx_buf[ETH_TX_DESCS][ETH_BUF_STRIDE];
    uint8_t rx_buf[ETH_RX_DESCS][ETH_BUF_STRIDE];
    uint32_t rx_irq_count;
    uint32_t tx_irq_count;
    uint32_t rx_unavail_count;
    uint32_t rx_err_count;
    uint32_t tx_unavail_count;
    uint32_t tx_err_count;
    uint32_t bus_err_count;
    uint8_t* (*op_tx_buffer)(net_iface* iface);
    int32_t (*op_xmit)(net_iface* iface, uint32_t len);
    uint32_t (*op_link_up)(net_iface* iface);
    void (*op_reset)(net_iface* iface);
    net_iface* owner;  // null: the interface is down

    // Protocol part.
    uint8_t mac[6];
    uint32_t ip_addr;
    uint32_t netmask;
    uint32_t gateway;
    uint16_t ip_id;
    arp_slot arp_gw;
    arp_slot arp_ping;
    arp_slot arp_peer;
    uint32_t ping_ip;
    uint16_t ping_seq;
    uint32_t ping_replied;
    uint32_t peer_ip;
    uint16_t local_port;  // 0: no socket open
    uint8_t rx_data[UDP_DATA_MAX];
    uint32_t rx_len;
    uint16_t rx_sport;  // network order
    uint32_t rx_ready;
    uint8_t* rd_buf;
    int32_t rd_len;
    uint16_t rd_sport;  // network order
    uint32_t rd_waiting;
    net_frame_handler arp_handler;
    net_frame_handler ip_handler;
};

// Single accesses to fields that an interrupt handler or the DMA changes.
template <class T>
inline T net_get(const T& field)
{
    return *static_cast<const volatile T*>(&field);
}
template <class T>
inline void net_put(T& field, std::type_identity_t<T> value)
{
    *static_cast<volatile T*>(&field) = value;
}

// The one interface record.
net_iface* netif();

// Byte order: protocol fields are big-endian, the processor little-endian.
constexpr uint16_t net_htons(uint16_t v) { return uint16_t(v << 8 | v >> 8); }
constexpr uint16_t net_ntohs(uint16_t v) { return net_htons(v); }
constexpr uint32_t net_htonl(uint32_t v)
{
    return v << 24 | (v & 0xff00u) << 8 | (v >> 8 & 0xff00u) | v >> 24;
}
constexpr uint32_t net_ntohl(uint32_t v) { return net_htonl(v); }

// Ethernet MAC driver.
void eth_init(net_iface* owner, net_iface* iface, const uint8_t mac[6]);
uint8_t* eth_tx_buffer(net_iface* iface);
int32_t eth_xmit(net_iface* iface, uint32_t len);
uint32_t eth_link_up(net_iface* iface);
void eth_dma_reset(net_iface* iface);
void eth_isr();

// Interface, ARP and IPv4 input.
// The addresses that the interface starts with, as the device block holds them.
struct net_params {
    uint8_t mac[6];
    uint8_t ip[4];
    uint8_t mask[4];
    uint8_t gw[4];
};
struct ptb_dev;
void net_init();
// net_init's work once the addresses are known.
void net_start(const net_params& params);
// Says "reboot to use the new network parameters" when the interface is up
// with other addresses than the device block now holds (they are taken at
// start-up only).
void net_report_new_params(const ptb_dev& dev);
void net_stop();
// Starts the Ethernet DMA again after net_stop, with the interface's
// addresses and protocol state as they are; the interface stays down when
// it was, or when the DMA does not come back.
void net_resume();
int32_t net_wait_link(uint32_t ms);
int32_t arp_input(net_iface* owner, uint8_t* frame, uint32_t length);
int32_t ip_input(net_iface* owner, uint8_t* frame, uint32_t length);
void arp_request(net_iface* iface, uint32_t ip);

// UDP socket, ping and address parsers.
// The ephemeral ports start again at 1024; net_start calls it.
void udp_init();
int32_t udp_open(uint32_t ip, uint16_t port);
void udp_close();
// Moves the open socket to the next ephemeral port and drops a datagram
// buffered for the old one: 0, -1 when no socket is open, NET_ERR_DOWN.
int32_t udp_new_port();
int32_t udp_send(uint16_t dport, const void* data, uint32_t len);
int32_t udp_recv(uint16_t* sport_out, void* buf, int32_t len, int32_t ms);
int32_t net_ping(uint32_t ip, uint32_t ms);
// 0 with out written; -1 for malformed text or text after the sixth byte
// (bytes parsed before the fault stay in out).
int32_t parse_mac_addr(const char* text, uint8_t out[6]);
int32_t parse_ipv4(const char* text, uint8_t out[4]);
