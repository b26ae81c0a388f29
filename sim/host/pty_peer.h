// A program on the other end of a pseudo-terminal: its stdin and stdout are
// the slave side, raw; the board's console takes the master side. Like a
// terminal program that starts a transfer helper, the object keeps the line
// open after the program has ended. For system tests against real
// serial-line peers.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sim::host {

class PtyPeer {
public:
    // Starts argv (argv[0] looked up in PATH) with stderr on /dev/null.
    explicit PtyPeer(const std::vector<std::string>& argv);
    // Kills the program if it still runs.
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The master side; -1 when no pty could be had.
    int master_fd() const { return master_; }
    // Waits up to timeout_ms for the program to end: its exit status, or -1
    // when it did not exit normally in time.
    int wait(int timeout_ms);

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
};

}  // namespace sim::host
