// The commands that read and change the partition table: setenv, show,
// erase, and boot with its command line.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/cmd.h"
#include "bootloader/logo.h"
#include "bootloader/testing/flash_board.h"
#include "media/sector_media.h"
#include "media/spi.h"
#include "platform/irq.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "sim/testing/console.h"

namespace {

using namespace bld_testing;

// Each test gets a fresh fixture with the default table in the simulated SPI flash, so tests may
// change the table freely. Within one test the changes stay, and several case lists depend on
// that.
class TableCmdTest : public sim::testing::ConsoleTest {
protected:
    void SetUp() override
    {
        vic_init();
        uart_init();
        ticks_init();
        store_table(board, default_table());
        spi_init();
        sm_init(SM_MEDIA_SPI_FLASH);
        cmd_table_init();
        // Drops whatever start-up printed, so the first take() in a test holds the command's
        // output alone.
        console.take();
    }

    int run(const std::string& line)
    {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return cmd_dispatch(buf.data());
    }

    // A raw view of the device block, so that offsetof values can index it directly.
    const uint8_t* dev_bytes(const ptb& t) { return reinterpret_cast<const uint8_t*>(&t.dev); }
};

// Copies by iterator, so NULs inside the string are kept; the expected file names and command line
// need them.
std::vector<uint8_t> bytes_of(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(TableCmdTest, SetenvStoresEachKindInItsField)
{
    // A block whose every byte is 0x5a shows what a value leaves untouched.
    ptb t = stored_table(board);
    // The last four bytes are spared so that the block keeps its magic. Without it setenv would
    // load the defaults over the pattern, and the check for untouched bytes would fail.
    std::memset(&t.dev, 0x5a, sizeof t.dev - 4);
    store_table(board, t);

    // Eight characters longer than the 32-byte sn field: the first 32 are stored and no NUL
    // follows.
    const std::string sn40(40, 's');
    // The cases run in order on one table, and some build on earlier ones. "setenv cmdline" clears
    // just the first byte, so the second is still the 'o' of "console"; "setenv pri_file" likewise
    // leaves the 'b' of "ab". want may reach past the written bytes: the 0x5a after "ab" and its
    // NUL shows that the rest of the field is left as it was.
    const struct {
        std::string line;
        size_t offset;
        std::vector<uint8_t> want;
    } cases[] = {
        {"setenv sn " + sn40, offsetof(ptb_dev, sn), std::vector<uint8_t>(32, 's')},
        {"setenv usbdl_mode 1", offsetof(ptb_dev, usbdl_mode), {1}},
        {"setenv auto_boot 0", offsetof(ptb_dev, auto_boot), {0}},
        {"setenv auto_boot 1", offsetof(ptb_dev, auto_boot), {1}},
        {"setenv auto_boot yes", offsetof(ptb_dev, auto_boot), {0}},
        {"setenv auto_boot 01", offsetof(ptb_dev, auto_boot), {0}},
        {"setenv cmdline console=ttyS0  root=/dev/ram", offsetof(ptb_dev, cmdline),
         bytes_of(std::string("console=ttyS0 root=/dev/ram") + std::string(485, '\0'))},
        {"setenv cmdline", offsetof(ptb_dev, cmdline), {0, 'o'}},
        {"setenv eth_mac 00:11:22:33:44:55", offsetof(ptb_dev, eth_mac), {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"setenv lan_ip 192.168.1.10", offsetof(ptb_dev, lan_ip), {0xc0, 0xa8, 0x01, 0x0a}},
        {"setenv lan_mask 255.255.255.0", offsetof(ptb_dev, lan_mask), {255, 255, 255, 0}},
        {"setenv lan_gw 192.168.1.1", offsetof(ptb_dev, lan_gw), {192, 168, 1, 1}},
        {"setenv auto_dl 1", offsetof(ptb_dev, auto_dl), {1}},
        {"setenv tftpd 10.0.0.2", offsetof(ptb_dev, tftpd), {10, 0, 0, 2}},
        {"setenv pri_addr 0xc0100000", offsetof(ptb_dev, pri_addr), {0x00, 0x00, 0x10, 0xc0}},
        {"setenv pri_file ab", offsetof(ptb_dev, pri_file), {'a', 'b', 0, 0x5a}},
        {"setenv pri_file", offsetof(ptb_dev, pri_file), {0, 'b', 0}},
        {"setenv pri_comp 1", offsetof(ptb_dev, pri_comp), {1}},
        {"setenv rmd_addr 3221225473", offsetof(ptb_dev, rmd_addr), {0x01, 0x00, 0x00, 0xc0}},
        {"setenv rmd_file rd.gz", offsetof(ptb_dev, rmd_file), bytes_of(std::string("rd.gz", 6))},
        {"setenv rmd_comp 1", offsetof(ptb_dev, rmd_comp), {1}},
        {"setenv dsp_addr 0xc7000000", offsetof(ptb_dev, dsp_addr), {0x00, 0x00, 0x00, 0xc7}},
        {"setenv dsp_file dsp.bin", offsetof(ptb_dev, dsp_file), bytes_of(std::string("dsp.bin", 8))},
        {"setenv dsp_comp 1", offsetof(ptb_dev, dsp_comp), {1}},
    };
    for (const auto& c : cases) {
        // Read afresh for each case, because the earlier ones have already changed the stored
        // block.
        ptb before = stored_table(board);
        EXPECT_EQ(run(c.line), 0) << c.line;
        EXPECT_EQ(console.take(), "") << c.line;
        ptb after = stored_table(board);
        std::vector<uint8_t> got(dev_bytes(after) + c.offset, dev_bytes(after) + c.offset + c.want.size());
        EXPECT_EQ(got, c.want) << c.line;
        // Nothing else of the block changed.
        for (size_t i = 0; i < sizeof(ptb_dev); ++i) {
            // Bytes covered by want were compared above; all others must equal the state before
            // the command. For a flag that is a single byte, so a store that ran into the next
            // field would be caught here.
            bool in_field = i >= c.offset && i < c.offset + c.want.size();
            if (!in_field) {
                ASSERT_EQ(dev_bytes(after)[i], dev_bytes(before)[i]) << c.line << " byte " << i;
            }
        }
    }
}

TEST_F(TableCmdTest, SetenvRefusesWithoutTouchingTheTable)
{
    const struct {
        const char* line;
        const char* out;
        int code;
    } cases[] = {
        {"setenv", "Type 'help setenv' for help\r\n", -1},
        {"setenv foo 1", "Type 'help setenv' for help\r\n", -1},
        {"setenv AUTO_BOOT 1", "Type 'help setenv' for help\r\n", -1},
        {"setenv lan_ip 1.2.3", "IP addr error!\r\n", -2},
        {"setenv lan_ip", "IP addr error!\r\n", -2},
        {"setenv tftpd 1.2.3.x", "IP addr error!\r\n", -2},
        {"setenv eth_mac 00:11:22", "hwaddr error!\r\n", -2},
        {"setenv eth_mac 02:00:5e:10:00:07xyz", "hwaddr error!\r\n", -2},
        {"setenv eth_mac 00:11:22:33:44:55:66", "hwaddr error!\r\n", -2},
        {"setenv eth_mac", "hwaddr error!\r\n", -2},
        {"setenv pri_addr 0XC0100000", "incorrect value!\r\n", -2},
        {"setenv pri_addr 4294967297", "incorrect value!\r\n", -2},
        {"setenv rmd_addr 0x123456789", "incorrect value!\r\n", -2},
    };
    const size_t writes = board.spi_flash.commands().size();
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), c.code) << c.line;
        EXPECT_EQ(console.take(), c.out) << c.line;
    }
    EXPECT_EQ(board.spi_flash.commands().size(), writes);  // not even read
}

