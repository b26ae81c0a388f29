/*
 * Checks the stored bytes of the boot parameter block against a literal image, then loads them
 * back to show that the fields survive the round trip.
 */
#include "formats/boot_param_block.h"

#include <gtest/gtest.h>

namespace {

TEST(BootParamBlock, StoredFormOfThisBoard)
{
    uint8_t bytes[BOOT_PARAM_BLOCK_SIZE];
    boot_param_block_store(boot_param_block_for(0x3891, 0xc00c0000), bytes);
    const uint8_t head[] = {0x14, 0xc3, 0xab, 0x90, 0x1c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                            0x0a, 0, 0, 0x10, 0x52, 0x16, 0, 0, 4, 0, 0, 0, 0x3a, 0x66, 0x5b, 0x36,
                            0x2a, 0, 0, 0, 0x2f, 0x8d, 0, 0, 0x20, 0x06, 0x10, 0, 0x20, 0x06, 0x10, 0,
                            0x02, 0x02, 0x01, 0};
    for (size_t i = 0; i < sizeof head; ++i)
        EXPECT_EQ(bytes[i], head[i]) << i;
    // The head covers 0x34 bytes, up to zero_34, which must stay zero until code_len at 0x70.
    for (size_t i = sizeof head; i < 0x70; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    // Least significant byte first, 0x3891 is stored as 91 38 00 00 and 0xc00c0000 as 00 00 0c c0.
    const uint8_t tail[] = {0x91, 0x38, 0, 0, 0, 0, 0x0c, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < sizeof tail; ++i)
        EXPECT_EQ(bytes[0x70 + i], tail[i]) << 0x70 + i;

    boot_param_block back = boot_param_block_load(bytes);
    EXPECT_EQ(back.magic, BOOT_HEADER_MAGIC);
    EXPECT_EQ(back.code_len, 0x3891u);
    EXPECT_EQ(back.load_addr, 0xc00c0000u);
    EXPECT_EQ(back.board_config[8], 0x00010202u);
}

}  // namespace
