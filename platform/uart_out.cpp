// Console output: polled and synchronous.
#include "platform/hw.h"
#include "platform/spin_wait.h"
#include "platform/uart.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A character takes 87 us at 115200 baud; a transmitter that has not
// emptied within 100 ms is stopped. Bytes for it are then dropped at once
// until it empties again, so a dead console costs one bound, not one per
// byte.
constexpr uint32_t kTxLimitUs = 100000;
constexpr spin_pace kTxPace = {16, 16};
bool g_tx_stopped = false;

bool tx_empty()
{
    return (mmio_read32(UART_BASE + uart_reg::lsr) & uart_bits::lsr_tx_empty) != 0;
}

bool wait_tx_empty()
{
    if (g_tx_stopped) {
        g_tx_stopped = !tx_empty();
    } else {
        // On the host the idle time up to the end of the character passes
        // at once.
        g_tx_stopped = !spin_poll_us(kTxLimitUs, kTxPace, [] {
            if (tx_empty())
                return true;
            irq_point();
            return false;
        });
    }
    return !g_tx_stopped;
}

void put_hex_digits(uint32_t v, unsigned digits)
{
    for (unsigned i = digits; i-- > 0;)
        uart_putc(kHexDigits[(v >> (4 * i)) & 0xf]);
}

}  // namespace

int uart_putc(int c)
{
    if (!wait_tx_empty())
        return -1;
    mmio_write8(UART_BASE + uart_reg::rbr_thr_dll, uint8_t(c));
    return c & 0xff;
}

int uart_puts(const char* s)
{
    if (s == nullptr)
        return 0;
    int n = 0;
    for (; s[n] != '\0'; ++n)
        uart_putc(uint8_t(s[n]));
    return n;
}

void uart_put_hex32(uint32_t v)
{
    put_hex_digits(v, 8);
}

void uart_put_hex8(uint32_t v)
{
    put_hex_digits(v, 2);
}

void uart_put_dec(uint32_t v)
{
    constexpr uint32_t kTopPlace = 1'000'000'000u;
    if (v > kTopPlace) {
        uart_putc('?');
        return;
    }
    bool leading = true;
    for (uint32_t place = kTopPlace; place > 0; place /= 10) {
        uint32_t digit = v / place;
        v %= place;
        if (digit != 0 || place == 1)
            leading = false;
        if (!leading)
            uart_putc('0' + int(digit));
    }
}
