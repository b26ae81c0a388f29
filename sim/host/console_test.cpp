// The console on a script's pipes: a signal that ends the run first writes
// out what the firmware printed and the console had not written yet.
#include "sim/host/console.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "sim/board.h"

namespace {

// Forks a child that takes two pipes as its stdin and stdout, feeds the UART byte by byte and
// raises the signal on itself, while the parent collects and compares the output.
TEST(ConsoleOnAScript, SignalThatEndsTheRunWritesWhatIsPending)
{
    // The text stops in mid-line, so a tail held back until a newline would be missed.
    const std::string printed = "kestrel> diag mem\r\nrunning memory test ...\r\ntesting 0xc0100000 - 0xc01fffff ... ";
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            sim::Board board;
            sim::host::Console console(board, {});
            for (char c : printed)
                board.uart.on_transmit(uint8_t(c));
            raise(sig);
            // Reached only if the signal leaves the child alive; the WIFSIGNALED check then fails.
            _exit(0);
        }
        close(in[0]);
        // The read loop ends only when every write end is closed, the parent's copy included.
        close(out[1]);
        std::string seen;
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            seen.append(buf, size_t(n));
        int status = 0;
        waitpid(pid, &status, 0);
        close(in[1]);
        close(out[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(seen, printed);
    }
}

}  // namespace
