// The real ARM images on the emulated core, through kestrel-run-arm: the
// programmer writes the flash as the host build does, and a boot from that
// flash runs the first stage, the bootloader and hands over to the
// application with its ATAG list.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/dram.h"
#include "sim/arm/testing/arm_run.h"
#include "sim/host/run_process.h"
#include "sim/testing/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using sim::arm::testing::slurp;

const std::string kArmDir = KESTREL_ARM_DIR;
const std::string kProgrammer = std::string(KESTREL_IMAGES_DIR) + "/fwprog.bin";
const std::string kAppPayload = std::string(KESTREL_IMAGES_DIR) + "/payloads/app.bin";
// Where the programmer's result block and the application lie in dram.img.
constexpr size_t kReportOffset = 0xa0000;
constexpr size_t kReportSize = 36;
constexpr size_t kAppOffset = 0x100000;

class ArmImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kArmDir + "/fwprog.elf") || !fs::exists(kProgrammer))
            GTEST_SKIP() << "no ARM build in " << kArmDir;
    }

    // Runs a runner with its report on stdout's tail (descriptor 3 on a file).
    sim::host::ProcessResult run(const std::string& runner, const std::string& board, std::vector<std::string> args)
    {
        std::vector<std::string> argv = {"bash", "-c", "exec \"$0\" \"$@\" 3>\"$REPORT\"", runner, "--board",
                                         board, "--console", "output", "--report-fd", "3"};
        argv.insert(argv.end(), args.begin(), args.end());
        report_ = (dir_ / "report").string();
        setenv("REPORT", report_.c_str(), 1);
        return sim::host::run_process(argv);
    }
    std::string report() const
    {
        std::vector<uint8_t> b = slurp(report_);
        return std::string(b.begin(), b.end());
    }

    sim::testing::ScratchDir scratch_{"kestrel-arm-test"};
    const fs::path& dir_ = scratch_.path();
    std::string report_;
};

