/*
 * Runs the flash programming, erase and sector-medium calls against a simulated SPI NOR flash and
 * checks three things: the return code, the resulting flash bytes and the commands that reached
 * the chip. The fixture gives each test a flash with recognisable sectors and keeps a copy of it,
 * against which later states are compared. Tests read results from the command log, the console
 * text and whole-flash snapshots. Reading the erases or the console also empties that record, so
 * the order of the checks matters. Later tests inject faults or replace the chip to see how
 * failures come back.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/sector_media.h"
#include "media/flash_program.h"
#include "media/spi_flash.h"
#include "sim/testing/console.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Command = sim::SpiNorFlash::Command;
constexpr uint32_t kSector = 512;

class FlashProgramTest : public sim::testing::ConsoleTest {
protected:
    // Runs before each test, so no open state or erase type set by one test reaches the next. A
    // test that skips open() therefore starts with a zeroed device.
    FlashProgramTest()
    {
        // The devices as after reset.
        for (int id = 0; id < EEPROM_DEVICES; ++id)
            std::memset(static_cast<void*>(eeprom_get_dev(id)), 0, sizeof(eeprom_dev));
        // Every sector of the first 10 MiB region starts with its own number.
        flash.fill(0x00);
        // Gives sectors different contents, so that one restored to the wrong place shows up:
        // sector 300 (0x012c) starts 2c 01 5a, and its other bytes are 00. The 5a also keeps
        // sector 0 from being all zeros.
        for (uint32_t s = 0; s < flash.size() / kSector; ++s)
            flash.poke(s * kSector, {uint8_t(s), uint8_t(s >> 8), 0x5a});
        image = flash.peek(0, flash.size());
    }

    // Opens device 0 and then drops the commands and console text that opening caused, so that a
    // test sees just what its own calls produce.
    void open()
    {
        ASSERT_EQ(eeprom_open(0), 0);
        flash.clear_commands();
        console.take();
    }
    // Erase commands since the last call: opcode and address.
    std::vector<std::pair<uint8_t, uint32_t>> erases()
    {
        // Emptying the log at the end makes each call report a fresh batch. Whatever else needs
        // the same commands, such as wrens_before_each_erase(), must read them first.
        std::vector<std::pair<uint8_t, uint32_t>> out;
        for (const Command& c : flash.commands())
            if (c.opcode == 0x20 || c.opcode == 0xd8 || c.opcode == 0x60)
                out.push_back({c.opcode, c.addr});
        flash.clear_commands();
        return out;
    }
    // Returns the number of erases that lack a write enable, so 0 is the good result. Status reads
    // between the two are skipped: 06 05 20 counts 0, while 05 20 with nothing before it counts 1.
    size_t wrens_before_each_erase()
    {
        size_t bad = 0;
        const auto& all = flash.commands();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].opcode != 0x20 && all[i].opcode != 0xd8 && all[i].opcode != 0x60)
                continue;
            size_t j = i;
            while (j > 0 && (all[j - 1].opcode == 0x05 || all[j - 1].opcode == 0x35))
                --j;
            bad += j == 0 || all[j - 1].opcode != 0x06;
        }
        return bad;
    }
    // Bytes [from, to) are blank and everything else is as before.
    void expect_only_blank(uint32_t from, uint32_t to)
    {
        // Compares the whole device and not just the range, so damage far from the operation is
        // found too. The range is half open, and from equal to to means that nothing may have
        // changed. Going sector by sector lets the failure message name the sector.
        Bytes now = flash.peek(0, flash.size());
        for (uint32_t i = 0; i < now.size(); i += kSector) {
            Bytes want(image.begin() + i, image.begin() + i + kSector);
            for (uint32_t j = 0; j < kSector; ++j)
                if (i + j >= from && i + j < to)
                    want[j] = 0xff;
            ASSERT_TRUE(std::equal(want.begin(), want.end(), now.begin() + i)) << "sector " << i / kSector;
        }
    }
    void expect_unchanged() { expect_only_blank(0, 0); }

    sim::SpiNorFlash& flash = board.spi_flash;
    // The flash as the constructor left it. Tests poke it back between cases, and
    // expect_only_blank() measures against it, so it must stay unmodified during a test.
    Bytes image;
};

// An erase unit is eight sectors. Sectors 13 to 24 touch unit 1 (8 to 15), unit 2 (16 to 23) and
// unit 3 (24 to 31), so three erases are due, although just unit 2 is covered in full. A count of
// 0 must erase nothing.
TEST_F(FlashProgramTest, SectorEraseKeepsTheOtherSectorsOfPartlyCoveredUnits)
{
    open();
    struct Case {
        uint32_t sector, count;
        std::vector<uint32_t> units;  // sector erases, in order
    } cases[] = {
        {16, 16, {2, 3}},
        {13, 12, {1, 2, 3}},
        {10, 2, {1}},
        {8, 3, {1}},
        {40, 1, {5}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        // A partly covered unit gives up at least one sector, so it keeps seven at most, and that
        // is what the scratch buffer holds. The 0xee fill makes scratch bytes that were never
        // loaded visible if they reach the flash.
        uint8_t scratch[EEPROM_SM_SCRATCH];
        std::memset(scratch, 0xee, sizeof scratch);
        EXPECT_EQ(eeprom_sm_erase(c.sector, c.count, scratch), 0);
        // Has to come before erases(), which empties the log that this check reads.
        EXPECT_EQ(wrens_before_each_erase(), 0u);
        std::vector<std::pair<uint8_t, uint32_t>> want;
        for (uint32_t u : c.units)
            want.push_back({0x20, u * 4096});
        EXPECT_EQ(erases(), want) << c.sector << "+" << c.count;
        expect_only_blank(c.sector * kSector, (c.sector + c.count) * kSector);
        flash.poke(0, image);
    }
    EXPECT_EQ(console.take(), "");
    EXPECT_TRUE(board.errors.empty());
}

TEST_F(FlashProgramTest, EraseOfTheDspExtentStopsAtItsNeighbours)
{
    open();
    flash.timing.sector_erase_ns = 1'000'000;
    const part_extent& dsp = PART_SPI_FLASH.parts[PART_ID_DSP];
    uint8_t scratch[EEPROM_SM_SCRATCH];
    EXPECT_EQ(eeprom_sm_erase(dsp.start_sector, dsp.sectors, scratch), 0);
    auto e = erases();
    // Units 1181 to 1301 inclusive make 121 erases. The log proves the first and last unit, and
    // the flash compare then proves that the sectors on both sides of the extent survived.
    ASSERT_EQ(e.size(), 121u);
    EXPECT_EQ(e.front().second, 1181u * 4096);
    EXPECT_EQ(e.back().second, 1301u * 4096);
    expect_only_blank(dsp.start_sector * kSector, (dsp.start_sector + dsp.sectors) * kSector);
}

// Sectors that already hold what an operation leaves are neither erased nor
// programmed, and sectors that a partly covered unit keeps are programmed
// back only when they hold something; the flash ends as a full rewrite
// would leave it.
TEST_F(FlashProgramTest, OnlyUnitsThatDifferAreErasedAndOnlyBytesThatMatterProgrammed)
{
    open();
    flash.timing.sector_erase_ns = 1'000'000;
    const Bytes blank(2 * kSector, 0xff);
    struct Case {
        const char* what;
        std::vector<uint32_t> blank_sectors;  // erased before the operation
        uint32_t sector, count;
        bool write;                      // the sectors' own bytes, but for the changed one
        // Because 0 means that no sector changes, sector 0 itself cannot be the changed one in a
        // case.
        uint32_t changed;                // a sector whose new bytes differ, or 0
        std::vector<uint32_t> erased;    // units
        std::vector<uint32_t> programmed;  // sectors that get page programs
    } cases[] = {
        {"write of what the flash holds", {}, 13, 12, true, 0, {}, {}},
        {"write that changes one unit", {}, 13, 12, true, 20, {2}, {16, 17, 18, 19, 20, 21, 22, 23}},
        {"write into blank sectors of a shared unit", {12, 13}, 12, 2, true, 12, {}, {12, 13}},
        {"erase of blank sectors of a shared unit", {10, 11}, 10, 2, false, 0, {}, {}},
        {"erase of a whole blank unit", {16, 17, 18, 19, 20, 21, 22, 23}, 16, 8, false, 0, {}, {}},
        {"erase that keeps blank sectors", {11, 12, 13, 14, 15}, 8, 3, false, 0, {1}, {}},
        {"erase that keeps some blank sectors", {12, 13, 14, 15}, 10, 2, false, 0, {1}, {8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flash.poke(0, image);
        for (uint32_t s : c.blank_sectors)
            flash.poke(s * kSector, Bytes(kSector, 0xff));
        Bytes before = flash.peek(0, flash.size());
        Bytes data(before.begin() + c.sector * kSector, before.begin() + (c.sector + c.count) * kSector);
        if (c.changed != 0)
            data[(c.changed - c.sector) * kSector + 7] ^= 0x41;
        flash.clear_commands();
        uint8_t scratch[EEPROM_SM_SCRATCH];
        EXPECT_EQ(c.write ? eeprom_sm_write(c.sector, c.count, data.data())
                          : eeprom_sm_erase(c.sector, c.count, scratch),
                  0);

        std::vector<uint32_t> erased, programmed;
        for (const Command& k : flash.commands()) {
            if (k.opcode == 0x20)
                erased.push_back(k.addr / 4096);
            // A sector takes two 256-byte page programs, and neighbouring ones are folded into one
            // entry. A sector that is programmed again after another one would be listed twice and
            // fail the compare.
            if (k.opcode == 0x02 && (programmed.empty() || programmed.back() != k.addr / kSector))
                programmed.push_back(k.addr / kSector);
        }
        EXPECT_EQ(erased, c.erased);
        EXPECT_EQ(programmed, c.programmed);
        // Built from the state after blanking and not from the fixture's image, since the case's
        // own blank sectors have to survive as well.
        Bytes want = before;
        for (uint32_t i = 0; i < c.count * kSector; ++i)
            want[c.sector * kSector + i] = c.write ? data[i] : 0xff;
        EXPECT_EQ(flash.peek(0, flash.size()), want);
    }
    EXPECT_EQ(console.take(), "");
}

TEST_F(FlashProgramTest, SectorMediumWriteErasesThenPrograms)
{
    open();
    Bytes data(12 * kSector);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + 1);
    EXPECT_EQ(eeprom_sm_write(13, 12, data.data()), 0);
    EXPECT_EQ(flash.peek(13 * kSector, data.size()), data);
    Bytes after = image;
    std::copy(data.begin(), data.end(), after.begin() + 13 * kSector);
    EXPECT_EQ(flash.peek(0, flash.size()), after);

    Bytes got(2 * kSector);
    EXPECT_EQ(eeprom_sm_read(14, 2, got.data()), 0);
    EXPECT_EQ(got, Bytes(data.begin() + kSector, data.begin() + 3 * kSector));
    // The medium has 15872 sectors, so 15871 is the last valid one and a count of 2 from there
    // ends one past the end. The calls refuse such a range as a whole.
    EXPECT_EQ(eeprom_sm_read(15871, 2, got.data()), -2);
    EXPECT_EQ(eeprom_sm_write(15871, 2, got.data()), -2);
    EXPECT_EQ(eeprom_sm_erase(16384, 1, got.data()), -2);
    EXPECT_EQ(eeprom_sm_total_sectors(), 15872u);
}

TEST_F(FlashProgramTest, BlockAndUnitRunsEraseEveryOneAndNothingElse)
{
    open();
    flash.timing.block_erase_ns = 2'000'000;
    // On the opened device eeprom_erase() counts in 64 KiB blocks: block 3 with count 2 gives
    // 0x30000 and 0x40000. eeprom_erase_sectors() below counts in 4 KiB units, so unit 5 starts at
    // 0x5000.
    EXPECT_EQ(eeprom_erase(0, 3, 2), 0);
    EXPECT_EQ(wrens_before_each_erase(), 0u);
    std::vector<std::pair<uint8_t, uint32_t>> blocks = {{0xd8, 0x30000}, {0xd8, 0x40000}};
    EXPECT_EQ(erases(), blocks);
    expect_only_blank(0x30000, 0x50000);
    flash.poke(0, image);

    EXPECT_EQ(eeprom_erase_sectors(eeprom_get_dev(0), 5, 3), 0);
    EXPECT_EQ(wrens_before_each_erase(), 0u);
    EXPECT_EQ(erases().size(), 3u);
    expect_only_blank(0x5000, 0x8000);
    flash.poke(0, image);

    // A run past the last block stops at the end of the device.
    EXPECT_EQ(eeprom_erase(0, 122, 5), 0);
    EXPECT_EQ(erases().size(), 2u);
    expect_only_blank(122 * 0x10000, 0x7c0000);
    EXPECT_TRUE(board.errors.empty());
}

TEST_F(FlashProgramTest, EraseOfTheWholeDeviceIsAChipErase)
{
    flash.timing.chip_erase_ns = 30'000'000;
    // There is no open() before this, so the call has to cope with a device that is still zeroed.
    EXPECT_EQ(eeprom_erase(0, 0, 2048), 0);
    EXPECT_EQ(erases(), (std::vector<std::pair<uint8_t, uint32_t>>{{0x60, 0}}));
    EXPECT_EQ(flash.peek(0, flash.size()), Bytes(flash.size(), 0xff));
    EXPECT_EQ(eeprom_erase(0, 0x7c0000, 1), -2);
    EXPECT_EQ(eeprom_erase(3, 0, 1), -1);
}

TEST_F(FlashProgramTest, EraseByProgrammingWritesOnesOverTheByteRange)
{
    open();
    eeprom_dev* d = eeprom_get_dev(0);
    d->erase_type = EEPROM_ERASE_BY_PROGRAM;
    // With this erase type the range is given in bytes. It runs from 0x1f0 up to 0x410, so it
    // starts and ends inside a program page and crosses three page boundaries.
    EXPECT_EQ(eeprom_erase(0, 0x1f0, 0x220), 0);
    auto e = erases();
    EXPECT_TRUE(e.empty());
    // Ones leave programmed cells as they were.
    expect_unchanged();
    d->erase_type = 3;
    EXPECT_EQ(eeprom_erase(0, 0, 1), -1);
}

// The progress callback is a plain function pointer and cannot capture, so its results go through
// this global. Tests clear it before a run whose reports they count.
std::vector<uint32_t> g_progress;
void record_progress(uint32_t pct, uint32_t arg)
{
    EXPECT_EQ(arg, 77u);
    g_progress.push_back(pct);
}

struct ImageRun {
    Bytes image;  // header and payload
    uint32_t len;
};

// Leaves the 256 header bytes zero, so a header written to the flash by mistake would differ from
// the payload. The payload runs through all 256 byte values before it repeats.
ImageRun first_stage_image(uint32_t len)
{
    ImageRun r{Bytes(256 + len), len};
    for (uint32_t i = 0; i < len; ++i)
        r.image[256 + i] = uint8_t(i * 31 + 7);
    return r;
}

TEST_F(FlashProgramTest, ProgramImageErasesWritesComparesAndReports)
{
    ImageRun run = first_stage_image(14609);
    g_progress.clear();
    EXPECT_EQ(eeprom_program_image(0, run.image.data(), run.len, record_progress, 77), 0);
    EXPECT_EQ(erases(), (std::vector<std::pair<uint8_t, uint32_t>>{{0xd8, 0}}));
    // The payload takes 29 chunks of 512 bytes. The percentages are whole chunks times 512 over
    // the length, rounded down: 1024 * 100 / 14609 is 7, where 2 of 29 chunks would give 6. The
    // last report is 100.
    ASSERT_EQ(g_progress.size(), 29u);
    EXPECT_EQ(g_progress[0], 3u);
    EXPECT_EQ(g_progress[1], 7u);
    EXPECT_EQ(g_progress[2], 10u);
    EXPECT_EQ(g_progress[27], 98u);
    EXPECT_EQ(g_progress[28], 100u);
    EXPECT_EQ(flash.peek(0, run.len), Bytes(run.image.begin() + 256, run.image.end()));
    // The image fills just part of the erased 64 KiB block; the rest of that block must read blank
    // and the following blocks must be untouched.
    EXPECT_EQ(flash.peek(run.len, 0x10000 - run.len), Bytes(0x10000 - run.len, 0xff));
    EXPECT_EQ(flash.peek(0x10000, flash.size() - 0x10000), Bytes(image.begin() + 0x10000, image.end()));
    EXPECT_EQ(console.take(), "");
}

// Until the chunk that opens with the boot-parameter block is written, the
// flash holds no block that the boot ROM accepts: it goes last, its first
// page last of all.
TEST_F(FlashProgramTest, ProgramImageWritesTheBootParameterChunkLast)
{
    ImageRun run = first_stage_image(14609);
    g_progress.clear();
    EXPECT_EQ(eeprom_program_image(0, run.image.data(), run.len, record_progress, 77), 0);
    std::vector<uint32_t> pages;
    for (const Command& c : flash.commands())
        if (c.opcode == 0x02)
            pages.push_back(c.addr);
    // Guards the index and the end() - 2 below, which need at least two entries.
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[pages.size() - 2], 256u);
    EXPECT_EQ(pages.back(), 0u);
    EXPECT_TRUE(std::all_of(pages.begin(), pages.end() - 2, [](uint32_t a) { return a >= 512; }));
    EXPECT_EQ(flash.peek(0, run.len), Bytes(run.image.begin() + 256, run.image.end()));
    ASSERT_EQ(g_progress.size(), 29u);
    EXPECT_EQ(g_progress[27], 98u);
    EXPECT_EQ(g_progress[28], 100u);
}

// The same image again is only read back: nothing erased or programmed,
// the same progress, the same flash. Anything else in the erased range
// makes it a full rewrite.
TEST_F(FlashProgramTest, ProgramImageOverTheSameImageOnlyVerifies)
{
    ImageRun run = first_stage_image(14609);
    ASSERT_EQ(eeprom_program_image(0, run.image.data(), run.len, record_progress, 77), 0);
    Bytes after = flash.peek(0, flash.size());
    struct Case {
        const char* what;
        // Byte 20000 lies behind the 14609 payload bytes but inside the 64 KiB block that the
        // rewrite erases, so it is enough to force the full path.
        uint32_t stray;  // a byte written where the image leaves erased bytes, or 0
        size_t erases;
    } cases[] = {{"same image", 0, 0}, {"stray byte behind it", 20000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stray != 0)
            flash.poke(c.stray, {0x00});
        flash.clear_commands();
        g_progress.clear();
        EXPECT_EQ(eeprom_program_image(0, run.image.data(), run.len, record_progress, 77), 0);
        // Counted before erases() empties the log.
        size_t programs = 0;
        for (const Command& k : flash.commands())
            programs += k.opcode == 0x02;
        EXPECT_EQ(erases().size(), c.erases);
        EXPECT_EQ(programs != 0, c.erases != 0);
        EXPECT_EQ(g_progress.size(), 29u);
        EXPECT_EQ(g_progress.back(), 100u);
        EXPECT_EQ(flash.peek(0, flash.size()), after);
    }
}

TEST_F(FlashProgramTest, ProgramImageRefusesMoreThanTheDevice)
{
    ImageRun run = first_stage_image(16);
    // The first round meets a zeroed device and the second an opened one. Both must refuse one
    // byte more than 0x7c0000, and the buffer holds just 16 payload bytes, so the refusal has to
    // come before the image is read.
    for (int opened = 0; opened < 2; ++opened) {
        EXPECT_EQ(eeprom_program_image(0, run.image.data(), 0x7c0001, nullptr, 0), -1);
        EXPECT_EQ(console.take(), "Data is too large, EEPROM has not enough space.\r\n");
        EXPECT_EQ(eeprom_get_dev(0)->opened, 1);
    }
    EXPECT_TRUE(erases().empty());
    EXPECT_EQ(eeprom_program_image(2, run.image.data(), 16, nullptr, 0), -1);
}

// Faults that the caller of each layer sees; nothing beyond what the
// operation may touch changes.
TEST_F(FlashProgramTest, InjectedFaultsComeBackAsFailures)
{
    struct Case {
        const char* name;
        std::function<void(sim::SpiNorFlash&)> inject;
        int want;
        const char* message;
    } cases[] = {
        {"program fails", [](auto& f) { f.fail_programs(1); }, EEPROM_ERR_VERIFY, ""},
        {"erase fails", [](auto& f) { f.fail_erases(1); }, EEPROM_ERR_VERIFY, ""},
        {"stuck bit", [](auto& f) { f.stick_bit(700, 4, true); }, EEPROM_ERR_VERIFY, ""},
        {"stays busy", [](auto& f) { f.hang_next_operation(); }, -2, "eeprom_wait_ready(): timeout\r\n"},
    };
    ImageRun run = first_stage_image(3000);
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old fault goes first, then the contents are restored, and the new fault is set last,
        // so that each case meets its own fault alone.
        flash.clear_faults();
        flash.poke(0, image);
        c.inject(flash);
        int r = eeprom_program_image(0, run.image.data(), run.len, nullptr, 0);
        EXPECT_EQ(r, c.want);
        EXPECT_EQ(console.take(), c.message);
        EXPECT_EQ(flash.peek(0x10000, flash.size() - 0x10000), Bytes(image.begin() + 0x10000, image.end()));
    }
}

TEST_F(FlashProgramTest, ASectorMediumThatStaysBusyFailsAndKeepsTheRest)
{
    ASSERT_GE(sm_init(SM_MEDIA_SPI_FLASH), 0);
    console.take();
    flash.timing.sector_erase_ns = 1'000'000;
    Bytes data(8 * kSector, 0x11);

    // The erase of a partly covered unit never completes: its kept sectors
    // were never erased, so nothing is lost.
    flash.hang_next_operation();
    // Sectors 16 to 18 cover part of unit 2, so the write must go through the path that keeps
    // sectors 19 to 23. The length is in bytes here.
    EXPECT_EQ(sm_write(16, data.data(), 3 * kSector), -1);
    EXPECT_EQ(console.take(),
              "eeprom_wait_ready(): timeout\r\nerase sector failed\r\nerase last_sector_size failed\r\n");
    expect_unchanged();

    // The first page program after a good erase never completes.
    flash.clear_faults();
    // The argument lets one operation pass: the erase completes and the first page program hangs.
    // That is why the unit reads blank afterwards.
    flash.hang_next_operation(1);
    EXPECT_EQ(sm_write(16, data.data(), 8 * kSector), EEPROM_ERR_BUSY_TIMEOUT);
    EXPECT_EQ(console.take(), "eeprom_wait_ready(): timeout\r\nwrite pages (0) failed\r\n");
    expect_only_blank(16 * kSector, 24 * kSector);
    EXPECT_TRUE(board.errors.empty());

    // An erase whose unit never completes stops there.
    flash.clear_faults();
    flash.poke(0, image);
    console.take();
    flash.hang_next_operation();
    EXPECT_LT(sm_erase(20, 2), 0);
    EXPECT_EQ(console.take(),
              "eeprom_wait_ready(): timeout\r\nerase sector failed\r\nerase first_sector_size failed\r\n");
    expect_unchanged();
}

// No chip on the chip select: the data line reads low, so the flash looks
// ready but never shows its write-enable latch.
TEST_F(FlashProgramTest, ABlockEraseWaitsForTheLatchOnlySoLong)
{
    // Answers each exchange with 0, which as a status value means neither busy nor write-enabled.
    // A wait for ready ends at once, while a wait for the latch can end just by its time limit.
    struct Absent : sim::SpiDevice {
        void select(const sim::SpiFormat&, uint64_t) override {}
        uint16_t exchange(uint16_t, uint64_t) override { return 0; }
        void deselect(uint64_t) override {}
    } absent;
    board.spi.attach(0, &absent);
    ASSERT_EQ(eeprom_open(0), 0);
    EXPECT_EQ(eeprom_erase(0, 3, 1), -2);
    EXPECT_EQ(console.take(), "eeprom_wait_wel(): timeout\r\n");
    board.spi.attach(0, &flash);
}

}  // namespace
