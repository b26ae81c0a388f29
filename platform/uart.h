// The serial console: one polled 16550-style UART, no interrupts, no buffers.
#pragma once

#include <cstdint>

inline constexpr uint32_t UART_BASE = 0x70005000u;

namespace uart_reg {
inline constexpr uint32_t rbr_thr_dll = 0x00;
inline constexpr uint32_t dlh = 0x04;
inline constexpr uint32_t lcr = 0x0c;
inline constexpr uint32_t lsr = 0x14;
}  // namespace uart_reg

namespace uart_bits {
inline constexpr uint32_t lcr_dlab = 0x80;
inline constexpr uint32_t lcr_8n1 = 0x03;
inline constexpr uint32_t lsr_data_ready = 0x01;
inline constexpr uint32_t lsr_tx_empty = 0x40;
}  // namespace uart_bits

namespace ascii {
inline constexpr uint8_t bs = 8;
inline constexpr uint8_t can = 0x18;  // ^X
inline constexpr uint8_t lf = 10;
inline constexpr uint8_t cr = 13;
inline constexpr uint8_t esc = 27;
inline constexpr uint8_t del = 127;
}  // namespace ascii

// Programs the UART for 115200 baud 8N1 from the UART clock. Each
// executable's console variant defines it; the first stage's (uart_bst.cpp)
// also sets the UART clock divider and the console pins itself.
void uart_init();

// Polled byte input; uart_getc waits without limit. The line reads are the
// console variant's (platform/uart_bst.h, platform/uart_timed.h).
void uart_getc(uint8_t* c);
int uart_rx_ready();
int uart_getc_nowait();
void uart_rx_flush();

// Output: each byte waits until the transmitter is empty, then goes out as
// it is ("\n" is one LF).
int uart_putc(int c);
int uart_puts(const char* s);
void uart_put_hex32(uint32_t v);
void uart_put_hex8(uint32_t v);
void uart_put_dec(uint32_t v);
