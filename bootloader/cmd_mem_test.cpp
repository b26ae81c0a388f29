#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/cmd.h"
#include "sim/testing/console.h"

namespace {

// Start of DRAM. The cases below put its end at 0xc8000000, the first address refused, so
// 0xc7ffffff is the last valid byte.
constexpr uint32_t kDram = 0xc0000000u;
// A plain register of the clock controller, reachable by any width.
constexpr uint32_t kReg = 0x70170100u;

class MemCmdTest : public sim::testing::ConsoleTest {
protected:
    void SetUp() override { cmd_table_init(); }

    // cmd_dispatch takes a mutable char*, so the line is copied into a buffer of its own with the
    // NUL added by hand.
    int run(const std::string& line)
    {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return cmd_dispatch(buf.data());
    }

    uint8_t* dram(uint32_t addr) { return board.dram.bytes(addr); }
    // Bytes land at ascending addresses, so a word is given low byte first.
    void fill_dram(uint32_t addr, std::vector<uint8_t> bytes) { std::memcpy(dram(addr), bytes.data(), bytes.size()); }
};

// message is the whole expected output, not a part of it: any extra text fails the case.
struct Refusal {
    const char* line;
    const char* message;
    int code;
};

TEST_F(MemCmdTest, EachRefusalPrintsItsMessageReturnsItsCodeAndTouchesNothing)
{
    const std::string end_below = "end address must be larger than start address\r\n";
    const Refusal cases[] = {
        {"r8", "Type 'help r8' for help\r\n", -3},
        {"r32 1 2", "Type 'help r32' for help\r\n", -3},
        {"r8 0XC0000000", "invalid address!\r\n", -1},
        {"r32 0x1c0000000", "invalid address!\r\n", -1},
        {"r8 0x80000000", "address out of range!\r\n", -2},
        {"r32 0xc8000000", "address out of range!\r\n", -2},  // above DRAM
        {"r32 0xc7fffffe", "address out of range!\r\n", -2},  // last bytes above DRAM
        {"r16 0x5fffffff", "address out of range!\r\n", -2},
        // The ARM926 rotates an unaligned load and stores to the aligned word.
        {"r16 0xc0000001", "address not aligned!\r\n", -6},
        {"r32 0xc0000002", "address not aligned!\r\n", -6},
        {"r32 0x70170101", "address not aligned!\r\n", -6},
        {"w16 0xc0000003 1", "address not aligned!\r\n", -6},
        {"w16 0xc0000001 0x10000", "address not aligned!\r\n", -6},
        {"w32 0xc0000001 1", "address not aligned!\r\n", -6},
        {"w32 0xc000000e zz", "address not aligned!\r\n", -6},
        {"w8 0xc0000000", "Type 'help w8' for help\r\n", -5},
        {"w16 0xc0000000", "Type 'help w16' for help\r\n", -5},
        {"w32 0xc0000000", "Type 'help w32' for help\r\n", -4},
        {"w8 zz 1", "incorrect address!\r\n", -1},
        {"w16 zz 1", "invalid address!\r\n", -1},
        {"w32 0xd0000000 1", "address out of range!\r\n", -2},
        {"w32 0xc0000000 0x1G", "incorrect value!\r\n", -3},
        {"w8 0xc0000000 0x100", "value out of range!\r\n", -4},
        {"w16 0xc0000000 65536", "value out of range!\r\n", -4},
        {"dump 8", "Type 'help dump' for help\r\n", -8},
        {"dump 64 0xc0000000", "2nd argument be [8|16|32]!\r\n", -1},
        {"dump 8 0xg", "invalid start sddress!\r\n", -2},
        {"dump 8 0x10000000", "start address out of range!\r\n", -3},
        {"dump 8 0xc0000000 + 0xc0000010", "syntax error!\r\n", -4},
        {"dump 8 0xc0000000 - zz", "invalid end address!\r\n", -5},
        {"dump 8 0xc0000000 - 0xc8000000", "end address out of range!\r\n", -6},
        {"dump 8 0x7ffffff0 - 0xc0000000", "end address out of range!\r\n", -6},  // two windows
        {"dump 32 0xc7fffff1 - 0xc7fffffd", "end address out of range!\r\n", -6},  // last group
        {"dump 32 0xc7fffffd", "end address out of range!\r\n", -6},
        {"dump 8 0xc0000010 - 0xc0000000", end_below.c_str(), -7},
        {"setmem 8 0xc0000000 - 0xc0000010 :", "Type 'help setmem' for help\r\n", -10},
        {"setmem 4 0xc0000000 - 0xc0000010 : 1", "2nd argument must be [8|16|32]!\r\n", -1},
        {"setmem 8 x - 0xc0000010 : 1", "invalid start address!\r\n", -2},
        {"setmem 8 0xb0000000 - 0xc0000010 : 1", "start address out of range!\r\n", -3},
        {"setmem 8 0xc0000000 to 0xc0000010 : 1", "syntax error!\r\n", -4},
        {"setmem 8 0xc0000000 - x : 1", "incorrect ending address\r\n", -5},
        {"setmem 8 0xc0000000 - 0xcfffffff : 1", "end address out of range!\r\n", -6},
        {"setmem 8 0x70000000 - 0xc0000000 : 1", "end address out of range!\r\n", -6},
        {"setmem 8 0xc0000010 - 0xc0000000 : 1", end_below.c_str(), -7},
        {"setmem 8 0xc0000000 - 0xc0000010 = 1", "syntax error!\r\n", -8},
        {"setmem 8 0xc0000000 - 0xc0000010 : -1", "invalid pattern!\r\n", -9},
        {"setmem 8 0xc0000000 - 0xc0000010 : 0x100", "pattern out of range!\r\n", -11},
        {"setmem 16 0xc0000000 - 0xc0000010 : 0x10000", "pattern out of range!\r\n", -11},
        {"exec", "address (eg. 0xc0100000) is required\r\n", -1},
        {"exec 0xc01x", "address (eg. 0xc0100000) is required\r\n", -1},
        {"exec 0xc0000000", "address out of range!\r\n", -1},
        {"exec 0xc8000000", "address out of range!\r\n", -1},
        {"reboot now", "reboot does not accept arguments\r\n", -1},
        {"reset now", "reset does not accept arguments\r\n", -1},
    };
    std::memset(dram(kDram), 0x5a, 0x20);
    for (const Refusal& c : cases) {
        EXPECT_EQ(run(c.line), c.code) << c.line;
        EXPECT_EQ(console.take(), c.message) << c.line;
    }
    for (uint32_t i = 0; i < 0x20; ++i)
        ASSERT_EQ(*dram(kDram + i), 0x5a) << i;
}

TEST_F(MemCmdTest, ReadsShowTheAddressAndTheValueAtTheirWidth)
{
    fill_dram(kDram, {0x78, 0x56, 0x34, 0x12});
    // set_reg takes an offset into the register block: 0x100 is the register the commands reach at
    // 0x70170100.
    board.rct.set_reg(0x100, 0xcafe0042);
    // Addresses may be decimal: 3221225473 is 0xc0000001. Narrow reads pick their bytes in
    // little-endian order, so r16 at offset 2 gives the upper half 0x1234 and r8 at 0x70170103 the
    // top byte 0xca.
    const struct {
        const char* line;
        const char* out;
    } cases[] = {
        {"r32 0xc0000000", "0xc0000000  :  0x12345678\r\n"},
        {"r16 0xc0000002", "0xc0000002  :  0x1234\r\n"},
        {"r8 3221225473", "0xc0000001  :  0x56\r\n"},
        {"r32 0x70170100", "0x70170100  :  0xcafe0042\r\n"},
        {"r8 0x70170103", "0x70170103  :  0xca\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), 0) << c.line;
        EXPECT_EQ(console.take(), c.out) << c.line;
    }
}

TEST_F(MemCmdTest, WritesStoreOneAccessOfTheirWidthSilently)
{
    EXPECT_EQ(run("w32 0xc0000000 0xffffffff"), 0);
    EXPECT_EQ(run("w16 0xc0000004 0xbeef"), 0);
    EXPECT_EQ(run("w8 0xc0000007 0x7f"), 0);
    EXPECT_EQ(console.take(), "");
    // Byte 6 lies between the w16 and the w8 and must stay 0x00; a halfword write that went out as
    // a full word could not be told from this, but one that spilled non-zero data would. The
    // comparison counts on DRAM starting at zero.
    const uint8_t want[] = {0xff, 0xff, 0xff, 0xff, 0xef, 0xbe, 0x00, 0x7f};
    EXPECT_EQ(std::memcmp(dram(kDram), want, sizeof want), 0);

    EXPECT_EQ(run("w32 0x70170100 0x11223344"), 0);
    // A byte write to a register must leave its other three bytes alone: only bits 8 to 15 change,
    // from 0x33 to 0xaa.
    EXPECT_EQ(run("w8 0x70170101 0xaa"), 0);
    EXPECT_EQ(board.rct.reg(0x100), 0x1122aa44u);
}

TEST_F(MemCmdTest, DumpPrintsSixteenBytesALineByByteReads)
{
    for (uint32_t i = 0; i < 0x20; ++i)
        *dram(kDram + i) = uint8_t(i);
    // The end address is inclusive and names the start of a last group. With width 32 and end
    // 0xc0000010, the group there adds 10 to 13. With width 16 from 0xc0000001 to 0xc0000003,
    // groups start at 1 and 3, so byte 4 is printed too. Without an end, one group is shown.
    const struct {
        const char* line;
        const char* out;
    } cases[] = {
        {"dump 8 0xc0000000", "0xc0000000 00 \r\n"},
        {"dump 32 0xc0000000 - 0xc0000010",
         "0xc0000000 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \r\n0xc0000010 10 11 12 13 \r\n"},
        {"dump 16 0xc0000001 - 0xc0000003", "0xc0000001 01 02 03 04 \r\n"},  // beyond the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), 0) << c.line;
        EXPECT_EQ(console.take(), c.out) << c.line;
    }
    board.rct.set_reg(0x100, 0x44332211);
    EXPECT_EQ(run("dump 32 0x70170100"), 0);
    EXPECT_EQ(console.take(), "0x70170100 11 22 33 44 \r\n");
}

TEST_F(MemCmdTest, SetmemFillsThePatternLowByteFirst)
{
    // Groups start at offsets 0 and 4, so eight bytes are written; the ninth, 0x00, proves the
    // fill stops there.
    EXPECT_EQ(run("setmem 32 0xc0000000 - 0xc0000004 : 0xb3b2b1b0"), 0);
    const uint8_t want32[] = {0xb0, 0xb1, 0xb2, 0xb3, 0xb0, 0xb1, 0xb2, 0xb3, 0x00};
    EXPECT_EQ(std::memcmp(dram(kDram), want32, sizeof want32), 0);

    // The last group reaches beyond the end.
    EXPECT_EQ(run("setmem 16 0xc0000100 - 0xc0000100 : 0xabcd"), 0);
    const uint8_t want16[] = {0xcd, 0xab, 0x00};
    EXPECT_EQ(std::memcmp(dram(kDram + 0x100), want16, sizeof want16), 0);

    // The inclusive range 0x100 to 0x102 is three byte stores, so the register's top byte stays
    // zero.
    EXPECT_EQ(run("setmem 8 0x70170100 - 0x70170102 : 0x99"), 0);
    EXPECT_EQ(board.rct.reg(0x100), 0x00999999u);
    EXPECT_EQ(console.take(), "");
}

TEST_F(MemCmdTest, ExecCallsTheAddressAndRebootResetsTheChip)
{
    // 0xc7fffffc is the last aligned word of DRAM, the upper edge of what exec accepts. The code
    // returned by run() is not checked because the jump ends the run.
    sim::RunEnd end = sim::testing::run_to_end([&] { run("exec 0xc7fffffc"); });
    EXPECT_EQ(console.take(), "jumping to 0xc7fffffc ...\r\n");
    EXPECT_EQ(end.reason, sim::EndReason::handover);
    EXPECT_EQ(end.entry, 0xc7fffffcu);
    EXPECT_TRUE(end.irq_masked());

    end = sim::testing::run_to_end([&] { run("reboot"); });
    EXPECT_EQ(end.reason, sim::EndReason::reset);
}

TEST_F(MemCmdTest, ResetSendsTheTerminalResetSequence)
{
    EXPECT_EQ(run("reset"), 0);
    // An octal escape takes at most three digits, so "\033c" is ESC followed by the letter c, the
    // terminal's full reset. Written as "\x1bc", the c would be read as another hex digit.
    std::string want = "          \033c";
    for (int i = 0; i < 100; ++i)
        want += "\r\n";
    want += "\033c";
    EXPECT_EQ(console.take(), want);
}

}  // namespace
