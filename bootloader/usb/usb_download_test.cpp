#include "bootloader/usb/usb_download.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/cmd.h"
#include "bootloader/usb/usb_phy.h"
#include "bootloader/usb/usb_testing.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "sim/testing/wait.h"

namespace {

using namespace usb_testing;
using sim::UsbSpeed;
using Write = sim::Udc::Write;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kRunLimitNs = 5000000000;
constexpr uint32_t kFwprog = 0xc0100000u;

// The control word keeps its set-up bits without the two DMA enables.
const std::vector<Write> kSoftDisconnect = {
    {sim::Udc::dev_ctrl, 0x72301}, {sim::Udc::dev_int_mask, 0xffffffffu}, {sim::Udc::ep_int_mask, 0xffffffffu},
    {sim::Udc::dev_ctrl, 0x400},   {sim::Udc::dev_cfg, 4},
};
// The writes of shut_down in their order; the comparison is exact, so reordering them in the
// driver fails the tests.
const std::vector<Write> kShutDown = {
    {sim::Udc::dev_cfg, 0},          {sim::Udc::dev_ctrl, 0},          {sim::Udc::dev_int, 0x7f},
    {sim::Udc::ep_int, 0xffffffffu}, {sim::Udc::dev_int_mask, 0x7f}, {sim::Udc::ep_int_mask, 0xffffffffu},
};

// What usb_download leaves in the log when it detaches and exec is 0: first the detach, then the
// shutdown.
std::vector<Write> disconnect_and_shut_down()
{
    std::vector<Write> w = kSoftDisconnect;
    w.insert(w.end(), kShutDown.begin(), kShutDown.end());
    return w;
}

// Starts each test with the commands registered and a high-speed host already enumerated. Tests
// that shut the controller down and go on must enumerate again.
class UsbDownloadTest : public UsbTest {
protected:
    void SetUp() override
    {
        UsbTest::SetUp();
        cmd_table_init();
        host.attach(UsbSpeed::high);
        host.enumerate();
    }

    // The outcome of one command. After a hand-over the command has not returned, so result keeps
    // its initial 0 and says nothing.
    struct Run {
        std::optional<sim::RunEnd> end;  // none: the command returned
        int result = 0;
        std::string out;
        bool handed_over() const { return end && end->reason == sim::EndReason::handover; }
    };
    // One console line through the dispatcher, as the shell runs it.
    Run usbdl(const std::string& line)
    {
        Run r;
        // The dispatcher gets a writable, terminated copy, because the line itself is const.
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        r.end = run_guarded([&] { r.result = cmd_dispatch(buf.data()); }, kRunLimitNs);
        r.out = console.take();
        return r;
    }

