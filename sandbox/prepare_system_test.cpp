// kestrel-sandbox prepare, as ./kestrel run uses it: a board that holds
// the build's images, programmed afresh or again only when needed and
// replaced only by a programming that succeeded.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/fw_header.h"
#include "formats/part_image.h"
#include "sandbox/system_test.h"

namespace {

using namespace sandbox::testing;

class PrepareSystemTest : public SystemTest {
protected:
    // The host CPU programs: both CPUs write the same flash, the host in
    // less time; the boots run on the test's CPU.
    sim::host::ProcessResult prepare(const std::string& image, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args = {"prepare", image, "--board", p("board")};
        args.insert(args.end(), more.begin(), more.end());
        return ScratchTest::run_sandbox(Cpu::host, args);
    }

    // The firmware with one byte of the bootloader's code changed: on the
    // ARM build its banner says "DRAM freq" instead of "dram freq".
    std::string changed_bootloader_fwprog()
    {
        bytes fw = read_file(make_fwprog());
        auto table = record_load<fw_header>(fw.data() + fw.size() - sizeof(fw_header));
        const fw_range& range = table.image_ranges[unsigned(fw_image::bld)];
        bytes code(fw.begin() + range.begin.get() + PART_IMAGE_HEADER_SIZE, fw.begin() + range.end.get());
        const std::string from = "dram freq: ";
        auto at = std::search(code.begin(), code.end(), from.begin(), from.end());
        if (at == code.end())
            at = code.begin() + 100;  // the host's code blob
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(std::toupper(at[i]));
        write_file(p("bld2.bin"), code);
        run_ok({KESTREL_HOST_IMAGE_TOOL_PATH, "part", "--payload", p("bld2.bin"), "--addr", "0xc0000000", "-o",
                p("bld2.img")});
        bytes img = read_file(p("bld2.img"));
        EXPECT_EQ(img.size(), size_t(fw_range_length(range)));
        std::copy(img.begin(), img.end(), fw.begin() + range.begin.get());
        write_file(p("fwprog2.bin"), fw);
        return p("fwprog2.bin");
    }
};

TEST_P(PrepareSystemTest, ProgramsOnlyWhatTheBoardDoesNotHold)
{
    std::string image = make_fwprog();
    auto first = prepare(image);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "kestrel-sandbox: programming a fresh board in " + p("board") + "\n");
    EXPECT_NE(first.out.find("DSP:\tsuccess\r\n"), std::string::npos) << first.out;
    EXPECT_EQ(run_sandbox({"compare", image, "--board", p("board")}).status, 0);

    auto again = prepare(image);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out + again.err, "");

    // A parameter set on the board stays through a reprogram with a changed bootloader.
    auto set = run_sandbox({"boot", "--stop", "--board", p("board")}, "setenv lan_ip 10.1.2.3\r");
    ASSERT_EQ(set.status, 0) << set.err;
    std::string changed = changed_bootloader_fwprog();
    auto compare = run_sandbox({"compare", changed, "--board", p("board")});
    EXPECT_EQ(compare.status, 1);
    EXPECT_EQ(compare.err, "kestrel-sandbox: the flash of " + p("board") + " does not hold the bld of " + changed + "\n");
    auto re = prepare(changed);
    EXPECT_EQ(re.status, 0) << re.err;
    EXPECT_EQ(re.err, "kestrel-sandbox: the flash of " + p("board") + " does not hold the bld of " + changed +
                          ": reprogramming it\n");
    auto boot = run_sandbox({"boot", "--stop", "--board", p("board")}, "show netboot\r");
    EXPECT_EQ(boot.status, 0) << boot.err;
    EXPECT_NE(boot.out.find("10.1.2.3"), std::string::npos) << boot.out;
    if (cpu() == Cpu::arm) {
        EXPECT_NE(boot.out.find("DRAM freq: "), std::string::npos) << boot.out;
    }

    // --fresh starts from a blank flash.
    if (cpu() == Cpu::arm)
        return;
    auto fresh = prepare(image, {"--fresh"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    boot = run_sandbox({"boot", "--stop", "--board", p("board")}, "show netboot\r");
    EXPECT_EQ(boot.out.find("10.1.2.3"), std::string::npos) << boot.out;
    EXPECT_NE(boot.out.find("dram freq: "), std::string::npos) << boot.out;
}

// A programming that fails, or one that was cut short and left its
// directory behind, never takes the board's place.
TEST_P(PrepareSystemTest, OnlyASuccessfulProgrammingReplacesTheBoard)
{
    if (cpu() == Cpu::arm)
        GTEST_SKIP() << "the sandbox's own steps: the programming runs on the host CPU";
    std::string image = make_fwprog();
    bytes bad = read_file(image);
    auto table = record_load<fw_header>(bad.data() + bad.size() - sizeof(fw_header));
    bad[table.image_ranges[unsigned(fw_image::pri)].begin.get() + PART_IMAGE_HEADER_SIZE] ^= 1;
    write_file(p("bad.bin"), bad);

    auto failed = prepare(p("bad.bin"));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("failed to program PRI\n"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(p("board/flash.img")));
    EXPECT_FALSE(fs::exists(p("board.new")));

    // What an interrupted first programming leaves.
    fs::create_directories(p("board.new"));
    write_file(p("board.new/flash.img"), bytes(8u << 20, 0));
    auto r = prepare(image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_sandbox({"compare", image, "--board", p("board")}).status, 0);
    EXPECT_FALSE(fs::exists(p("board.new")));

    bytes before = read_file(p("board/flash.img"));
    EXPECT_EQ(prepare(p("bad.bin")).status, 1);
    EXPECT_EQ(read_file(p("board/flash.img")), before);

    // A power cut in the programming keeps its own status.
    auto cut = prepare(p("bad.bin"), {"--power-cut", "1"});
    EXPECT_EQ(cut.status, 3) << cut.err;
    EXPECT_EQ(read_file(p("board/flash.img")), before);

    // A flash file cut short is no flash: the board is programmed afresh.
    write_file(p("board/flash.img"), bytes(100, 0));
    EXPECT_EQ(run_sandbox({"compare", image, "--board", p("board")}).status, 1);
    r = prepare(image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kestrel-sandbox: programming a fresh board in " + p("board") + "\n");
    EXPECT_EQ(read_file(p("board/flash.img")), before);
}

INSTANTIATE_TEST_SUITE_P(, PrepareSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
