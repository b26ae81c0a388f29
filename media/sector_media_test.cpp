/*
 * Checks the sector-media layer at two levels. Some tests initialise it on the simulated SPI flash
 * and compare the partition table, the erase commands the flash received and the bytes left on it.
 * Others skip sm_init and put recording functions into the shared sm_media, so the splitting of
 * byte lengths into sector calls shows without a driver. All of them work on the single object
 * behind sm_get_media, so the fixture clears it first, and console.take() shows whether a run
 * printed anything.
 */
#include "media/sector_media.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "media/spi_flash.h"
#include "sim/testing/console.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test starts with the medium as after reset.
class SectorMediaTest : public sim::testing::ConsoleTest {
protected:
    // sm_init returns a negative type before it clears anything, so without this the -5 case would
    // still see the state of an earlier test.
    SectorMediaTest() { std::memset(static_cast<void*>(sm_get_media()), 0, sizeof(sm_media)); }
};

TEST_F(SectorMediaTest, TheSpiFlashLayoutIsTheTable)
{
    EXPECT_EQ(sm_init(SM_MEDIA_SPI_FLASH), 0);
    EXPECT_EQ(console.take(), "");
    const sm_media* m = sm_get_media();
    EXPECT_EQ(m->ready, 1u);
    EXPECT_EQ(m->media_type, 14u);
    EXPECT_EQ(m->sector_size, 512u);
    EXPECT_EQ(m->total_sectors, 15872u);
    // The non-empty extents adjoin: 320 + 512 = 832, 832 + 3584 = 4416, and so on up to 15424 +
    // 448 = 15872, the total checked above. An absent partition is {0, 0}, and its lookup still
    // gives a non-null pointer.
    const part_extent want[PART_COUNT] = {
        {0, 256},  {256, 64}, {320, 512},    {0, 0},     {832, 3584},  {0, 0},      {0, 0},
        {4416, 5036}, {9452, 960}, {0, 0}, {10412, 4948}, {15360, 64}, {15424, 448}, {0, 0},
    };
    for (int id = 0; id < PART_COUNT; ++id) {
        const part_extent* p = sm_get_part(id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->start_sector, want[id].start_sector) << PART_NAMES[id];
        EXPECT_EQ(p->sectors, want[id].sectors) << PART_NAMES[id];
        EXPECT_EQ(PART_SPI_FLASH.parts[id].start_sector, want[id].start_sector);
        EXPECT_EQ(PART_SPI_FLASH.parts[id].sectors, want[id].sectors);
    }
    EXPECT_EQ(sm_get_part(PART_ID_ALL), nullptr);
    EXPECT_EQ(sm_get_part(-1), nullptr);
}

TEST_F(SectorMediaTest, SdMediaStartTheStorageAreaOnFourMiB)
{
    // part_layout is called directly, so no card is opened and the size can be chosen freely.
    part_extent p[PART_COUNT];
    for (int type : {SM_MEDIA_SD_SLOT_3, SM_MEDIA_SD_SLOT_11}) {
        ASSERT_TRUE(part_layout(type, 1000000, p));
        EXPECT_EQ(p[PART_ID_DSP].start_sector, 9452u);
        // 16384 sectors are 8 MiB. The dsp extent starts at 9452, already past the 4 MiB boundary
        // at 8192, so the storage area begins at the next one.
        EXPECT_EQ(p[PART_ID_STG].start_sector, 16384u);
        EXPECT_EQ(p[PART_ID_STG].sectors, 1000000u - 512 - 16384);
        EXPECT_EQ(p[PART_ID_PRF].start_sector, 1000000u - 512);
        EXPECT_EQ(p[PART_ID_CAL].start_sector, 1000000u - 448);
        // 16896 = 16384 + 512 leaves nothing between the storage start and the 512 sectors at the
        // end, so the layout is refused, though the fixed extents are still filled in. One sector
        // more is enough.
        EXPECT_FALSE(part_layout(type, 16896, p));
        EXPECT_EQ(p[PART_ID_STG].sectors, 0u);
        EXPECT_EQ(p[PART_ID_PRI].start_sector, 832u);
        EXPECT_TRUE(part_layout(type, 16897, p));
    }
}