    // The controller writes since the last set-up.
    std::vector<Write> writes_after_setup()
    {
        const std::vector<Write>& w = board.udc.writes();
        // Searches backwards for the set-up's configuration write. The base of the reverse
        // iterator lies just past the match, so the set-up write itself is left out; with no match
        // the whole log is returned.
        auto it = std::find(w.rbegin(), w.rend(), Write{sim::Udc::dev_cfg, 0x68});
        return std::vector<Write>(it.base(), w.end());
    }
    bool ends_with(const std::vector<Write>& tail)
    {
        std::vector<Write> w = writes_after_setup();
        // The size test comes first, since stepping back further than the log is long would leave
        // the vector.
        return w.size() >= tail.size() && std::equal(tail.begin(), tail.end(), w.end() - ptrdiff_t(tail.size()));
    }
    // The host sends a file to the address that the front end named.
    size_t send_file(const std::vector<uint8_t>& d, bool good = true)
    {
        // Flipping one bit of the CRC makes the receive fail while the data stays the same. The
        // result is the index to pass to response().
        return wire::queue_receive(host, d, good ? crc(d) : crc(d) ^ 1);
    }
    // The start step ran: caches off, IRQ and FIQ masked, the MMU as it
    // was, no arguments, the run word naming the step.
    void expect_start(const Run& r, uint32_t entry)
    {
        // Guards the reads of r.end below. It leaves this helper alone, so the calling test still
        // goes on to its own checks.
        ASSERT_TRUE(r.handed_over()) << r.out;
        EXPECT_EQ(r.end->entry, entry);
        // The OR is zero just when all three registers are zero.
        EXPECT_EQ(r.end->r0 | r.end->r1 | r.end->r2, 0u);
        EXPECT_TRUE(r.end->irq_masked() && r.end->fiq_masked());
        EXPECT_FALSE(r.end->dcache_on() || r.end->icache_on());
        EXPECT_EQ(word(USBDL_RUN_WORD_ADDR), usbdl_start_step_addr());
        EXPECT_NE(r.out.find("Start to run...\r\n"), std::string::npos) << r.out;
    }
};

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// Host-driven mode: the host names the load address and then asks for a start at 0xc0200040, an
// entry 0x40 bytes into the image. The command line gives no address, so both values must come
// through the protocol.
TEST_F(UsbDownloadTest, HostLoadsAnImageAndItsStartIsTheHandOver)
{
    vic_init();
    ticks_init();
    tick_timer_start(2);
    std::vector<uint8_t> image = pattern(5000);
    // Holds the host back long enough for several 100 ms ticks to fall due during the download.
    host.pause(300 * kMs);
    size_t loaded = wire::queue_download(host, 0xc0200000u, image);
    size_t finish = wire::queue_finish(host, true, 0xc0200040u);
    uint64_t t0 = board.now();
    uint32_t ticks = ticks_get(1);
    // Tick 2 is the control: it has to advance, which shows that interrupts were being served
    // while tick 1 stood still.
    uint32_t fast_ticks = ticks_get(2);
    Run r = usbdl("usbdl");
    expect_start(r, 0xc0200040u);
    EXPECT_EQ(response(loaded), kOk);
    EXPECT_EQ(response(finish), kOk);
    EXPECT_EQ(dram(0xc0200000u, image.size()), image);
    // The command passes exec 0, so the controller is detached and shut
    // down before the start that the host asked for.
    EXPECT_TRUE(ends_with(disconnect_and_shut_down()));
    // Well over a tick period passed with interrupts served, yet the 100 ms
    // tick never moved.
    EXPECT_GT(board.now() - t0, 300 * kMs);
    // More than 200 ticks in a run of over 300 ms proves that the timer line was masked by itself
    // and not all interrupts with it.
    EXPECT_GT(ticks_get(2), fast_ticks + 200);
    EXPECT_EQ(ticks_get(1), ticks);
}

// Uses a download that returns, so that the state after usb_download_boot's kind of masking can be
// seen: the line is enabled again and the tick resumes.
TEST_F(UsbDownloadTest, TickLineIsMaskedForTheDownloadAndEnabledAfter)
{
    vic_init();
    ticks_init();
    uint32_t ticks = ticks_get(1);
    uint64_t t0 = board.now();
    std::vector<uint8_t> data = pattern(3000);
    host.pause(300 * kMs);
    send_file(data);
    // A last word other than an exec request is accepted here, and the command returns without a
    // start.
    Run r = usbdl("usbdl 0xc1000000 foo");
    ASSERT_FALSE(r.end) << r.out;
    EXPECT_EQ(r.result, 0);
    EXPECT_GT(board.now() - t0, 300 * kMs);
    // At most the one tick latched while the line was masked is served.
    EXPECT_LE(ticks_get(1), ticks + 1);
    EXPECT_TRUE(board.vic.enabled() & (1u << VIC_IRQ_TIMER1));
    uint32_t after = ticks_get(1);
    // 350 ms hold at least three periods of 100 ms wherever the wait begins within a period.
    sim::testing::wait_until(board, board.now() + 350 * kMs);
    EXPECT_GE(ticks_get(1), after + 3);
    EXPECT_TRUE(has(r.out, "Start transferring using USB...\r\n"));
    EXPECT_TRUE(has(r.out, "\r\nSuccessfully transferred 3000 bytes.\r\n")) << r.out;
}

// Loads one file at the programmer's fixed address and expects the start there, with no address on
// the command line.
TEST_F(UsbDownloadTest, FirmwareProgrammerLoadsAtItsAddressAndStarts)
{
    std::vector<uint8_t> image = pattern(20000, 7);
    size_t rsp = send_file(image);
    Run r = usbdl("usbdl fwprog");
    expect_start(r, kFwprog);
    EXPECT_EQ(response(rsp), kOk);
    EXPECT_EQ(dram(kFwprog, image.size()), image);
    // Started with exec: detached but not shut down.
    EXPECT_TRUE(ends_with(kSoftDisconnect));
    // The build time changes, so a pattern stands for it. __DATE__ pads a one-digit day with a
    // space, hence the space in the first day class.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("=============================\r\n"
                                                    "USB download Version 0\\.1\r\n"
                                                    "Built @ [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}  "
                                                    "[0-9]{2}:[0-9]{2}:[0-9]{2}\r\n"
                                                    "=============================\r\n"
                                                    "Download 1 firmware programming file\r\n"
                                                    "Target address: 0xc0100000\r\n")))
        << r.out;
    // Finding both texts back to back shows that nothing was printed between the load and the
    // start.
    EXPECT_TRUE(has(r.out, "firmware program is loaded\r\nStart to run...\r\n")) << r.out;
}

