// Test support: runs kestrel-sandbox with its console on a pseudo-terminal
// and talks to it there, as a terminal program would.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

#include "sim/host/run_process.h"

namespace sandbox::testing {

// A run with --console pty: the console is reached through the pty whose
// path the program prints. On a terminal, the program's stdin and stdout
// are the slave side of a pty of the session's own, in its usual settings,
// as in a user's terminal window.
class PtySession {
public:
    enum class Console { pty, terminal };
    explicit PtySession(const std::vector<std::string>& args, Console console = Console::pty);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Reads the console until text has come (true), or until timeout_ms
    // pass or the console closes (false). The text and what came before it
    // are consumed.
    bool expect(const std::string& text, int timeout_ms = 30000);
    // Console output read so far and not consumed by expect.
    const std::string& pending() const { return pending_; }
    // Everything the console printed so far.
    const std::string& transcript() const { return transcript_; }
    // The text consumed by the last expect, the awaited text included.
    const std::string& last() const { return last_; }
    void send(const std::string& bytes);
    // Runs a program (looked up in PATH) with the console as its stdin and
    // stdout, as a terminal program runs a transfer helper; its exit
    // status, or -1 when it did not exit normally.
    int run_on_console(const std::vector<std::string>& args);
    // Ends the run as a user does who is done with it: SIGTERM (a run keeps
    // its pty open, whoever closes it); waits for the program to end.
    sim::host::ProcessResult finish();
    // Waits for the program to end by itself, reading the console meanwhile.
    // The status is 128 + the signal when a signal ended it.
    sim::host::ProcessResult wait();

    pid_t pid() const { return pid_; }
    // The path of the console's pty.
    const std::string& path() const { return path_; }
    // The settings of the terminal now, and as the session made it.
    termios settings() const;
    const termios& initial_settings() const { return initial_; }

private:
    void open_terminal();
    bool read_some(int timeout_ms);

    Console console_;
    termios initial_{};
    int slave_fd_ = -1;
    std::string path_;
    pid_t pid_ = -1;
    int err_fd_ = -1;
    int pty_fd_ = -1;
    std::string err_;
    std::string pending_;
    std::string transcript_;
    std::string last_;
};

}  // namespace sandbox::testing
