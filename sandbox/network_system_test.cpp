// The sandbox's board on a network: its Ethernet cabled to a TAP device in
// a network namespace of the test's own (kestrel-sandbox runs there too),
// where tftpd-hpa serves the files of a network boot and the host's ping
// reaches the board's shell.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory_map.h"
#include "sandbox/testing/pty_session.h"
#include "sandbox/testing/sandbox_test.h"
#include "sim/testing/noise.h"
#include "sim/testing/tap_namespace.h"

namespace {

using namespace sandbox::testing;

constexpr const char* kTap = "ksbx0";
const std::string kBoardIp = "10.79.0.2";
const std::string kServerIp = "10.79.0.1";
const std::string kBoardMac = "02:00:00:4b:53:01";

class NetworkSystemTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (IsSkipped())
            return;
        std::string tag = std::to_string(getpid());
        std::string why = sim::testing::open_tap_namespace(net_, "kestrel-sbx-" + tag, kTap, kServerIp + "/24");
        if (!why.empty())
            GTEST_SKIP() << why;
        net_.tap.reset();  // the board's runner attaches to the device

        // tftpd-hpa drops its privileges: the served files are readable by all.
        served_ = fs::temp_directory_path() / ("kestrel-sbx-tftp-" + tag);
        fs::create_directories(served_);
        fs::permissions(served_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        std::string failed = sim::testing::start_tftpd(*net_.ns, kServerIp, served_.string(), &tftpd_);
        ASSERT_EQ(failed, "");
    }

    void TearDown() override
    {
        if (tftpd_ > 0)
            sim::child_stop(tftpd_);
        std::error_code ec;
        fs::remove_all(served_, ec);
        SandboxTest::TearDown();
    }

    // A shell command that must work.
    void command(PtySession& s, const std::string& line)
    {
        s.send(line + "\r");
        ASSERT_TRUE(s.expect(kPrompt)) << line << "\n" << s.transcript();
    }

    // The sandbox on the tap, started inside the namespace where the device
    // is, at its shell's first prompt.
    std::unique_ptr<PtySession> shell_on_tap()
    {
        EXPECT_TRUE(net_.ns->enter()) << net_.ns->error();
        auto s = std::make_unique<PtySession>(boot_args({"--stop", "--console", "pty", "--tap", kTap}));
        net_.ns->leave();
        EXPECT_TRUE(s->expect(kPrompt)) << s->transcript();
        return s;
    }

    // A file that tftpd-hpa serves.
    void serve(const std::string& name, const bytes& data)
    {
        write_file(served_ / name, data);
        fs::permissions(served_ / name, fs::perms::others_read, fs::perm_options::add);
    }

    sim::testing::TapNamespace net_;
    fs::path served_;
    pid_t tftpd_ = -1;
};

TEST_P(NetworkSystemTest, BoardOnATapAnswersPingAndBootsFromTftpd)
{
    const bytes app = sim::testing::noise(60'000, 3);
    serve("app.bin", app);
    auto shell = shell_on_tap();
    PtySession& s = *shell;
    const std::vector<std::string> settings = {
        "setenv eth_mac " + kBoardMac,   "setenv lan_ip " + kBoardIp, "setenv lan_mask 255.255.255.0",
        "setenv tftpd " + kServerIp,     "setenv pri_addr 0xc0100000", "setenv pri_file app.bin",
        "setenv auto_boot 0",
    };
    for (const std::string& line : settings)
        command(s, line);
    // The network starts with the new parameters at the next start-up.
    s.send("reboot\r");
    ASSERT_TRUE(s.expect("dram freq: 216000000\r\n" + kPrompt)) << s.transcript();
    // At the first prompt the link still negotiates: ping waits for it.
    s.send("ping " + kServerIp + "\r");
    ASSERT_TRUE(s.expect(kPrompt)) << s.transcript();
    EXPECT_EQ(s.last(), "ping " + kServerIp + "\r\nalive!\r\n" + kPrompt);
    // A parameter changed since: the interface goes on with what it started
    // with, and says so.
    command(s, "setenv lan_gw 10.79.0.254");
    s.send("ping " + kServerIp + "\r");
    ASSERT_TRUE(s.expect(kPrompt)) << s.transcript();
    EXPECT_EQ(s.last(), "ping " + kServerIp + "\r\nreboot to use the new network parameters\r\nalive!\r\n" + kPrompt);

    EXPECT_EQ(net_.ns->run("ping -c 3 -i 0.2 -W 5 " + kBoardIp + " > /dev/null"), 0);
    // The board answered with its own MAC address.
    EXPECT_EQ(net_.ns->run("ip neigh show " + kBoardIp + " dev " + kTap + " | grep -q 'lladdr " + kBoardMac + "'"),
              0);
    // A broadcast ping is answered from the board's own addresses, which the
    // host accepts.
    EXPECT_EQ(net_.ns->run("ping -b -c 1 -W 5 -I " + std::string(kTap) + " 255.255.255.255 2>/dev/null | grep -q 'from " +
                           kBoardIp + "'"),
              0);

    s.send("netboot console=ttyS0\r");
    auto r = s.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("downloading rtos ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" got 60000 bytes\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("handover: entry=0xc0100000"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(fs::path(board_) / "dram.img", 0x100000, app.size()), app);
}

// A ramdisk that reaches into the scratch area, then a compressed
// application: the application is staged above the ramdisk, which the boot
// tags then describe intact.
TEST_P(NetworkSystemTest, CompressedApplicationIsStagedClearOfTheRamdisk)
{
    const uint32_t rmd_at = DRAM_SCRATCH_ADDR - 0x1000;
    const bytes ramdisk = sim::testing::noise(0x2000, 5);
    const bytes app = sim::testing::noise(50'000, 6);
    serve("rd.bin", ramdisk);
    serve("app", app);
    ASSERT_EQ(std::system(("gzip -n " + (served_ / "app").string()).c_str()), 0);
    fs::permissions(served_ / "app.gz", fs::perms::others_read, fs::perm_options::add);

    auto shell = shell_on_tap();
    char rmd_addr[16];
    std::snprintf(rmd_addr, sizeof rmd_addr, "0x%08x", rmd_at);
    const std::vector<std::string> settings = {
        "setenv eth_mac " + kBoardMac, "setenv lan_ip " + kBoardIp,    "setenv lan_mask 255.255.255.0",
        "setenv tftpd " + kServerIp,   "setenv rmd_addr " + std::string(rmd_addr), "setenv rmd_file rd.bin",
        "setenv pri_addr 0xc0100000",  "setenv pri_file app.gz",       "setenv pri_comp 1",
        "setenv auto_boot 0",
    };
    for (const std::string& line : settings)
        command(*shell, line);
    shell->send("reboot\r");
    ASSERT_TRUE(shell->expect("dram freq: 216000000\r\n" + kPrompt)) << shell->transcript();
    shell->send("netboot\r");
    auto r = shell->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("decompressing rtos to c0100000"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("handover: entry=0xc0100000"), std::string::npos) << r.err;
    const fs::path dram = fs::path(board_) / "dram.img";
    EXPECT_EQ(read_file(dram, rmd_at - DRAM_BASE, ramdisk.size()), ramdisk);
    EXPECT_EQ(read_file(dram, 0x100000, app.size()), app);
}

INSTANTIATE_TEST_SUITE_P(, NetworkSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
