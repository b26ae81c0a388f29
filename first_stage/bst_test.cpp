#include "first_stage/bst.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "programmer/part_image.h"
#include "media/spi_flash.h"
#include "platform/machine_id.h"
#include "platform/memory_map.h"
#include "sim/crc32.h"
#include "sim/testing/console.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The table starts at sector 256 and the bootloader at sector 320, the numbers the read-failure
// messages are expected to show.
constexpr uint32_t kPtbFlashAddr = 256 * 512;
constexpr uint32_t kBldFlashAddr = 320 * 512;

// The i * 13 term repeats every 256 bytes, so adding the sector number i >> 9 is what makes
// neighbouring sectors differ: byte 0 is seed, byte 512 is seed + 1. A sector copied from the
// wrong place therefore shows up.
Bytes pattern(size_t len, uint8_t seed)
{
    Bytes b(len);
    for (size_t i = 0; i < len; ++i)
        b[i] = uint8_t(i * 13 + seed + (i >> 9));
    return b;
}

ptb_part_entry slot(uint32_t img_len, uint32_t mem_addr, uint32_t flag = 0, uint32_t magic = PTB_MAGIC,
                    uint32_t crc = 0x11223344)
{
    ptb_part_entry e{};
    e.crc32.set(crc);
    e.ver_num.set(0x00010002);
    e.ver_date.set(0x07e90c15);
    e.img_len.set(img_len);
    e.mem_addr.set(mem_addr);
    e.flag.set(flag);
    e.magic.set(magic);
    return e;
}

class BstTest : public sim::testing::ConsoleTest {
protected:
    // A table as the programmer leaves it: erased bytes but the bld slot.
    void put_bld_slot(const ptb_part_entry& e)
    {
        Bytes table(PTB_SIZE, 0xff);
        record_store(e, table.data() + ptb_slot_of(PART_ID_BLD) * sizeof(ptb_part_entry));
        board.spi_flash.poke(kPtbFlashAddr, table);
    }

    // bst_start never returns, so run_to_end supplies the way back to the test, with the reason
    // for the stop and the processor state.
    sim::RunEnd boot() { return sim::testing::run_to_end([] { bst_start(); }); }

    Bytes dram(uint32_t addr, size_t len) { return Bytes(board.dram.bytes(addr, len), board.dram.bytes(addr, len) + len); }
};

TEST_F(BstTest, LoadsTheBootloaderAndHandsOver)
{
    // 242 whole sectors, then 0x140 bytes through the sector buffer.
    const uint32_t len = 0x1e540;
    Bytes image = pattern(len + 512, 1);
    board.spi_flash.poke(kBldFlashAddr, image);
    put_bld_slot(slot(len, 0xc0000000, 0, PTB_MAGIC, sim::crc32(image.data(), len)));
    std::memset(board.dram.bytes(0xc0000000 + len, 64), 0xa5, 64);

    sim::RunEnd end = boot();
    EXPECT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(end.entry, 0xc0000000u);
    EXPECT_EQ(end.r0, 0u);
    EXPECT_EQ(end.r1, uint32_t(BOOT_MACHINE_ID));
    EXPECT_EQ(end.mode(), 0x13u);
    EXPECT_TRUE(end.irq_masked() && end.fiq_masked());
    EXPECT_FALSE(end.mmu_on() || end.dcache_on() || end.high_vectors());
    EXPECT_TRUE(end.icache_on());
    EXPECT_EQ(console.take(), "jumping to 0xc0000000 ...\r\n");
    EXPECT_EQ(dram(0xc0000000, len), Bytes(image.begin(), image.begin() + len));
    EXPECT_EQ(dram(0xc0000000 + len, 64), Bytes(64, 0xa5)) << "only the tail bytes of the last sector";
}

TEST_F(BstTest, EntersTheSlotsLoadAddressWithoutATailRead)
{
    Bytes image = pattern(2048, 7);
    board.spi_flash.poke(kBldFlashAddr, image);
    put_bld_slot(slot(1024, 0xc0200000, 0, PTB_MAGIC, sim::crc32(image.data(), 1024)));
    sim::RunEnd end = boot();
    EXPECT_EQ(end.reason, sim::EndReason::handover);
    EXPECT_EQ(end.entry, 0xc0200000u);
    EXPECT_EQ(console.take(), "jumping to 0xc0200000 ...\r\n");
    EXPECT_EQ(dram(0xc0200000, 1024), Bytes(image.begin(), image.begin() + 1024));
    for (const auto& c : board.spi_flash.commands()) {
        if (c.opcode == sim::SpiNorFlash::op_read && c.addr >= kBldFlashAddr) {
            EXPECT_LE(c.addr + c.data_len, kBldFlashAddr + 1024u) << "read past the image";
        }
    }
}

TEST_F(BstTest, ReportsATableThatCannotBeRead)
{
    bst_layout[PART_ID_PTB] = {256, 64};
    ASSERT_EQ(eeprom_open(0), 0);
    // The 2048-byte table needs twice the 1024 bytes left on the device after sector 256.
    eeprom_get_dev(0)->size = 256 * 512 + 1024;  // the table runs past the device
    ptb rec;
    EXPECT_EQ(bst_ptb_read(&rec), -1);
    EXPECT_EQ(console.take(), "eeprom read sector failed!(256)\r\n");

    // With the size raised again the same call succeeds, so the earlier failure came from the
    // device limit alone.
    eeprom_get_dev(0)->size = 0x7c0000;
    Bytes table = pattern(PTB_SIZE, 9);
    board.spi_flash.poke(kPtbFlashAddr, table);
    EXPECT_EQ(bst_ptb_read(&rec), 0);
    EXPECT_EQ(std::memcmp(&rec, table.data(), PTB_SIZE), 0);
    EXPECT_EQ(dram(0xc7e00000, PTB_SIZE), table) << "read through the scratch area";
}

