// Test support: runs kestrel-sandbox with its console on a pseudo-terminal
// and talks to it there, as a terminal program would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sim/host/run_process.h"

namespace sandbox::testing {

// A run with --console pty: the console is reached through the pty whose
// path the program prints.
class PtySession {
public:
    explicit PtySession(const std::vector<std::string>& args);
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
    // Closes the console and waits for the program to end.
    sim::host::ProcessResult finish();

private:
    bool read_some(int timeout_ms);

    pid_t pid_ = -1;
    int err_fd_ = -1;
    int pty_fd_ = -1;
    std::string err_;
    std::string pending_;
    std::string transcript_;
    std::string last_;
};

}  // namespace sandbox::testing
