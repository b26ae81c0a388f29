// The first stage's console: set-up from the reference clock with the
// console pins, and input that waits without limit.
#include "platform/uart_bst.h"

#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/rct.h"
#include "platform/uart.h"
#include "platform/uart_input.h"

using namespace uart_input;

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
        next_byte(no_deadline{}, &c);
    while (!enter_key(c));
    return 1;
}

int uart_get_line(char* buf, int size)
{
    return read_line(buf, size, no_deadline{}, line_mode::edited);
}

int uart_read_line(char* buf, int size)
{
    return read_line(buf, size, no_deadline{}, line_mode::silent);
}

int uart_read_bytes(uint8_t* buf, int n)
{
    return read_bytes(buf, n, no_deadline{});
}
