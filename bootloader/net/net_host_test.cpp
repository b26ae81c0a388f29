// The firmware's network stack against the host's own, through a TAP device
// in a network namespace that the test makes for itself; the board's clock
// is paced to wall time because the host answers in real time.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "bootloader/net/net_testing.h"
#include "platform/ticks.h"
#include "sim/host/netns.h"
#include "sim/host/tap_link.h"
#include "sim/testing/tap_namespace.h"
#include "sim/host/wall_pacer.h"

namespace {

using namespace net_testing;

constexpr const char* kTap = "ktap0";
constexpr Ip4 kFirmwareIp = {10, 77, 0, 2};
constexpr Ip4 kHostStackIp = {10, 77, 0, 1};
constexpr uint16_t kFirmwarePort = 5555;
constexpr uint16_t kHostPort = 6001;

class HostStackTest : public BoardTest {
protected:
    void SetUp() override
    {
        std::string why = sim::testing::open_tap_namespace(net_, "kestrel-net-" + std::to_string(getpid()), kTap, "10.77.0.1/24");
        if (!why.empty())
            GTEST_SKIP() << why;

        pacer_ = std::make_unique<sim::WallPacer>(board.now());
        board.add_timed(*pacer_);
        board.rct.set_straps(0x8000);
        board.eth.set_autoneg_ns(10 * kMs);
        board.eth.attach(net_.tap.get());
        vic_init();
        ticks_init();
        net_start(make_params(kOurMac, kFirmwareIp, kHostStackIp));
        ASSERT_EQ(net_wait_link(2000), 0);
    }

    void TearDown() override
    {
        for (pid_t pid : children_)
            sim::child_stop(pid);
        BoardTest::TearDown();
    }

    // Serves the network (virtual time paced to wall time) until done()
    // holds or the wall-time budget in milliseconds runs out.
    bool serve_until(const std::function<bool()>& done, uint64_t budget_ms)
    {
        uint64_t end = board.now() + budget_ms * kMs;
        while (!done()) {
            if (board.now() >= end)
                return false;
            sim::testing::wait_until(board, board.now() + 5 * kMs);
            cpu_spin(1);
        }
        return true;
    }

    // Runs a command in the namespace while the firmware keeps answering;
    // its exit status, or -1 when it did not end in time.
    int run_served(const std::string& command, uint64_t budget_ms)
    {
        pid_t pid = net_.ns->spawn(command);
        EXPECT_GT(pid, 0) << command;
        children_.push_back(pid);
        int status = -1;
        serve_until([&] { return sim::child_ended(pid, &status); }, budget_ms);
        return status;
    }

    sim::testing::TapNamespace net_;
    std::unique_ptr<sim::WallPacer> pacer_;
    std::vector<pid_t> children_;
};

TEST_F(HostStackTest, HostPingGetsEchoReplies)
{
    EXPECT_EQ(run_served("exec ping -n -q -c 3 -i 0.2 -W 2 10.77.0.2", 10'000), 0);
}

TEST_F(HostStackTest, FirmwarePingGetsAReplyFromTheHost)
{
    EXPECT_EQ(net_ping(ip_word(kHostStackIp), 2000), 0);
    EXPECT_EQ(net_ping(ip_word(kHostStackIp), 2000), 0);  // the resolved address again
}

TEST_F(HostStackTest, UdpDatagramsGoBothWays)
{
    ASSERT_EQ(udp_open(ip_word(kHostStackIp), kFirmwarePort), 0);

    // Host to firmware.
    EXPECT_EQ(run_served("printf 'from the host' | exec socat -u STDIN UDP4-SENDTO:10.77.0.2:5555,bind=10.77.0.1:6000",
                         5'000),
              0);
    char buf[64] = {};
    uint16_t sport = 0;
    ASSERT_EQ(udp_recv(&sport, buf, sizeof buf, 2000), 13);
    EXPECT_EQ(std::string(buf, 13), "from the host");
    EXPECT_EQ(sport, 6000);

    // Firmware to host: a receiver for one datagram, then the send.
    std::string out = ::testing::TempDir() + "kestrel-udp-" + std::to_string(getpid());
    pid_t rx = net_.ns->spawn("exec socat -u UDP4-RECVFROM:" + std::to_string(kHostPort) + ",bind=10.77.0.1 STDOUT > " + out);
    ASSERT_GT(rx, 0);
    children_.push_back(rx);
    std::string listening = "ss -Hlun 'sport = :" + std::to_string(kHostPort) + "' | grep -q .";
    ASSERT_TRUE(serve_until([&] { return net_.ns->run(listening) == 0; }, 5'000)) << "the receiver did not start";
    const char msg[] = "from the firmware";
    EXPECT_EQ(udp_send(kHostPort, msg, sizeof msg - 1), int32_t(sizeof msg - 1));
    int status = -1;
    EXPECT_TRUE(serve_until([&] { return sim::child_ended(rx, &status); }, 5'000));
    EXPECT_EQ(status, 0);
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "from the firmware");
    std::remove(out.c_str());
    udp_close();
}

}  // namespace
