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
inline constexpr uint8_t lf = 10;
inline constexpr uint8_t cr = 13;
inline constexpr uint8_t esc = 27;
inline constexpr uint8_t del = 127;
}  // namespace ascii

// Programs the UART for 115200 baud 8N1 from the UART clock; the first
// stage also sets the UART clock divider and the console pins itself.
void uart_init();

// Input. Time-outs t are in seconds and cover the whole call (10 ticks of
// tick counter 1 per second); t <= 0 waits without limit.
void uart_getc(uint8_t* c);
int uart_rx_ready();
int uart_getc_nowait();
void uart_rx_flush();
#if defined(KESTREL_IMAGE_BST)
int uart_wait_enter();
int uart_get_line(char* buf, int size);
int uart_read_line(char* buf, int size);
int uart_read_bytes(uint8_t* buf, int n);
#else
int uart_wait_enter(uint32_t ms);
int uart_get_line(char* buf, int size, int t);
int uart_read_line(char* buf, int size, int t);
int uart_read_bytes(uint8_t* buf, int n, int t);
#endif

// Output: each byte waits until the transmitter is empty, then goes out as
// it is ("\n" is one LF).
int uart_putc(int c);
int uart_puts(const char* s);
void uart_put_hex32(uint32_t v);
void uart_put_hex8(uint32_t v);
void uart_put_dec(uint32_t v);
