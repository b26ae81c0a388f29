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
    // A pty's master side opened before (open_console_pty), shared by the
    // runs of one boot; -1 opens a pty of its own.
    int pty_fd = -1;
    // Presses ESC in the start-up key window.
    bool stop_in_key_window = false;
};

// Opens a pseudo-terminal in raw mode, prints its path on stderr and waits
// until a terminal opens it (output before that would be lost). Returns the
// master side; exits the program when no pty can be had.
int open_console_pty();

// For the program that starts the runners: saves the settings of the
// user's terminal (stdin, when it is one) before any run changes them, and
// puts them back after a run that could not (a runner that crashed or was
// killed), then, with end_line, starts a fresh line on stdout. Safe in a
// signal handler.
void save_user_terminal();
void restore_user_terminal(bool end_line);

// How a line printed on stderr ends: CR LF while a console of this program
// holds the terminal in raw mode, LF otherwise.
const char* line_end();

class Console {
public:
    // Connects the board's UART.
    Console(Board& board, const ConsoleOptions& options);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // True for a terminal or a pty: virtual time follows wall time.
    bool interactive() const;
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
