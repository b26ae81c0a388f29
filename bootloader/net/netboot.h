// Network boot: a TFTP read client on the UDP socket, and the boot that
// fetches the DSP package, the ramdisk and the application with it.
#pragma once

#include <cstdint>

// netboot_run's result when no application download was attempted.
inline constexpr int32_t NETBOOT_NOT_TRIED = -99999999;
// netboot_run's result when the application arrived empty.
inline constexpr int32_t NETBOOT_ERR_EMPTY = -7;

inline constexpr uint16_t TFTP_SERVER_PORT = 69;
inline constexpr uint32_t TFTP_BLOCK_SIZE = 512;
// The packet buffer that tftp_get receives into.
inline constexpr uint32_t TFTP_PACKET_SIZE = 1500;
// The longest file name of a read request.
inline constexpr uint32_t TFTP_NAME_MAX = 32;

// tftp_get's failures besides those of udp_send and udp_recv.
inline constexpr int32_t TFTP_ERR_TIMEOUT = -1;  // three waits without the expected block
inline constexpr int32_t TFTP_ERR_SERVER = -2;   // the server answered with an ERROR packet
inline constexpr int32_t TFTP_ERR_ROOM = -3;     // the file is larger than its room
inline constexpr int32_t TFTP_ERR_NAME = -4;     // no name, or a longer one than a request holds

// One file to read from the socket's peer.
struct tftp_transfer {
    uint32_t dest;        // where the file goes (physical address)
    uint32_t room;   // bytes it may take from dest
    uint32_t count;  // out: bytes received
    uint16_t port;   // out: the port the server sent the file from (0 until known)
};

// Reads the file name (len characters) into t->dest with packet buffer pkt
// (TFTP_PACKET_SIZE bytes), printing "." every 50 blocks: 0 once the last
// block is stored and acknowledged, else a negative code. The transfer
// moves the open socket to a port of its own first.
int32_t tftp_get(const char* name, uint32_t len, uint8_t* pkt, tftp_transfer* t);

// Boots the application over the network with the parameters of the device
// block; cmdline (or null) goes to the boot tags. Returns only on failure.
int32_t netboot_run(const char* cmdline);
