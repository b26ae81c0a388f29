// XMODEM and XMODEM-1K receive over the serial console.
#pragma once

#include <cstdint>

namespace xmodem {
inline constexpr uint8_t soh = 0x01;
inline constexpr uint8_t stx = 0x02;
inline constexpr uint8_t eot = 0x04;
inline constexpr uint8_t ack = 0x06;
inline constexpr uint8_t bs = 0x08;
inline constexpr uint8_t nak = 0x15;
inline constexpr uint8_t can = 0x18;
inline constexpr uint8_t crc_request = 'C';
}  // namespace xmodem

// CRC-16 of XMODEM: polynomial 0x1021, initial value 0, most significant
// bit first, no final XOR.
uint16_t xmodem_crc16(const uint8_t* data, uint32_t len);

// Receives one file into DRAM at dest, at most max bytes. Returns the bytes
// received (whole blocks, the sender's padding included) after EOT, or -1
// after the transfer was cancelled.
int xmodem_receive(uint32_t dest, uint32_t max);
