/*
 * Checks the boot_config decoder that includes the sector-media bits, by writing straps to the
 * simulated board and reading back the decoded word. A table fixes exact results, and a sweep over
 * the strap bits in use checks relations that must hold between straps and word. Strap 15 has its
 * own reader and test.
 */
#include <gtest/gtest.h>

#include "platform/rct.h"
#include "sim/testing/board_fixture.h"

namespace {

using sim::Rct;

class BootConfigTest : public sim::testing::BoardTest {
protected:
    uint32_t decode(uint32_t straps)
    {
        board.rct.set_straps(straps);
        return rct_get_boot_config();
    }
};

constexpr uint32_t kUsedStraps = 0x3d01;

// Spreads the bits of n over the strap bits that the decoder reads.
uint32_t used_straps(uint32_t n)
{
    // Each pass takes the lowest bit left in m, and m &= m - 1 then removes it. n = 5 has bits 0
    // and 2, which land on 0x1 and 0x400, giving 0x401.
    uint32_t s = 0;
    uint32_t bit = 0;
    for (uint32_t m = kUsedStraps; m != 0; m &= m - 1, ++bit)
        if (n & (1u << bit))
            s |= m & -m;
    return s;
}

TEST_F(BootConfigTest, DecodesTheStrapTable)
{
    // In 0x2800, strap 11 gives 4 and strap 13 without strap 12 gives 0x10, hence 0x14. In 0x3400,
    // strap 10 without strap 11 skips the media select, so straps 12 and 13 have no effect.
    struct Case {
        uint32_t straps, config;
    } cases[] = {
        {0x0000, 0x44},   {0x0400, 0x1},    {0x0401, 0x2},    {0x0c00, 0x45},
        {0x0c01, 0x46},   {0x3800, 0x84},   {0x2800, 0x14},   {0x1800, 0x24},
        {0x0100, 0x8044}, {0x0800, 0x44},   {0x3000, 0x84},   {0x3400, 0x1},
        {0x0501, 0x8002}, {0x3d01, 0x8086}, {0x0001, 0x44},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.straps), c.config) << std::hex << "straps 0x" << c.straps;
}

TEST_F(BootConfigTest, EveryStrapSettingKeepsWhatConsumersRelyOn)
{
    for (uint32_t n = 0; n < 128; ++n) {
        uint32_t s = used_straps(n);
        uint32_t w = decode(s);
        SCOPED_TRACE(::testing::Message() << std::hex << "straps 0x" << s << " config 0x" << w);

        EXPECT_EQ(decode(s | ~kUsedStraps), w) << "unused strap bits change the word";
        EXPECT_EQ(w & ~0x80f7u, 0u);
        EXPECT_NE(w & 0x3, 0x3u);
        EXPECT_EQ(bool(w & 0x3), bool(s & strap::boot_sel));
        EXPECT_EQ(bool(w & BOOT_CFG_STRAP8), bool(s & strap::bit8));

        // Bit 2 always comes with exactly one sector-media bit, never alone.
        uint32_t sm = w & 0xf0;
        // sm & (sm - 1) clears the lowest set bit, so zero means there was just one: 0x40 & 0x3f
        // is 0, while 0x50 & 0x4f leaves 0x40.
        bool one_sm_bit = sm != 0 && (sm & (sm - 1)) == 0;
        EXPECT_EQ(one_sm_bit, bool(w & BOOT_CFG_SPI_FLASH));
        EXPECT_EQ(sm != 0, one_sm_bit);
        EXPECT_EQ(bool(w & BOOT_CFG_SM_MASK), bool(w & BOOT_CFG_SPI_FLASH));
        EXPECT_NE(w, 4u);
        EXPECT_NE(w, BOOT_CFG_SM_MASK);

        // Strap 10 without strap 11 selects neither the SPI flash nor a medium.
        if ((s & strap::boot_sel) && !(s & strap::spi_flash)) {
            EXPECT_EQ(w & ~(0x3u | BOOT_CFG_STRAP8), 0u);
        }
    }
}

TEST_F(BootConfigTest, Strap15IgnoresEveryOtherBit)
{
    struct Case {
        uint32_t straps, bit;
    } cases[] = {{0xffff7fffu, 0}, {0x8000u, 1}, {0xffffffffu, 1}, {0, 0}};
    for (const Case& c : cases) {
        board.rct.set_straps(c.straps);
        EXPECT_EQ(rct_get_strap15(), c.bit) << std::hex << c.straps;
    }
}

}  // namespace
