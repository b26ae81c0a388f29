/*
 * Runs the xmdl command against a simulated sender that plays a script of XMODEM packets and
 * control bytes. A test builds the Sender first, then dispatches the line, and compares the return
 * code, the whole console output and the memory or flash left behind. The receiver's own protocol
 * bytes go out on the same console, so they appear in the expected text between the prompt and the
 * result message. One fixture covers refusals, downloads and execution, and a second one adds
 * flash for the programming test.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/cmd.h"
#include "bootloader/testing/xmodem_sender.h"
#include "formats/fw_header.h"
#include "formats/le_bytes.h"
#include "programmer/testing/images.h"
#include "sim/testing/console.h"

namespace {

using namespace xmodem_testing;

// Control bytes as strings of length one, so that they can stand beside packets in a Sender
// script.
const std::string kEot(1, char(xmodem::eot));
const std::string kCan(1, char(xmodem::can));
const std::string kPrompt =
    "start sending using the XMODEM protocol...\r\n"
    "  press ^X to quit\r\n";

int run(const std::string& line)
{
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    return cmd_dispatch(buf.data());
}

class XmdlTest : public sim::testing::ConsoleTest {
protected:
    void SetUp() override
    {
        start_console();
        cmd_table_init();
    }

    // Copies out len bytes of simulated DRAM starting at a bus address, so a test can compare them
    // with the blocks it sent.
    std::string dram(uint32_t addr, uint32_t len)
    {
        return std::string(reinterpret_cast<char*>(board.dram.bytes(addr, len)), len);
    }
};

// The complete output must equal the refusal, which proves that neither "download to" nor the
// prompt was printed. The addresses test both edges: 0xc00fffff is the last byte below the
// permitted range and 0xc8000000 the first one above it.
TEST_F(XmdlTest, RefusalsPrintTheirMessageAndStartNoTransfer)
{
    const std::string required = "address (eg. 0xc0100000) is required\r\n";
    struct Case {
        const char* line;
        std::string message;
        int code;
    } cases[] = {
        {"xmdl", required, -1},
        {"xmdl zz", required, -1},
        {"xmdl firmware exec", required, -1},
        {"xmdl 0xc0100000 exec now", required, -1},
        {"xmdl 0xc0100000 run", "3rd argument must be exec...\r\n", -2},
        {"xmdl 0xc0000000", "address out of range!\r\n", -3},
        {"xmdl 0xc00fffff exec", "address out of range!\r\n", -3},
        // Above DRAM nothing could be written.
        {"xmdl 0xc8000000", "address out of range!\r\n", -3},
        {"xmdl 0xcfffffff", "address out of range!\r\n", -3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.code) << c.line;
        EXPECT_EQ(console.take(), c.message) << c.line;
    }
}

// Mixes a 1024-byte and a 128-byte block, 1152 bytes or 0x480 in all. Loaded at 0xc7fffa80 they
// end at 0xc7ffff00, just below the end of DRAM.
TEST_F(XmdlTest, DownloadLeavesTheImageAndReportsItsLength)
{
    const std::string a = block_data(1, 1024), b = block_data(2);
    Sender s(board, {packet(1, a, 1024), packet(2, b), kEot});
    EXPECT_EQ(run("xmdl 0xc7fffa80"), 0);
    // The "C" asks for the transfer, and the three 0x06 bytes acknowledge the two blocks and the
    // end of transmission.
    EXPECT_EQ(console.take(), "download to 0xc7fffa80\r\n" + kPrompt + "C\x06\x06\x06" +
                                  "\r\nsuccessfully received 1152 bytes.\r\n");
    EXPECT_EQ(dram(0xc7fffa80, 1152), a + b);
}

// The sender cancels at once. The receiver answers with five cancel bytes and five backspaces
// before the command prints its message, and the exec word has no effect after a failure.
TEST_F(XmdlTest, FailedDownloadIsReportedAfterTheCancel)
{
    Sender s(board, {kCan, kCan, kCan, kCan, kCan});
    EXPECT_EQ(run("xmdl 0xc0100000 exec"), -1);
    EXPECT_EQ(console.take(), "download to 0xc0100000\r\n" + kPrompt + "C" +
                                  "\x18\x18\x18\x18\x18\b\b\b\b\b" + "\r\ndownload failed!\r\n");
}

TEST_F(XmdlTest, ExecCallsTheReceivedImage)
{
    Sender s(board, {packet(1, block_data(1)), kEot});
    // The jump does not come back to the command, so the line runs inside run_to_end, which
    // reports how the simulated run ended and in what processor state.
    sim::RunEnd end = sim::testing::run_to_end([&] { run("xmdl 0xc0100000 exec"); });
    EXPECT_EQ(end.reason, sim::EndReason::handover);
    EXPECT_EQ(end.entry, 0xc0100000u);
    // The loaded code must start with interrupts masked and the data cache off.
    EXPECT_TRUE(end.irq_masked());
    EXPECT_FALSE(end.dcache_on());
    EXPECT_EQ(console.take(), "download to 0xc0100000\r\n" + kPrompt + "C\x06\x06" +
                                  "\r\nsuccessfully received 128 bytes.\r\njumping to 0xc0100000 ...\r\n");
}

TEST_F(XmdlTest, FirmwareContainerIsCheckedAgainstTheReceivedLength)
{
    // The BLD image would end 256 bytes past the 384 received.
    fw_container_table table = {};
    table.image_ranges[unsigned(fw_image::bld)].begin.set(256);
    // Three blocks of 128 bytes bring 384 bytes. The image claims 256 to 640, so only its first
    // 128 bytes have arrived and the programmer has to refuse it.
    table.image_ranges[unsigned(fw_image::bld)].end.set(640);
    std::string first(sizeof table, '\0');
    std::memcpy(first.data(), &table, sizeof table);
    Sender s(board, {packet(1, first.substr(0, 128)), packet(2, first.substr(128)), packet(3, block_data(3)), kEot});
    EXPECT_EQ(run("xmdl firmware"), -1);
    EXPECT_EQ(console.take(), "download to 0xc0100000\r\n" + kPrompt + "C\x06\x06\x06\x06" +
                                  "\r\nsuccessfully received 384 bytes.\r\n" +
                                  "\x1b[4lBLD code found in firmware!\r\nBLD code is not correct!\r\n");
}

// Uses the flash board as its base, because the result of this test has to be read back from
// flash.
class XmdlProgramTest : public fwtest::FlashBoardTest {
protected:
    void SetUp() override
    {
        start_console();
        fwtest::FlashBoardTest::SetUp();
        cmd_table_init();
    }
};

// Sends a container with a single ROM image through the whole path, from XMODEM blocks to flash
// sectors.
TEST_F(XmdlProgramTest, FirmwareContainerIsProgrammedFromTheReceivedBlocks)
{
    fwtest::bytes rom = fwtest::part_image(fwtest::pattern(3000, 8), 0, PART_FLAG_NO_LOAD);
    fw_container_table table = {};
    table.image_ranges[unsigned(fw_image::rom)].begin.set(FW_CONTAINER_TABLE_SIZE);
    // The range ends with the real image, so the filler in the last block lies outside it.
    table.image_ranges[unsigned(fw_image::rom)].end.set(uint32_t(FW_CONTAINER_TABLE_SIZE + rom.size()));
    std::string container(sizeof table, '\0');
    record_store(table, reinterpret_cast<uint8_t*>(container.data()));
    container.append(rom.begin(), rom.end());

    std::vector<std::string> script;
    // XMODEM numbers its blocks from 1. substr cuts the last piece short at the container's end,
    // and the packet still has 1024 bytes of data.
    for (uint32_t at = 0, n = 1; at < container.size(); at += 1024, ++n)
        script.push_back(packet(uint8_t(n), container.substr(at, 1024), 1024));
    script.push_back(kEot);
    Sender s(board, script);
    EXPECT_EQ(run("xmdl firmware"), 0);
    std::string out = console.take();
    // Four full blocks are counted, 4096 bytes, although the container itself is shorter.
    EXPECT_NE(out.find("\r\nsuccessfully received 4096 bytes.\r\n\x1b[4lromfs found in firmware!\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\n------ Report ------\r\nROM:\tsuccess\r\n"), std::string::npos) << out;
    // The image's first 256 bytes are not written to flash, so the comparison starts behind them
    // and covers the 3000 bytes of pattern.
    EXPECT_EQ(flash_bytes(extent(PART_ID_ROM).start_sector, 3000), fwtest::bytes(rom.begin() + 256, rom.end()));
}

}  // namespace