TEST_F(SectorMediaTest, InitFailuresPrintTheTypeAndLeaveTheMediumNotReady)
{
    struct Case {
        int type;
        int want;
        const char* out;
    } cases[] = {
        {-5, -5, ""},
        {7, -1, "Secotr-Media initial failure: 7\r\n"},
    };
    for (const Case& c : cases) {
        // Type -5 comes straight back with no message. Type 7 matches no medium, so the result
        // stays -1 and the total 0, which leads to the message.
        EXPECT_EQ(sm_init(c.type), c.want);
        EXPECT_EQ(console.take(), c.out);
        EXPECT_EQ(sm_get_media()->ready, 0u);
        EXPECT_EQ(sm_get_media()->read, nullptr);
    }
    uint8_t b[512];
    EXPECT_EQ(sm_read(0, b, 512), -1);  // nothing installed

    // A flash that never becomes ready cannot be opened.
    board.spi_flash.hang_next_operation();
    // sm_init installs the operations and the total even when the open fails, but skips
    // part_layout. Hence read and total_sectors are set below while ready and the extents stay
    // zero.
    EXPECT_EQ(sm_init(SM_MEDIA_SPI_FLASH), -1);
    EXPECT_EQ(console.take(), "eeprom_wait_ready(): timeout\r\nSet status fail.\r\nSecotr-Media initial failure: 14\r\n");
    const sm_media* m = sm_get_media();
    EXPECT_EQ(m->ready, 0u);
    EXPECT_EQ(m->read, eeprom_sm_read);
    EXPECT_EQ(m->total_sectors, 15872u);
    EXPECT_EQ(m->parts[PART_ID_BLD].sectors, 0u);
}

// Operations that record their calls in place of a medium.
struct Call {
    uint32_t sector, count;
    Bytes data;
};
std::vector<Call> g_calls;
// No call has count -1, so this value means that none fails.
int g_fail_count = -1;  // the call with this count fails

int fake_read(uint32_t sector, uint32_t count, uint8_t* buf)
{
    g_calls.push_back({sector, count, {}});
    for (uint32_t i = 0; i < count * 512; ++i)
        buf[i] = uint8_t(sector * 512 + i);
    // -3 differs from the -1 that sm_read and sm_write produce themselves, so a test can tell
    // whose result came back.
    return int(count) == g_fail_count ? -3 : 0;
}

int fake_write(uint32_t sector, uint32_t count, const uint8_t* buf)
{
    // The data is copied because sm_write passes a partial sector in a static buffer that the next
    // such write overwrites.
    g_calls.push_back({sector, count, Bytes(buf, buf + count * 512)});
    return int(count) == g_fail_count ? -3 : 0;
}

class SectorSplitTest : public SectorMediaTest {
protected:
    // The base constructor has already zeroed the medium, so write_bytes stays null and sm_write
    // takes the split path instead of the single call. Neither function looks at ready.
    SectorSplitTest()
    {
        g_calls.clear();
        g_fail_count = -1;
        sm_get_media()->read = fake_read;
        sm_get_media()->write = fake_write;
    }
};

TEST_F(SectorSplitTest, ReadsAndWritesGoAsWholeSectorsAndOnePartialOne)
{
    // 700 bytes are one whole sector and 188 bytes of the next, hence two calls. 100 bytes need
    // only the partial call, and 0 bytes make no call and give -1.
    struct Case {
        uint32_t bytes;
        std::vector<std::pair<uint32_t, uint32_t>> calls;
    } cases[] = {
        {2048, {{10, 4}}},
        {700, {{10, 1}, {11, 1}}},
        {100, {{10, 1}}},
        {0, {}},
    };
    for (const Case& c : cases) {
        for (bool write : {false, true}) {
            g_calls.clear();
            Bytes buf(c.bytes + 16, 0xcc);
            for (size_t i = 0; i < c.bytes; ++i)
                buf[i] = uint8_t(i);
            int r = write ? sm_write(10, buf.data(), c.bytes) : sm_read(10, buf.data(), c.bytes);
            EXPECT_EQ(r, c.bytes == 0 ? -1 : 0);
            std::vector<std::pair<uint32_t, uint32_t>> calls;
            for (const Call& k : g_calls)
                calls.push_back({k.sector, k.count});
            EXPECT_EQ(calls, c.calls) << c.bytes << (write ? " write" : " read");
            if (!write) {
                for (size_t i = 0; i < c.bytes; ++i)
                    ASSERT_EQ(buf[i], uint8_t(10 * 512 + i)) << i;
                EXPECT_EQ(buf[c.bytes], 0xcc);  // nothing past the count
            } else if (c.bytes % 512 != 0) {
                // The partial last sector: the data, then erased bytes.
                const Bytes& last = g_calls.back().data;
                uint32_t rest = c.bytes % 512;
                for (uint32_t i = 0; i < 512; ++i)
                    ASSERT_EQ(last[i], i < rest ? uint8_t(c.bytes - rest + i) : 0xff) << i;
            }
        }
    }
}