TEST_F(BstTest, ReportsAnImageThatCannotBeRead)
{
    for (int id = 0; id < int(BST_LAYOUT_IDS); ++id)
        bst_layout[id] = PART_SPI_FLASH.parts[id];
    ASSERT_EQ(eeprom_open(0), 0);
    // The 2048-byte image is four whole sectors but the device ends after two, so the direct read
    // fails and no tail read is involved.
    eeprom_get_dev(0)->size = kBldFlashAddr + 1024;  // the image runs past the device
    ptb_part_entry bld = slot(2048, 0xc0000000);
    EXPECT_EQ(bst_part_load(PART_ID_BLD, &bld), -1);
    EXPECT_EQ(console.take(), "eeprom read sector failed!(320)\r\n");
}

// What a cut in the middle of a bootloader rewrite leaves: a valid slot over
// an image that is partly the new one and partly erased.
TEST_F(BstTest, StopsOnAnImageThatIsNotTheSlots)
{
    const uint32_t len = 0x1e540;
    Bytes image = pattern(len, 5);
    ptb_part_entry bld = slot(len, 0xc0000000, 0, PTB_MAGIC, sim::crc32(image.data(), len));
    std::fill(image.begin() + 0x8000, image.end(), 0xff);
    board.spi_flash.poke(kBldFlashAddr, image);
    put_bld_slot(bld);
    sim::RunEnd end = boot();
    EXPECT_EQ(end.reason, sim::EndReason::halt) << sim::describe(end);
    EXPECT_EQ(console.take(), "BLD partition appears damaged... skipping\r\nfirmware was invalid!!(?)\r\n");
}

// The printed text is compared with the entire console output, so an empty string means the slot
// must be refused silently.
struct BadSlot {
    const char* what;
    bool blank;  // an erased table instead of one with the slot below
    ptb_part_entry bld;
    std::string printed;
};

// Test lists name a case by its name alone.
void PrintTo(const BadSlot& c, std::ostream* os)
{
    *os << c.what;
}

const std::string kInvalid = "firmware was invalid!!(?)\r\n";
const std::string kDamaged = "BLD partition appears damaged... skipping\r\n";
const std::string kTooLong = "image longer than its partition\r\n";
const std::string kOverBst = "image over the first stage's memory\r\n";
const std::string kOutside = "image outside DRAM\r\n";

class BstBadSlotTest : public BstTest, public ::testing::WithParamInterface<BadSlot> {};

TEST_P(BstBadSlotTest, StopsAfterReportingIt)
{
    const BadSlot& c = GetParam();
    if (c.blank)
        board.spi_flash.poke(kPtbFlashAddr, Bytes(PTB_SIZE, 0xff));
    else
        put_bld_slot(c.bld);
    board.spi_flash.poke(kBldFlashAddr, pattern(4096, 3));
    // A mark where the image would land, unless the first stage itself uses
    // those bytes.
    uint32_t mark = c.bld.mem_addr.get();
    // A load address of 0 or outside DRAM cannot hold the mark, so it moves to the start of DRAM.
    if (!dram_holds(mark, 4) || (mark >= BST_LOAD_ADDR && mark < BST_MEMORY_END))
        mark = 0xc0000000;
    std::memset(board.dram.bytes(mark, 4), 0x5a, 4);

    sim::RunEnd end = boot();
    // The halt comes from bst_main, which stops once bst_boot has returned.
    EXPECT_EQ(end.reason, sim::EndReason::halt) << sim::describe(end);
    EXPECT_EQ(console.take(), c.printed);
    EXPECT_EQ(dram(mark, 4), Bytes(4, 0x5a)) << "nothing loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BstBadSlotTest,
    ::testing::Values(
        BadSlot{"BlankTable", true, {}, "BLD partition appears damaged... skipping\r\n" + kInvalid},
        BadSlot{"DamagedSlot", false, slot(1024, 0xc0000000, 0, 0x12345678),
                "BLD partition appears damaged... skipping\r\n" + kInvalid},
        BadSlot{"EmptySlot", false, slot(0, 0xc0000000), "BLD image absent... skipping\r\n" + kInvalid},
        BadSlot{"NoLoadSlot", false, slot(1024, 0xc0000000, PART_FLAG_NO_LOAD),
                "BLD has no-load flag set... skipping\r\n" + kInvalid},
        BadSlot{"LongerThanTheFlash", false, slot(0x7c0000, 0xc0000000), kDamaged + kTooLong + kInvalid},
        BadSlot{"LongerThanThePartition", false, slot(512 * 512 + 1, 0xc0200000), kDamaged + kTooLong + kInvalid},
        BadSlot{"RunsIntoTheFirstStage", false, slot(0x2000, BST_LOAD_ADDR - 0x1000), kDamaged + kOverBst + kInvalid},
        BadSlot{"OverThePageTables", false, slot(0x200, BST_PAGE_TABLES + 0x1000), kDamaged + kOverBst + kInvalid},
        BadSlot{"LoadAddressZero", false, slot(1024, 0), kDamaged + kOutside + kInvalid},
        BadSlot{"LoadAddressOutsideDram", false, slot(1024, 0x80000000), kDamaged + kOutside + kInvalid},
        BadSlot{"ImagePastTheEndOfDram", false, slot(0x2000, 0xc7fff000), kDamaged + kOutside + kInvalid}),
    [](const ::testing::TestParamInfo<BadSlot>& slot_info) { return std::string(slot_info.param.what); });

}  // namespace
