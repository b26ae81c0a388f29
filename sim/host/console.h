// The sandbox's console: the board's UART connected to the user's terminal
// (raw mode, Ctrl-] leaves), to a pseudo-terminal, or to piped input whose
// bytes are the typed keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/board.h"

namespace sim::host {

enum class ConsoleKind { stdio, pty };

struct ConsoleOptions {
    ConsoleKind kind = ConsoleKind::stdio;
    // Presses ESC in the start-up key window.
    bool stop_in_key_window = false;
};

class Console {
public:
    // Connects the board's UART; a pty's path is printed on stderr.
    Console(Board& board, const ConsoleOptions& options);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // True for a terminal or a pty: virtual time follows wall time.
    bool interactive() const;
    const std::string& pty_path() const;
    // Writes out what the firmware printed and not yet shown.
    void flush();

    // The byte that leaves an interactive console.
    static constexpr uint8_t kLeaveKey = 0x1d;
    // How long the firmware polls an empty receiver after the piped input
    // ended before the run ends.
    static constexpr uint64_t kPipeDrainNs = 200'000'000;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace sim::host