// Calls usb_download directly with both bits. The kernel branch is taken and hands the firmware
// bit to usbdl_download_files, which then loads one file instead of four.
TEST_F(UsbDownloadTest, KernelAndFirmwareBitsTogetherLoadTheProgrammer)
{
    std::vector<uint8_t> image = pattern(700);
    send_file(image);
    std::optional<sim::RunEnd> end =
        run_guarded([] { usb_download(kFwprog, 0, USBDL_MODE_KERNEL | USBDL_MODE_FWPROG); });
    ASSERT_FALSE(end);
    std::string out = console.take();
    EXPECT_TRUE(has(out, "Download 1 firmware programming file\r\n")) << out;
    EXPECT_EQ(dram(kFwprog, image.size()), image);
    EXPECT_TRUE(ends_with(disconnect_and_shut_down()));
}

// The four files arrive in table order, each in its own transaction, and the start goes to the
// first address although that file was loaded earliest.
TEST_F(UsbDownloadTest, KernelSequenceLoadsFourFilesThenStartsTheFirst)
{
    const uint32_t addrs[] = {0xc0100000u, 0xc3e00000u, 0xc3f00000u, 0xc3eb9c00u};
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t i = 0; i < 4; ++i) {
        // Sizes of 600, 900, 1200 and 1500 bytes with seeds 1 to 4 make the files differ, so a
        // swapped pair would be noticed.
        files.push_back(pattern(600 + 300 * i, i + 1));
        send_file(files.back());
    }
    Run r = usbdl("usbdl kernel");
    expect_start(r, 0xc0100000u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(dram(addrs[i], files[i].size()), files[i]) << i;
    EXPECT_TRUE(has(r.out, "Download 4 kernel files\r\nTarget address: 0xc0100000\r\n")) << r.out;
    // Each search begins where the last one matched, so the messages must come in this order. Once
    // one is missing, the position is npos and the later searches fail as well.
    size_t at = 0;
    for (const char* msg : {"Orvex is loaded\r\nTarget address: 0xc3e00000\r\n",
                            "code is loaded\r\nTarget address: 0xc3f00000\r\n",
                            "memd is loaded\r\nTarget address: 0xc3eb9c00\r\n", "default_bin is loaded\r\n"}) {
        at = r.out.find(msg, at);
        EXPECT_NE(at, std::string::npos) << msg << r.out;
    }
}

// The stop flag ends the kernel sequence early but does not prevent the start, since exec is still
// set.
TEST_F(UsbDownloadTest, KernelSequenceStopsAfterTheFirstFileOnRequest)
{
    std::vector<uint8_t> first = pattern(900);
    // Queued ahead of the file because usbdl_download_files tests the flag once, right after the
    // first transaction.
    wire::queue_command(host, wire::set, wire::kFlagStop);
    send_file(first);
    Run r = usbdl("usbdl kernel");
    expect_start(r, 0xc0100000u);
    EXPECT_EQ(dram(0xc0100000u, first.size()), first);
    EXPECT_TRUE(has(r.out, "Orvex is loaded\r\nStart to run...\r\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Target address: 0xc3e00000")) << r.out;
}

