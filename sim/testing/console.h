// Test support for the serial console: type input into the UART and read
// back what the firmware printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/board.h"
#include "sim/testing/board_fixture.h"

namespace sim::testing {

class Console {
public:
    explicit Console(Board& board) : uart_(board.uart) {}

    // Queues bytes that the firmware can read at once.
    void type(std::string_view bytes) { uart_.feed(bytes); }
    // Queues bytes that arrive at the given virtual time.
    void type_at(uint64_t at_ns, std::string_view bytes) { uart_.feed_at(at_ns, bytes); }
    // Bytes typed but not read yet.
    size_t unread() const { return uart_.rx_pending(); }

    // Everything printed since the last take, and forgets it.
    std::string take() { return uart_.take_output(); }
    // Everything printed since the last take.
    const std::string& output() const { return uart_.output(); }

private:
    Uart& uart_;
};

// A board test with its console at hand.
class ConsoleTest : public BoardTest {
protected:
    Console console{board};
};

}  // namespace sim::testing