// Without the ARM executables the runner says how to get them.
TEST_F(ArmImages, RunnerWithoutAnArmBuildSaysWhatToDo)
{
    fs::create_directories(dir_ / "empty");
    const std::string empty = (dir_ / "empty").string();
    for (const std::vector<std::string>& image : {std::vector<std::string>{"--image", kProgrammer}, {}}) {
        std::vector<std::string> args = {"--arm-dir", empty};
        args.insert(args.end(), image.begin(), image.end());
        auto r = run(KESTREL_RUN_ARM, (dir_ / "board").string(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kestrel-run-arm: no ARM build in " + empty + ": run ./kestrel build, or use --cpu host\n");
    }
}

// With the data cache on, the result block is in DRAM at the breakpoint.
TEST_F(ArmImages, ProgrammerReportsEveryImageAndWritesTheFlashAsTheHostBuild)
{
    auto host = run(KESTREL_RUN_FWPROG, (dir_ / "host").string(), {"--image", kProgrammer});
    ASSERT_EQ(host.status, 0) << host.err;
    for (const char* cache : {"off", "on"}) {
        SCOPED_TRACE(std::string("cache ") + cache);
        fs::remove_all(dir_ / "arm");
        auto arm = run(KESTREL_RUN_ARM, (dir_ / "arm").string(),
                       {"--image", kProgrammer, "--arm-dir", kArmDir, "--cache", cache});
        ASSERT_EQ(arm.status, 0) << arm.err;
        EXPECT_EQ(report().rfind("reason=breakpoint ", 0), 0u) << report();
        EXPECT_NE(arm.out.find("\r\nIn-memory Firmware Flash Programming Utility\r\n"), std::string::npos) << arm.out;
        EXPECT_NE(arm.out.find("\r\n------ Report ------\r\nBST:\tsuccess\r\nBLD:\tsuccess\r\nPRI:\tsuccess\r\n"
                               "ROM:\tsuccess\r\nDSP:\tsuccess\r\n\r\n\t- Program Terminated -\r\n"),
                  std::string::npos)
            << arm.out;

        EXPECT_EQ(arm.out, host.out);
        EXPECT_TRUE(slurp(dir_ / "arm/flash.img") == slurp(dir_ / "host/flash.img")) << "the flash images differ";
        EXPECT_TRUE(slurp(dir_ / "arm/dram.img", kReportOffset, kReportSize) ==
                    slurp(dir_ / "host/dram.img", kReportOffset, kReportSize))
            << "the result blocks differ";
    }
}

// With the data cache on, the application and its ATAG list are in DRAM
// at the hand-over.
TEST_F(ArmImages, BootChainHandsOverToTheApplicationWithItsAtagList)
{
    std::string board = (dir_ / "board").string();
    auto prog = run(KESTREL_RUN_FWPROG, board, {"--image", kProgrammer});
    ASSERT_EQ(prog.status, 0) << prog.err;
    for (const char* cache : {"off", "on"}) {
        SCOPED_TRACE(std::string("cache ") + cache);
        // A cold start: the DRAM of the last run is gone.
        fs::remove(dir_ / "board/dram.img");

        auto boot = run(KESTREL_RUN_ARM, board, {"--arm-dir", kArmDir, "--cache", cache});
        ASSERT_EQ(boot.status, 0) << boot.err;
        // The first stage hands over with r0 and r2 zero, as the host build's does.
        size_t first = boot.err.find("handover: entry=0xc0000000 r0=0x00000000 ");
        ASSERT_NE(first, std::string::npos) << "first stage to bootloader\n" << boot.err;
        std::string line = boot.err.substr(first, boot.err.find('\n', first) - first);
        EXPECT_NE(line.find(" r2=0x00000000"), std::string::npos) << line;
        std::string r = report();
        ASSERT_EQ(r.rfind("reason=handover entry=0xc0100000 r0=0x00000000 ", 0), 0u) << r << boot.out;
        uint32_t r2 = uint32_t(std::stoul(r.substr(r.find("r2=") + 3, 10), nullptr, 16));

        // The list: ATAG_CORE first, tags of at least two words, ATAG_NONE last.
        ASSERT_GE(r2, sim::Dram::kBase);
        std::vector<uint8_t> list = slurp(dir_ / "board/dram.img", r2 - sim::Dram::kBase, 4096);
        uint32_t at = 0;
        auto word = [&](uint32_t off) {
            uint32_t v = 0;
            if (off + 4 <= list.size())
                std::memcpy(&v, list.data() + off, 4);
            return v;
        };
        EXPECT_EQ(word(at + 4), 0x54410001u) << "ATAG_CORE";
        unsigned tags = 0;
        while (word(at) >= 2 && tags < 64) {
            at += word(at) * 4;
            ++tags;
    }
    EXPECT_EQ(word(at), 0u) << "ATAG_NONE after " << tags << " tags";
    EXPECT_EQ(word(at + 4), 0u);
    EXPECT_GE(tags, 2u);
    std::vector<uint8_t> app = slurp(kAppPayload);
    EXPECT_TRUE(slurp(dir_ / "board/dram.img", kAppOffset, app.size()) == app) << "the application in DRAM";
    }
}

// The bootloader's memory test reaches DRAM past the data cache: a stuck
// bit behind a line that the test's first read fills is found.
TEST_F(ArmImages, DiagMemFindsAStuckBitBehindTheDataCache)
{
    std::string board = (dir_ / "board").string();
    auto prog = run(KESTREL_RUN_FWPROG, board, {"--image", kProgrammer});
    ASSERT_EQ(prog.status, 0) << prog.err;
    fs::remove(dir_ / "board/dram.img");

    auto r = sim::host::run_process({KESTREL_RUN_ARM, "--board", board, "--arm-dir", kArmDir, "--stop", "--cache",
                                     "on", "--stuck-bit", "0xc0100040:0x4:0x4"},
                                    "diag mem\r");
    EXPECT_NE(r.out.find("testing 0xc0100000 - 0xc01fffff ... \r\nmemory failure at 0xc0100040!\r\n"),
              std::string::npos)
        << r.out << r.err;
}

// An SPI controller that stops shifting once the first stage's WREN and
// WRSR are out: the status wait on timer 1 gives up with its line, and the
// flash open fails with its own, on the emulated core as on the host.
TEST_F(ArmImages, FirstStageOnAWedgedSpiControllerStopsWithItsLines)
{
    std::string board = (dir_ / "board").string();
    auto prog = run(KESTREL_RUN_FWPROG, board, {"--image", kProgrammer});
    ASSERT_EQ(prog.status, 0) << prog.err;
    auto boot = run(KESTREL_RUN_ARM, board, {"--arm-dir", kArmDir, "--cache", "on", "--spi-wedge-after", "4"});
    EXPECT_NE(boot.out.find("SPI transmit FIFO did not drain\r\nspi_write_read(): RDSR failed\r\n"
                            "eeprom_wait_ready(): timeout\r\nSet status fail.\r\n"),
              std::string::npos)
        << boot.out << boot.err;
    EXPECT_EQ(report().rfind("reason=halt", 0), 0u) << report();
}

}  // namespace
