/*
 * Runs the partition table's load and save against a simulated SPI flash and compares whole
 * records byte by byte. A test typically starts from a patterned valid record, damages one part,
 * saves it and looks at what the flash then holds. Because the filler bytes are patterned too, a
 * repair that touches more than the damaged part shows up as a difference. The last test takes the
 * sector medium away and checks both error paths.
 */
#include "programmer/ptb.h"

#include <cstring>

#include "programmer/fwprog.h"
#include "programmer/testing/images.h"

namespace {

using fwtest::bytes;

class PtbTest : public fwtest::FlashBoardTest {
protected:
    // A table with every slot and the device block valid, and the
    // uninterpreted bytes and gaps patterned.
    static ptb healthy()
    {
        // The pattern goes in first and the magics over it; in the other order the pattern would
        // destroy them.
        ptb t;
        bytes p = fwtest::pattern(sizeof t, 3);
        std::memcpy(&t, p.data(), sizeof t);
        for (auto& s : t.parts)
            s.magic.set(PTB_MAGIC);
        t.dev.magic.set(PTB_MAGIC);
        return t;
    }

    static bytes as_bytes(const ptb& t)
    {
        bytes b(sizeof t);
        record_store(t, b.data());
        return b;
    }

    // Saves t through the medium and gives back what the flash holds.
    ptb saved(ptb t)
    {
        // t is this function's own copy. ptb_save repairs it in place, so the comparison below
        // sets the repaired copy against the flash, while the caller's record stays damaged.
        EXPECT_EQ(ptb_save(&t), 0);
        ptb back = flash_ptb();
        EXPECT_EQ(as_bytes(back), as_bytes(t)) << "the caller sees the repaired record";
        return back;
    }

    static void expect_default_device_block(const ptb_dev& d)
    {
        ptb_dev want{};
        want.auto_boot = 1;
        std::strcpy(want.cmdline, "mmc8=disable");
        want.magic.set(PTB_MAGIC);
        EXPECT_EQ(std::memcmp(&d, &want, sizeof d), 0);
    }
};

TEST_F(PtbTest, BlankTableLoadsAndSavesWithDefaults)
{
    ptb t;
    EXPECT_GE(ptb_load(&t), 0);
    EXPECT_EQ(as_bytes(t), bytes(PTB_SIZE, 0xff));
    ptb back = saved(t);
    expect_default_device_block(back.dev);
    for (unsigned i = 0; i < PTB_REPAIRED_SLOTS; ++i) {
        EXPECT_EQ(back.parts[i].magic.get(), PTB_MAGIC) << i;
        EXPECT_TRUE(ptb_entry_empty(back.parts[i])) << i;
        EXPECT_EQ(back.parts[i].crc32.get() | back.parts[i].mem_addr.get() | back.parts[i].flag.get(), 0u) << i;
    }
    // Slots are 28 bytes, so 0xc4 = 7 * 28 is the first byte of slot 7, the first one past the
    // repaired range.
    EXPECT_EQ(as_bytes(back).at(0xc4), 0xff);
    EXPECT_EQ(std::memcmp(&back.parts[7], bytes(28, 0xff).data(), 28), 0) << "the pba slot is never repaired";
    EXPECT_EQ(bytes(back.rest, back.rest + sizeof back.rest), bytes(sizeof back.rest, 0xff));
}

TEST_F(PtbTest, OneDamagedSlotIsTheOnlyChange)
{
    ptb t = healthy();
    t.parts[ptb_slot_of(PART_ID_ROM)].magic.set(0);
    bytes before = as_bytes(t);
    ptb back = saved(t);
    bytes after = as_bytes(back);
    // Slot 5 starts at 5 * 28 = 140. Bytes 140 to 163 must be zero; the last four, 164 to 167,
    // hold the magic and are checked after the loop.
    const size_t rom = 5 * sizeof(ptb_part_entry);
    for (size_t i = 0; i < PTB_SIZE; ++i) {
        bool in_slot = i >= rom && i < rom + sizeof(ptb_part_entry);
        if (!in_slot) {
            EXPECT_EQ(after[i], before[i]) << i;
        } else if (i < rom + 24) {
            EXPECT_EQ(after[i], 0) << i;
        }
    }
    EXPECT_EQ(back.parts[5].magic.get(), PTB_MAGIC);
}

TEST_F(PtbTest, DamagedDeviceBlockReturnsToDefaultsAndKeepsTheRest)
{
    ptb t = healthy();
    t.dev.magic.set(0x12345678);
    bytes before = as_bytes(t);
    ptb back = saved(t);
    expect_default_device_block(back.dev);
    bytes after = as_bytes(back);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 0xe0, before.begin())) << "slots stay";
    // The device block lies between the two compared ranges, from 0xe0, the end of the eight
    // slots, up to 0x390.
    EXPECT_TRUE(std::equal(after.begin() + 0x390, after.end(), before.begin() + 0x390)) << "0x390-0x7ff stay";
}

TEST_F(PtbTest, ValidRecordIsWrittenBackByteForByte)
{
    ptb t = healthy();
    bytes before = as_bytes(t);
    EXPECT_EQ(as_bytes(saved(t)), before) << "gaps at 0x302 and 0x38a and the tail included";
    ptb loaded;
    EXPECT_GE(ptb_load(&loaded), 0);
    EXPECT_EQ(as_bytes(loaded), before);
}

TEST_F(PtbTest, NoSectorMediumFailsBothWays)
{
    board.rct.set_straps(0x400);  // boot from parallel flash, no sector medium
    ptb t = healthy();
    t.parts[0].magic.set(0);
    bytes flash_before = flash_bytes(extent(PART_ID_PTB).start_sector, PTB_SIZE);
    EXPECT_EQ(ptb_save(&t), FWPROG_ERR_SET_PTB);
    EXPECT_EQ(t.parts[0].magic.get(), PTB_MAGIC) << "repaired before the write fails";
    // A save that fails for want of a medium must leave the flash cells as they were.
    EXPECT_EQ(flash_bytes(extent(PART_ID_PTB).start_sector, PTB_SIZE), flash_before);
    EXPECT_EQ(ptb_load(&t), FWPROG_ERR_GET_PTB);
    EXPECT_EQ(as_bytes(t), bytes(PTB_SIZE, 0xff));
    // The whole console text is compared, so each failure prints its message exactly once, the
    // save's before the load's.
    EXPECT_EQ(console.take(), "Set ptb failed\r\nGet ptb failed\r\n");
}

}  // namespace
