// The console of the bootloader and the programmer: set-up from the UART
// clock, and input with time-outs on the tick counters.
#include "platform/uart_timed.h"

#include "platform/hw.h"
#include "platform/rct.h"
#include "platform/spin_wait.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "platform/uart_input.h"

using namespace uart_input;

namespace {

// Spin rounds between two polls of a timed wait that finds no byte: about
// 20 us, a fraction of one character's time at 115200 baud.
constexpr uint32_t kPollSpin = 2048;
// What the spin bound of a wait on ticks adds to its time-out: two ticks.
constexpr uint32_t kTickSlack = 2;

// t seconds from start() on tick counter 1, which counts 100 ms, or as long
// in spin rounds when the timer stands still; t <= 0 never passes.
struct tick_deadline {
    int t;
    mutable spin_budget spin = spin_budget();
    void start()
    {
        ticks_reset(1);
        spin = spin_budget((10 * uint64_t(t > 0 ? t : 0) + kTickSlack) * 100000);
    }
    bool passed() const { return t > 0 && (ticks_get(1) > 10 * uint64_t(t) || spin.spend(kPollSpin)); }
};

}  // namespace

void uart_init()
{
    rct_set_uart_div();
    write_divisor(rct_get_uart_freq());
}

int uart_wait_enter(uint32_t ms)
{
    ticks_reset(2);
    tick_timer_start(2);
    spin_budget spin((uint64_t(ms) + kTickSlack) * 1000);
    for (;;) {
        if (ticks_get(2) >= ms || spin.spend(kPollSpin))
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
    return read_line(buf, size, tick_deadline{t}, line_mode::edited);
}

int uart_read_line(char* buf, int size, int t)
{
    return read_line(buf, size, tick_deadline{t}, line_mode::silent);
}

int uart_read_bytes(uint8_t* buf, int n, int t)
{
    return read_bytes(buf, n, tick_deadline{t});
}
