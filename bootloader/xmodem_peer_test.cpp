// The xmdl command against a real XMODEM sender (sx of lrzsz) on a
// pseudo-terminal, with virtual time paced to wall time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/cmd.h"
#include "bootloader/testing/xmodem_sender.h"
#include "sim/host/console.h"
#include "sim/host/pty_peer.h"
#include "sim/testing/board_fixture.h"

namespace {

using namespace xmodem_testing;

constexpr uint32_t kDest = 0xc0200000u;

class XmodemPeerTest : public sim::testing::BoardTest {
protected:
    void SetUp() override
    {
        start_console();
        cmd_table_init();
        char dir[] = "/tmp/kestrel-xmodem-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        std::remove(file_.c_str());
        rmdir(dir_.c_str());
        BoardTest::TearDown();
    }

    // Sends size bytes with sx and the given options to xmdl, into DRAM at
    // kDest; keeps what the firmware sent.
    void send(const std::vector<std::string>& options, uint32_t size)
    {
        data_ = block_data(7, size);
        file_ = dir_ + "/image.bin";
        std::ofstream(file_, std::ios::binary) << data_;

        std::vector<std::string> argv = {"sx"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(file_);
        sim::host::PtyPeer sx(argv);
        ASSERT_GE(sx.master_fd(), 0);
        sim::host::ConsoleOptions co;
        co.kind = sim::host::ConsoleKind::pty;
        co.pty_fd = sx.master_fd();
        sim::host::Console console(board, co);

        char line[] = "xmdl 0xc0200000";
        EXPECT_EQ(cmd_dispatch(line), 0);
        console.flush();
        EXPECT_EQ(sx.wait(5000), 0);
        received_ = board.uart.output();
    }

    // The file, then the sender's padding up to the received length, which
    // is reported; returns the number of blocks acknowledged.
    size_t expect_file_in_dram()
    {
        const std::string said = "successfully received ";
        size_t at = received_.find(said);
        EXPECT_NE(at, std::string::npos) << received_;
        if (at == std::string::npos)
            return 0;
        uint32_t n = uint32_t(std::strtoul(received_.c_str() + at + said.size(), nullptr, 10));
        EXPECT_EQ(n % 128, 0u);
        EXPECT_GE(n, data_.size());
        EXPECT_LT(n, data_.size() + 1024);
        std::string in_dram(reinterpret_cast<char*>(board.dram.bytes(kDest, n)), n);
        EXPECT_EQ(in_dram.substr(0, data_.size()), data_);
        EXPECT_EQ(in_dram.substr(data_.size()), std::string(n - data_.size(), '\x1a'));
        return std::count(received_.begin(), received_.end(), char(xmodem::ack)) - 1;  // the EOT's
    }

    std::string dir_, file_, data_, received_;
};

TEST_F(XmodemPeerTest, SxSends128ByteBlocksWithCrc)
{
    send({}, 3000);
    EXPECT_EQ(expect_file_in_dram(), 24u);
}

TEST_F(XmodemPeerTest, SxSends1KBlocks)
{
    // Ten 1024-byte blocks and the tail in short ones.
    send({"-k"}, 10 * 1024 + 200);
    EXPECT_LE(expect_file_in_dram(), 12u);
}

}  // namespace