TEST_F(UsbDownloadTest, AddressFormRunsOneTransaction)
{
    struct Case {
        const char* line;
        uint32_t addr;
        bool exec;
    } cases[] = {
        {"usbdl 0xc1000000 foo", 0xc1000000u, false},
        {"usbdl 0xc4000000", 0xc4000000u, false},
        {"usbdl 0xc1000000 1", 0xc1000000u, true},  // last: the start ends the run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<uint8_t> data = pattern(1500, c.addr);
        send_file(data);
        Run r = usbdl(c.line);
        EXPECT_EQ(dram(c.addr, data.size()), data);
        // Without exec the controller is shut down with no soft disconnect
        // first; with it, detached before the start and not shut down.
        std::vector<Write> w = writes_after_setup();
        if (c.exec) {
            expect_start(r, c.addr);
            EXPECT_TRUE(ends_with(kSoftDisconnect));
        } else {
            ASSERT_FALSE(r.end) << r.out;
            EXPECT_EQ(std::count(w.begin(), w.end(), Write{sim::Udc::dev_ctrl, 0x400}), 0);
            EXPECT_TRUE(ends_with(kShutDown));
            EXPECT_TRUE(has(r.out, "Successfully transferred 1500 bytes.\r\n")) << r.out;
            host.enumerate();
        }
    }
}

// The host reads memory back instead of writing it. usb_download has no branch for the upload bit,
// so the host loop serves the request until the stop flag arrives.
TEST_F(UsbDownloadTest, UploadServesTheHostLoopAndAGetWithStopEndsIt)
{
    std::vector<uint8_t> data = pattern(700);
    // Puts the data straight into DRAM, so the upload does not depend on an earlier download.
    std::copy(data.begin(), data.end(), board.dram.bytes(0xc0500000u, data.size()));
    // The get names the memory range and carries the stop flag; its response already holds the CRC
    // of the 700 bytes.
    size_t get = wire::queue_command(host, wire::get, wire::kFlagStop, wire::kGetMemory, 0xc0500000u, 700);
    host.bulk_out(wire::command(wire::send));
    // Two reads in the order the device sends: first the data, then the closing response.
    size_t up = host.bulk_in(700);
    size_t fin = host.bulk_in(wire::kRspBytes);
    Run r = usbdl("usbdl upload");
    ASSERT_FALSE(r.end) << r.out;
    EXPECT_EQ(response(get).crc, crc(data));
    EXPECT_EQ(host.result(up).data, data);
    EXPECT_EQ(response(fin), kOk);
    // The total includes uploaded bytes, so an upload alone reports 700.
    EXPECT_TRUE(has(r.out, "Successfully transferred 700 bytes.\r\n")) << r.out;
}

// Follows the test addresses through the console output and checks both the steps and the wrap.
TEST_F(UsbDownloadTest, DownloadTestStepsThroughDramAndWrapsBelowTheLimit)
{
    std::vector<uint8_t> data = pattern(100);
    // usbdl_test_download runs 100 transactions, and each consumes one queued file.
    for (int i = 0; i < 100; ++i)
        send_file(data);
    Run r = usbdl("usbdl test");
    ASSERT_FALSE(r.end) << r.out;
    std::vector<uint32_t> addrs;
    // The capture group holds the eight hex digits, which are parsed in base 16 below.
    std::regex target("Target address: 0x([0-9a-f]{8})\r\n");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), target); it != std::sregex_iterator(); ++it)
        addrs.push_back(uint32_t(std::stoul((*it)[1], nullptr, 16)));
    ASSERT_EQ(addrs.size(), 100u);
    // Twelve addresses fit before the first wrap; the last is 0xc0100000 + 11 * 0x500000 =
    // 0xc3800000.
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(addrs[i], 0xc0100000u + i * 0x500000u) << i;
    // The next step would give 0xc3d00000, whose span passes 0xc4000000, so 0x3b00000 is taken off
    // and 0xc0200000 remains.
    EXPECT_EQ(addrs[12], 0xc0200000u);
    // The second round also has twelve addresses and starts 0x100000 higher, so its wrap ends at
    // 0xc0300000.
    EXPECT_EQ(addrs[24], 0xc0300000u);
    EXPECT_EQ(dram(addrs[99], data.size()), data);
    EXPECT_TRUE(has(r.out, "USB download test:\r\nTarget address: 0xc0100000\r\n")) << r.out;
    // For run 0 the message carries no number, while later runs print theirs as eight hex digits.
    EXPECT_TRUE(has(r.out, "test #\r\nTarget address: 0xc0600000\r\n")) << r.out;
    // The counters are in hex: 63 is the last index, 99, and 64 is the run count, 100.
    EXPECT_TRUE(has(r.out, "test #00000063\r\ntest times=00000064\r\n")) << r.out;
    // 100 runs of 100 bytes each; this total is printed in decimal.
    EXPECT_TRUE(has(r.out, "Successfully transferred 10000 bytes.\r\n")) << r.out;
    EXPECT_TRUE(ends_with(kShutDown));
}