TEST_F(SectorSplitTest, AFailedWholeSectorPartIsTheResult)
{
    // 1100 bytes are a call for 2 sectors and one for the last 76 bytes. Here the first fails, and
    // the success of the second must not hide it.
    g_fail_count = 2;
    Bytes buf(1100);
    EXPECT_EQ(sm_read(0, buf.data(), 1100), -3);
    EXPECT_EQ(sm_write(0, buf.data(), 1100), -3);
    // Now only the partial call fails, and its result replaces the 0 of the whole part.
    g_fail_count = 1;
    EXPECT_EQ(sm_read(0, buf.data(), 1100), -3);
    // Three operations of two calls each: the partial call is made even after the whole part
    // failed.
    EXPECT_EQ(g_calls.size(), 6u);
}

TEST_F(SectorMediaTest, ErasingOneSectorKeepsTheRestOfItsUnit)
{
    ASSERT_EQ(sm_init(SM_MEDIA_SPI_FLASH), 0);
    sim::SpiNorFlash& flash = board.spi_flash;
    flash.timing.sector_erase_ns = 1'000'000;
    // One 4096-byte unit of 8 sectors, each filled with its own number, so a lost or misplaced
    // sector shows. Address 0x1000 is sector 8, which makes sector 10 the third one.
    Bytes before(8 * 512);
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = uint8_t(i / 512 + 1);
    flash.poke(0x1000, before);
    EXPECT_EQ(sm_erase(10, 1), 0);
    Bytes want = before;
    std::fill(want.begin() + 2 * 512, want.begin() + 3 * 512, 0xff);
    EXPECT_EQ(flash.peek(0x1000, want.size()), want);
    EXPECT_EQ(flash.peek(0, 0x1000), Bytes(0x1000, 0xff));
    // A count of zero or less succeeds without reaching the medium.
    EXPECT_EQ(sm_erase(10, 0), 0);
    EXPECT_EQ(sm_erase(10, -3), 0);

    // Writes and reads reach the flash.
    Bytes data(700, 0x42);
    EXPECT_EQ(sm_write(PART_SPI_FLASH.parts[PART_ID_STG].start_sector, data.data(), 700), 0);
    Bytes got(700);
    EXPECT_EQ(sm_read(PART_SPI_FLASH.parts[PART_ID_STG].start_sector, got.data(), 700), 0);
    EXPECT_EQ(got, data);
    // Sector 15871 is the last, so the remaining 188 bytes fall on 15872, past the end, and the
    // driver's error is returned.
    EXPECT_EQ(sm_read(15871, got.data(), 700), -2);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SectorMediaTest, EraseTakesEachUnitOnceAndKeepsOnlyTheOutsideSectors)
{
    ASSERT_EQ(sm_init(SM_MEDIA_SPI_FLASH), 0);
    sim::SpiNorFlash& flash = board.spi_flash;
    // Units are 8 sectors. Sectors 13 to 24 touch units 1 to 3, so 8 to 12 and 25 to 31 must
    // survive. The dsp run starts in unit 9452 / 8 = 1181 and ends in 10411 / 8 = 1301, which is
    // 121 units.
    struct Case {
        uint32_t first, count;
        uint32_t first_unit, units;
    } cases[] = {
        {16, 16, 2, 2},        // whole units only
        {13, 12, 1, 3},        // a partial unit at each end
        {10, 2, 1, 1},         // inside one unit, sectors kept on both sides
        {9452, 960, 1181, 121},  // the dsp extent between rom and stg
    };
    for (const Case& c : cases) {
        const uint32_t lo = c.first_unit * 4096, hi = (c.first_unit + c.units) * 4096;
        Bytes before(hi - lo);
        for (size_t i = 0; i < before.size(); ++i)
            before[i] = uint8_t(i / 512 + 1);
        flash.poke(lo, before);
        // Drops the commands logged so far, so that the list below holds this erase alone.
        flash.clear_commands();
        EXPECT_EQ(sm_erase(c.first, int(c.count)), 0) << c.first;

        std::vector<uint32_t> erased;
        for (const auto& cmd : flash.commands())
            if (cmd.opcode == 0x20)
                erased.push_back(cmd.addr / 4096);
        std::vector<uint32_t> want(c.units);
        for (uint32_t u = 0; u < c.units; ++u)
            want[u] = c.first_unit + u;
        // Comparing whole lists also catches a unit erased twice or out of order.
        EXPECT_EQ(erased, want) << c.first;

        Bytes expect = before;
        std::fill(expect.begin() + (c.first * 512 - lo), expect.begin() + ((c.first + c.count) * 512 - lo), 0xff);
        EXPECT_EQ(flash.peek(lo, expect.size()), expect) << c.first;
    }
    EXPECT_EQ(console.take(), "");
}

