/*
 * Runs fwprog_erase_partition on a simulated board and checks which sectors were erased, what the
 * partition table holds afterwards and in which order the two happened. The fixture fills the
 * whole flash with a pattern, stores a table with every slot in use and keeps a copy, against
 * which the tests compare the sectors that must survive. The replaced media operations share
 * global state: two sectors that can be made to fail, a log of erase calls and the number of
 * erases seen before the first table write. SetUp resets these globals, and a test that erases
 * several times has to reset the ones it reads in between.
 */
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
// UINT32_MAX switches the failure off, as no range of sectors used here reaches it.
uint32_t g_failing_sector = UINT32_MAX;
uint32_t g_failing_write = UINT32_MAX;
// The erase calls in order, and how many came before the table's first
// write.
std::vector<std::pair<uint32_t, uint32_t>> g_erase_calls;
// SIZE_MAX means that the table has not been written yet.
size_t g_erases_before_table = SIZE_MAX;

// Counts the erase opcodes the flash itself received: 0x20 for a 4 KiB sector, 0xd8 for a block
// and 0x60 for the chip. The first stage erases through the flash driver and so does not appear in
// g_erase_calls.
size_t flash_erase_commands()
{
    size_t n = 0;
    for (const auto& c : sim::Board::current().spi_flash.commands())
        n += c.opcode == 0x20 || c.opcode == 0xd8 || c.opcode == 0x60;
    return n;
}

int cells_read(uint32_t sector, uint32_t count, uint8_t* buf)
{
    std::memcpy(buf, cells(sector), size_t(count) * fwtest::kSector);
    return 0;
}
int cells_write(uint32_t sector, uint32_t count, const uint8_t* buf)
{
    // Only the first write that starts at the table's sector is recorded, and it is recorded even
    // if it then fails. The number adds up both routes, media calls and flash commands.
    if (sector == PART_SPI_FLASH.parts[PART_ID_PTB].start_sector && g_erases_before_table == SIZE_MAX)
        g_erases_before_table = g_erase_calls.size() + flash_erase_commands();
    // One failing sector fails the whole call, and nothing is copied.
    if (sector <= g_failing_write && g_failing_write < sector + count)
        return -2;
    std::memcpy(cells(sector), buf, size_t(count) * fwtest::kSector);
    return 0;
}
int cells_erase(uint32_t sector, uint32_t count, uint8_t*)
{
    // Logged before the failure test, so a failed erase counts as a call too.
    g_erase_calls.push_back({sector, count});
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
        m->write_bytes = nullptr;
        g_failing_sector = UINT32_MAX;
        g_failing_write = UINT32_MAX;
        g_erase_calls.clear();
        g_erases_before_table = SIZE_MAX;
        // Every byte written, and a table whose slots all hold images.
        bytes p = fwtest::pattern(board.spi_flash.size(), 0x5a);
        // With a pattern everywhere, a sector that was erased can be told from one that was left
        // alone.
        std::memcpy(board.spi_flash.cells(), p.data(), p.size());
        ptb t;
        std::memcpy(&t, p.data(), sizeof t);
        for (auto& s : t.parts) {
            s.img_len.set(100);
            s.magic.set(PTB_MAGIC);
        }
        t.dev.magic.set(PTB_MAGIC);
        put_ptb(t);
        // Taken after put_ptb, so the copy includes the table as each test finds it.
        before_ = flash_bytes(0, board.spi_flash.size());
        table_ = t;
    }

    // Whether sectors [start, start + n) are erased, or as they were.
    bool erased(uint32_t start, uint32_t n)
    {
        return flash_bytes(start, size_t(n) * 512) == bytes(size_t(n) * 512, 0xff);
    }
    // Compares with the flash as SetUp left it, not as it was before the latest call.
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
    // An emptied slot as it reads back: 24 zero bytes, then the magic. The erase itself fills the
    // slot with 0xff, which the table code turns into this form for the slots it repairs.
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
    // A progress line follows each chunk, so 50% and 100% mean that this partition took two
    // chunks.
    EXPECT_EQ(console.take(), "erase bld ... \r\nsector-media...\r\nprogress: 50%\rprogress: 100%\r\r\ndone\r\n");
    EXPECT_TRUE(erased(PART_ID_BLD));
    for (int id : {PART_ID_BST, PART_ID_PRI, PART_ID_ROM, PART_ID_DSP, PART_ID_STG, PART_ID_PRF, PART_ID_CAL})
        EXPECT_TRUE(kept(id)) << id;
    EXPECT_EQ(slot(PART_ID_BLD), empty_slot());
    ptb t = flash_ptb();
    // Emptying one slot must leave its neighbours and the dev part of the table byte for byte as
    // they were.
    EXPECT_EQ(std::memcmp(&t.parts[ptb_slot_of(PART_ID_PRI)], &table_.parts[ptb_slot_of(PART_ID_PRI)], 28), 0);
    EXPECT_EQ(std::memcmp(&t.dev, &table_.dev, sizeof t.dev), 0);
}

