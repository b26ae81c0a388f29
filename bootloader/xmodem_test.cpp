#include "bootloader/xmodem.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/testing/xmodem_sender.h"
#include "platform/memory_map.h"
#include "sim/testing/console.h"

namespace {

using namespace xmodem_testing;

constexpr uint32_t kDest = 0xc0200000u;
constexpr uint64_t kSecond = 1'000'000'000;
const std::string kAck(1, char(xmodem::ack));
const std::string kNak(1, char(xmodem::nak));
const std::string kEot(1, char(xmodem::eot));
const std::string kCan(1, char(xmodem::can));
// Must match abort_transfer byte for byte: five CAN, then five BS.
const std::string kAbort = std::string(5, char(xmodem::can)) + std::string(5, char(xmodem::bs));

class XmodemTest : public sim::testing::ConsoleTest {
protected:
    void SetUp() override
    {
        start_console();
        std::memset(board.dram.bytes(kDest, kGuard), 0x5a, kGuard);
    }

    std::string dram(uint32_t addr, uint32_t len) { return std::string(reinterpret_cast<char*>(board.dram.bytes(addr, len)), len); }
    // DRAM behind the data that a transfer should leave alone.
    bool untouched(uint32_t addr, uint32_t len = 256) { return dram(addr, len) == std::string(len, '\x5a'); }

