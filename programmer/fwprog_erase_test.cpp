/*
 * Runs fwprog_erase_partition on a flash full of known bytes and checks the console text, which
 * sectors end up erased or kept, and what the table slot holds afterwards. SetUp points the sector
 * layer at cells_read, cells_write and cells_erase, writes a table into the pattern and takes a
 * snapshot that kept() compares with. A test makes a chunk fail by setting g_failing_sector, which
 * SetUp resets.
 */
#include <cstring>
#include <string>

#include "programmer/fwprog.h"
#include "programmer/testing/images.h"

namespace {

using fwtest::bytes;

// The SPI flash erases a sector by erasing its 4 KiB unit and writing the
// unit's other sectors back, which takes minutes for the thousands of
// sectors here on the simulated bus. These tests give the sector-media
// layer operations of the same geometry straight on the flash cells; the
// first stage still goes through the flash driver.
uint8_t* cells(uint32_t sector)
{
    return sim::Board::current().spi_flash.cells() + size_t(sector) * fwtest::kSector;
}
// No chunk reaches this value, so by default no erase fails.
uint32_t g_failing_sector = UINT32_MAX;

int cells_read(uint32_t sector, uint32_t count, uint8_t* buf)
{
    std::memcpy(buf, cells(sector), size_t(count) * fwtest::kSector);
    return 0;
}
int cells_write(uint32_t sector, uint32_t count, const uint8_t* buf)
{
    std::memcpy(cells(sector), buf, size_t(count) * fwtest::kSector);
    return 0;
}
// A chunk that holds the failing sector is refused whole, before a byte is cleared.
int cells_erase(uint32_t sector, uint32_t count, uint8_t*)
{
    if (sector <= g_failing_sector && g_failing_sector < sector + count)
        return -2;
    std::memset(cells(sector), 0xff, size_t(count) * fwtest::kSector);
    return 0;
}

class EraseTest : public fwtest::FlashBoardTest {
protected:
    void SetUp() override
    {
        FlashBoardTest::SetUp();
        sm_media* m = sm_get_media();
        m->read = cells_read;
        m->write = cells_write;
        m->erase = cells_erase;
        g_failing_sector = UINT32_MAX;
        // Every byte written, and a table whose slots all hold images.
        bytes p = fwtest::pattern(board.spi_flash.size(), 0x5a);
        std::memcpy(board.spi_flash.cells(), p.data(), p.size());
        ptb t;
        // The table starts as pattern bytes, so its slots hold distinctive values; the magic
        // numbers set below let them pass as filled.
        std::memcpy(&t, p.data(), sizeof t);
        for (auto& s : t.parts) {
            s.img_len.set(100);
            s.magic.set(PTB_MAGIC);
        }
        t.dev.magic.set(PTB_MAGIC);
        put_ptb(t);
        // Taken after put_ptb, so the snapshot includes the table.
        before_ = flash_bytes(0, board.spi_flash.size());
        table_ = t;
    }

    // Whether sectors [start, start + n) are erased, or as they were.
    bool erased(uint32_t start, uint32_t n)
    {
        return flash_bytes(start, size_t(n) * 512) == bytes(size_t(n) * 512, 0xff);
    }
    bool kept(uint32_t start, uint32_t n)
    {
        return flash_bytes(start, size_t(n) * 512) ==
               bytes(before_.begin() + start * 512, before_.begin() + (start + n) * 512);
    }
    bool kept(int id) { return kept(extent(id).start_sector, extent(id).sectors); }
    bool erased(int id) { return erased(extent(id).start_sector, extent(id).sectors); }

    bytes slot(int id)
    {
        ptb t = flash_ptb();
        bytes b(28);
        record_store(t.parts[ptb_slot_of(id)], b.data());
        return b;
    }
    // The eraser fills the slot with 0xff, yet by the time it is read back it is repaired to 24
    // zero bytes followed by PTB_MAGIC.
    static bytes empty_slot()
    {
        bytes b(28, 0);
        le32_write(&b[24], PTB_MAGIC);
        return b;
    }