TEST_F(TableCmdTest, SetenvReportsATableItCannotReadOrWrite)
{
    // Only programming fails, so the load still works and the error comes from the save.
    board.spi_flash.fail_programs(1000);
    EXPECT_EQ(run("setenv auto_boot 0"), -8);
    std::string out = console.take();
    // Skips anything printed before "Set ptb". If that text is missing, find returns npos and
    // substr throws, which also fails the test.
    EXPECT_EQ(out.substr(out.find("Set ptb")), "Set ptb failed\r\nPTB save error!\r\n") << out;
    // Removes the write fault, so that the next failure can come from the load alone.
    board.spi_flash.clear_faults();

    board.rct.set_straps(0x0400);  // no sector medium
    EXPECT_EQ(run("setenv auto_boot 0"), -7);
    EXPECT_EQ(console.take(), "Get ptb failed\r\nPTB load error!\r\n");
}

TEST_F(TableCmdTest, SetenvOnADamagedDeviceBlockKeepsTheValue)
{
    ptb t = stored_table(board);
    // Overwrites the magic along with the rest, which makes setenv treat the block as damaged and
    // reset it before it stores the value. With those two steps swapped, the reset would wipe the
    // new address.
    std::memset(&t.dev, 0x33, sizeof t.dev);
    store_table(board, t);

    EXPECT_EQ(run("setenv lan_ip 10.1.2.3"), 0);
    ptb after = stored_table(board);
    EXPECT_EQ(after.dev.magic.get(), PTB_MAGIC);
    EXPECT_EQ(std::vector<uint8_t>(after.dev.lan_ip, after.dev.lan_ip + 4), (std::vector<uint8_t>{10, 1, 2, 3}));
    // The rest of the block has its defaults.
    ptb want = default_table();
    // The expected block is the default one with just the new address put in. This needs
    // default_table() and ptb_dev_reset to agree on the defaults.
    std::memcpy(want.dev.lan_ip, after.dev.lan_ip, 4);
    EXPECT_EQ(std::memcmp(&after.dev, &want.dev, sizeof want.dev), 0);
}

