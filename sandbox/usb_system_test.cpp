// usbdl driven from the sandbox's command line: the simulated USB host
// downloads the files of --usb-load and asks for the start of --usb-start,
// and the bootloader receives, checks and starts them in each of its modes.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/testing/pty_session.h"
#include "sandbox/testing/sandbox_test.h"
#include "sim/crc32.h"
#include "sim/testing/noise.h"

namespace {

using namespace sandbox::testing;

class UsbSystemTest : public SandboxTest {};

// Gives the start of the hand-over line for an entry address, zero-padded to eight hex digits:
// 0xc0200000 becomes "handover: entry=0xc0200000". The registers that may follow on the line are
// left out, so callers search for it as a substring.
std::string handover_at(uint32_t entry)
{
    char text[40];
    std::snprintf(text, sizeof text, "handover: entry=0x%08x", entry);
    return text;
}

TEST_P(UsbSystemTest, UsbdlReceivesChecksAndStartsWhatTheHostSends)
{
    // Code that returns at once (bx lr), then noise: a started image comes
    // back to the shell on the emulated CPU.
    bytes data = sim::testing::noise(5000, 9);
    const uint8_t bx_lr[] = {0x1e, 0xff, 0x2f, 0xe1};
    std::copy(std::begin(bx_lr), std::end(bx_lr), data.begin());
    write_file(p("usb.bin"), data);
    char received[80];
    std::snprintf(received, sizeof received, "totoal rcv data length = 5000 bytes, crc32 = 0x%08x\r\n",
                  sim::crc32(data.data(), data.size()));
    const std::string file = p("usb.bin");
    struct Case {
        const char* line;
        std::vector<std::string> usb;
        uint32_t at;
        std::string said;
        uint32_t started;  // 0: back in the shell
    } cases[] = {
        {"usbdl", {"--usb-load", "0xc0200000:" + file, "--usb-start", "0xc0200000"}, 0xc0200000, "Start to run...\r\n",
         0xc0200000},
        {"usbdl 0xc1000000", {"--usb-load", "0xc1000000:" + file}, 0xc1000000,
         "Successfully transferred 5000 bytes.\r\n" + kPrompt, 0},
        {"usbdl fwprog", {"--usb-load", "0xc0100000:" + file}, 0xc0100000,
         "firmware program is loaded\r\nStart to run...\r\n", 0xc0100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> more = {"--stop"};
        more.insert(more.end(), c.usb.begin(), c.usb.end());
        auto r = sim::host::run_process(boot_args(more), std::string(c.line) + "\r");
        EXPECT_EQ(r.status, 0) << r.err;
        size_t at = r.out.find(received);
        EXPECT_NE(at, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.said, at), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(handover_at(c.started)) != std::string::npos, c.started != 0) << r.err;
        EXPECT_EQ(read_file(fs::path(board_) / "dram.img", c.at - 0xc0000000u, data.size()), data);
    }
}

// A usbdl that no host answers is left with ^X, back to the prompt.
TEST_P(UsbSystemTest, UsbdlWithoutAHostIsLeftWithCtrlX)
{
    PtySession s(boot_args({"--stop", "--console", "pty"}));
    ASSERT_TRUE(s.expect(kPrompt)) << s.transcript();
    s.send("usbdl\r");
    ASSERT_TRUE(s.expect("entering usb_task\r\n")) << s.transcript();
    s.send("\x18");
    ASSERT_TRUE(s.expect("\r\ntransfer failed!\r\n" + kPrompt)) << s.transcript();
    EXPECT_EQ(s.last(), "\r\ntransfer failed!\r\n" + kPrompt);
    auto f = s.finish();
    EXPECT_EQ(f.status, 128 + SIGTERM) << f.err;
}

// Each bad option must end the run with status 1 and a message under the sandbox's own name.
TEST_P(UsbSystemTest, BadCableOptionsAreRefused)
{
    // A TAP device that does not exist is not made.
    auto tap = sim::host::run_process(boot_args({"--tap", "kestrel-none0"}));
    EXPECT_EQ(tap.status, 1);
    EXPECT_NE(tap.err.find("kestrel-sandbox: no network device kestrel-none0\n"), std::string::npos) << tap.err;
    EXPECT_EQ(tap.err.find("kestrel-run"), std::string::npos) << tap.err;

    // The first load value has no colon, the second no file name after it; the third is well
    // formed but names a file that was not written.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--usb-load", "c0100000"}, "bad --usb-load value 'c0100000' (ADDR:FILE)"},
        {{"--usb-load", "0xc0100000:"}, "bad --usb-load value '0xc0100000:' (ADDR:FILE)"},
        {{"--usb-load", "0xc0100000:" + p("missing.bin")}, "cannot read " + p("missing.bin")},
        {{"--usb-start", "start"}, "bad --usb-start value 'start' (an address)"},
    };
    for (const auto& c : cases) {
        auto r = sim::host::run_process(boot_args(c.args));
        EXPECT_EQ(r.status, 1) << c.message;
        // The whole of stderr is compared, so one extra line fails the case.
        EXPECT_EQ(r.err, "kestrel-sandbox: " + c.message + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(, UsbSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
