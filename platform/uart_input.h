// The console's polled input, shared by the console variants: line and
// byte reads over a deadline that each variant supplies (one that never
// passes, or a time-out on tick counter 1).
#pragma once

#include <cstdint>

#include "platform/hw.h"
#include "platform/uart.h"

namespace uart_input {

// The 16x clock of 115200 baud.
inline constexpr uint32_t kBaudClock16 = 16 * 115200;

// Programs the divisor latch for 115200 baud from the UART clock, rounded
// at the tenths digit, and leaves the line at 8N1.
inline void write_divisor(uint32_t uart_hz)
{
    uint32_t q = 10 * uart_hz / kBaudClock16;
    uint32_t d = q / 10 + (q % 10 >= 5 ? 1 : 0);
    mmio_write8(UART_BASE + uart_reg::lcr, uart_bits::lcr_dlab);
    mmio_write8(UART_BASE + uart_reg::rbr_thr_dll, uint8_t(d));
    mmio_write8(UART_BASE + uart_reg::dlh, uint8_t(d >> 8));
    mmio_write8(UART_BASE + uart_reg::lcr, uart_bits::lcr_8n1);
}

inline uint8_t read_rbr()
{
    return uint8_t(mmio_read32(UART_BASE + uart_reg::rbr_thr_dll));
}

inline bool line_end(uint8_t c)
{
    return c == ascii::cr || c == ascii::lf;
}

inline bool enter_key(uint8_t c)
{
    return line_end(c) || c == ascii::esc;
}

// A deadline that never passes.
struct no_deadline {
    void start() {}
    bool passed() const { return false; }
};

// Waits for a byte: false once the deadline has passed with none waiting.
// A waiting byte is always taken.
template <class Deadline>
bool next_byte(const Deadline& deadline, uint8_t* c)
{
    for (;;) {
        if (uart_rx_ready()) {
            *c = read_rbr();
            return true;
        }
        if (deadline.passed())
            return false;
        irq_point();
    }
}

enum class line_mode { edited, silent };

// The refusal of a line that does not fit the buffer.
inline constexpr const char* kLineTooLong = "line too long!\r\n";

// Reads a line of at most size - 1 characters. A line that does not fit is
// refused whole: what follows the full buffer is dropped up to the line end
// (or the deadline), the buffer is left empty and the result is 0, so that
// no part of it runs as a command.
template <class Deadline>
int read_line(char* buf, int size, Deadline deadline, line_mode mode)
{
    deadline.start();
    if (size <= 1) {
        if (size == 1)
            buf[0] = '\0';
        return 0;
    }
    const bool edited = mode == line_mode::edited;
    int i = 0;
    bool too_long = false;
    for (;;) {
        uint8_t c;
        if (!next_byte(deadline, &c))
            break;
        if (line_end(c)) {
            if (!edited && i == 0)
                continue;  // leading line ends are dropped
            if (edited && !too_long)
                uart_puts("\r\n");
            break;
        }
        if (too_long)
            continue;
        // Terminals send DEL for the Backspace key.
        if (edited && (c == ascii::bs || c == ascii::del)) {
            if (i > 0) {
                --i;
                uart_puts("\b \b");
            }
            continue;
        }
        if (i == size - 1) {
            too_long = true;
            continue;
        }
        buf[i++] = char(c);
        if (edited)
            uart_putc(c);
    }
    if (too_long) {
        if (edited) {
            uart_puts("\r\n");
            uart_puts(kLineTooLong);
        }
        i = 0;
    }
    buf[i] = '\0';
    return i;
}

template <class Deadline>
int read_bytes(uint8_t* buf, int n, Deadline deadline)
{
    deadline.start();
    int got = 0;
    while (got < n && next_byte(deadline, &buf[got]))
        ++got;
    return got;
}

}  // namespace uart_input
