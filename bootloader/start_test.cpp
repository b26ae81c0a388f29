// Every start of loaded code from the shell stops the Ethernet DMA and the
// USB receive first, so that no frame or packet lands in memory under the
// started program;
// code that returns finds the shell as it left it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/cmd.h"
#include "bootloader/net/net_testing.h"
#include "bootloader/testing/xmodem_sender.h"
#include "bootloader/usb/usb_testing.h"
#include "platform/mmu.h"
#include "platform/ticks.h"

namespace {

class StartTest : public usb_testing::UsbTest {
protected:
    void SetUp() override
    {
        UsbTest::SetUp();
        net_testing::cable_mac(board, peer);
        xmodem_testing::start_console();
        net_start(net_testing::make_params(net_testing::kOurMac, net_testing::kOurIp, net_testing::kGatewayIp));
        sim::testing::wait_until(board, board.now() + net_testing::kAutonegNs);
        cmd_table_init();
        ASSERT_TRUE(net_testing::frame_lands(board, peer));
    }

    static void run(const std::string& line)
    {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        cmd_dispatch(buf.data());
    }

    // Runs the line, which starts code at entry.
    void expect_start(const std::string& line, uint32_t entry)
    {
        sim::RunEnd end = sim::testing::run_to_end([&] { run(line); });
        ASSERT_EQ(end.reason, sim::EndReason::handover) << console.take();
        EXPECT_EQ(end.entry, entry);
        EXPECT_FALSE(net_testing::frame_lands(board, peer));
        size_t late = host.bulk_out(pattern(512), false, net_testing::kMs);
        sim::testing::wait_until(board, board.now() + 2 * net_testing::kMs);
        EXPECT_EQ(host.result(late).outcome, sim::UsbHost::Outcome::timeout);
    }

    sim::EthPeer peer;
};

TEST_F(StartTest, ExecCommand)
{
    expect_start("exec 0xc0100000", 0xc0100000u);
}

TEST_F(StartTest, XmodemDownloadWithExec)
{
    xmodem_testing::Sender s(board, {xmodem_testing::packet(1, xmodem_testing::block_data(1)),
                                     std::string(1, char(xmodem::eot))});
    expect_start("xmdl 0xc0100000 exec", 0xc0100000u);
}

TEST_F(StartTest, UsbDownloadWithExec)
{
    host.attach(sim::UsbSpeed::high);
    host.enumerate();
    std::vector<uint8_t> image = pattern(600);
    sim::usbdl_wire::queue_receive(host, image, crc(image));
    expect_start("usbdl 0xc0200000 exec", 0xc0200000u);
}

// Code that returns gives the shell its interrupts and caches back: the tick
// runs again, so the waits counted in it end, and frames are served.
TEST_F(StartTest, ShellRunsOnAfterCalledCodeReturns)
{
    mmu_init();
    dcache_enable();
    icache_enable();
    ticks_init();
    net_testing::answer_as_host(peer);
    net_testing::store_start_up_table(board);
    const uint32_t control = board.cpu.control();
    const uint32_t masks = board.cpu.cpsr() & (cpsr_bits::irq_mask | cpsr_bits::fiq_mask);
    board.cpu.set_called_code([](uint32_t) {});
    std::vector<uint8_t> image = pattern(600);
    std::optional<xmodem_testing::Sender> sender;
    struct Case {
        const char* line;
        std::function<void()> transfer;
    } cases[] = {
        {"exec 0xc0100000", [] {}},
        {"xmdl 0xc0100000 exec", [&] {
             sender.emplace(board, std::vector<std::string>{xmodem_testing::packet(1, xmodem_testing::block_data(1)),
                                                            std::string(1, char(xmodem::eot))});
         }},
        {"usbdl 0xc0200000 exec", [&] {
             host.attach(sim::UsbSpeed::high);
             host.enumerate();
             sim::usbdl_wire::queue_receive(host, image, crc(image));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        c.transfer();
        ASSERT_FALSE(run_guarded([&] { run(c.line); }));
        sender.reset();
        EXPECT_EQ(board.cpu.control(), control);
        EXPECT_EQ(board.cpu.cpsr() & (cpsr_bits::irq_mask | cpsr_bits::fiq_mask), masks);
        console.take();
        ASSERT_FALSE(run_guarded([&] { run("ping 10.0.0.1"); }));
        std::string out = console.take();
        EXPECT_TRUE(out.ends_with("alive!\r\n")) << out;
    }
}

}  // namespace
