// The DMA drivers of the real bootloader on the emulated core with the data
// cache on: a network boot from tftpd-hpa over a TAP device and a USB
// download land byte for byte with no frame lost, and a bootloader whose
// USB interrupt leaves out its invalidate loses the data.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/arm/testing/arm_board.h"
#include "sim/host/run_process.h"
#include "sim/testing/noise.h"
#include "sim/testing/tap_namespace.h"

namespace {

using namespace sim::arm::testing;

class DmaCacheTest : public ArmBoardTest {};

TEST_F(DmaCacheTest, UsbdlLandsByteExactWithTheCacheOn)
{
    const bytes data = sim::testing::noise(1'000'003, 5);
    write_file(dir_ / "usb.bin", data);
    // A buffer on cache lines and one off them.
    for (uint32_t at : {0xc1000000u, 0xc1200013u}) {
        char line[40];
        std::snprintf(line, sizeof line, "usbdl 0x%08x\r", at);
        SCOPED_TRACE(line);
        char load[24];
        std::snprintf(load, sizeof load, "0x%08x:", at);
        auto r = boot_arm(line, {"--usb-load", load + (dir_ / "usb.bin").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Successfully transferred 1000003 bytes.\r\n"), std::string::npos) << r.out;
        EXPECT_TRUE(dram(at, data.size()) == data) << "the download in DRAM";
    }
}

// The interrupt of the bulk OUT endpoint reads the descriptor that the
// controller wrote: without the invalidate before it, a stale copy in the
// cache stops the download after its first packet.
TEST_F(DmaCacheTest, UsbdlLosesDataWhenTheReceiveInterruptLeavesOutItsInvalidate)
{
    const bytes data = sim::testing::noise(64 * 1024, 6);
    write_file(dir_ / "usb.bin", data);
    const std::string load = "0xc1000000:" + (dir_ / "usb.bin").string();
    auto sound = boot_arm("usbdl 0xc1000000\r", {"--usb-load", load, "--time-limit", "1000"});
    EXPECT_EQ(sound.status, 0) << sound.err;
    EXPECT_TRUE(dram(0xc1000000, data.size()) == data);

    fs::remove(fs::path(board_) / "dram.img");
    leave_out_call("_Z7usb_isrv", "_Z23dcache_clean_invalidatev");
    auto faulty = boot_arm("usbdl 0xc1000000\r", {"--usb-load", load, "--time-limit", "1000"});
    EXPECT_EQ(faulty.status, 1);
    EXPECT_NE(faulty.err.find("the run passed its time limit of 1000 ms"), std::string::npos) << faulty.err;
    EXPECT_EQ(faulty.out.find("Successfully transferred"), std::string::npos) << faulty.out;
    EXPECT_FALSE(dram(0xc1000000, data.size()) == data) << "the download arrived whole";
}

TEST(RunnerTimeLimit, OnlyAPositiveNumberOfMillisecondsIsALimit)
{
    for (const char* v : {"0", "ten", "-5", "0x100000000"}) {
        auto r = sim::host::run_process({KESTREL_RUN_ARM, "--time-limit", v});
        EXPECT_EQ(r.status, 1) << v;
        EXPECT_EQ(r.err, std::string("kestrel-run-arm: bad --time-limit value '") + v + "' (milliseconds)\n");
    }
}

class NetbootCacheTest : public DmaCacheTest {
protected:
    void SetUp() override
    {
        DmaCacheTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string tag = std::to_string(getpid());
        std::string why = sim::testing::open_tap_namespace(net_, "kestrel-dma-" + tag, kTap, kServerIp + "/24");
        if (!why.empty())
            GTEST_SKIP() << why;
        net_.tap.reset();  // the runner attaches to the device
        served_ = dir_ / "served";
        fs::create_directories(served_);
        // tftpd-hpa drops its privileges: the served files are readable by all.
        fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(served_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        ASSERT_EQ(sim::testing::start_tftpd(*net_.ns, kServerIp, served_.string(), &tftpd_), "");
    }
    void TearDown() override
    {
        if (tftpd_ > 0)
            sim::child_stop(tftpd_);
        net_ = {};
    }

    // The UDP datagrams that the namespace received and sent.
    std::pair<uint64_t, uint64_t> udp_counts()
    {
        fs::path out = dir_ / "udp";
        EXPECT_EQ(net_.ns->run("awk '/^Udp:/ { getline; print $2, $5 }' /proc/net/snmp > '" + out.string() + "'"),
                  0);
        std::ifstream in(out);
        uint64_t received = 0, sent = 0;
        in >> received >> sent;
        return {received, sent};
    }

    static constexpr const char* kTap = "kdma0";
    const std::string kServerIp = "10.79.1.1";
    sim::testing::TapNamespace net_;
    fs::path served_;
    pid_t tftpd_ = -1;
};

// Every block goes once each way: tftpd sends no block again and the board
// sends no acknowledgement twice, so no frame was lost to a descriptor.
TEST_F(NetbootCacheTest, SeveralMibOverATapArriveWithEveryFrameOnce)
{
    const bytes app = sim::testing::noise(4 * 1024 * 1024 + 700, 7);
    write_file(served_ / "app.bin", app);
    fs::permissions(served_ / "app.bin", fs::perms::others_read, fs::perm_options::add);
    shell({"setenv eth_mac 02:00:00:4b:53:02", "setenv lan_ip 10.79.1.2", "setenv lan_mask 255.255.255.0",
           "setenv tftpd " + kServerIp, "setenv pri_addr 0xc0100000", "setenv pri_file app.bin",
           "setenv auto_boot 0"});
    if (HasFatalFailure())
        return;

    auto before = udp_counts();
    ASSERT_TRUE(net_.ns->enter()) << net_.ns->error();
    auto r = boot_arm("netboot console=ttyS0\r", {"--tap", kTap});
    net_.ns->leave();
    auto after = udp_counts();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" got 4195004 bytes\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("handover: entry=0xc0100000"), std::string::npos) << r.err;
    const uint64_t blocks = app.size() / 512 + 1;
    EXPECT_EQ(after.second - before.second, blocks) << "blocks that tftpd sent";
    EXPECT_EQ(after.first - before.first, blocks + 1) << "the request and the acknowledgements";
    EXPECT_TRUE(dram(0xc0100000, app.size()) == app) << "the file in DRAM";
}

}  // namespace
