#include "bootloader/cf.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/testing/cf_fixture.h"
#include "platform/gpio.h"
#include "platform/hw.h"

namespace {

using cf_testing::CfTest;
using sim::CfController;
using Taken = sim::CfController::Taken;

constexpr uint32_t kBuf = 0xc0100000u;
constexpr uint32_t kOther = 0xc0400000u;

std::vector<uint32_t> timing_regs(sim::Board& board)
{
    std::vector<uint32_t> v;
    for (uint32_t r = CfController::timing0; r <= 0x248; r += 4)
        v.push_back(board.cf.reg(r));
    return v;
}

TEST_F(CfTest, InitChoosesTheFastestOfferedModeAndItsTiming)
{
    struct Case {
        bool dma;
        uint16_t mdma, pio, udma;
        uint8_t value;
        uint32_t timing;
        const char* message;
    } cases[] = {
        {true, 0x7, 0x3, 0x7, 0x42, 0x42, "\r\nCF in UDMA mode 2\r\r"},
        {true, 0x7, 0x3, 0x1f, 0x44, 0x44, "\r\nCF in UDMA mode 4\r\r"},
        {true, 0x7, 0x0, 0xf, 0x43, 0x43, "\r\nCF in UDMA mode 3\r\r"},
        {true, 0x0, 0x0, 0x1, 0x40, 0x41, "\r\nCF in UDMA mode 0\r\r"},
        {true, 0x3, 0x3, 0x0, 0x21, 0x21, "\r\nCF in MDMA mode 1\r\r"},
        {true, 0x0, 0x1, 0x0, 0x0b, 0x13, "\r\nCF in TRUE IDE PIO3\r\r"},
        {false, 0x7, 0x3, 0x7, 0x0c, 0x14, "\r\nCF in TRUE IDE PIO4\r\r"},
        {false, 0x0, 0x0, 0x0, 0x00, 0x10, "\r\nCF in TRUE IDE PIO0\r\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        sim::CfCard& card = insert({1000, c.dma, c.mdma, c.pio, c.udma});
        size_t before = board.cf.taken().size();
        ASSERT_EQ(cf_init(kBuf), 0);
        EXPECT_EQ(console.take(), c.message);
        EXPECT_EQ(card.transfer_mode(), c.value);
        std::vector<Taken> want = {{0xec, 0, 0}, {0xef, 0, c.value}};
        EXPECT_EQ(std::vector<Taken>(board.cf.taken().begin() + before, board.cf.taken().end()), want);
        auto id = card.identify_data();
        EXPECT_EQ(std::memcmp(board.dram.bytes(kBuf, 512), id.data(), 512), 0);
        std::vector<uint32_t> set = timing_regs(board);
        cf_set_timing(0x10);
        cf_set_timing(c.timing);
        EXPECT_EQ(timing_regs(board), set);
    }
    EXPECT_EQ(board.cf.reg(CfController::control), 1u);
    EXPECT_EQ(board.cf.reg(CfController::mode), 0x100500u);
}

TEST_F(CfTest, InitFailsWithoutACardOrWhenTheCardRefusesToIdentify)
{
    EXPECT_EQ(cf_init(kBuf), -1);
    EXPECT_EQ(cf_card_present(), 0u);
    EXPECT_TRUE(board.cf.taken().empty());

    insert().refuse_identify(true);
    EXPECT_EQ(cf_card_present(), 0x80000000u);
    EXPECT_EQ(cf_init(kBuf), -1);
    EXPECT_EQ(board.cf.taken(), (std::vector<Taken>{{0xec, 0, 0}}));
    EXPECT_EQ(console.take(), "");
}

TEST_F(CfTest, SectorsGoOutAndComeBackThroughTheDescriptorChain)
{
    sim::CfCard& card = insert({4096});
    ASSERT_EQ(cf_init(kBuf), 0);
    uint8_t* out = board.dram.bytes(kBuf, 256 * 512);
    for (uint32_t i = 0; i < 256 * 512; ++i)
        out[i] = uint8_t(i * 7 + i / 512);
    EXPECT_EQ(cf_write_sectors(3000, 256, kBuf), 0);
    for (uint32_t s = 0; s < 256; ++s)
        ASSERT_EQ(std::memcmp(card.sector(3000 + s), out + 512 * s, 512), 0) << s;
    EXPECT_EQ(card.sector(2999)[0], 0);
    EXPECT_EQ(cf_read_sectors(3001, 3, kOther), 0);
    EXPECT_EQ(std::memcmp(board.dram.bytes(kOther, 3 * 512), out + 512, 3 * 512), 0);
    EXPECT_EQ(board.cf.taken().back(), (Taken{0x20, 3001, 3}));

    // The chain of that read: one descriptor per sector, the last one ends it.
    const uint32_t want[3][6] = {
        {0x60000000, kOther, 0xc1000030, 0xc1000020, 512, 0x00b60003},
        {0x60000000, kOther + 512, 0xc1000060, 0xc1000050, 512, 0x00b60003},
        {0x60000000, kOther + 1024, 0, 0xc1000080, 512, 0x01b60007},
    };
    for (uint32_t d = 0; d < 3; ++d)
        for (uint32_t w = 0; w < 6; ++w) {
            uint32_t got;
            std::memcpy(&got, board.dram.bytes(0xc1000000 + 48 * d + 4 * w, 4), 4);
            EXPECT_EQ(got, want[d][w]) << d << " " << w;
        }
    EXPECT_EQ(board.cf.reg(CfController::transfer), 3u * 512 | 0x26800000u);
}

// The edge lines of a buffer off cache lines hold memory beside it, which
// the CPU may cache or dirty again while the DMA runs: the first and last
// sectors come in through a buffer of lines of its own.
TEST_F(CfTest, AReadIntoABufferOffCacheLinesBouncesItsEdgeSectors)
{
    sim::CfCard& card = insert({64});
    ASSERT_EQ(cf_init(kBuf), 0);
    uint8_t* out = board.dram.bytes(kBuf, 5 * 512);
    for (uint32_t i = 0; i < 5 * 512; ++i)
        out[i] = uint8_t(i * 13 + i / 512 + 1);
    ASSERT_EQ(cf_write_sectors(20, 5, kBuf), 0);

    const uint32_t at = kOther + 0x1008;
    struct Case {
        uint32_t count;
        std::vector<Taken> taken;
    } cases[] = {
        {5, {{0x20, 20, 1}, {0x20, 21, 3}, {0x20, 24, 1}}},
        {2, {{0x20, 20, 1}, {0x20, 21, 1}}},
        {1, {{0x20, 20, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        uint8_t* around = board.dram.bytes(at - 8, 5 * 512 + 16);
        std::memset(around, 0xee, 5 * 512 + 16);
        size_t before = board.cf.taken().size();
        ASSERT_EQ(cf_read_sectors(20, c.count, at), 0);
        EXPECT_EQ(std::vector<Taken>(board.cf.taken().begin() + long(before), board.cf.taken().end()), c.taken);
        EXPECT_EQ(std::memcmp(around + 8, out, c.count * 512), 0);
        EXPECT_EQ(std::vector<uint8_t>(around, around + 8), std::vector<uint8_t>(8, 0xee));
        EXPECT_EQ(std::vector<uint8_t>(around + 8 + c.count * 512, around + 16 + c.count * 512),
                  std::vector<uint8_t>(8, 0xee));
    }
    EXPECT_EQ(card.sector(20)[0], out[0]);
}

TEST_F(CfTest, TransferFailuresAndRequestsTheTaskFileCannotHold)
{
    sim::CfCard& card = insert({1000});
    ASSERT_EQ(cf_init(kBuf), 0);
    card.fail_sector(40);
    EXPECT_EQ(cf_read_sectors(32, 16, kOther), -1);
    EXPECT_EQ(board.cf.reg(CfController::error), sim::CfCard::kUncorrectable);
    EXPECT_EQ(cf_write_sectors(40, 1, kOther), -1);
    EXPECT_EQ(cf_read_sectors(41, 16, kOther), 0);

    // Beyond the card: the LBA's top bits go into the device register.
    EXPECT_EQ(cf_read_sectors(0x0abcdef0, 1, kOther), -1);
    EXPECT_EQ(board.cf.reg(CfController::tf_device), 0xeau);
    EXPECT_EQ(board.cf.taken().back(), (Taken{0x20, 0x0abcdef0, 1}));
    EXPECT_EQ(board.cf.reg(CfController::error), sim::CfCard::kIdNotFound);

    size_t taken = board.cf.taken().size();
    EXPECT_EQ(cf_read_sectors(0, 0, kOther), -1);
    EXPECT_EQ(cf_read_sectors(0, 257, kOther), -1);
    EXPECT_EQ(cf_write_sectors(0x10000000, 1, kOther), -1);
    EXPECT_EQ(cf_write_sectors(0x0fffffff, 2, kOther), -1);
    EXPECT_EQ(board.cf.taken().size(), taken);
}

TEST_F(CfTest, ACardThatNeverAnswersCostsOneWaitAndTheNextCommandWorks)
{
    sim::CfCard& card = insert({1000});
    ASSERT_EQ(cf_init(kBuf), 0);
    card.hang_commands(1);
    uint64_t start = board.now();
    EXPECT_EQ(cf_read_sectors(0, 8, kOther), -1);
    EXPECT_LT(board.now() - start, 1'100'000'000u);
    card.sector(5)[0] = 0x5a;
    EXPECT_EQ(cf_read_sectors(0, 8, kOther), 0);
    EXPECT_EQ(board.dram.bytes(kOther + 5 * 512)[0], 0x5a);
}

TEST_F(CfTest, NanosecondsBecomeCyclesOfTheCfClock)
{
    struct Case {
        uint32_t pll, flag, ns, cycles;
    } cases[] = {
        {cf_testing::kPll216MHz, 0, 600, 129}, {cf_testing::kPll216MHz, 1, 600, 128},
        {cf_testing::kPll216MHz, 0, 5, 1},     {cf_testing::kPll216MHz, 1, 5, 0},
        {cf_testing::kPll216MHz, 1, 0, 0},     {cf_testing::kPll216MHz, 0, 1250, 269},
        {0x0f130100, 0, 70, 3},  // 54 MHz
    };
    for (const Case& c : cases) {
        board.rct.set_reg(sim::Rct::pll, c.pll);
        EXPECT_EQ(cf_ns_to_cycles(c.flag, c.ns), c.cycles) << c.ns << " " << c.flag;
    }
}

TEST_F(CfTest, TimingCodesProgramTheirRows)
{
    for (uint32_t r = CfController::timing0; r <= 0x248; r += 4)
        board.cf.set_reg(r, 0xdead);
    cf_set_timing(0x10);
    std::vector<uint32_t> pio0 = timing_regs(board);
    // Cycle time, address setup, 16- and 8-bit strobes of PIO mode 0 at 216 MHz.
    EXPECT_EQ(pio0[0], 128u);
    EXPECT_EQ(pio0[1], 15u);
    EXPECT_EQ(pio0[2], 34u);
    EXPECT_EQ(pio0[3], 61u);
    EXPECT_EQ((std::vector<uint32_t>(pio0.end() - 3, pio0.end())), (std::vector<uint32_t>{0, 0, 0}));

    cf_set_timing(0x14);
    std::vector<uint32_t> pio4 = timing_regs(board);
    EXPECT_EQ(pio4[0], 24u);
    EXPECT_EQ(pio4[2], 14u);
    cf_set_timing(0x20);
    EXPECT_EQ(timing_regs(board), pio0);  // multiword DMA takes the PIO 0 row
    cf_set_timing(0);
    EXPECT_EQ(timing_regs(board), pio0);

    // Codes of modes that do not exist leave the timing alone.
    cf_set_timing(0x15);
    cf_set_timing(0x23);
    EXPECT_EQ(timing_regs(board), pio0);

    // The UDMA codes share fixed words that no clock changes.
    cf_set_timing(0x44);
    std::vector<uint32_t> udma = timing_regs(board);
    board.rct.set_reg(sim::Rct::pll, 0x0f130100);
    cf_set_timing(0x41);
    EXPECT_EQ(timing_regs(board), udma);
    EXPECT_NE(udma, pio4);
}

TEST_F(CfTest, ResetPulsesTheResetPinAndSetsTheModeField)
{
    gpio_set_output(37);
    gpio_set_output(38);
    board.cf.set_reg(CfController::mode, 0x100f00);
    EXPECT_EQ(cf_reset(0), 0);
    EXPECT_EQ(board.cf.reg(CfController::mode), 0x100000u);
    uint32_t pins = board.gpio[1].reg(sim::GpioBank::data);
    EXPECT_EQ(pins & (1u << 5), 0u);  // GPIO 37
    EXPECT_EQ(pins & (1u << 6), 0u);  // GPIO 38
    EXPECT_EQ(cf_reset(1), 0);
    EXPECT_EQ(board.cf.reg(CfController::mode), 0x100500u);
    EXPECT_NE(board.gpio[1].reg(sim::GpioBank::data) & (1u << 5), 0u);
}

}  // namespace