TEST_F(TableCmdTest, EraseTakesOnePartitionName)
{
    ptb t = stored_table(board);
    // Gives the dsp partition an entry and contents, so that there is something to lose.
    put_image(board, t, PART_ID_DSP, std::vector<uint8_t>(64, 0xa5), 0xc7000000);
    store_table(board, t);
    sm_get_media()->erase = cells_erase;

    // Names are lower case and one at a time; a partition number such as 8 is not accepted in
    // place of a name.
    const struct {
        const char* line;
        const char* out;
        int code;
    } refusals[] = {
        {"erase", "partition needs to be specified!\r\n", -1},
        {"erase dsp rom", "partition needs to be specified!\r\n", -1},
        {"erase DSP", "parition name not recognized!\r\n", -2},
        {"erase 8", "parition name not recognized!\r\n", -2},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(run(c.line), c.code) << c.line;
        EXPECT_EQ(console.take(), c.out) << c.line;
    }
    // The entry must survive all the refused lines before the real erase runs.
    EXPECT_FALSE(ptb_entry_empty(stored_table(board).parts[ptb_slot_of(PART_ID_DSP)]));

    EXPECT_EQ(run("erase dsp"), 0);
    // rfind with position 0 tests for a prefix, so later progress output is not pinned down.
    EXPECT_EQ(console.take().rfind("erase dsp ... \r\n", 0), 0u);
    EXPECT_TRUE(ptb_entry_empty(stored_table(board).parts[ptb_slot_of(PART_ID_DSP)]));
    // 0xff is the erased state of NOR flash, so the partition's data is gone as well as its table
    // entry.
    EXPECT_EQ(board.spi_flash.cells()[part_offset(PART_ID_DSP)], 0xff);
}

TEST_F(TableCmdTest, ShowPrintsTheTableAndTheNetworkParameters)
{
    // The values are set through setenv itself, so this also checks that both commands agree on
    // the fields. ASSERT_EQ stops at a failed line, because the expected text below needs all of
    // them.
    for (const char* line : {"setenv sn ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "setenv eth_mac 00:1a:2b:3c:4d:5e",
                             "setenv lan_ip 192.168.1.10", "setenv lan_mask 255.255.255.0",
                             "setenv lan_gw 192.168.1.1", "setenv tftpd 192.168.1.2", "setenv pri_addr 0xc0100000",
                             "setenv pri_file kestrel.bin", "setenv pri_comp 1", "setenv dsp_file dsp.bin"})
        ASSERT_EQ(run(line), 0) << line;

    EXPECT_EQ(run("show ptb"), -2);
    std::string out = console.take();
    // The serial number given has 36 characters and the field holds 32, so the output ends at
    // "012345". A search is used because the partition entries are printed first.
    EXPECT_NE(out.find("S/N: ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\r\nusbdl_mode: 0\r\nauto_boot: 1\r\n"
                       "cmdline: \"mmc8=disable\"\r\n"),
              std::string::npos)
        << out;

    EXPECT_EQ(run("show netboot"), -2);
    // Compared in full. Parameters that were not set show their defaults: zero addresses, an empty
    // file name and flags of 0.
    EXPECT_EQ(console.take(),
              "eth_mac: 00:1a:2b:3c:4d:5e\r\nlan_ip: 192.168.1.10\r\nlan_mask: 255.255.255.0\r\n"
              "lan_gw: 192.168.1.1\r\nauto_dl: 0\r\ntftpd: 192.168.1.2\r\npri_addr: 0xc0100000\r\n"
              "pri_file: kestrel.bin\r\npri_comp: 1\r\nrmd_addr: 0x00000000\r\nrmd_file: \r\nrmd_comp: 0\r\n"
              "dsp_addr: 0x00000000\r\ndsp_file: dsp.bin\r\ndsp_comp: 0\r\n");
}