    bytes before_;
    ptb table_;
};

TEST_F(EraseTest, OnePartitionAndItsSlot)
{
    EXPECT_EQ(fwprog_erase_partition(PART_ID_BLD), 0);
    // BLD's 512 sectors take two chunks of 256: 256 * 100 / 512 gives 50, the second chunk 100.
    EXPECT_EQ(console.take(), "erase bld ... \r\nsector-media...\r\nprogress: 50%\rprogress: 100%\r\r\ndone\r\n");
    EXPECT_TRUE(erased(PART_ID_BLD));
    for (int id : {PART_ID_BST, PART_ID_PRI, PART_ID_ROM, PART_ID_DSP, PART_ID_STG, PART_ID_PRF, PART_ID_CAL})
        EXPECT_TRUE(kept(id)) << id;
    EXPECT_EQ(slot(PART_ID_BLD), empty_slot());
    ptb t = flash_ptb();
    EXPECT_EQ(std::memcmp(&t.parts[ptb_slot_of(PART_ID_PRI)], &table_.parts[ptb_slot_of(PART_ID_PRI)], 28), 0);
    EXPECT_EQ(std::memcmp(&t.dev, &table_.dev, sizeof t.dev), 0);
}

TEST_F(EraseTest, SlotsOfPartitionsWithoutSpace)
{
    // With no sectors the erase loop makes no pass, so the zero total is never divided by, but the
    // slot is still filled with 0xff.
    EXPECT_EQ(fwprog_erase_partition(PART_ID_PBA), 0);
    EXPECT_EQ(slot(PART_ID_PBA), bytes(28, 0xff)) << "the pba slot is not repaired";
    EXPECT_EQ(fwprog_erase_partition(PART_ID_STG), 0);
    EXPECT_TRUE(erased(PART_ID_STG));
    // The table starts at sector 256 and its slots are 28 bytes long, so bytes 28 to 55 are BLD's.
    EXPECT_EQ(slot(PART_ID_BLD), bytes(before_.begin() + 256 * 512 + 28, before_.begin() + 256 * 512 + 56))
        << "no slot changes for stg";
}

TEST_F(EraseTest, FirstStageInTwoStagesKeepsTheOtherPartitions)
{
    EXPECT_EQ(fwprog_erase_partition(PART_ID_BST), 0);
    EXPECT_EQ(console.take(), "erase bst ... \r\nstage 1: eeprom ...\r\nprogress: 100%\r\r\ndone\r\n"
                              "stage 2: sector-media...\r\nprogress: 100%\r\r\ndone\r\n");
    EXPECT_TRUE(erased(PART_ID_BST));
    for (int id : {PART_ID_BLD, PART_ID_PRI, PART_ID_ROM, PART_ID_DSP, PART_ID_STG, PART_ID_PRF, PART_ID_CAL})
        EXPECT_TRUE(kept(id)) << id;
    EXPECT_EQ(slot(PART_ID_BST), empty_slot());
}

TEST_F(EraseTest, AllButTheStorageArea)
{
    EXPECT_EQ(fwprog_erase_partition(PART_ID_ALL), 0);
    std::string out = console.take();
    EXPECT_EQ(out.rfind("erase all ... \r\nstage 1: eeprom ...\r\nprogress: 100%\r\r\ndone\r\n"
                        "stage 2: sector-media...\r\nerase all partitions in sector-media except STG partition\r\n",
                        0),
              0u)
        << out;
    // The percentage reaches 100 only after the second run.
    std::string stage2 = out.substr(out.find("stage 2"));
    // First and last match being the same means the text occurs once.
    EXPECT_EQ(stage2.find("progress: 100%"), stage2.rfind("progress: 100%")) << out;
    EXPECT_NE(out.find("progress: 97%\rprogress: 100%\r\r\n"), std::string::npos) << out;
    // The table's sectors lie between these two ranges and are left out, because saving the table
    // writes them again.
    EXPECT_TRUE(erased(0, extent(PART_ID_PTB).start_sector));
    EXPECT_TRUE(erased(extent(PART_ID_BLD).start_sector, extent(PART_ID_STG).start_sector - extent(PART_ID_BLD).start_sector));
    EXPECT_TRUE(kept(PART_ID_STG));
    EXPECT_TRUE(erased(PART_ID_PRF));
    EXPECT_TRUE(erased(PART_ID_CAL));
    // The erased table comes back with defaults.
    ptb t = flash_ptb();
    EXPECT_EQ(t.dev.auto_boot, 1);
    EXPECT_STREQ(t.dev.cmdline, "mmc8=disable");
    for (int id : {PART_ID_BST, PART_ID_BLD, PART_ID_PRI, PART_ID_ROM, PART_ID_DSP})
        EXPECT_EQ(slot(id), empty_slot()) << id;
}

TEST_F(EraseTest, FailedChunkGoesOnAndKeepsTheSlot)
{
    // Sector 300 of the partition falls in the second chunk, sectors 256 to 511.
    g_failing_sector = extent(PART_ID_PRI).start_sector + 300;
    EXPECT_EQ(fwprog_erase_partition(PART_ID_PRI), -2);
    std::string out = console.take();
    EXPECT_EQ(out.find("failed!\r\n"), out.rfind("failed!\r\n")) << "one chunk fails";
    // A failed chunk still counts as progress: after two chunks, 512 * 100 / 3584 gives 14.
    EXPECT_NE(out.find("failed!\r\nprogress: 14%\r"), std::string::npos) << out;
    EXPECT_EQ(out.find("done"), std::string::npos) << out;
    const part_extent& pri = extent(PART_ID_PRI);
    EXPECT_TRUE(erased(pri.start_sector + 512, pri.sectors - 512)) << "the later chunks are erased";
    // The function returns its failure before it loads the table, so the slot at bytes 56 to 83 is
    // unchanged.
    EXPECT_EQ(slot(PART_ID_PRI), bytes(before_.begin() + 256 * 512 + 56, before_.begin() + 256 * 512 + 84));
}

TEST_F(EraseTest, RefusedIdsEraseNothing)
{
    // These ids have no name to print, hence the two spaces in the text, and runs_of turns them
    // away.
    for (int id : {PART_ID_RESERVED, 15, -1}) {
        EXPECT_EQ(fwprog_erase_partition(id), -1) << id;
        EXPECT_EQ(console.take(), "erase  ... \r\n") << id;
    }
    board.rct.set_straps(0x400);  // no sector medium
    EXPECT_EQ(fwprog_erase_partition(PART_ID_BLD), -1);
    EXPECT_EQ(console.take(), "erase bld ... \r\n");
    // Covers sector 0 to the end of cal, so it speaks for the four refusals above together.
    EXPECT_TRUE(kept(0, extent(PART_ID_CAL).start_sector + extent(PART_ID_CAL).sectors));
}

}  // namespace