    // 0x50000 is 327680 bytes, well above the longest transfer here, 258 * 128 = 33024.
    static constexpr uint32_t kGuard = 0x50000;
};

TEST(XmodemCrc, MatchesTheXmodemCheckValue)
{
    const char* text = "123456789";
    EXPECT_EQ(xmodem_crc16(reinterpret_cast<const uint8_t*>(text), 9), 0x31c3);
    // With length 0 the loop never touches the pointer, so null is allowed and the initial value 0
    // comes back.
    EXPECT_EQ(xmodem_crc16(nullptr, 0), 0);
}

// The receiver starts out expecting block 1, so number 0 looks like a repeat of the previous
// block: it is acknowledged but not stored. That makes five ACKs, for blocks 0 to 3 and the EOT,
// while only 1280 bytes are counted.
TEST_F(XmodemTest, MixedBlockSizesLandInOrderAfterAnIgnoredBlockZero)
{
    const std::string a = block_data(1), b = block_data(2, 1024), c = block_data(3);
    Sender s(board, {packet(0, "name.bin"), packet(1, a), packet(2, b, 1024), packet(3, c), kEot});
    EXPECT_EQ(xmodem_receive(kDest, 0x10000000), 128 + 1024 + 128);
    EXPECT_EQ(s.replies(), "C" + std::string(5, char(xmodem::ack)));
    EXPECT_EQ(dram(kDest, 1280), a + b + c);
    EXPECT_TRUE(untouched(kDest + 1280));
}

// An EOT in place of the first block is a successful empty transfer, not an error.
TEST_F(XmodemTest, EotAtOnceReturnsZero)
{
    Sender s(board, {kEot});
    EXPECT_EQ(xmodem_receive(kDest, 0x10000000), 0);
    EXPECT_EQ(s.replies(), "C" + kAck);
    EXPECT_TRUE(untouched(kDest));
}

TEST_F(XmodemTest, FaultyPacketIsAnsweredOnceAndTheResentBlockStored)
{
    const std::string a = block_data(1), b = block_data(2);
    const std::string good = packet(2, b);
    std::string bad_crc = good;
    // The last byte is the low half of the CRC.
    bad_crc[good.size() - 1] ^= 1;
    std::string bad_data = good;
    // Three bytes precede the data, so index 40 is data byte 37, counted from 0.
    bad_data[40] = static_cast<char>(bad_data[40] ^ 0x80);
    std::string bad_complement = good;
    bad_complement[2] ^= 1;
    std::string bad_header = good;
    bad_header[0] = 0x55;
    struct Case {
        const char* what;
        std::string sent;  // after block 1, before block 2 comes right
        std::string reply;
    } cases[] = {
        {"bad CRC byte", bad_crc, kNak},
        {"bad data byte", bad_data, kNak},
        // The rest of a packet after a bad complement or header byte is
        // dropped, not read as header bytes.
        {"bad complement", bad_complement, kNak},
        {"bad header byte", bad_header, kNak},
        {"block from ahead", packet(3, b), kNak},
        {"repeated block", packet(1, block_data(9)), kAck},
        {"packet cut short", good.substr(0, 60), kNak},
    };
    // Each case follows block 1, so block 2 is expected. The repeated block carries other data
    // than block 1, so storing it would spoil the comparison with a + b. The packet cut short has
    // 57 data bytes and is refused only when the next byte times out.
    for (const Case& c : cases) {
        std::memset(board.dram.bytes(kDest, 512), 0x5a, 512);
        Sender s(board, {packet(1, a), c.sent, good, kEot});
        EXPECT_EQ(xmodem_receive(kDest, 0x10000000), 256) << c.what;
        EXPECT_EQ(s.replies(), "C" + kAck + c.reply + kAck + kAck) << c.what;
        EXPECT_EQ(dram(kDest, 256), a + b) << c.what;
        EXPECT_TRUE(untouched(kDest + 256)) << c.what;
    }
}

// Only the low 8 bits of the block number travel, so block 256 is sent as 0 and 257 as 1. After
// block 256 the receiver expects 257, and the resent 0 matches the low byte of 257 - 1, so it
// counts as a repeat. The 260 ACKs are 258 blocks, one repeat and the EOT.
TEST_F(XmodemTest, BlockNumbersWrapAfter255)
{
    std::vector<std::string> script;
    std::string sent;
    for (uint32_t n = 1; n <= 258; ++n) {
        std::string d = block_data(n);
        script.push_back(packet(uint8_t(n), d));
        sent += d;
    }
    // The sender misses the ACK of block 256 (number 0) and sends it again.
    script.insert(script.begin() + 256, packet(0, block_data(256)));
    script.push_back(kEot);
    Sender s(board, script);
    EXPECT_EQ(xmodem_receive(kDest, 0x10000000), 258 * 128);
    EXPECT_EQ(dram(kDest, 258 * 128), sent);
    EXPECT_EQ(s.replies(), "C" + std::string(260, char(xmodem::ack)));
}

// The 'C' replies leave at about 0, 10, 20, 30 and 40 seconds. The fifth time-out switches to
// checksum mode and sets the error count to 1, not 0, so only four NAKs follow, at 50 to 80
// seconds, before the cancel at 90.
TEST_F(XmodemTest, SilentLineGivesFiveCrcRequestsThenNaksThenCancels)
{
    Sender s(board, {});
    uint64_t start = board.now();
    EXPECT_EQ(xmodem_receive(kDest, 0x10000000), -1);
    EXPECT_EQ(s.replies(), std::string(5, 'C') + std::string(4, char(xmodem::nak)) + kAbort);
    // One reply per 10-second time-out, the cancel after the ninth.
    for (size_t i = 0; i < 10; ++i) {
        uint64_t t = s.reply_times()[i] - start;
        EXPECT_GE(t, i * 10 * kSecond) << i;
        // The allowance grows by 0.2 seconds per time-out, plus 10 ms: the cancel, reply 9, may
        // come up to 91.81 seconds after the start.
        EXPECT_LE(t, i * 10 * kSecond + i * kSecond / 5 + kSecond / 100) << i;
    }
}

TEST_F(XmodemTest, SilentLineOnAStoppedTimerStillEndsInACancel)
{
    board.timers.stop_clock(true);
    Sender s(board, {});
    uint64_t start = board.now();
    EXPECT_EQ(xmodem_receive(kDest, 0x10000000), -1);
    EXPECT_EQ(s.replies(), std::string(5, 'C') + std::string(4, char(xmodem::nak)) + kAbort);
    EXPECT_GE(board.now() - start, 90 * kSecond);
    EXPECT_LE(board.now() - start, 120 * kSecond);
}

TEST_F(XmodemTest, ChecksumSenderIsServedAfterTheCrcRequests)
{
    const std::string a = block_data(1), b = block_data(2, 1024);
    std::string bad = packet(2, b, 1024, check::sum);
    bad.back() ^= 1;
    // The five empty entries use up the five 'C' requests, so block 1 goes out in answer to the
    // first NAK, reply 5, at about 50 seconds. In checksum mode a packet ends in one check byte,
    // the one that is flipped in the bad packet.
    Sender s(board, {"", "", "", "", "", packet(1, a, 128, check::sum), bad, packet(2, b, 1024, check::sum), kEot});
    uint64_t start = board.now();
    EXPECT_EQ(xmodem_receive(kDest, 0x10000000), 128 + 1024);
    EXPECT_EQ(s.replies(), std::string(5, 'C') + kNak + kAck + kNak + kAck + kAck);
    EXPECT_GE(s.reply_times()[5] - start, 50 * kSecond);
    EXPECT_LE(s.reply_times()[5] - start, 51 * kSecond);
    EXPECT_EQ(dram(kDest, 1152), a + b);
}

// Between packets a single CAN is enough. Inside a block CAN may be data, so there the receiver
// needs at least two, with nothing but BS between or after them, followed by about 50 ms of quiet.
// Blocks stored earlier stay in DRAM although the result is -1.
TEST_F(XmodemTest, CancelByteEndsTheTransferAtOnceAndKeepsTheData)
{
    const std::string a = block_data(1);
    // What sx sends when it is interrupted.
    const std::string sender_gives_up = std::string(10, char(xmodem::can)) + std::string(10, char(xmodem::bs));
    struct Case {
        const char* what;
        std::vector<std::string> script;
        std::string replies;
        std::string kept;
    } cases[] = {
        {"the sender gives up after a block", {packet(1, a), sender_gives_up}, "C" + kAck + kAbort, a},
        {"the user types ^X before the sender starts", {kCan}, "C" + kAbort, ""},
        {"^X after a fault", {packet(1, a), "\x01\x07\x00", kCan}, "C" + kAck + kNak + kAbort, a},
        {"the sender gives up in the middle of a block",
         {packet(1, a), packet(2, block_data(2), 1024).substr(0, 500) + sender_gives_up},
         "C" + kAck + kAbort, a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sender s(board, c.script);
        EXPECT_EQ(xmodem_receive(kDest, 0x10000000), -1);
        EXPECT_EQ(s.replies(), c.replies);
        // The reply that let the cancel come, then at most two seconds.
        uint64_t cancel_sent = s.reply_times()[c.script.size() - 1];
        EXPECT_LE(board.now() - cancel_sent, 2 * kSecond);
        // What is left of the cancel run is not typed into the shell.
        EXPECT_EQ(console.unread(), 0u);
        EXPECT_EQ(dram(kDest, uint32_t(c.kept.size())), c.kept);
    }
}

TEST_F(XmodemTest, CanCanInTheDataSurvivesAPauseBelowASecond)
{
    // The pause comes right after the pair, where a cancel run would end.
    std::string a = block_data(1), b = block_data(2);
    a[60] = a[61] = char(xmodem::can);
    b[0] = b[1] = b[2] = char(xmodem::can);
    struct Case {
        size_t step, offset;  // of the pause: in block 1's data, or right after block 2's number
        uint64_t pause_ns;
        int result;
    } cases[] = {
        {0, 3 + 62, kSecond / 5, 256},
        {0, 3 + 62, 900 * kSecond / 1000, 256},
        {1, 3 + 3, kSecond / 5, 256},
        {0, 3 + 62, 1200 * kSecond / 1000, -1},  // quiet long enough to be a cancel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause_ns);
        std::memset(board.dram.bytes(kDest, 512), 0x5a, 512);
        Sender s(board, {packet(1, a), packet(2, b), kEot});
        s.pause(c.step, c.offset, c.pause_ns);
        EXPECT_EQ(xmodem_receive(kDest, 0x10000000), c.result);
        if (c.result > 0) {
            EXPECT_EQ(s.replies(), "C" + kAck + kAck + kAck);
            EXPECT_EQ(dram(kDest, 256), a + b);
        } else {
            EXPECT_EQ(s.replies(), "C" + kAbort);
        }
        uart_rx_flush();
    }
}

// The first case is stopped by max, the second by the end of DRAM; both leave room for exactly two
// 128-byte blocks. Storing block 2 clears the error count, so the earlier refusal does not count
// towards the five that end the transfer: block 3 gets four NAKs, then the cancel.
TEST_F(XmodemTest, BlockPastTheLimitOrDramIsRefusedAndNotWritten)
{
    struct Case {
        uint32_t dest;
        uint32_t max;
    } cases[] = {{kDest, 256}, {DRAM_END - 256, 0x10000000}};
    for (const Case& c : cases) {
        std::memset(board.dram.bytes(c.dest, 256), 0x5a, 256);
        const std::string a = block_data(1), b = block_data(2), big = block_data(3, 1024);
        // 1024 bytes do not fit behind the first block; the sender shrinks to
        // 128 and that fits; the third block never does.
        Sender s(board, {packet(1, a), packet(2, big, 1024), packet(2, b), packet(3, a), packet(3, a),
                         packet(3, a), packet(3, a), packet(3, a)});
        EXPECT_EQ(xmodem_receive(c.dest, c.max), -1) << c.dest;
        EXPECT_EQ(s.replies(), "C" + kAck + kNak + kAck + std::string(4, char(xmodem::nak)) + kAbort) << c.dest;
        EXPECT_EQ(dram(c.dest, 256), a + b) << c.dest;
    }
    EXPECT_TRUE(untouched(kDest + 256));
}

}  // namespace
