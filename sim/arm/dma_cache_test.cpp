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

#include "formats/partitions.h"
#include "formats/ptb.h"
#include "sim/arm/elf_image.h"
#include "sim/arm/testing/arm_run.h"
#include "sim/crc32.h"
#include "sim/dram.h"
#include "sim/host/run_process.h"
#include "sim/testing/noise.h"
#include "sim/testing/scratch_dir.h"
#include "sim/testing/tap_namespace.h"

namespace {

namespace fs = std::filesystem;
using sim::arm::testing::slurp;
using bytes = std::vector<uint8_t>;

const std::string kArmDir = KESTREL_ARM_DIR;
const std::string kProgrammer = std::string(KESTREL_IMAGES_DIR) + "/fwprog.bin";
constexpr uint32_t kArmNop = 0xe1a00000;  // mov r0, r0

void write_file(const fs::path& p, const bytes& data)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The address of the first call from function to callee in the image's code.
uint32_t first_call(const sim::arm::ElfImage& elf, const std::string& function, const std::string& callee)
{
    uint32_t from = elf.symbol(function).value_or(0);
    uint32_t to = elf.symbol(callee).value_or(0);
    for (const sim::arm::ElfImage::Segment& s : elf.segments()) {
        if (!s.executable || from - s.addr >= s.bytes.size())
            continue;
        for (uint32_t at = from; at + 4 <= s.addr + s.bytes.size() && elf.function_at(at) == function; at += 4) {
            uint32_t w = 0;
            std::memcpy(&w, s.bytes.data() + (at - s.addr), 4);
            int32_t offset = int32_t(w << 8) >> 6;
            if ((w & 0xff000000) == 0xeb000000 && at + 8 + uint32_t(offset) == to)
                return at;
        }
    }
    return 0;
}

class DmaCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kArmDir + "/bld.elf") || !fs::exists(kProgrammer))
            GTEST_SKIP() << "no ARM build in " << kArmDir;
        board_ = (dir_ / "board").string();
        auto prog = sim::host::run_process(
            {KESTREL_RUN_FWPROG, "--board", board_, "--console", "output", "--image", kProgrammer});
        ASSERT_EQ(prog.status, 0) << prog.err;
    }

    // The ARM images booted from the board's flash with the cache on, the
    // shell stopped and input typed.
    sim::host::ProcessResult boot_arm(const std::string& input, std::vector<std::string> more = {})
    {
        std::vector<std::string> argv = {KESTREL_RUN_ARM, "--board", board_, "--arm-dir", kArmDir,
                                         "--cache", "on", "--stop"};
        argv.insert(argv.end(), more.begin(), more.end());
        return sim::host::run_process(argv, input);
    }
    // Shell lines run by the host build's bootloader (settings kept in flash).
    void shell(const std::vector<std::string>& lines)
    {
        std::string input;
        for (const std::string& l : lines)
            input += l + "\r";
        auto r = sim::host::run_process({KESTREL_RUN_BLD, "--board", board_, "--stop"}, input);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    bytes dram(uint32_t addr, size_t n) const { return slurp(fs::path(board_) / "dram.img", addr - sim::Dram::kBase, n); }

    // Replaces the first call from function to callee in the bootloader that
    // the flash holds by a no-op, and gives its slot the changed image's
    // CRC-32 so that the first stage still starts it.
    void leave_out_call(const std::string& function, const std::string& callee)
    {
        sim::arm::ElfImage elf = sim::arm::ElfImage::read(kArmDir + "/bld.elf");
        uint32_t at = first_call(elf, function, callee);
        ASSERT_NE(at, 0u) << function << " calls no " << callee;
        const sim::arm::ElfImage::Segment* code = nullptr;
        for (const auto& s : elf.segments())
            if (at - s.addr < s.bytes.size())
                code = &s;
        ASSERT_NE(code, nullptr);
        ASSERT_LE(at - code->addr + 16, code->bytes.size());
        // The instruction and those after it, found in the flash's copy.
        std::string window(code->bytes.begin() + (at - code->addr), code->bytes.begin() + (at - code->addr) + 16);
        fs::path flash = fs::path(board_) / "flash.img";
        bytes f = slurp(flash);
        std::string text(f.begin(), f.end());
        size_t pos = text.find(window);
        ASSERT_NE(pos, std::string::npos) << "the bootloader's code is not in the flash";
        ASSERT_EQ(text.find(window, pos + 1), std::string::npos);
        std::memcpy(f.data() + pos, &kArmNop, 4);
        uint8_t* slot = f.data() + PART_SPI_FLASH.parts[PART_ID_PTB].start_sector * SM_SECTOR_SIZE +
                        ptb_slot_of(PART_ID_BLD) * sizeof(ptb_part_entry);
        ptb_part_entry e = record_load<ptb_part_entry>(slot);
        e.crc32.set(sim::crc32(f.data() + PART_SPI_FLASH.parts[PART_ID_BLD].start_sector * SM_SECTOR_SIZE,
                               e.img_len.get()));
        record_store(e, slot);
        write_file(flash, f);
    }

    sim::testing::ScratchDir scratch_{"kestrel-dma-test"};
    const fs::path& dir_ = scratch_.path();
    std::string board_;
};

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
    // The receive stalls; the waiting task reads the console for ^X, and
    // the run ends once the script is used up.
    EXPECT_EQ(faulty.status, 0) << faulty.err;
    EXPECT_NE(faulty.out.find("start to recv data"), std::string::npos) << faulty.out;
    EXPECT_EQ(faulty.out.find("Successfully transferred"), std::string::npos) << faulty.out;
    EXPECT_FALSE(dram(0xc1000000, data.size()) == data) << "the download arrived whole";
}

TEST(RunnerTimeLimit, OnlyAPositiveNumberOfMillisecondsIsALimit)
{
    for (const char* v : {"0", "ten", "-5", "0x100000000"}) {
        auto r = sim::host::run_process({KESTREL_RUN_ARM, "--time-limit", v});
        EXPECT_EQ(r.status, 1) << v;
        EXPECT_EQ(r.err, std::string("kestrel-sandbox: bad --time-limit value '") + v + "' (milliseconds)\n");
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
