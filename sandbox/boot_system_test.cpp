// kestrel-sandbox boot, run like a user runs it: a cold start of a board
// that the programmer wrote, from its flash through the first stage.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/fw_header.h"
#include "formats/part_image.h"
#include "formats/partitions.h"
#include "platform/machine_id.h"
#include "platform/memory_map.h"
#include "sandbox/system_test.h"

namespace {

using namespace sandbox::testing;

class BootSystemTest : public SystemTest {
protected:
    std::string programmed_board(bool bst_only = false)
    {
        std::string board = p("board");
        auto r = program(make_fwprog(bst_only), board);
        EXPECT_EQ(r.status, 0) << r.err;
        return board;
    }

    static std::string handover_to_bootloader()
    {
        char line[96];
        std::snprintf(line, sizeof line, "handover: entry=0x%08x r0=0x00000000 r1=0x%08x r2=", BLD_LOAD_ADDR,
                      uint32_t(BOOT_MACHINE_ID));
        return line;
    }
};

TEST_P(BootSystemTest, ProgrammedBoardStartsTheBootloader)
{
    std::string board = programmed_board();
    // Options before and after the command.
    auto r = run_sandbox({"--straps", "8000", "boot", "--board", board});
    EXPECT_EQ(r.status, 0) << r.err;
    // The bootloader's output follows.
    EXPECT_EQ(r.out.rfind("jumping to 0xc0000000 ...\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.err.find(handover_to_bootloader()), std::string::npos) << r.err;
    bytes bld = bld_text();
    EXPECT_EQ(read_file(fs::path(board) / "dram.img", 0, bld.size()), bld) << "the bld payload at 0xc0000000";
}

TEST_P(BootSystemTest, BuildImageStartsTheBuildsBootloader)
{
    fs::path images = images_dir();
    if (!fs::exists(images / "fwprog.bin") || !fs::exists(images / "bld.img"))
        GTEST_SKIP() << "no ARM build images";
    std::string board = p("board");
    ASSERT_EQ(program((images / "fwprog.bin").string(), board).status, 0);
    auto r = run_sandbox({"boot", "--board", board});
    EXPECT_EQ(r.status, 0) << r.err;
    // The bootloader's output follows.
    EXPECT_EQ(r.out.rfind("jumping to 0xc0000000 ...\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.err.find(handover_to_bootloader()), std::string::npos) << r.err;
    bytes bld = read_file(images / "bld.img", PART_IMAGE_HEADER_SIZE);
    ASSERT_FALSE(bld.empty());
    // The emulated CPU runs the bootloader there: its .data changes.
    if (cpu() == Cpu::arm)
        bld.resize(bld_text().size());
    EXPECT_EQ(read_file(fs::path(board) / "dram.img", 0, bld.size()), bld);
}

TEST_P(BootSystemTest, BoardsThatDoNotStart)
{
    // Blank flash: the sandbox says so and how to program it; the boot ROM,
    // in the runner, finds no block.
    auto r = run_sandbox({"boot", "--board", p("blank")});
    EXPECT_NE(r.status, 0);
    const std::string sandbox_dir = fs::path(KESTREL_SANDBOX_PATH).parent_path().string();
    EXPECT_EQ(r.err.rfind("kestrel-sandbox: the flash is blank: nothing boots until it is programmed (" +
                              sandbox_dir + "/kestrel-sandbox program " +
                              (fs::path(sandbox_dir).parent_path().parent_path() / "images/fwprog.bin").string() +
                              " --board " + p("blank") + ")\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(std::string(cpu() == Cpu::arm ? "kestrel-run-arm" : "kestrel-run-bst") +
                         ": boot ROM: no boot-parameter block"),
              std::string::npos)
        << r.err;

    // A first stage without a bootloader: it reports the empty slot and stops.
    std::string board = programmed_board(true);
    r = run_sandbox({"boot", "--board", board});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "BLD image absent... skipping\r\nfirmware was invalid!!(?)\r\n");
    EXPECT_NE(r.err.find("the first stage stopped"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("handover:"), std::string::npos) << r.err;

    // A bootloader that is not the one its slot describes is not entered.
    std::string damaged = p("damaged");
    ASSERT_EQ(program(make_fwprog(), damaged).status, 0);
    fs::path damaged_flash = fs::path(damaged) / "flash.img";
    bytes cells = read_file(damaged_flash);
    cells[PART_SPI_FLASH.parts[PART_ID_BLD].start_sector * SM_SECTOR_SIZE + 100] ^= 0x10;
    write_file(damaged_flash, cells);
    r = run_sandbox({"boot", "--board", damaged});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "BLD partition appears damaged... skipping\r\nfirmware was invalid!!(?)\r\n");
    EXPECT_EQ(r.err.find("handover:"), std::string::npos) << r.err;

    // The host runs its own first stage, linked at its load address: a block
    // that enters elsewhere is refused.
    if (cpu() == Cpu::host) {
        fs::path flash = fs::path(board) / "flash.img";
        cells = read_file(flash);
        const uint32_t elsewhere = 0xc0200000u;
        for (uint32_t i = 0; i < 4; ++i)
            cells[0x74 + i] = uint8_t(elsewhere >> (8 * i));
        write_file(flash, cells);
        r = run_sandbox({"boot", "--board", board});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("boot ROM: the block enters 0xc0200000, not the first stage at 0xc00c0000"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A first stage that hands over anywhere but to the bootloader's entry
// ends the boot on both CPUs.
TEST_P(BootSystemTest, FirstStageHandOverElsewhereEndsTheBoot)
{
    bytes fw = read_file(make_fwprog());
    auto table = record_load<fw_header>(fw.data() + fw.size() - sizeof(fw_header));
    const uint32_t bld_at = table.image_ranges[unsigned(fw_image::bld)].begin.get();
    for (uint32_t elsewhere : {0xc0200000u, BLD_LOAD_ADDR + 0x100}) {
        le32_write(&fw[bld_at + offsetof(part_image_header, mem_addr)], elsewhere);
        write_file(p("fwprog.bin"), fw);
        std::string board = p("board-" + std::to_string(elsewhere));
        ASSERT_EQ(ScratchTest::program(Cpu::host, p("fwprog.bin"), board).status, 0);
        auto r = run_sandbox({"boot", "--board", board});
        EXPECT_EQ(r.status, 1);
        char line[112];
        std::snprintf(line, sizeof line,
                      "kestrel-sandbox: the first stage handed over to 0x%08x, not to the bootloader at 0x%08x\n",
                      elsewhere, BLD_LOAD_ADDR);
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("kestrel"), std::string::npos) << r.out;
    }
}

// Code that jumps out of an executable other than through its hand-over
// routines fails the run, naming where it went.
TEST_P(BootSystemTest, JumpIntoMemoryThatNothingStartedFailsTheBoot)
{
    if (cpu() == Cpu::host)
        GTEST_SKIP() << "the host build runs its own bootloader";
    bytes jump = {0x04, 0xf0, 0x1f, 0xe5, 0x24, 0x08, 0x6d, 0xc1};  // ldr pc, [pc, #-4]; .word 0xc16d0824
    write_file(p("jump.bin"), jump);
    run_ok({KESTREL_HOST_IMAGE_TOOL_PATH, "part", "--payload", p("jump.bin"), "--addr", "0xc0000000", "-o",
            p("bld.img")});
    run_ok({KESTREL_HOST_IMAGE_TOOL_PATH, "fwprog", "--code", (arm_build_dir() / "fwprog.bin").string(), "--bst",
            (images_dir() / "bst.img").string(), "--bld", p("bld.img"), "-o", p("fwprog.bin")});
    ASSERT_EQ(ScratchTest::program(Cpu::host, p("fwprog.bin"), p("board")).status, 0);
    auto r = run_sandbox({"boot", "--board", p("board")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kestrel-run-arm: bld jumped to 0xc16d0824 from 0xc0000000 ("), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("handover: entry=0xc16d0824"), std::string::npos) << r.err;
}

// The emulated CPU's figures for each executable of the boot and for the
// flash; the host build has none.
TEST_P(BootSystemTest, TimingCountsEachExecutableOfTheBoot)
{
    std::string board = programmed_board();
    auto r = run_sandbox({"boot", "--board", board, "--timing"});
    if (cpu() == Cpu::host) {
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, "kestrel-sandbox: --timing needs --cpu arm\n");
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.err.find("timing:\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    for (const char* row : {"\n  bst ", "\n  bld ", "\n  flash "})
        EXPECT_NE(r.err.find(row, at), std::string::npos) << row << "\n" << r.err;
    EXPECT_NE(r.err.find(" instructions,", at), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" s from reset, wall ", at), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" bytes read over SPI, ", at), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(, BootSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
