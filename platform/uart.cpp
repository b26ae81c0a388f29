// The console's polled byte input, under the line reads of the console
// variants (uart_bst.cpp, uart_timed.cpp).
#include "platform/uart.h"

#include "platform/hw.h"
#include "platform/uart_input.h"

void uart_getc(uint8_t* c)
{
    uart_input::next_byte(uart_input::no_deadline{}, c);
}

int uart_rx_ready()
{
    return (mmio_read32(UART_BASE + uart_reg::lsr) & uart_bits::lsr_data_ready) ? 1 : 0;
}

int uart_getc_nowait()
{
    return uart_rx_ready() ? uart_input::read_rbr() : -1;
}

void uart_rx_flush()
{
    while (uart_rx_ready())
        uart_input::read_rbr();
}
