/*
 * Calls fwprog_write_bst with three boot configurations, given as arguments, and tells the routes
 * apart by console text and by which flash sectors changed. The calls share one flash, so their
 * order matters to the blank sector checked after the first.
 */
#include "programmer/fwprog_flow.h"

#include <string>

#include "programmer/testing/images.h"
#include "platform/rct.h"

namespace {

using fwtest::bytes;

class FirstStageRouteTest : public fwtest::FlashBoardTest {};

TEST_F(FirstStageRouteTest, BootStrapsChooseTheRoute)
{
    bytes bst = fwtest::part_image(fwtest::pattern(700, 1), 0xc0100000);
    // A sector medium without the SPI-flash bit: the boot header goes to
    // sector 1 and the image itself is not written.
    EXPECT_EQ(fwprog_write_bst(BOOT_CFG_SM_SEL0, bst.data(), uint32_t(bst.size()), true), 0);
    EXPECT_EQ(console.take(), "program sm boot parameters\r\ndone\r\n");
    bytes header = flash_bytes(1, 512);
    EXPECT_EQ(le32_read(&header[0x00]), 0x90abc314u);
    EXPECT_EQ(le32_read(&header[0x70]), 320u);
    EXPECT_EQ(le32_read(&header[0x74]), 512u);
    EXPECT_EQ(le32_read(&header[0x78]), 0xc0000000u);
    EXPECT_EQ(flash_bytes(2, 512), bytes(512, 0xff));

    // With no medium strapped, nothing is printed either.
    EXPECT_EQ(fwprog_write_bst(0, bst.data(), uint32_t(bst.size()), false), -1);
    EXPECT_EQ(console.take(), "");

    EXPECT_EQ(fwprog_write_bst(BOOT_CFG_SPI_FLASH | BOOT_CFG_SM_SEL0, bst.data(), uint32_t(bst.size()), false), 0);
    EXPECT_EQ(console.take().rfind("\tcrc32:", 0), 0u) << "header printed first";
    // 700 bytes reach into sector 1, replacing the boot header written earlier.
    EXPECT_EQ(flash_bytes(0, 700), bytes(bst.begin() + 256, bst.end()));
}

}  // namespace
