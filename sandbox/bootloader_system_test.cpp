// The bootloader on a programmed board, driven like a user drives it: the
// sandbox's boot with a script piped to the console, and a shell session
// on the console's pty.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/atags.h"
#include "formats/le_bytes.h"
#include "formats/ptb.h"
#include "formats/partitions.h"
#include "platform/memory_map.h"
#include "platform/machine_id.h"
#include "sandbox/testing/pty_session.h"
#include "sandbox/testing/sandbox_test.h"
#include "sim/host/pty_peer.h"

namespace {

using namespace sandbox::testing;

// Byte offset of the partition table in flash.img, from the fixed layout and 512-byte sectors.
const size_t kPtbAt = size_t(PART_SPI_FLASH.parts[PART_ID_PTB].start_sector) * 512;

void write_file_at(const fs::path& p, size_t offset, const bytes& b)
{
    // Opening for input as well as output keeps the file's contents; output alone would truncate
    // the flash image to nothing.
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// `dump 8` shows want at addr: the bytes as the CPU reads them, which with
// the caches on need not have reached DRAM yet.
void expect_dump(PtySession& s, uint32_t addr, const bytes& want)
{
    std::string dump;
    for (size_t i = 0; i < want.size(); ++i) {
        char text[16];
        if (i % 16 == 0) {
            std::snprintf(text, sizeof text, "0x%08zx ", addr + i);
            dump += text;
        }
        std::snprintf(text, sizeof text, "%02x ", want[i]);
        dump += text;
        if (i % 16 == 15)
            dump += "\r\n";
    }
    char line[64];
    std::snprintf(line, sizeof line, "dump 8 0x%08x - 0x%08zx\r", addr, addr + want.size() - 1);
    s.send(line);
    EXPECT_TRUE(s.expect(dump + kPrompt)) << s.transcript();
}

// The fields of a "handover: entry=... r0=... r1=... r2=..." line.
struct Handover {
    uint32_t entry = 0, r1 = 0, r2 = 0;
};

// Gathers the hand-overs in the order they were printed, so index 0 is the first stage's and index
// 1 the bootloader's. Their number tells how far a boot came.
std::vector<Handover> handovers(const std::string& err)
{
    std::vector<Handover> v;
    for (size_t at = err.find("handover: "); at != std::string::npos; at = err.find("handover: ", at + 1)) {
        Handover h;
        unsigned r0 = 0;
        // sscanf returns the number of fields it converted, so a line that lacks one of the four
        // is left out.
        if (std::sscanf(err.c_str() + at, "handover: entry=0x%x r0=0x%x r1=0x%x r2=0x%x", &h.entry, &r0, &h.r1,
                        &h.r2) == 4)
            v.push_back(h);
    }
    return v;
}

// Runs the sandbox as a separate process and judges it by its output, its exit status and the
// board's two files. The files outlast the process, so a test can boot the same board again and
// see what the earlier run left.
class BootloaderSystemTest : public SandboxTest {
protected:
    fs::path flash() const { return fs::path(board_) / "flash.img"; }
    fs::path dram() const { return fs::path(board_) / "dram.img"; }

    // typed is the whole console input, given up front; a carriage return ends each command in it.
    sim::host::ProcessResult boot(const std::string& typed, std::vector<std::string> more = {}) const
    {
        return sim::host::run_process(boot_args(std::move(more)), typed);
    }

    // Reads the file anew on each call, so it shows the table as the latest run left it.
    ptb table() const { return record_load<ptb>(read_file(flash(), kPtbAt, sizeof(ptb)).data()); }

    // The boot-tag command line of a hand-over, from the board's DRAM.
    std::string atag_cmdline(const Handover& h) const
    {
        // r2 holds the physical address of the tag list; dram.img starts at DRAM_BASE, so the
        // difference is the file offset.
        bytes tags = read_file(dram(), h.r2 - DRAM_BASE, ATAG_AREA_SIZE);
        // A tag starts with its length in 32-bit words, header included, and then its type; the
        // loop needs both words inside the area. A tag of 4 words moves at on by 16 bytes.
        for (size_t at = 0; at + 8 <= tags.size();) {
            uint32_t words = le32_read(&tags[at]), tag = le32_read(&tags[at + 4]);
            // A length below 2 cannot even cover the header, and a length of 0 would keep the loop
            // on the same tag for ever.
            if (tag == ATAG_NONE || words < 2)
                break;
            if (tag == ATAG_CMDLINE)
                return std::string(reinterpret_cast<const char*>(&tags[at + 8]));
            at += 4 * words;
        }
        return "(no command line)";
    }
};

TEST_P(BootloaderSystemTest, ProgrammedBoardBootsTheApplication)
{
    auto r = boot("");
    EXPECT_EQ(r.status, 0) << r.err;
    auto h = handovers(r.err);
    ASSERT_EQ(h.size(), 2u) << r.err;  // the first stage's, then the bootloader's
    EXPECT_EQ(h[0].entry, BLD_LOAD_ADDR);
    EXPECT_EQ(h[1].entry, 0xc0100000u);
    EXPECT_EQ(h[1].r1, uint32_t(BOOT_MACHINE_ID));
    // No arguments were given, so this is the default command line from the device block.
    EXPECT_EQ(atag_cmdline(h[1]), "mmc8=disable");
    // Without a prompt in the output, the shell was never opened on the way to the application.
    EXPECT_EQ(r.out.find(kPrompt), std::string::npos) << r.out;
}

TEST_P(BootloaderSystemTest, StopOpensTheShell)
{
    auto r = boot("", {"--stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The bootloader stays in its shell, so the first stage's hand-over is the only one.
    EXPECT_EQ(handovers(r.err).size(), 1u) << r.err;
    const std::string tail = "\r\ncore freq: 216000000\r\ndram freq: 216000000\r\nkestrel> ";
    // Guards the subtraction below, which would wrap round for an output shorter than tail.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_NE(r.out.find("-------------------------------------------------------"), std::string::npos);
}

TEST_P(BootloaderSystemTest, DamagedDeviceBlockIsRepairedOnceInTheFlash)
{
    ptb t = table();
    // Overwrites the magic along with the settings, which is what marks the block as damaged; the
    // slots keep their contents for the comparison further down.
    std::memset(&t.dev, 0xa5, sizeof t.dev);
    bytes raw(sizeof t);
    record_store(t, raw.data());
    write_file_at(flash(), kPtbAt, raw);

    auto r = boot("", {"--stop"});
    EXPECT_NE(r.out.find("sanitized ptb.dev\r\n"), std::string::npos) << r.out;
    ptb after = table();
    EXPECT_EQ(after.dev.magic.get(), PTB_MAGIC);
    EXPECT_EQ(after.dev.auto_boot, 1);
    EXPECT_STREQ(after.dev.cmdline, "mmc8=disable");
    // The fill was 0xa5, so a zero here shows that the block was cleared and not merely given a
    // new magic.
    EXPECT_EQ(after.dev.lan_ip[0], 0);
    EXPECT_EQ(std::memcmp(after.parts, t.parts, sizeof t.parts), 0);

    // The second boot reads the repaired table from the flash and must find nothing to repair.
    r = boot("", {"--stop"});
    EXPECT_EQ(r.out.find("sanitized"), std::string::npos) << r.out;
}

TEST_P(BootloaderSystemTest, SettingsSurviveAReboot)
{
    // The commands after reboot are read by the shell of the second start, so show netboot prints
    // what came back from the flash.
    auto r = boot("setenv lan_ip 10.0.0.5\rsetenv pri_file app.gz\rsetenv auto_boot 0\rreboot\rshow netboot\r",
                  {"--stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The board starts again and, with automatic boot off, opens the shell.
    size_t again = r.out.find("dram freq: ", r.out.find("reboot\r\n"));
    ASSERT_NE(again, std::string::npos) << r.out;
    // Searching from again leaves out the first start's output, where the same values appear in
    // the echoed setenv lines.
    EXPECT_NE(r.out.find("lan_ip: 10.0.0.5\r\n", again), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pri_file: app.gz\r\n", again), std::string::npos) << r.out;
    EXPECT_EQ(handovers(r.err).size(), 2u) << r.err;  // the first stage's, twice
    EXPECT_EQ(table().dev.auto_boot, 0);
}

TEST_P(BootloaderSystemTest, ErasingThePartitionTableStopsTheNextBoot)
{
    auto r = boot("erase ptb\rreboot\r", {"--stop"});
    EXPECT_NE(r.out.find("erase ptb ... \r\n"), std::string::npos) << r.out;
    // The table is rewritten empty: the first stage finds no bootloader.
    EXPECT_NE(r.out.find("BLD image absent"), std::string::npos) << r.out;
    EXPECT_NE(r.status, 0);
    // Erased does not mean blank: the rewritten table has a valid device block and empty slots.
    EXPECT_EQ(table().dev.magic.get(), PTB_MAGIC);
    EXPECT_TRUE(ptb_entry_empty(table().parts[ptb_slot_of(PART_ID_PRI)]));
}

TEST_P(BootloaderSystemTest, OverLongLineRunsNoPartOfIt)
{
    // 256 characters: the tail would otherwise erase the table.
    const std::string line = "setenv cmdline " + std::string(240, 'a') + " erase ptb";
    ptb before = table();
    auto r = boot(line + "\rshow ptb\r", {"--stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(line.substr(0, 255) + "\r\nline too long!\r\nkestrel> show ptb\r\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("erase ptb ..."), std::string::npos) << r.out;
    ptb after = table();
    EXPECT_STREQ(after.dev.cmdline, "mmc8=disable");
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
}

TEST_P(BootloaderSystemTest, BootWithWordsPassesThemAsTheCommandLine)
{
    // The words after boot replace the default command line; nothing of "mmc8=disable" remains in
    // the tag.
    auto r = boot("boot console=ttyS0 mem=64M\r", {"--stop"});
    auto h = handovers(r.err);
    ASSERT_EQ(h.size(), 2u) << r.err;
    EXPECT_EQ(h[1].entry, 0xc0100000u);
    EXPECT_EQ(atag_cmdline(h[1]), "console=ttyS0 mem=64M");
}

TEST_P(BootloaderSystemTest, BootLineThatDoesNotFitIsRefused)
{
    auto r = boot("boot " + std::string(44, 'x') + " lpj=1990656 mem=64M\r", {"--stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("mem=64M\r\ncommand line too long!\r\nkestrel> "), std::string::npos) << r.out;
    EXPECT_EQ(handovers(r.err).size(), 1u) << r.err;  // the first stage's alone
}

TEST_P(BootloaderSystemTest, DiagMemFindsAStuckBit)
{
    for (const char* cache : {"off", "on"}) {
        // The option reads address, mask, value: bit 4 (0x10) at 0xc0345678 is held at 0. That
        // address lies in the block from 0xc0300000 to 0xc03fffff, so this block must fail while
        // the one before it passes, with the cache off and on alike.
        auto r = boot("diag mem\r", {"--stop", "--stuck-bit", "0xc0345678:0x10:0", "--cache", cache});
        EXPECT_NE(r.out.find("testing 0xc0300000 - 0xc03fffff ... \r\nmemory failure at 0xc0345678!\r\n"),
                  std::string::npos)
            << cache << "\n"
            << r.out;
        EXPECT_NE(r.out.find("testing 0xc0200000 - 0xc02fffff ... done\r\n"), std::string::npos) << cache;
    }
}

TEST_P(BootloaderSystemTest, DiagAdcEndsOnAKeyThatStaysForTheShell)
{
    // The h of "help r8" is the key that ends the diagnostic. It must not be swallowed: the shell
    // then echoes and runs the complete word.
    auto r = boot("diag adc\rhelp r8\r", {"--stop"});
    EXPECT_NE(r.out.find("press any key to quit!\r\n[0] [0] [0] [0]          \r\r\ndone!\r\n"
                         "kestrel> help r8\r\nHelp for 'r8':"),
              std::string::npos)
        << r.out;
}

TEST_P(BootloaderSystemTest, ShellSessionOnThePty)
{
    PtySession s(boot_args({"--stop", "--console", "pty"}));
    ASSERT_TRUE(s.expect("dram freq: 216000000\r\n" + kPrompt)) << s.transcript();

    auto command = [&](const std::string& line, const std::string& want) {
        s.send(line + "\r");
        EXPECT_TRUE(s.expect(kPrompt)) << line;
        EXPECT_NE(s.last().find(want), std::string::npos) << line << "\n" << s.last();
    };
    // Unique prefixes, and words that are none.
    command("h", "The following commands are supported:\r\n");
    command("he r8", "Help for 'r8':\r\nUsage: r8 [address]\r\nRead an 8-bit data from an address\r\n");
    command("sh logo", "----------\r\n");
    command("r", "'r' is not a recognized command! Type 'help' for help...\r\n");
    command("s", "'s' is not a recognized command!");
    command("HELP", "'HELP' is not a recognized command!");
    command("help", "help\tbios\tboot\tdiag\t\r\n");

    // Memory and a register.
    command("w32 0xc1000000 0x11223344", "w32 0xc1000000 0x11223344\r\n");
    command("r32 0xc1000000", "0xc1000000  :  0x11223344\r\n");
    command("setmem 16 0xc1000004 - 0xc1000006 : 0xbeef", "\r\n");
    command("dump 8 0xc1000000 - 0xc1000007", "0xc1000000 44 33 22 11 ef be ef be \r\n");
    command("w32 0x70170100 0x0000abcd", "\r\n");
    command("r16 0x70170100", "0x70170100  :  0xabcd\r\n");
    command("dump 32 0x70170100", "0x70170100 cd ab 00 00 \r\n");
    command("r8 0xc8000000", "address out of range!\r\n");
    command("r32 0x1c0000000", "invalid address!\r\n");
    command("w8 0xc1000000 0x100", "value out of range!\r\n");
    command("setmem 8 0xc1000000 - 0xc1000001 : 0x100", "pattern out of range!\r\n");
    command("exec 0xc8000000", "address out of range!\r\n");
    command("dump 8 0xc1000010 - 0xc1000000", "end address must be larger than start address\r\n");

    // Parameters and the table.
    command("setenv lan_ip 1.2.3", "IP addr error!\r\n");
    command("setenv eth_mac 00:11", "hwaddr error!\r\n");
    command("setenv pri_addr 0XC0100000", "incorrect value!\r\n");
    command("setenv pri_addr 4294967297", "incorrect value!\r\n");
    command("setenv foo 1", "Type 'help setenv' for help\r\n");
    command("setenv eth_mac 00:11:22:33:44:55", "\r\n");
    command("setenv sn KESTREL-0001", "\r\n");
    command("show netboot", "eth_mac: 00:11:22:33:44:55\r\n");
    command("show ptb", "S/N: KESTREL-0001\r\nusbdl_mode: 0\r\nauto_boot: 1\r\ncmdline: \"mmc8=disable\"\r\n");

    // The key that ends a diagnostic is the next line's first.
    s.send("diag ir\r");
    ASSERT_TRUE(s.expect("press any key to quit!\r\n"));
    s.send("s");
    ASSERT_TRUE(s.expect("\r\ndone!\r\n" + kPrompt + "s"));
    command("how logo", "----------\r\n");
    command("diag nand read", "NAND disabled!\r\n");
    command("diag", "unrecognized diag command!\r\n");

    auto f = s.finish();
    EXPECT_EQ(f.status, 128 + SIGTERM) << f.err;  // ended by the user
}

TEST_P(BootloaderSystemTest, XmodemDownloadFromSxOnThePty)
{
    bytes file(3000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 13 + i / 256);
    write_file(p("image.bin"), file);

    PtySession s(boot_args({"--stop", "--console", "pty"}));
    ASSERT_TRUE(s.expect(kPrompt)) << s.transcript();
    // sx reads the command's echo and text up to the receiver's 'C', and
    // may take some of the text after its end.
    s.send("xmdl 0xc0200000\r");
    EXPECT_EQ(s.run_on_console({"sx", p("image.bin")}), 0);
    s.send("\r");
    ASSERT_TRUE(s.expect(kPrompt)) << s.transcript();
    EXPECT_EQ(s.transcript().find("download failed!"), std::string::npos) << s.transcript();
    // 24 blocks of 128 bytes, the last padded with SUB, as the CPU reads
    // them (with the caches on, some may not have reached DRAM yet).
    bytes want = file;
    want.resize(3072, 0x1a);
    expect_dump(s, 0xc0200000, want);
    auto f = s.finish();
    EXPECT_EQ(f.status, 128 + SIGTERM) << f.err;  // ended by the user
}

// A sender that pauses for 200 ms right after a CAN CAN in its data, as a
// USB serial adapter may: the packet is data, not a cancel.
TEST_P(BootloaderSystemTest, XmodemPacketWithCanCanAndAPauseIsAccepted)
{
    std::string data(128, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 1);
    data[40] = data[41] = 0x18;
    const uint16_t crc = 0xa462;  // the XMODEM CRC-16 of data
    const std::string packet = std::string("\x01\x01\xfe") + data + char(crc >> 8) + char(crc & 0xff);

    PtySession s(boot_args({"--stop", "--console", "pty"}));
    ASSERT_TRUE(s.expect(kPrompt)) << s.transcript();
    s.send("xmdl 0xc0200000\r");
    ASSERT_TRUE(s.expect("press ^X to quit\r\nC")) << s.transcript();
    // Virtual time follows wall time only once the run has caught up with
    // it (the receiver waits ten seconds for the packet): a run that lags
    // would see the pause longer than it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    s.send(packet.substr(0, 3 + 42));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.send(packet.substr(3 + 42));
    ASSERT_TRUE(s.expect("\x06")) << s.transcript();
    s.send("\x04");
    ASSERT_TRUE(s.expect("successfully received 128 bytes.\r\n" + kPrompt)) << s.transcript();
    expect_dump(s, 0xc0200000, bytes(data.begin(), data.end()));
    auto f = s.finish();
    EXPECT_EQ(f.status, 128 + SIGTERM) << f.err;
}

// A start-up that fails restarts for ever and never reads its console;
// the leave key on the user's terminal still ends the run.
TEST_P(BootloaderSystemTest, LeaveKeyEndsARunThatOnlyPrints)
{
    // Goes through a terminal of its own instead of PtySession, because no prompt will ever come
    // to wait for.
    sim::host::PtyPeer terminal(boot_args({"--straps", "400"}));
    ASSERT_GE(terminal.master_fd(), 0);
    std::string seen;
    // The run does not end by itself, so the deadline keeps a missing message from hanging the
    // test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find("Unknow boot device") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {terminal.master_fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            char buf[512];
            ssize_t n = read(terminal.master_fd(), buf, sizeof buf);
            if (n > 0)
                seen.append(buf, size_t(n));
        }
    }
    ASSERT_NE(seen.find("Unknow boot device"), std::string::npos) << seen;
    // 0x1d is the control character that Ctrl-] sends.
    const char leave = 0x1d;
    ASSERT_EQ(write(terminal.master_fd(), &leave, 1), 1);
    // Keep draining the output so that the program never blocks on it.
    int status = -1;
    // A negative status means that the program is still running; the bounded number of rounds
    // turns a leave key without effect into a failure instead of a hang.
    for (int i = 0; i < 100 && status < 0; ++i) {
        char buf[4096];
        pollfd p = {terminal.master_fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN))
            (void)!read(terminal.master_fd(), buf, sizeof buf);
        status = terminal.wait(100);
    }
    // Leaving by the key counts as a normal end, unlike the sessions above, which finish with 128
    // + SIGTERM.
    EXPECT_EQ(status, 0);
}

// Runs every test on the host build and on the emulated ARM core, so both must give the same
// console text and leave the same state.
INSTANTIATE_TEST_SUITE_P(, BootloaderSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