// Checks the register order of the power cycle and that the link still serves a transaction after
// it.
TEST_F(UsbDownloadTest, PllTestPowersDownAndUpBetweenTwoTransactions)
{
    // Each done flag ends one usb_task without any data, one before the power-down and one after
    // the power-up.
    size_t first = wire::queue_command(host, wire::set, wire::kFlagDone);
    size_t second = wire::queue_command(host, wire::set, wire::kFlagDone);
    // Remembers the length of the log so that writes made before the command are left out.
    size_t mark = board.rct.writes().size();
    Run r = usbdl("usbdl test pll");
    ASSERT_FALSE(r.end) << r.out;
    EXPECT_EQ(response(first), kOk);
    EXPECT_EQ(response(second), kOk);
    EXPECT_TRUE(has(r.out, "[USB]: Test PLL\r\nentering usb_task\r\nPower down PLL and suspend PHY\r\n"
                           "Start waiting...\r\nPower on PLL and resume PHY\r\nentering usb_task\r\n"))
        << r.out;
    // PLL register 0x50 bits 1-2 and PHY register 0x88 bit 5, after the
    // PLL switched on by the command's PHY set-up.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // Keeps just the bits in question, so changes to other bits of the two registers do not
    // matter.
    for (size_t i = mark; i < board.rct.writes().size(); ++i) {
        const auto& w = board.rct.writes()[i];
        if (w.offset == 0x50)
            seen.push_back({0x50, w.value & 6});
        if (w.offset == 0x88)
            seen.push_back({0x88, w.value & 0x20});
    }
    // Read in order: PLL on from the command's set-up, PLL off, PHY suspended, PHY resumed, PLL on
    // again.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x50, 6}, {0x50, 0}, {0x88, 0x20}, {0x88, 0}, {0x50, 6}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(board.rct.reg(0x50) & 6, 6u);
}

// Sets both test bits along with two ordinary modes; the test branch is examined first, so the
// ordinary modes must leave no trace.
TEST_F(UsbDownloadTest, TestBitsRunBothTestsAndOverrideTheOtherModes)
{
    std::vector<uint8_t> data = pattern(64);
    for (int i = 0; i < 100; ++i)
        send_file(data);
    // These two serve the PLL test, and they follow the 100 files because the download test runs
    // first.
    wire::queue_command(host, wire::set, wire::kFlagDone);
    wire::queue_command(host, wire::set, wire::kFlagDone);
    int32_t n = 0;
    uint32_t mode = USBDL_MODE_TEST_DOWNLOAD | USBDL_MODE_TEST_PLL | USBDL_MODE_FWPROG | USBDL_MODE_ADDR;
    std::optional<sim::RunEnd> end = run_guarded([&] { n = usb_download(kFwprog, 0, mode); }, kRunLimitNs);
    ASSERT_FALSE(end);
    // 100 files of 64 bytes; the flag commands of the PLL test add nothing to the total.
    EXPECT_EQ(n, 6400);
    std::string out = console.take();
    // The download test first, then the PLL test.
    size_t download = out.find("test times=00000064\r\n");
    size_t pll = out.find("[USB]: Test PLL\r\n");
    ASSERT_NE(download, std::string::npos) << out;
    ASSERT_NE(pll, std::string::npos) << out;
    EXPECT_LT(download, pll);
    // The banner is printed by usbdl_download_files, so its absence shows that the firmware mode
    // was not entered.
    EXPECT_FALSE(has(out, "USB download Version")) << out;
    std::vector<Write> w = writes_after_setup();
    EXPECT_EQ(std::count(w.begin(), w.end(), Write{sim::Udc::dev_ctrl, 0x400}), 0);
    EXPECT_TRUE(ends_with(kShutDown));
}

TEST_F(UsbDownloadTest, TestModeWithExecDetachesBeforeTheStart)
{
    wire::queue_command(host, wire::set, wire::kFlagDone);
    wire::queue_command(host, wire::set, wire::kFlagDone);
    Run r;
    r.end = run_guarded([] { usb_download(kFwprog, 1, USBDL_MODE_TEST_PLL); }, kRunLimitNs);
    r.out = console.take();
    expect_start(r, kFwprog);
    EXPECT_TRUE(ends_with(kSoftDisconnect));
}

