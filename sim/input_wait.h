// Tells, from the console UART's side, when the firmware waits for input:
// it keeps polling the empty receiver while the transmitter is idle. A poll
// while a byte is still going out belongs to output and breaks the wait.
#pragma once

#include <cstdint>

#include "sim/uart.h"

namespace sim {

class InputWait {
public:
    explicit InputWait(const Uart& uart) : uart_(uart) {}

    // A byte went out at now.
    void transmitted(uint64_t now_ns)
    {
        last_tx_ = now_ns;
        waiting_ = false;
    }
    // The transmitter is still busy with what went out.
    bool sending(uint64_t now_ns) const { return now_ns < last_tx_ + 2 * uart_.char_ns(); }
    // The firmware polled the empty receiver at now; returns how long it has
    // been waiting for input without pause (0 while it sends).
    uint64_t polled(uint64_t now_ns)
    {
        uint64_t since_last = now_ns - last_poll_;
        last_poll_ = now_ns;
        if (sending(now_ns)) {
            waiting_ = false;
            return 0;
        }
        // A gap of more than two character times between polls means the
        // firmware did something else meanwhile.
        if (!waiting_ || since_last > 2 * uart_.char_ns()) {
            waiting_ = true;
            since_ = now_ns;
        }
        return now_ns - since_;
    }

private:
    const Uart& uart_;
    uint64_t last_tx_ = 0;
    uint64_t last_poll_ = 0;
    uint64_t since_ = 0;
    bool waiting_ = false;
};

}  // namespace sim
