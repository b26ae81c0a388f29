// The sandbox's console as a user meets it: on the user's terminal, whose
// settings come back however the run ends, and on a pty that a terminal
// program or an XMODEM sender opens and closes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/testing/pty_session.h"
#include "sandbox/testing/sandbox_test.h"

namespace {

using namespace sandbox::testing;
using Console = PtySession::Console;

constexpr char kLeave = 0x1d;

// The runner that the sandbox started, or -1.
pid_t runner_of(pid_t sandbox)
{
    std::string path = "/proc/" + std::to_string(sandbox) + "/task/" + std::to_string(sandbox) + "/children";
    std::ifstream in(path);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
}

class TerminalSystemTest : public SandboxTest {};

TEST_P(TerminalSystemTest, TerminalComesBackHoweverTheRunEnds)
{
    const std::string killed = std::string("kestrel-sandbox: ") +
                               (cpu() == Cpu::arm ? "the emulated CPU's runner" : "the bootloader's runner") +
                               " was killed by signal 9 (Killed)\n";
    struct Case {
        const char* what;
        std::function<void(PtySession&)> end;
        int status;
        const char* message;  // on stderr
    } cases[] = {
        {"the leave key at the prompt", [](PtySession& s) { s.send(std::string(1, kLeave)); }, 0, ""},
        {"the leave key while usbdl waits for a host",
         [](PtySession& s) {
             s.send("usbdl\r");
             ASSERT_TRUE(s.expect("Start transferring using USB...\r\n"));
             s.send(std::string(1, kLeave));
         },
         0, ""},
        {"the runner is killed",
         [](PtySession& s) {
             pid_t runner = runner_of(s.pid());
             ASSERT_GT(runner, 0);
             kill(runner, SIGKILL);
         },
         1, killed.c_str()},
        {"the sandbox gets SIGTERM", [](PtySession& s) { kill(s.pid(), SIGTERM); }, 128 + SIGTERM, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtySession s(boot_args({"--stop"}), Console::terminal);
        ASSERT_TRUE(s.expect("dram freq: 216000000\r\n" + kPrompt)) << s.transcript();
        EXPECT_FALSE(s.settings().c_lflag & ICANON) << "the run puts the terminal in raw mode";
        c.end(s);
        auto r = s.wait();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(same_settings(s.settings(), s.initial_settings()));
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n') << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// What the runs print on stderr while the terminal is raw: the hand-overs
// up to the application's and the emulated CPU's timing.
TEST_P(TerminalSystemTest, LinesOnTheRawTerminalEndWithCrLf)
{
    PtySession s(boot_args(cpu() == Cpu::arm ? std::vector<std::string>{"--timing"} : std::vector<std::string>{}),
                 Console::terminal);
    auto r = s.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t raw = r.err.find("console: this terminal; Ctrl-] leaves\r\n");
    ASSERT_NE(raw, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("handover: entry=0xc0100000", raw), std::string::npos) << r.err;
    for (size_t at = r.err.find('\n', raw); at != std::string::npos; at = r.err.find('\n', at + 1))
        EXPECT_EQ(r.err[at - 1], '\r') << ::testing::PrintToString(r.err.substr(raw));
}

TEST_P(TerminalSystemTest, BackspaceAndDelEraseOnTheConsole)
{
    PtySession s(boot_args({"--stop", "--console", "pty"}));
    ASSERT_TRUE(s.expect(kPrompt)) << s.transcript();
    // Backspace keys send DEL or BS.
    s.send("hx\x7f" "elp r9\b8\r");
    ASSERT_TRUE(s.expect(kPrompt));
    EXPECT_EQ(s.last().rfind("hx\b \belp r9\b \b8\r\nHelp for 'r8':\r\n", 0), 0u) << s.last();
}

TEST_P(TerminalSystemTest, CtrlXEndsAnXmodemDownload)
{
    PtySession s(boot_args({"--stop", "--console", "pty"}));
    ASSERT_TRUE(s.expect(kPrompt)) << s.transcript();
    s.send("xmdl 0xc1000000\r");
    ASSERT_TRUE(s.expect("  press ^X to quit\r\nC"));
    s.send("\x18");
    ASSERT_TRUE(s.expect("\r\ndownload failed!\r\n" + kPrompt, 5000)) << s.pending();
    s.send("help r8\r");
    EXPECT_TRUE(s.expect("Help for 'r8':\r\n")) << s.pending();
}

// sx opens the console's pty, sends part of a file and is interrupted; it
// closes the pty (and sends no cancel of its own), the user's ^X ends the
// download, and the shell is back for the next command.
TEST_P(TerminalSystemTest, InterruptedSxEndsTheDownloadAndTheRunGoesOn)
{
    const std::string image = p("image.bin");
    bytes data(300 * 1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + (i >> 9));
    write_file(image, data);

    PtySession s(boot_args({"--stop", "--console", "pty"}));
    ASSERT_TRUE(s.expect(kPrompt)) << s.transcript();
    // sx reads the console from here on, the command's echo and its 'C'.
    s.send("xmdl 0xc1000000\r");
    pid_t sx = fork();
    ASSERT_GE(sx, 0);
    if (sx == 0) {
        int tty = open(s.path().c_str(), O_RDWR | O_NOCTTY);
        int null = open("/dev/null", O_WRONLY);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(null, 2);
        execlp("sx", "sx", "-k", image.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The first blocks land in the board's DRAM.
    const fs::path dram = fs::path(board_) / "dram.img";
    const size_t at = 0x01000000;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(dram, at, 4096) != bytes(data.begin(), data.begin() + 4096) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(read_file(dram, at, 4096), bytes(data.begin(), data.begin() + 4096)) << "sx sent nothing";

    kill(sx, SIGINT);
    int status = 0;
    waitpid(sx, &status, 0);
    // The user's ^X on the terminal (its CR is dropped with it); a cancel
    // run that sx sent already makes the line a command of its own.
    auto cancelled = std::chrono::steady_clock::now();
    s.send("\x18\r");
    ASSERT_TRUE(s.expect("\r\ndownload failed!\r\n" + kPrompt, 10000)) << ::testing::PrintToString(s.pending());
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(4));
    s.send("help r8\r");
    EXPECT_TRUE(s.expect("Help for 'r8':\r\n")) << s.pending();
}

INSTANTIATE_TEST_SUITE_P(, TerminalSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