// With no host, ^X on the console ends the download as failed once it has
// waited a second: nothing is started and the controller is shut down.
// Other keys are dropped.
TEST_F(UsbDownloadTest, CtrlXEndsADownloadThatWaitsForTheHost)
{
    host.detach();
    for (const char* line :
         {"usbdl", "usbdl fwprog", "usbdl kernel", "usbdl 0xc1000000 exec", "usbdl test", "usbdl test pll"}) {
        SCOPED_TRACE(line);
        const uint64_t start = board.now();
        console.type_at(start + 1500 * kMs, "a\x18");
        Run r = usbdl(line);
        ASSERT_FALSE(r.end) << r.out;
        EXPECT_GE(board.now() - start, 1500 * kMs);
        EXPECT_EQ(r.result, USBDL_ERR_CANCELLED);
        EXPECT_TRUE(r.out.ends_with("entering usb_task\r\n\r\ntransfer failed!\r\n")) << r.out;
        EXPECT_TRUE(ends_with(kShutDown));
    }
}

// What the user types ahead during a transfer stays for the shell.
TEST_F(UsbDownloadTest, KeysTypedDuringATransferStayForTheShell)
{
    send_file(pattern(1500));
    console.type_at(board.now() + 10 * kMs, "boot\r");
    Run r = usbdl("usbdl 0xc1000000");
    ASSERT_FALSE(r.end) << r.out;
    EXPECT_EQ(r.result, 0) << r.out;
    std::string typed;
    for (int c; (c = uart_getc_nowait()) >= 0;)
        typed += char(c);
    EXPECT_EQ(typed, "boot\r");
}

// The ext form sets a flag and returns without touching the controller. The flag takes effect in
// the following download.
TEST_F(UsbDownloadTest, ExternalOscillatorOnlySetsTheFlagForTheNextDownload)
{
    size_t mark = board.rct.writes().size();
    Run ext = usbdl("usbdl ext whatever");
    EXPECT_EQ(ext.result, 0);
    EXPECT_EQ(ext.out, "Using external osc for USB\r\n");
    EXPECT_EQ(usb_ext_osc, 1u);
    EXPECT_TRUE(board.udc.writes().empty());
    send_file(pattern(100));
    Run r = usbdl("usbdl 0xc1000000");
    EXPECT_EQ(r.result, 0) << r.out;
    // Covers both commands: with the external oscillator chosen, the PLL register 0x50 is not
    // written even by a real download.
    for (size_t i = mark; i < board.rct.writes().size(); ++i)
        EXPECT_NE(board.rct.writes()[i].offset, 0x50u);
}

// Each line must fail in the command's parsing, with its own code: -1 for an unknown test, -2 for
// an address and -3 for a surplus word.
TEST_F(UsbDownloadTest, BadWordsAreRefusedBeforeAnyTransfer)
{
    struct Case {
        const char* line;
        int result;
        const char* out;
    } cases[] = {
        {"usbdl 0xc4000001", -2, "Invalid hex address\r\n"},
        {"usbdl 0xbfffffff exec", -2, "Invalid hex address\r\n"},
        {"usbdl 0xC1000000", -2, "Invalid hex address\r\n"},
        {"usbdl fw", -2, "Invalid hex address\r\n"},
        {"usbdl test x", -1, "Invalid test\r\n"},
        {"usbdl 0xc1000000 exec now", -3, "Invalid parameter\r\n"},
    };
    for (const Case& c : cases) {
        Run r = usbdl(c.line);
        EXPECT_FALSE(r.end) << c.line;
        EXPECT_EQ(r.result, c.result) << c.line;
        // Compares the whole output, so nothing may be printed besides the refusal.
        EXPECT_EQ(r.out, c.out) << c.line;
    }
    // Checked once after all the cases: none of them got as far as setting up the controller.
    EXPECT_TRUE(board.udc.writes().empty());
}

