/*
 * Sets strap values on the simulated board and checks the boot_config word the first stage decodes
 * from them, with the sector-media bits 0xf0 staying clear.
 */
#include <gtest/gtest.h>

#include "platform/rct.h"
#include "sim/testing/board_fixture.h"

namespace {

class BstBootConfigTest : public sim::testing::BoardTest {
protected:
    uint32_t decode(uint32_t straps)
    {
        board.rct.set_straps(straps);
        return rct_get_boot_config();
    }
};

TEST_F(BstBootConfigTest, DecodesWithoutSectorMediaBits)
{
    // In 0x3d00, strap 10 without strap 0 gives 1, strap 11 adds 4, strap 8 adds 0x8000, and
    // straps 12 and 13 add nothing: 0x8005.
    struct Case {
        uint32_t straps, config;
    } cases[] = {
        {0x0000, 0x4}, {0x0400, 0x1}, {0x0401, 0x2},    {0x0c00, 0x5},    {0x0c01, 0x6},
        {0x3800, 0x4}, {0x3000, 0x4}, {0x0100, 0x8004}, {0x3401, 0x2},    {0xffffffff, 0x8006},
        {0x0800, 0x4}, {0x3d00, 0x8005},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.straps), c.config) << std::hex << "straps 0x" << c.straps;
}

TEST_F(BstBootConfigTest, SpiFlashBitFollowsStraps10And11)
{
    for (uint32_t s = 0; s < 0x4000; s += 0x100) {
        uint32_t w = decode(s);
        bool spi = (s & 0x800) || !(s & 0x400);
        EXPECT_EQ(bool(w & BOOT_CFG_SPI_FLASH), spi) << std::hex << s;
        EXPECT_EQ(w & 0xf0, 0u) << std::hex << s;
    }
}

}  // namespace
