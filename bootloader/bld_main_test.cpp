/*
 * Runs the whole bootloader on the simulated board and judges it by its console output, the
 * hand-over registers, the stored partition table and the register writes. A test stores a table
 * in flash, queues any keys and calls start(), which ends at a hand-over or once the firmware sits
 * waiting for input. Output that stops at kStart means a silent boot, while kStart followed by
 * kShell means that the shell opened.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/bld_board.h"
#include "bootloader/logo.h"
#include "bootloader/testing/flash_board.h"
#include "platform/machine_id.h"
#include "platform/mmu.h"
#include "platform/start.h"
#include "sim/input_wait.h"
#include "sim/testing/console.h"

namespace {

using namespace bld_testing;

constexpr uint32_t kUsbPll = 0x50;

class BldMainTest : public sim::testing::ConsoleTest {
protected:
    // bld_board is global, so a hook set by one test would stay in force for the next without
    // this.
    ~BldMainTest() override { bld_board = board_hooks_; }

    // Starts the bootloader; the run ends at a hand-over, or when the
    // firmware waits for input that nobody types.
    sim::RunEnd start()
    {
        board.uart.on_transmit = [this](uint8_t) { wait_.transmitted(board.now()); };
        board.uart.on_rx_empty([this](sim::Uart&) {
            // Ends the run after 20 ms without input, but not while timer 2 runs: that timer times
            // the key window, whose 50 ms would otherwise be taken for an idle shell. The shell
            // loop never returns, so an exception has to carry control out of bld_main.
            if (wait_.polled(board.now()) < kWaitNs || board.timers.running(2))
                return;
            sim::RunEnd end;
            end.reason = sim::EndReason::stopped;
            throw sim::RunEnded{end};
        });
        return sim::testing::run_to_end([] { bld_main(); });
    }

    // Puts a 256-byte application into flash but leaves the table unsaved, so a test can change
    // fields before it calls store_table.
    ptb table_with_app()
    {
        ptb t = default_table();
        put_app(board, t, std::vector<uint8_t>(256, 0xe1));
        return t;
    }

    static constexpr uint64_t kWaitNs = 20'000'000;
    sim::InputWait wait_{board.uart};
    // Copied when the fixture is built, before a test body can change the hooks.
    const bld_board_hooks board_hooks_ = bld_board;

    // Counts since the board was created, so callers compare the values before and after a run.
    unsigned pll_off_writes()
    {
        unsigned n = 0;
        for (const auto& w : board.rct.writes())
            n += w.offset == kUsbPll && (w.value & 6) == 0;
        return n;
    }
};

// What a start prints before it decides between booting and the shell.
const std::string kStart = "\033[4l\r\n";
const std::string kShell = std::string(bld_logo) + "core freq: 216000000\r\ndram freq: 216000000\r\nkestrel> ";

TEST_F(BldMainTest, WithoutASectorMediumStrappedItReturns)
{
    // These straps leave the BOOT_CFG_SM_MASK bits clear. bld_main then returns by itself, so
    // start() isn't needed.
    board.rct.set_straps(0x0400);
    EXPECT_EQ(bld_main(), -1);
    EXPECT_EQ(console.take(), kStart + "Unknow boot device\r\n");
}

TEST_F(BldMainTest, APllThatNeverLocksIsReportedOnceTheConsoleIsUp)
{
    board.rct.set_straps(0x0400);
    board.rct.set_reg(sim::Rct::pll, 0x0e100100);
    // That is 1000 seconds, far longer than the firmware waits for the lock.
    board.rct.set_lock_ns(1'000'000'000'000);
    // The PLL change runs from locked cache lines, as after start-up.
    mmu_init();
    dcache_enable();
    icache_enable();
    EXPECT_EQ(bld_main(), -1);
    EXPECT_EQ(console.take(), "PLL not locked\r\n" + kStart + "Unknow boot device\r\n");
}

TEST_F(BldMainTest, AutomaticBootHandsOverWithTheStoredCommandLine)
{
    ptb t = table_with_app();
    store_table(board, t);
    sim::RunEnd end = start();
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(end.entry, kAppAddr);
    EXPECT_EQ(end.r1, BOOT_MACHINE_ID);
    EXPECT_EQ(atag_cmdline(board, end.r2), "mmc8=disable");
    // No loading or jump lines follow, because the automatic boot runs with verbose off.
    EXPECT_EQ(console.take(), kStart);
}

TEST_F(BldMainTest, StoredCommandLineWithoutNulEndsWithItsField)
{
    ptb t = table_with_app();
    std::memset(t.dev.cmdline, 'c', sizeof t.dev.cmdline);
    // Other fields get letters of their own, so text read past the end of cmdline would show up in
    // the tag.
    std::memset(t.dev.reserved, 'r', sizeof t.dev.reserved);
    std::memset(t.dev.eth_mac, 'm', sizeof t.dev.eth_mac);
    store_table(board, t);
    sim::RunEnd end = start();
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(atag_cmdline(board, end.r2), std::string(sizeof t.dev.cmdline, 'c'));
}

TEST_F(BldMainTest, KeysInTheWindow)
{
    const struct {
        const char* typed;
        // Escape, carriage return and line feed stop the boot; other keys are swallowed without
        // stopping it, as the check for unread input shows.
        bool boots;
    } cases[] = {{"\033", false}, {"\r", false}, {"\n", false}, {"ab", true}};
    for (const auto& c : cases) {
        ptb t = table_with_app();
        store_table(board, t);
        console.type(c.typed);
        sim::RunEnd end = start();
        EXPECT_EQ(end.reason, c.boots ? sim::EndReason::handover : sim::EndReason::stopped) << c.typed;
        EXPECT_EQ(console.take(), c.boots ? kStart : kStart + kShell) << c.typed;
        EXPECT_EQ(console.unread(), 0u) << c.typed;
    }
}

TEST_F(BldMainTest, KeyWindowOpensOnlyForAutoBootOrUsbDownloadMode)
{
    const struct {
        uint8_t auto_boot, usbdl_mode;
        bool window;
    } cases[] = {{0, 0, false}, {0, 1, true}};
    // Automatic boot is off in both cases, so both reach the shell with the same output. Only the
    // ticks of timer 2 tell whether the window was open; 49 leaves room for one tick less than its
    // 50 ms.
    for (const auto& c : cases) {
        ptb t = table_with_app();
        t.dev.auto_boot = c.auto_boot;
        t.dev.usbdl_mode = c.usbdl_mode;
        store_table(board, t);
        uint64_t ticks_before = board.timers.underflows(2);
        sim::RunEnd end = start();
        EXPECT_EQ(end.reason, sim::EndReason::stopped);
        EXPECT_EQ(board.timers.underflows(2) - ticks_before >= 49, c.window) << int(c.usbdl_mode);
        EXPECT_EQ(console.take(), kStart + kShell);
    }
}

TEST_F(BldMainTest, UsbPhyResetRunsOnceAndWritesTheControllerOnlyWithVbus)
{
    // The run without VBUS comes first because nothing here lowers the line once it is raised. No
    // key leads to the application and Escape to the shell, so the reset is counted on both paths.
    for (bool vbus : {false, true}) {
        for (const char* typed : {"", "\033"}) {
            if (vbus)
                board.vic.raise(0);
            ptb t = table_with_app();
            store_table(board, t);
            console.type(typed);
            size_t udc_before = board.udc.writes().size();
            unsigned off_before = pll_off_writes();
            start();
            EXPECT_EQ(board.udc.writes().size() - udc_before, vbus ? 4u : 0u) << vbus << typed;
            EXPECT_EQ(pll_off_writes() - off_before, 1u) << vbus << typed;
            console.take();
        }
    }
}

TEST_F(BldMainTest, DamagedDeviceBlockIsRepairedOnceAndBoots)
{
    ptb t = table_with_app();
    // The fill also destroys the block's magic, which is what triggers the repair. The defaults
    // have automatic boot on, so the same run still reaches the application.
    std::memset(&t.dev, 0x77, sizeof t.dev);
    store_table(board, t);
    sim::RunEnd end = start();
    EXPECT_EQ(console.take(), kStart + "sanitized ptb.dev\r\n");
    EXPECT_EQ(end.reason, sim::EndReason::handover);
    ptb stored = stored_table(board);
    ptb want = default_table();
    EXPECT_EQ(std::memcmp(&stored.dev, &want.dev, sizeof want.dev), 0);
    // The repair must leave the partition slots as they were.
    EXPECT_EQ(std::memcmp(&stored.parts, &t.parts, sizeof t.parts), 0);

    // The second start prints no repair message, which shows that the defaults reached the flash.
    console.type("\033");
    start();
    EXPECT_EQ(console.take(), kStart + kShell);
}

TEST_F(BldMainTest, FailedAutomaticBootOpensTheShellAndBlankLinesDoNothing)
{
    store_table(board, default_table());  // no application
    console.type_at(board.now() + 1'000'000'000, "  \t \r");  // after the key window
    EXPECT_EQ(start().reason, sim::EndReason::stopped);
    // The blanks are echoed and a fresh prompt follows, with no complaint about an unknown
    // command.
    EXPECT_EQ(console.take(), kStart + kShell + "  \t \r\nkestrel> ");
}

TEST_F(BldMainTest, PbaHookPicksTheAutomaticBoot)
{
    // This board never allows the PBA boot: picking it leaves the
    // application unbooted and opens the shell.
    struct Case {
        // Only a result of exactly 1 picks the PBA image; a missing hook, 0 and 2 all boot the
        // application.
        int (*hook)();
        sim::EndReason end;
        std::string out;
    } cases[] = {
        {nullptr, sim::EndReason::handover, kStart},
        {[] { return 0; }, sim::EndReason::handover, kStart},
        {[] { return 2; }, sim::EndReason::handover, kStart},
        {[] { return 1; }, sim::EndReason::stopped, kStart + kShell},
    };
    ptb t = table_with_app();
    store_table(board, t);
    for (const Case& c : cases) {
        bld_board.boot_pba_hook = c.hook;
        sim::RunEnd end = start();
        EXPECT_EQ(end.reason, c.end) << sim::describe(end);
        EXPECT_EQ(console.take(), c.out);
    }
}

}  // namespace