// A start runs only after every receive of the download arrived whole, and
// only at a word-aligned entry in the download area.
TEST_F(UsbDownloadTest, StartIsRefusedAfterAFailedReceiveOrAtABadEntry)
{
    // The first three rows fail by a bad CRC, the others by the entry alone: below the download
    // area, unaligned, or outside DRAM. 0xc00ffffc is the run word itself, one word below the
    // first load address.
    struct Case {
        const char* line;
        bool bad_crc;
        uint32_t entry;  // host-driven start; 0: none
        const char* refusal;
        int result;
    } cases[] = {
        {"usbdl 0xc1000000 exec", true, 0, "Start refused: a download failed\r\n", -1},
        {"usbdl fwprog", true, 0, "Start refused: a download failed\r\n", -1},
        {"usbdl", true, 0xc0200000u, "Start refused: a download failed\r\n", -1},
        {"usbdl", false, 0xc0000000u, "Start refused at 0xc0000000\r\n", 0},
        {"usbdl", false, 0xc00ffffcu, "Start refused at 0xc00ffffc\r\n", 0},
        {"usbdl", false, 0xc0200002u, "Start refused at 0xc0200002\r\n", 0},
        {"usbdl", false, 0x60006000u, "Start refused at 0x60006000\r\n", 0},
        {"usbdl", false, 0xc8000000u, "Start refused at 0xc8000000\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + std::string(" ") + std::to_string(c.entry));
        std::vector<uint8_t> data = pattern(800);
        // A nonzero entry marks the plain command, where the host has to supply the receive
        // address and the start request itself.
        bool host_driven = c.entry != 0;
        size_t rsp = 0;
        if (host_driven) {
            // Without this the host loop would have no address from the command line to receive
            // to.
            wire::queue_command(host, wire::set, wire::kFlagRecvAddr, 0xc0200000u);
            rsp = send_file(data, !c.bad_crc);
            // A good copy after a bad one does not clear the failure.
            if (c.bad_crc)
                wire::queue_download(host, 0xc0200000u, data);
        } else {
            rsp = send_file(data, !c.bad_crc);
        }
        // Queued last, since the finish ends the host loop and carries the entry to start.
        if (host_driven)
            wire::queue_finish(host, true, c.entry);
        Run r = usbdl(c.line);
        ASSERT_FALSE(r.end) << r.out;
        // The refused receive reports status 1 to the host, and the good one 0, even when the
        // start is refused later for its entry.
        EXPECT_EQ(response(rsp).status, c.bad_crc ? 1u : 0u);
        // A refused entry is not a transfer error, so those rows return 0 and still report their
        // 800 bytes.
        EXPECT_EQ(r.result, c.result);
        EXPECT_TRUE(has(r.out, c.refusal)) << r.out;
        EXPECT_FALSE(has(r.out, "Start to run...")) << r.out;
        EXPECT_TRUE(has(r.out, c.result < 0 ? "\r\ntransfer failed!\r\n" : "Successfully transferred 800 bytes.\r\n"))
            << r.out;
        // The start step writes this word just before its call, so a zero shows that it did not
        // get that far.
        EXPECT_EQ(word(USBDL_RUN_WORD_ADDR), 0u);
        // Without a start the controller is shut down, exec or not.
        EXPECT_TRUE(ends_with(kShutDown));
        // A full detach and attach gives the next case a fresh connection after the shutdown.
        host.detach();
        host.attach(UsbSpeed::high);
        host.enumerate();
    }
}

// Calls the boot entry itself with a type that has a bit above the low byte, and makes the receive
// fail so that the call returns.
TEST_F(UsbDownloadTest, BootEntryAnnouncesItsModeAndUnmasksTheTickOnReturn)
{
    vic_init();
    ticks_init();
    send_file(pattern(300), false);
    int32_t n = 0;
    // 0x180 is cut to 0x80, which selects the programmer and is printed as 80. Exec is 1 here, and
    // the failed receive is what prevents the hand-over.
    std::optional<sim::RunEnd> end = run_guarded([&] { n = usb_download_boot(0x180); });
    ASSERT_FALSE(end);
    EXPECT_EQ(n, USBDL_ERR_RECEIVE);
    std::string out = console.take();
    // rfind from position 0 can match at the beginning only, so this requires the frequency line
    // to come first.
    EXPECT_EQ(out.rfind("core freq: ", 0), 0u) << out;
    EXPECT_TRUE(has(out, "Entered USB download mode (80)...\r\n")) << out;
    EXPECT_TRUE(has(out, "Download 1 firmware programming file\r\n")) << out;
    // The tick line has to be enabled again on the failure path too.
    EXPECT_TRUE(board.vic.enabled() & (1u << VIC_IRQ_TIMER1));
}

}  // namespace
