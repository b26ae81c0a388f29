// The same script on both CPUs: the host build and the ARM images on the
// emulated CPU print the same console text, report the same hand-overs,
// pass the same boot tags and leave the same flash. Only the address of the
// boot tags is masked, for the reason given.
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/atags.h"
#include "platform/memory_map.h"
#include "sandbox/system_test.h"

namespace {

using namespace sandbox::testing;

// Text that differs between the builds for a stated reason: the match
// less its first group reads as "<masked: why>" in both outputs.
struct Mask {
    const char* pattern;  // ECMAScript regular expression with one group
    const char* why;
};

// The application's r2 points to the bootloader's boot-tag area, a static
// that each build places: the list there is compared instead.
const std::vector<Mask> kHandoverMasks = {
    {"(entry=0xc0100000 r0=0x[0-9a-f]{8} r1=0x[0-9a-f]{8} )r2=0x[0-9a-f]{8}",
     "the boot-tag area is a static of the bootloader, placed by each build"},
};

struct Script {
    const char* name;
    bool boot;                      // program, then boot with boot_args
    std::vector<std::string> boot_args;
    const char* typed;              // the boot's console input
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

// What a run leaves that a user can see.
struct Outcome {
    std::string console;
    std::string handovers;  // the "handover:" lines of stderr
    bytes boot_tags;        // the area that the last hand-over's r2 points to
    bytes flash;
};

std::string handover_lines(const std::string& err)
{
    std::string lines;
    for (size_t at = err.find("handover: "); at != std::string::npos; at = err.find("handover: ", at + 1))
        lines += err.substr(at, err.find('\n', at) - at) + "\n";
    return lines;
}

std::string masked(std::string text, const std::vector<Mask>& masks)
{
    for (const Mask& m : masks)
        text = std::regex_replace(text, std::regex(m.pattern), std::string("$1<masked: ") + m.why + ">");
    return text;
}

// Where two byte strings first differ, or -1.
long first_difference(const bytes& a, const bytes& b)
{
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            return long(i);
    return -1;
}

class CpuComparisonTest : public ScratchTest, public ::testing::WithParamInterface<Script> {
protected:
    void SetUp() override
    {
        if (!arm_build_present())
            GTEST_SKIP() << "no ARM build";
    }

    Outcome run(Cpu cpu)
    {
        const Script& s = GetParam();
        std::string board = p(std::string("board-") + cpu_name(cpu));
        Outcome o;
        auto r = program(cpu, make_fwprog(), board);
        EXPECT_EQ(r.status, 0) << cpu_name(cpu) << ": " << r.err;
        o.console = r.out;
        if (s.boot) {
            std::vector<std::string> args = {"boot", "--board", board};
            args.insert(args.end(), s.boot_args.begin(), s.boot_args.end());
            r = run_sandbox(cpu, args, s.typed);
            EXPECT_EQ(r.status, 0) << cpu_name(cpu) << ": " << r.err;
            o.console += r.out;
            o.handovers = handover_lines(r.err);
            size_t last = r.err.rfind("handover: ");
            unsigned entry = 0, r0 = 0, r1 = 0, r2 = 0;
            if (last != std::string::npos &&
                std::sscanf(r.err.c_str() + last, "handover: entry=0x%x r0=0x%x r1=0x%x r2=0x%x", &entry, &r0, &r1,
                            &r2) == 4 &&
                entry != BLD_LOAD_ADDR)
                o.boot_tags = read_file(fs::path(board) / "dram.img", r2 - DRAM_BASE, ATAG_AREA_SIZE);
        }
        o.flash = read_file(fs::path(board) / "flash.img");
        return o;
    }
};

TEST_P(CpuComparisonTest, BothCpusAgree)
{
    Outcome host = run(Cpu::host), arm = run(Cpu::arm);
    EXPECT_EQ(host.console, arm.console);
    EXPECT_EQ(masked(host.handovers, kHandoverMasks), masked(arm.handovers, kHandoverMasks));
    EXPECT_EQ(host.boot_tags.empty(), !GetParam().boot);
    EXPECT_EQ(host.boot_tags, arm.boot_tags);
    EXPECT_FALSE(host.flash.empty());
    EXPECT_EQ(first_difference(host.flash, arm.flash), -1) << "the flash files differ at that offset";
}

const Script kScripts[] = {
    {"Program", false, {}, ""},
    {"AutomaticBoot", true, {}, ""},
    // The boot tags and the application reach DRAM past the data cache.
    {"AutomaticBootWithTheCache", true, {"--cache", "on"}, ""},
    {"ShellRebootAndBoot",
     true,
     {"--stop"},
     "help\rshow ptb\rsetenv lan_ip 10.0.0.5\rsetenv sn KESTREL-0001\rsetenv auto_boot 0\r"
     "w32 0xc1000000 0x11223344\rr32 0xc1000000\rsetmem 16 0xc1000004 - 0xc1000006 : 0xbeef\r"
     "dump 8 0xc1000000 - 0xc100000f\rw32 0x70170100 0x0000abcd\rr16 0x70170100\rr8 0xc8000000\r"
     "reboot\rshow netboot\rboot console=ttyS0 mem=64M\r"},
};

INSTANTIATE_TEST_SUITE_P(, CpuComparisonTest, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& script) { return std::string(script.param.name); });

}  // namespace