TEST_F(TableCmdTest, ShowChoosesByItsOneWord)
{
    // A code of -2 does not mean failure here: "show sm" prints its complete list and returns it,
    // as does an unknown word.
    const struct {
        const char* line;
        std::string out;
        int code;
    } cases[] = {
        {"show", "requires an argument!\r\n", -1},
        {"show ptb netboot", "requires an argument!\r\n", -1},
        {"show logo", bld_logo, 0},
        {"show bb", "", -2},
        {"show flash", "", -2},
        {"show xyz", "show 'xyz' is not recognized...\r\n", -2},
        {"show sm",
         "RCT configured to sector media mode\r\nBST partition blocks: 0 - 256\r\n"
         "BLD partition blocks: 320 - 832\r\nPBA partition blocks: 0 - 0\r\nPRI partition blocks: 832 - 4416\r\n"
         "BAK partition blocks: 0 - 0\r\nRMD partition blocks: 0 - 0\r\nROM partition blocks: 4416 - 9452\r\n"
         "DSP partition blocks: 9452 - 10412\r\n",
         -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), c.code) << c.line;
        EXPECT_EQ(console.take(), c.out) << c.line;
    }
    // Changed only after the list above, since "show sm" there needs the sector medium. Now the
    // table cannot be loaded, so its two views return -7, while "show sm" stays silent.
    board.rct.set_straps(0x0400);
    for (const char* line : {"show ptb", "show netboot"}) {
        EXPECT_EQ(run(line), -7) << line;
        EXPECT_EQ(console.take(), "Get ptb failed\r\n") << line;
    }
    EXPECT_EQ(run("show sm"), -2);
    EXPECT_EQ(console.take(), "");
}

TEST_F(TableCmdTest, BootWithWordsBootsWithThemAsTheCommandLine)
{
    ptb t = stored_table(board);
    // Without a stored application boot would return to the shell instead of handing over.
    put_app(board, t, std::vector<uint8_t>(64, 0xa5));
    store_table(board, t);

    // A successful boot does not return to its caller, so it runs inside run_to_end, which reports
    // the entry address and registers at the jump.
    sim::RunEnd end = sim::testing::run_to_end([&] { run("boot console=ttyS0 mem=64M"); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(end.entry, kAppAddr);
    // By the ARM Linux boot convention r2 holds the address of the tag list, and the command line
    // is read back from there. The two words arrive joined by one space.
    EXPECT_EQ(atag_cmdline(board, end.r2), "console=ttyS0 mem=64M");

    // Without words no command line goes along, whatever the table holds.
    end = sim::testing::run_to_end([&] { run("boot"); });
    ASSERT_EQ(end.reason, sim::EndReason::handover);
    // nullopt means that there is no command line tag at all, which differs from a tag with an
    // empty string.
    EXPECT_EQ(atag_cmdline(board, end.r2), std::nullopt);
}

TEST_F(TableCmdTest, CommandLineThatDoesNotFitIsRefusedNotCut)
{
    ptb t = stored_table(board);
    put_app(board, t, std::vector<uint8_t>(64, 0xa5));
    store_table(board, t);
    // 64 characters: cut to 63 the last word would read lpj=199065.
    const std::string words = std::string(44, 'x') + " lpj=1990656 mem=64M";
    for (const char* command : {"boot", "bios", "netboot"}) {
        SCOPED_TRACE(command);
        const size_t flash_commands = board.spi_flash.commands().size();
        EXPECT_EQ(run(std::string(command) + " " + words), -1);
        EXPECT_EQ(console.take(), "command line too long!\r\n");
        EXPECT_EQ(board.spi_flash.commands().size(), flash_commands);  // nothing loaded
    }
    // 63 characters fit.
    sim::RunEnd end = sim::testing::run_to_end([&] { run("boot " + words.substr(1)); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(atag_cmdline(board, end.r2), words.substr(1));
}

TEST_F(TableCmdTest, BootWithoutAnApplicationComesBackToTheShell)
{
    // Called directly and not through run_to_end, because here both commands must return; the
    // default table holds no application to start.
    EXPECT_EQ(run("boot"), 0);
    EXPECT_EQ(run("bios"), 0);
}

}  // namespace
