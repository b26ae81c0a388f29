// The network boot against a real TFTP server (tftpd-hpa) that runs in a
// network namespace of the test's own, reached through a TAP device; the
// board's clock is paced to wall time because the server runs in real time.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bootloader/atags.h"
#include "bootloader/net/netboot.h"
#include "bootloader/net/net_testing.h"
#include "platform/ticks.h"
#include "programmer/testing/images.h"
#include "platform/irq.h"
#include "platform/timer.h"
#include "sim/host/netns.h"
#include "sim/host/tap_link.h"
#include "sim/testing/noise.h"
#include "sim/testing/tap_namespace.h"
#include "sim/host/wall_pacer.h"

namespace {

namespace fs = std::filesystem;
using namespace net_testing;
using sim::testing::noise;

constexpr const char* kTap = "ktftp0";
constexpr Ip4 kBoardIp = {10, 78, 0, 2};
constexpr Ip4 kServerIp = {10, 78, 0, 1};
// The application goes 7 MiB below the DSP package, so its 300,000 unpacked bytes cannot reach the
// package that was stored first.
constexpr uint32_t kDspAddr = 0xc0800000u;
constexpr uint32_t kPriAddr = 0xc0100000u;


void write_file(const fs::path& p, const Bytes& b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    // Others get read permission explicitly, because the umask may have withheld it and the server
    // can run under another account.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

Bytes read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Boots from a real TFTP server process in a private namespace. SetUp leaves the interface
// unstarted: a test fills in table(), stores it and calls net_init itself. When the namespace
// cannot be made the test is skipped, yet TearDown still runs, so it has to cope with a server
// that was never started.
class TftpServerTest : public fwtest::FlashBoardTest {
protected:
    void SetUp() override
    {
        board.rct.set_straps(0x8000);  // SPI flash boot, MAC fitted
        FlashBoardTest::SetUp();

        dir_ = fs::path(::testing::TempDir()) / ("kestrel-tftp-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);

        std::string why = sim::testing::open_tap_namespace(net_, "kestrel-tftp-" + std::to_string(getpid()), kTap, "10.78.0.1/24");
        if (!why.empty())
            GTEST_SKIP() << why;

        pacer_ = std::make_unique<sim::WallPacer>(board.now());
        board.add_timed(*pacer_);
        board.eth.set_autoneg_ns(10 * kMs);
        board.eth.attach(net_.tap.get());
        vic_init();
        ticks_init();
    }

    void TearDown() override
    {
        if (server_ > 0)
            sim::child_stop(server_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
        BoardTest::TearDown();
    }

    // Starts the server on the namespace's address and waits until it listens.
    void start_server()
    {
        ASSERT_EQ(sim::testing::start_tftpd(*net_.ns, "10.78.0.1", dir_.string(), &server_), "");
    }

    ptb table()
    {
        // The file addresses stay zero, which lies below the range that netboot_run accepts, so a
        // file is skipped until the test gives it an address. The zero gateway is not among the
        // parameters that it checks.
        ptb t;
        std::memset(&t, 0, sizeof t);
        ptb_dev& d = t.dev;
        std::memcpy(d.eth_mac, kOurMac.data(), 6);
        std::memcpy(d.lan_ip, kBoardIp.data(), 4);
        std::memcpy(d.lan_mask, "\xff\xff\xff\x00", 4);
        std::memcpy(d.tftpd, kServerIp.data(), 4);
        return t;
    }

    fs::path dir_;
    sim::testing::TapNamespace net_;
    std::unique_ptr<sim::WallPacer> pacer_;
    pid_t server_ = -1;
};

TEST_F(TftpServerTest, BootsAGzipApplicationFromTheServer)
{
    const Bytes dsp = noise(100'000, 1);
    const Bytes app = noise(300'000, 2);
    write_file(dir_ / "dsp.bin", dsp);
    write_file(dir_ / "rtos.bin", app);
    ASSERT_EQ(std::system(("gzip -9 '" + (dir_ / "rtos.bin").string() + "'").c_str()), 0);
    fs::permissions(dir_ / "rtos.bin.gz", fs::perms::others_read, fs::perm_options::add);
    const Bytes gz = read_file(dir_ / "rtos.bin.gz");
    start_server();

    ptb t = table();
    t.dev.dsp_addr.set(kDspAddr);
    std::memcpy(t.dev.dsp_file, "dsp.bin", 7);
    t.dev.rmd_addr.set(0xc2000000u);
    // This file does not exist: the server's refusal must cost only the ramdisk, and the
    // application must still be fetched over the same socket.
    std::memcpy(t.dev.rmd_file, "no-such-ramdisk", 15);
    t.dev.pri_addr.set(kPriAddr);
    std::memcpy(t.dev.pri_file, "rtos.bin.gz", 11);
    t.dev.pri_comp = 1;
    put_ptb(t);
    net_init();
    console.take();

    // A successful boot does not come back from netboot_run; run_to_end turns the jump into a
    // RunEnd that holds the entry and r2.
    sim::RunEnd end = sim::testing::run_to_end([] { netboot_run("console=ttyS0"); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end) << "\n" << console.output();
    EXPECT_EQ(end.entry, kPriAddr);
    EXPECT_EQ(end.r2, atag_list_addr());
    // A transfer ends with a block shorter than 512 bytes, hence the added one: 100,000 bytes make
    // 195 full blocks and one of 160 bytes, 196 in all, and so three dots.
    auto dots = [](size_t n) { return std::string((n / 512 + 1) / 50, '.'); };
    // Unpacking prints a dot for each 32 KiB window: 300,000 / 32,768 is a little over 9, so ten.
    EXPECT_EQ(console.take(), "downloading dsp ..." + dots(dsp.size()) + " got 100000 bytes\r\n" +
                                  "downloading ramdisk ... failed!\r\n" +                       //
                                  "downloading rtos ..." + dots(gz.size()) + " got " + std::to_string(gz.size()) +
                                  " bytes\r\n" + "decompressing rtos to c0100000 ..." + std::string(10, '.') +
                                  " done\r\n");
    EXPECT_EQ(Bytes(board.dram.bytes(kDspAddr, dsp.size()), board.dram.bytes(kDspAddr, dsp.size()) + dsp.size()), dsp);
    EXPECT_EQ(Bytes(board.dram.bytes(kPriAddr, app.size()), board.dram.bytes(kPriAddr, app.size()) + app.size()), app);
    // The ATAG list: no ramdisk, the command line.
    const uint32_t* w = reinterpret_cast<const uint32_t*>(board.dram.bytes(end.r2, 64));
    // A tag starts with its size in words and its code. The core tag takes 5 words and the memory
    // tag 4, so the command line's tag starts at word 9 and its text at word 11; finding it there
    // leaves no place for a ramdisk tag before it.
    EXPECT_EQ(w[1], ATAG_CORE);
    EXPECT_EQ(w[5 + 1], ATAG_MEM);
    EXPECT_EQ(w[9 + 1], ATAG_CMDLINE);
    EXPECT_STREQ(reinterpret_cast<const char*>(w + 11), "console=ttyS0");
}

}  // namespace