TEST_F(EraseTest, SlotsOfPartitionsWithoutSpace)
{
    // This partition has no sectors, so nothing is erased, yet its slot is still emptied.
    EXPECT_EQ(fwprog_erase_partition(PART_ID_PBA), 0);
    EXPECT_EQ(slot(PART_ID_PBA), bytes(28, 0xff)) << "the pba slot is not repaired";
    EXPECT_EQ(fwprog_erase_partition(PART_ID_STG), 0);
    EXPECT_TRUE(erased(PART_ID_STG));
    // The table starts at sector 256 and a slot takes 28 bytes, so bytes 28 to 55 are the second
    // slot, that of bld. The storage area has no slot, and saving the table after its erase must
    // not alter this one.
    EXPECT_EQ(slot(PART_ID_BLD), bytes(before_.begin() + 256 * 512 + 28, before_.begin() + 256 * 512 + 56))
        << "no slot changes for stg";
}

TEST_F(EraseTest, FirstStageInTwoStagesKeepsTheOtherPartitions)
{
    EXPECT_EQ(fwprog_erase_partition(PART_ID_BST), 0);
    // Stage 1 goes through the flash driver and stage 2 through the replaced media operations,
    // each with its own progress and end line.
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
    // The first and the last match are the same, so 100% is printed once in stage 2. The
    // percentage is taken over both runs together.
    EXPECT_EQ(stage2.find("progress: 100%"), stage2.rfind("progress: 100%")) << out;
    EXPECT_NE(out.find("progress: 97%\rprogress: 100%\r\r\n"), std::string::npos) << out;
    // The table's own sectors are left out of these checks, because the table is written again
    // once the erase is over.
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

TEST_F(EraseTest, FailedChunkGoesOnWithTheSlotEmpty)
{
    // Sector 300 of the partition lies in the second chunk, sectors 256 to 511.
    g_failing_sector = extent(PART_ID_PRI).start_sector + 300;
    EXPECT_EQ(fwprog_erase_partition(PART_ID_PRI), -2);
    std::string out = console.take();
    EXPECT_EQ(out.find("failed!\r\n"), out.rfind("failed!\r\n")) << "one chunk fails";
    // Progress counts the sectors tried, failed ones included: 512 of them are behind it at 14%.
    EXPECT_NE(out.find("failed!\r\nprogress: 14%\r"), std::string::npos) << out;
    EXPECT_EQ(out.find("done"), std::string::npos) << out;
    const part_extent& pri = extent(PART_ID_PRI);
    EXPECT_TRUE(erased(pri.start_sector + 512, pri.sectors - 512)) << "the later chunks are erased";
    EXPECT_EQ(slot(PART_ID_PRI), empty_slot()) << "no valid slot over a partly erased image";
}

// A cut at any instant of an erase finds the slot already empty: the table
// goes out before the partition's first erase, and a table that cannot be
// saved leaves the partition as it was.
TEST_F(EraseTest, TheSlotIsEmptiedBeforeThePartitionIsErased)
{
    for (int id : {PART_ID_BLD, PART_ID_BST, PART_ID_DSP}) {
        SCOPED_TRACE(PART_NAMES[id]);
        // Each round needs a full table again and fresh counters, since only the first table write
        // after a reset is recorded.
        put_ptb(table_);
        g_erase_calls.clear();
        g_erases_before_table = SIZE_MAX;
        board.spi_flash.clear_commands();
        EXPECT_EQ(fwprog_erase_partition(id), 0);
        // A value of 0 proves two things: the table was written, and no erase of either kind came
        // before it.
        EXPECT_EQ(g_erases_before_table, 0u);
        EXPECT_FALSE(g_erase_calls.empty());
        EXPECT_EQ(slot(id), empty_slot());
        EXPECT_TRUE(erased(id));
        console.take();
    }

    // The rounds above erased parts of the flash, so it is put back before kept() is used.
    std::memcpy(board.spi_flash.cells(), before_.data(), before_.size());
    g_failing_write = extent(PART_ID_PTB).start_sector;
    g_erase_calls.clear();
    board.spi_flash.clear_commands();
    // The failed save ends the call before the first erase, and its code is passed on unchanged.
    EXPECT_EQ(fwprog_erase_partition(PART_ID_PRI), FWPROG_ERR_SET_PTB);
    EXPECT_EQ(console.take(), "erase pri ... \r\n"
                              "writing sector 256 len 2048 ... failed in program\r\n"
                              "writing sector 256 len 2048 ... failed in verify\r\n"
                              "Set ptb failed\r\nunable to update PTB!\r\n");
    EXPECT_TRUE(kept(PART_ID_PRI));
    EXPECT_TRUE(g_erase_calls.empty());
    EXPECT_EQ(flash_erase_commands(), 0u);
}

// Chunks meet on erase-unit boundaries, so no unit is erased by two of
// them; dsp starts in the middle of a unit.
TEST_F(EraseTest, ChunksMeetOnUnitBoundaries)
{
    EXPECT_EQ(fwprog_erase_partition(PART_ID_DSP), 0);
    EXPECT_EQ(console.take(), "erase dsp ... \r\nsector-media...\r\n"
                              "progress: 26%\rprogress: 52%\rprogress: 79%\rprogress: 100%\r\r\ndone\r\n");
    const part_extent& dsp = extent(PART_ID_DSP);
    ASSERT_FALSE(g_erase_calls.empty());
    // The first chunk is cut short to end on a boundary: from a start 4 sectors into a unit of 8
    // it would be 252 sectors long, not 256.
    EXPECT_EQ(g_erase_calls.front().first, dsp.start_sector);
    uint32_t at = dsp.start_sector;
    for (const auto& [sector, count] : g_erase_calls) {
        // Each chunk starts where the last one ended, so there is neither a gap nor an overlap.
        // Only the end of the partition may fall inside a unit.
        EXPECT_EQ(sector, at);
        EXPECT_LE(count, 256u);
        at += count;
        EXPECT_TRUE(at == dsp.start_sector + dsp.sectors || at % 8 == 0) << "chunk ends inside a unit at " << at;
    }
    EXPECT_EQ(at, dsp.start_sector + dsp.sectors);
    EXPECT_TRUE(erased(PART_ID_DSP));
    EXPECT_TRUE(kept(PART_ID_ROM));
    EXPECT_TRUE(kept(PART_ID_STG));
}

TEST_F(EraseTest, RefusedIdsEraseNothing)
{
    for (int id : {PART_ID_RESERVED, 15, -1}) {
        EXPECT_EQ(fwprog_erase_partition(id), -1) << id;
        // An id that names no partition leaves the name blank, and no table or sector-media
        // message follows.
        EXPECT_EQ(console.take(), "erase  ... \r\n") << id;
    }
    board.rct.set_straps(0x400);  // no sector medium
    // The name is valid here, so it is printed, but without a sector medium the call returns
    // before it touches the table.
    EXPECT_EQ(fwprog_erase_partition(PART_ID_BLD), -1);
    EXPECT_EQ(console.take(), "erase bld ... \r\n");
    // Covers everything from sector 0 to the end of cal, the table included.
    EXPECT_TRUE(kept(0, extent(PART_ID_CAL).start_sector + extent(PART_ID_CAL).sectors));
}

}  // namespace
