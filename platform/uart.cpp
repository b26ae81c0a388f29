// Console set-up and input: polled, no state between calls.
#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/rct.h"
#include "platform/timer.h"
#include "platform/uart.h"

namespace {

// The 16x clock of 115200 baud.
constexpr uint32_t kBaudClock16 = 16 * 115200;

void write_divisor(uint32_t uart_hz)
{
    // Rounded at the tenths digit.
    uint32_t q = 10 * uart_hz / kBaudClock16;
    uint32_t d = q / 10 + (q % 10 >= 5 ? 1 : 0);
    mmio_write8(UART_BASE + uart_reg::lcr, uart_bits::lcr_dlab);
    mmio_write8(UART_BASE + uart_reg::rbr_thr_dll, uint8_t(d));
    mmio_write8(UART_BASE + uart_reg::dlh, uint8_t(d >> 8));
    mmio_write8(UART_BASE + uart_reg::lcr, uart_bits::lcr_8n1);
}

uint8_t read_rbr()
{
    return uint8_t(mmio_read32(UART_BASE + uart_reg::rbr_thr_dll));
}

bool line_end(uint8_t c)
{
    return c == ascii::cr || c == ascii::lf;
}

#if !defined(KESTREL_IMAGE_BST)
// Tick counter 1 counts 100 ms.
bool timed_out(int t)
{
    return t > 0 && ticks_get(1) > 10 * uint64_t(t);
}

void start_timeout()
{
    ticks_reset(1);
}
#else
bool timed_out(int) { return false; }
void start_timeout() {}
#endif

// Waits for a byte: false once the time-out of t seconds has passed with
// none waiting. A waiting byte is always taken.
bool next_byte(int t, uint8_t* c)
{
    for (;;) {
        if (uart_rx_ready()) {
            *c = read_rbr();
            return true;
        }
        if (timed_out(t))
            return false;
        irq_point();
    }
}

enum class line_mode { edited, silent };

int read_line(char* buf, int size, int t, line_mode mode)
{
    start_timeout();
    if (size <= 1) {
        if (size == 1)
            buf[0] = '\0';
        return 0;
    }
    const bool edited = mode == line_mode::edited;
    int i = 0;
    for (;;) {
        uint8_t c;
        if (!next_byte(t, &c))
            break;
        if (line_end(c)) {
            if (edited) {
                buf[i] = '\0';
                uart_puts("\r\n");
                return i;
            }
            if (i == 0)
                continue;  // leading line ends are dropped
            break;
        }
        // Terminals send DEL for the Backspace key.
        if (edited && (c == ascii::bs || c == ascii::del)) {
            if (i > 0) {
                --i;
                uart_puts("\b \b");
            }
            continue;
        }
        buf[i++] = char(c);
        if (edited)
            uart_putc(c);
        if (i == size - 1)
            break;
    }
    buf[i] = '\0';
    return i;
}

int read_bytes(uint8_t* buf, int n, int t)
{
    start_timeout();
    int got = 0;
    while (got < n && next_byte(t, &buf[got]))
        ++got;
    return got;
}

bool enter_key(uint8_t c)
{
    return line_end(c) || c == ascii::esc;
}

}  // namespace

#if defined(KESTREL_IMAGE_BST)

void uart_init()
{
    mmio_write32(RCT_BASE + rct_reg::uart_div, 2);
    write_divisor(RCT_REF_HZ / mmio_read32(RCT_BASE + rct_reg::uart_div));
    // Console pins 14 and 15 under hardware control.
    uint32_t afsel = GPIO_BANK0_BASE + gpio_reg::afsel;
    mmio_write32(afsel, mmio_read32(afsel) | (1u << 14) | (1u << 15));
    uint32_t reg_2c = GPIO_BANK0_BASE + gpio_reg::reg_2c;
    mmio_write32(reg_2c, mmio_read32(reg_2c) | (1u << 0) | (1u << 1) | (1u << 14) | (1u << 15));
}

int uart_wait_enter()
{
    uint8_t c;
    do
        next_byte(0, &c);
    while (!enter_key(c));
    return 1;
}

int uart_get_line(char* buf, int size)
{
    return read_line(buf, size, 0, line_mode::edited);
}

int uart_read_line(char* buf, int size)
{
    return read_line(buf, size, 0, line_mode::silent);
}

int uart_read_bytes(uint8_t* buf, int n)
{
    return read_bytes(buf, n, 0);
}

#else

void uart_init()
{
    rct_set_uart_div();
    write_divisor(rct_get_uart_freq());
}

int uart_wait_enter(uint32_t ms)
{
    ticks_reset(2);
    tick_timer_start(2);
    for (;;) {
        if (ticks_get(2) >= ms)
            break;
        if (uart_rx_ready() && enter_key(read_rbr())) {
            tick_timer_stop(2);
            return 1;
        }
        irq_point();
    }
    tick_timer_stop(2);
    return 0;
}

int uart_get_line(char* buf, int size, int t)
{
    return read_line(buf, size, t, line_mode::edited);
}

int uart_read_line(char* buf, int size, int t)
{
    return read_line(buf, size, t, line_mode::silent);
}

int uart_read_bytes(uint8_t* buf, int n, int t)
{
    return read_bytes(buf, n, t);
}

#endif

void uart_getc(uint8_t* c)
{
    next_byte(0, c);
}

int uart_rx_ready()
{
    return (mmio_read32(UART_BASE + uart_reg::lsr) & uart_bits::lsr_data_ready) ? 1 : 0;
}

int uart_getc_nowait()
{
    return uart_rx_ready() ? read_rbr() : -1;
}

void uart_rx_flush()
{
    while (uart_rx_ready())
        read_rbr();
}
