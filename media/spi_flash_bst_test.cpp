/*
 * Drives the first stage's read-path flash variant on the simulated board: bytes are put straight
 * into the flash, read back by address and by sector, and then the fixed part table is looked up.
 */
#include <vector>

#include <gtest/gtest.h>

#include "media/sector_media.h"
#include "media/spi_flash.h"
#include "sim/testing/console.h"

namespace {

class FirstStageFlashTest : public sim::testing::ConsoleTest {};

TEST_F(FirstStageFlashTest, OpensWithoutWaitingAndHasOnlyTheReadPath)
{
    std::vector<uint8_t> image(3000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 5);
    board.spi_flash.poke(0x20000, image);

    uint64_t t0 = board.now();
    ASSERT_EQ(eeprom_open(0), 0);
    // The status write is waited for; the 10 ms after opening is not.
    uint64_t took = board.now() - t0;
    // Taking off the simulated write time leaves the driver's own overhead; under 2 ms rules out a
    // 10 ms wait.
    EXPECT_LT(took - board.spi_flash.timing.write_status_ns, 2'000'000u);
    const eeprom_dev* d = eeprom_get_dev(0);
    // fill_program_ops() is empty in this variant, so both pointers stay null and eeprom_erase()
    // below returns -1.
    EXPECT_EQ(d->write, nullptr);
    EXPECT_EQ(d->erase, nullptr);

    std::vector<uint8_t> got(image.size());
    EXPECT_EQ(eeprom_read(0, 0x20000, got.data(), uint32_t(got.size())), 0);
    EXPECT_EQ(got, image);
    // Sector 256 is byte 256 * 512 = 0x20000, where the image starts.
    EXPECT_EQ(eeprom_sm_read(256, 2, got.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 1024),
              std::vector<uint8_t>(image.begin(), image.begin() + 1024));
    // 0x7c0000 / 512 = 15872.
    EXPECT_EQ(eeprom_sm_total_sectors(), 15872u);
    EXPECT_EQ(eeprom_erase(0, 0, 1), -1);
    EXPECT_EQ(console.take(), "");
}

TEST_F(FirstStageFlashTest, ThePartLookupCoversTheFixedExtents)
{
    EXPECT_EQ(sm_get_part(PART_ID_BLD)->start_sector, 320u);
    EXPECT_EQ(sm_get_part(PART_ID_DSP)->sectors, 960u);
    EXPECT_EQ(sm_get_part(PART_ID_RAW), nullptr);
    EXPECT_EQ(sm_get_part(-1), nullptr);
}

}  // namespace
