#include "bootloader/cf.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/testing/cf_fixture.h"

namespace {

using cf_testing::CfTest;
using Taken = sim::CfController::Taken;

constexpr uint64_t kMs = 1'000'000;
const std::string kHead = "running cf stress test ...\r\npress any key to terminate!\r\n";
const std::string kMode = "\r\nCF in UDMA mode 2\r\r";

class CfStressTest : public CfTest {
protected:
    // Runs a test until a key arrives after ms of virtual time.
    int run(int (*test)(), uint64_t ms)
    {
        console.type_at(board.now() + ms * kMs, "k");
        int r = test();
        EXPECT_EQ(console.unread(), 1u);
        return r;
    }

    std::vector<Taken> taken(uint8_t command) const
    {
        std::vector<Taken> v;
        for (const Taken& t : board.cf.taken())
            if (t.command == command)
                v.push_back(t);
        return v;
    }

    // What a run of `chunks` chunks over `total` sectors prints; extra gives
    // the lines of a chunk before its dot.
    static std::string frame(const std::string& start, uint32_t total, uint32_t chunk_max, size_t chunks,
                             const std::function<std::string(uint32_t, uint32_t)>& extra = nullptr)
    {
        std::string s = kHead + kMode + start;
        uint32_t lba = 0;
        for (size_t k = 1; k <= chunks; ++k) {
            uint32_t n = std::min(chunk_max, total - lba);
            if (extra)
                s += extra(lba, n);
            s += ".";
            if (k % 16 == 0)
                s += " " + std::to_string(lba) + "/" + std::to_string(total) + " (" +
                     std::to_string(uint64_t(lba) * 100 / total) + "%)\t\t\r";
            lba += n;
            if (lba >= total) {
                s += "\r\n";
                lba = 0;
            }
        }
        return s + "\r\ndone!\r\n";
    }

    // The failure line of the chunk that starts at bad.
    static std::function<std::string(uint32_t, uint32_t)> fails_at(uint32_t bad)
    {
        return [bad](uint32_t lba, uint32_t) {
            return lba == bad ? "\r\nfailed at sector " + std::to_string(bad) + "\r\n" : std::string();
        };
    }
};

TEST_F(CfStressTest, ReadWalksTheWholeCardInChunksAndStartsAgain)
{
    insert({1000});
    EXPECT_EQ(run(diag_cf_read, 70), 0);
    std::vector<Taken> reads = taken(0x20);
    ASSERT_GE(reads.size(), 17u);
    std::vector<Taken> first(reads.begin(), reads.begin() + 5);
    EXPECT_EQ(first, (std::vector<Taken>{{0x20, 0, 256}, {0x20, 256, 256}, {0x20, 512, 256}, {0x20, 768, 232},
                                         {0x20, 0, 256}}));
    EXPECT_EQ(console.take(), frame("\r\nstart to read sectors\r\n", 1000, 256, reads.size()));
}

TEST_F(CfStressTest, AFailingChunkIsReportedAndTheReadGoesOn)
{
    sim::CfCard& card = insert({600});
    card.fail_sector(300);
    int r = run(diag_cf_read, 40);
    std::vector<Taken> reads = taken(0x20);
    ASSERT_GE(reads.size(), 4u);
    EXPECT_EQ(r, reads.back().lba == 256 ? -1 : 0);
    EXPECT_EQ(console.take(), frame("\r\nstart to read sectors\r\n", 600, 256, reads.size(), fails_at(256)));
}

TEST_F(CfStressTest, WriteProgramsEverySectorWithTheCountingPattern)
{
    sim::CfCard& card = insert({600});
    card.fail_sector(599);
    int r = run(diag_cf_write, 40);
    std::vector<Taken> writes = taken(0x30);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(r, writes.back().lba == 512 ? -1 : 0);
    for (uint32_t s = 0; s < 599; ++s)
        for (uint32_t b = 0; b < 512; ++b)
            ASSERT_EQ(card.sector(s)[b], uint8_t(b)) << s << " " << b;
    EXPECT_EQ(console.take(), frame("\r\nstart to program sectors\r\n", 600, 256, writes.size(), fails_at(512)));
}

TEST_F(CfStressTest, VerifyOnAHealthyCardFindsNothing)
{
    sim::CfCard& card = insert({100});
    EXPECT_EQ(run(diag_cf_verify, 30), 0);
    std::vector<Taken> writes = taken(0x30);
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[2], (Taken{0x30, 96, 4}));
    EXPECT_EQ(taken(0x20).size(), writes.size());
    const uint8_t* pattern = board.dram.bytes(0xc0100200, 48 * 512);
    EXPECT_EQ(std::memcmp(card.sector(48), pattern, 48 * 512), 0);
    EXPECT_EQ(std::memcmp(card.sector(96), pattern, 4 * 512), 0);
    EXPECT_NE(pattern[0], pattern[1]);
    EXPECT_EQ(console.take(), frame("\r\nstart to write and verify sectors\r\n", 100, 48, writes.size()));
}

TEST_F(CfStressTest, VerifyReportsEachDifferentByteOfAFaultyCard)
{
    sim::CfCard& card = insert({100});
    card.stick_bits(50, 7, 0xff, 0x5a);
    card.stick_bits(51, 511, 0x01, 0x01);
    int r = run(diag_cf_verify, 120);
    std::vector<Taken> writes = taken(0x30);
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(r, writes.back().lba == 48 ? 2 : 0);

    const uint8_t* pattern = board.dram.bytes(0xc0100200, 48 * 512);
    uint8_t a = pattern[2 * 512 + 7];
    uint8_t b = pattern[3 * 512 + 511];
    ASSERT_NE(a, 0x5a);
    ASSERT_EQ(b & 1, 0);
    auto hex = [](uint8_t v) {
        char s[16];
        std::snprintf(s, sizeof s, "%08x", v);
        return std::string(s);
    };
    std::string lines = "\r\nsector 2 byte 7 of sectors 48 failed data origin: 0x" + hex(a) + " data: 0x0000005a\r\n" +
                        "\r\nsector 3 byte 511 of sectors 48 failed data origin: 0x" + hex(b) + " data: 0x" +
                        hex(uint8_t(b | 1)) + "\r\n" + "\r\nwrite and verify error counts 2\r\n";
    EXPECT_EQ(console.take(), frame("\r\nstart to write and verify sectors\r\n", 100, 48, writes.size(),
                                    [&](uint32_t lba, uint32_t) { return lba == 48 ? lines : std::string(); }));
}

TEST_F(CfStressTest, EveryTestEndsAtOnceWithoutACard)
{
    for (int (*test)() : {diag_cf_read, diag_cf_write, diag_cf_verify}) {
        EXPECT_EQ(test(), -1);
        EXPECT_EQ(console.take(), kHead);
    }
    EXPECT_TRUE(board.cf.taken().empty());
}

}  // namespace