// A write whose last sector is partial reaches the flash as one run: the
// unit that holds its end is erased once, and the bytes after the data read
// as erased.
TEST_F(SectorMediaTest, AWriteWithAPartialLastSectorErasesEachUnitOnce)
{
    ASSERT_EQ(sm_init(SM_MEDIA_SPI_FLASH), 0);
    sim::SpiNorFlash& flash = board.spi_flash;
    flash.timing.sector_erase_ns = 1'000'000;
    // With 12 * 512 + 100 bytes from sector 13, the whole sectors end at 24 and the partial one is
    // 25, both in unit 3. Two separate writes would erase that unit twice.
    struct Case {
        uint32_t sector, bytes;
        std::vector<uint32_t> units;
    } cases[] = {
        {16, 700, {2}},
        {13, 12 * 512 + 100, {1, 2, 3}},
        {16, 100, {2}},
    };
    for (const Case& c : cases) {
        // Five units of background, so units 0 and 4 show that nothing outside the run changes.
        Bytes before(0x5000, 0x3c);
        flash.poke(0, before);
        Bytes data(c.bytes);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + 1);
        flash.clear_commands();
        EXPECT_EQ(sm_write(c.sector, data.data(), c.bytes), 0) << c.sector;
        std::vector<uint32_t> erased;
        for (const auto& cmd : flash.commands())
            if (cmd.opcode == 0x20)
                erased.push_back(cmd.addr / 4096);
        EXPECT_EQ(erased, c.units) << c.sector << "+" << c.bytes;
        Bytes want = before;
        std::copy(data.begin(), data.end(), want.begin() + c.sector * 512);
        uint32_t end = c.sector * 512 + c.bytes;
        // Only the rest of the last sector becomes 0xff: for 700 bytes at sector 16 the data ends
        // at 8892 and the fill at 9216. Later sectors of the unit keep 0x3c.
        std::fill(want.begin() + end, want.begin() + (end + 511) / 512 * 512, 0xff);
        EXPECT_EQ(flash.peek(0, want.size()), want) << c.sector << "+" << c.bytes;
    }
    EXPECT_EQ(console.take(), "");
}

TEST_F(SectorMediaTest, BootHeadersOfTheBootablePartitions)
{
    ASSERT_EQ(sm_init(SM_MEDIA_SPI_FLASH), 0);
    // The flash has no pba extent, yet its header succeeds with zero start and length. For an id
    // that cannot boot the call gives -1, but magic and word_08 are still set.
    struct Case {
        int id;
        int want;
        uint32_t start, sectors, load;
    } cases[] = {
        {PART_ID_BLD, 0, 320, 512, 0xc0000000},
        {PART_ID_PBA, 0, 0, 0, 0xc0100000},
        {PART_ID_PRI, 0, 832, 3584, 0xc0100000},
        {PART_ID_ROM, -1, 0, 0, 0},
        {-1, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        sm_boot_header h;
        // The non-zero fill proves that sm_get_boot_header clears every stored field, on failure
        // too.
        std::memset(&h, 0x77, sizeof h);
        EXPECT_EQ(sm_get_boot_header(c.id, &h), c.want);
        uint8_t bytes[128];
        sm_boot_header_store(h, bytes);
        uint8_t want[128] = {};
        auto put = [&](int off, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                want[off + i] = uint8_t(v >> (8 * i));
        };
        put(0x00, 0x90abc314);
        put(0x08, 0x100);
        put(0x70, c.start);
        put(0x74, c.sectors);
        put(0x78, c.load);
        EXPECT_EQ(Bytes(bytes, bytes + 128), Bytes(want, want + 128)) << c.id;
    }
    EXPECT_EQ(sm_stub_fail(), -1);
}

}  // namespace
