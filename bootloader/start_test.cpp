// Every start of loaded code from the shell stops the Ethernet DMA first, so
// that no frame the MAC receives lands in memory under the started program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/cmd.h"
#include "bootloader/net/net_testing.h"
#include "bootloader/testing/xmodem_sender.h"
#include "bootloader/usb/usb_testing.h"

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

    // Runs the line, which starts code at entry.
    void expect_start(const std::string& line, uint32_t entry)
    {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        sim::RunEnd end = sim::testing::run_to_end([&] { cmd_dispatch(buf.data()); });
        ASSERT_EQ(end.reason, sim::EndReason::handover) << console.take();
        EXPECT_EQ(end.entry, entry);
        EXPECT_FALSE(net_testing::frame_lands(board, peer));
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

}  // namespace
