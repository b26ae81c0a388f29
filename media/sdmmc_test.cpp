/*
 * Runs the driver, and the sector-media layer above it, against a simulated board, and judges them
 * by return codes, console text, card contents, logged commands and virtual time. A test gets its
 * own board from the fixture, puts a card model in the slot, initialises through the public calls
 * and then transfers data or provokes a failure. The driver keeps its findings in globals such as
 * sdmmc_card and sdmmc_block_addr, so a second initialisation within a test runs over what the
 * first one left. Console text and host logs pile up until they are taken or cleared, so an exact
 * comparison covers everything since that point.
 */
#include "media/sdmmc.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/sector_media.h"
#include "platform/hw.h"
#include "platform/timer.h"
#include "sim/testing/console.h"

namespace {

using sim::SdCard;
using sim::SdCardKind;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kMs = 1'000'000;
constexpr uint32_t kWindow = 512 * 1024;
constexpr uint32_t kBuf = 0xc1000000u;  // on a 512 KiB window

// An SD version 1 card and an MMC device do not answer CMD8, so automatic identification prints
// these lines even when it goes on to succeed.
const std::string kCmd8Lost = "sdmmc_command( 0x0000081a ) timeout\r\nsdmmc_command( 0x0000081a ) failed\r\n";
// Only an MMC device gets this far without answering: a version 1 SD card stays silent on CMD8 but
// answers CMD55, which is how the two are told apart.
const std::string kCmd55Lost = "sdmmc_command( 0x0000371a ) timeout\r\nsdmmc_command( 0x0000371a ) failed\r\n";

class SdmmcTest : public ::testing::Test {
protected:
    // The bus access time has to be chosen while the board is being built, so a derived fixture
    // passes it up through this constructor.
    explicit SdmmcTest(uint32_t access_ns = sim::BoardConfig{}.access_ns) : board({.access_ns = access_ns}) {}
    // Errors the simulator recorded fail the test here, even when the test's own expectations all
    // held.
    void TearDown() override
    {
        for (const std::string& e : board.errors.all())
            ADD_FAILURE() << "guest error: " << e;
    }

    // The host receives a plain pointer while the fixture keeps ownership. The new card goes into
    // the slot before the assignment frees the old one, so the host is not left pointing at a
    // destroyed card. A reference returned earlier dies with the next insert.
    SdCard& insert(SdCardKind kind, uint64_t bytes = 64 * kMiB)
    {
        auto fresh = std::make_unique<SdCard>(kind, bytes);
        board.sd_host.insert(fresh.get());
        card = std::move(fresh);
        return *card;
    }
    // Identifies the card and forgets what that printed and issued.
    void init_ok(int type = SM_MEDIA_SD_SLOT_3)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. Clearing the logs
        // afterwards matters to callers that compare whole command or transfer lists, since
        // identification and its test read would otherwise come first.
        ASSERT_EQ(sdmmc_init(type, SDMMC_KIND_AUTO), 0) << console.output();
        console.take();
        board.sd_host.clear_logs();
    }
    uint8_t* dram(uint32_t phys, uint32_t len) { return phys_bytes(phys, len); }
    static void fill(uint8_t* p, uint32_t len, uint8_t seed)
    {
        // The i / 512 term keeps sectors distinct. 512 * 7 is 3584, a multiple of 256, so without
        // it the pattern would repeat in each sector and swapped sectors would go unnoticed. With
        // seed 1, byte 0 is 1 and byte 512 is 1 + 3584 + 1, which wraps to 2.
        for (uint32_t i = 0; i < len; ++i)
            p[i] = uint8_t(seed + i * 7 + i / 512);
    }
    // Takes the data from the card model directly and not through the driver, so a write is
    // checked without relying on the driver's read path.
    std::vector<uint8_t> sectors(uint32_t first, uint32_t n)
    {
        std::vector<uint8_t> v(n * 512);
        for (uint32_t i = 0; i < n; ++i)
            card->read_sector(first + i, v.data() + i * 512);
        return v;
    }
    // Index and argument of the commands that went out, in order.
    std::vector<std::pair<uint32_t, uint32_t>> issued()
    {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const auto& c : board.sd_host.issued())
            v.emplace_back(c.index, c.arg);
        return v;
    }

    // The console is constructed from the board, so the board has to be declared first.
    sim::Board board;
    sim::testing::Console console{board};
    std::unique_ptr<SdCard> card;
};

// Tests that run through a second or more of virtual time (time-outs, long
// transfers) use a slower bus, so that they poll less often meanwhile.
class SdmmcLongRunTest : public SdmmcTest {
protected:
    SdmmcLongRunTest() : SdmmcTest(1000) {}
};

TEST_F(SdmmcTest, IdentifiesEachKindOfCard)
{
    // The two MMC rows depend on their order. An SD card reports its own relative address, here
    // 0x4567, while an MMC device is given one by the host, and the driver's counter moves on from
    // 1 to 2 between the two initialisations. The 4 GiB device also switches to sector addressing,
    // where the 64 MiB one stays with bytes.
    struct Case {
        SdCardKind kind;
        uint64_t bytes;
        uint32_t block_addr;
        std::string printed;
        unsigned width;
        uint32_t rca;
    } cases[] = {
        {SdCardKind::sd_v1, 2 * kGiB, 0, kCmd8Lost, 4, 0x4567},
        {SdCardKind::sd_v2, 64 * kMiB, 0, "", 4, 0x4567},
        {SdCardKind::sdhc, 32 * kGiB, 1, "", 4, 0x4567},
        {SdCardKind::mmc, 64 * kMiB, 0, kCmd8Lost + kCmd55Lost, 1, 1},
        {SdCardKind::mmc, 4 * kGiB, 1, kCmd8Lost + kCmd55Lost, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        SCOPED_TRACE(c.bytes);
        insert(c.kind, c.bytes);
        EXPECT_EQ(sdmmc_init(SM_MEDIA_SD_SLOT_3, SDMMC_KIND_AUTO), 0);
        EXPECT_EQ(console.take(), c.printed);
        EXPECT_EQ(sdmmc_block_addr, c.block_addr);
        EXPECT_EQ(sdmmc_get_total_sectors(), c.bytes / 512);
        EXPECT_EQ(card->state(), SdCard::State::tran);
        // Card and host must agree on the width, or data would be garbled; both sides are checked
        // because they are set separately, the card by a command and the host by a register.
        EXPECT_EQ(card->bus_width(), c.width);
        EXPECT_EQ(board.sd_host.bus_width(), c.width);
        EXPECT_EQ(card->rca(), c.rca);
        // The base clock follows from the identification rate: 187,500 Hz * 256 is 48 MHz, and
        // half of that is the 24 MHz expected here.
        EXPECT_EQ(board.sd_host.sd_clock_hz(), 24'000'000u);
    }
    // Identification runs at base / 256, data at base / 2.
    EXPECT_EQ(board.sd_host.issued().front().clock_hz, 187'500u);
    EXPECT_EQ(board.gpio[2].reg(sim::GpioBank::afsel), 0x1fu);
    EXPECT_EQ(board.gpio[2].reg(sim::GpioBank::reg_2c), 0x1fu);
    EXPECT_EQ(board.cf.reg(sim::CfController::transfer), 0x30000000u);
}

TEST_F(SdmmcTest, SlotElevenSetsItsPinsAndNeverChecksForACard)
{
    // Bit 1 is set beforehand to show that initialisation keeps what it finds: 0x2 becomes 0x3, so
    // only bit 0 was added.
    board.cf.set_reg(sim::CfController::control, 0x2);
    insert(SdCardKind::sdhc);
    init_ok(SM_MEDIA_SD_SLOT_11);
    EXPECT_EQ(board.gpio[2].reg(sim::GpioBank::afsel), 0x7e1u);
    EXPECT_EQ(board.gpio[2].reg(sim::GpioBank::reg_2c), 0x1fe1u);
    EXPECT_EQ(board.cf.reg(sim::CfController::control), 0x3u);

    // An empty slot 11: every attempt runs into silence, without a word
    // about a missing card.
    board.sd_host.insert(nullptr);
    EXPECT_EQ(sdmmc_init(SM_MEDIA_SD_SLOT_11, SDMMC_KIND_AUTO), -1);
    std::string out = console.take();
    EXPECT_EQ(out.find("No card present."), std::string::npos);
    // CMD1 is the MMC query and comes last in automatic identification, after the SD commands went
    // unanswered, so its failure directly precedes the final message.
    EXPECT_NE(out.find("sdmmc_command( 0x00000102 ) failed\r\nsdmmc init fail\r\n"), std::string::npos);
    // This fits a count from 0 over four attempts, the number that the failing test reads and the
    // CMD9 failure below also show.
    EXPECT_EQ(sdmmc_card.retries, 3);
}

TEST_F(SdmmcTest, SlotThreeWithoutACardAndUnknownTypes)
{
    // SDMMC_NO_CARD is reserved for a slot found empty, so callers can tell it from the -1 of a
    // card that fails to initialise.
    EXPECT_EQ(sdmmc_init(SM_MEDIA_SD_SLOT_3, SDMMC_KIND_AUTO), SDMMC_NO_CARD);
    EXPECT_EQ(console.take(), "No card present.\r\n");
    // A card that is there but does not answer is no missing card.
    insert(SdCardKind::sd_v2).set_unresponsive(true);
    EXPECT_EQ(sdmmc_init(SM_MEDIA_SD_SLOT_3, SDMMC_KIND_AUTO), -1);
    std::string out = console.take();
    EXPECT_EQ(out.find("No card present."), std::string::npos);
    // The message has 15 characters plus CR and LF, so the last 17 must be exactly this line.
    EXPECT_EQ(out.substr(out.size() - 17), "sdmmc init fail\r\n");
    insert(SdCardKind::sdhc);
    board.sd_host.clear_logs();
    // A working card is in the slot, so the refusal can only come from the media type. It returns
    // the no-card code, but prints nothing and sends no command.
    EXPECT_EQ(sdmmc_init(7, SDMMC_KIND_AUTO), SDMMC_NO_CARD);
    EXPECT_EQ(console.take(), "");
    EXPECT_TRUE(board.sd_host.issued().empty());
}

TEST_F(SdmmcTest, ReadsAndWritesByByteOrSectorAddress)
{
    struct Case {
        SdCardKind kind;
        uint32_t unit;  // what one sector adds to the address argument
    } cases[] = {{SdCardKind::sd_v1, 512}, {SdCardKind::sdhc, 1}, {SdCardKind::mmc, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        insert(c.kind);
        init_ok();
        bool sd = c.kind != SdCardKind::mmc;
        uint8_t* buf = dram(kBuf, 5 * 512);

        // Different seeds for the two writes keep sector 100 from passing for sector 200 in the
        // comparisons below.
        fill(buf, 512, 1);
        ASSERT_EQ(sdmmc_write(100, 1, buf), 0);
        fill(buf, 5 * 512, 2);
        ASSERT_EQ(sdmmc_write(200, 5, buf), 0);
        EXPECT_EQ(sectors(200, 5), std::vector<uint8_t>(buf, buf + 5 * 512));
        using Cmds = std::vector<std::pair<uint32_t, uint32_t>>;
        // On an SD card a write is preceded by CMD55, with the relative address in the upper half
        // of the argument, and by the application command 23, which announces the sector count.
        // The write of five sectors at 200 then carries 200 * 512 = 102,400 on a byte-addressed
        // card and plain 200 on SDHC. The lists must match exactly, so an added or reordered
        // command fails the test.
        Cmds sd_writes = {{55, 0x4567u << 16}, {23, 1}, {24, 100 * c.unit}, {55, 0x4567u << 16}, {23, 5},
                          {25, 200 * c.unit}};
        // An MMC device knows no SD application commands.
        Cmds mmc_writes = {{24, 100 * c.unit}, {25, 200 * c.unit}};
        EXPECT_EQ(issued(), sd ? sd_writes : mmc_writes);
        // The card holds the count announced last, 5 for the second write. An MMC device was never
        // told one and stays at 0.
        EXPECT_EQ(card->pre_erase_blocks(), sd ? 5u : 0u);

        board.sd_host.clear_logs();
        std::memset(buf, 0, 5 * 512);
        ASSERT_EQ(sdmmc_read(200, 5, buf), 0);
        EXPECT_EQ(sectors(200, 5), std::vector<uint8_t>(buf, buf + 5 * 512));
        ASSERT_EQ(sdmmc_read(100, 1, buf), 0);
        EXPECT_EQ(sectors(100, 1), std::vector<uint8_t>(buf, buf + 512));
        EXPECT_EQ(issued(), (Cmds{{18, 200 * c.unit}, {17, 100 * c.unit}}));
        // Sectors 99 and 205 border the written ranges and must still be zero, which catches a
        // wrong address or a transfer that runs too long.
        EXPECT_EQ(sectors(99, 1), std::vector<uint8_t>(512, 0));
        EXPECT_EQ(sectors(205, 1), std::vector<uint8_t>(512, 0));
        EXPECT_EQ(console.take(), "");
    }
}

TEST_F(SdmmcLongRunTest, LongTransfersGoOutInChunksOf1024Sectors)
{
    insert(SdCardKind::sdhc);
    init_ok();
    uint8_t* buf = dram(kBuf, 3000 * 512);
    fill(buf, 3000 * 512, 9);
    ASSERT_EQ(sdmmc_write(4000, 3000, buf), 0);
    // 3000 sectors split into 1024 + 1024 + 952. A full chunk is 1024 * 512 bytes, exactly one 512
    // KiB window, and the buffer starts on a window, so no chunk crosses a boundary.
    EXPECT_EQ(board.sd_host.transfers(), (std::vector<uint32_t>{1024, 1024, 952}));
    std::vector<uint8_t> want(buf, buf + 3000 * 512);
    EXPECT_EQ(sectors(4000, 3000), want);
    std::memset(buf, 0, 3000 * 512);
    ASSERT_EQ(sdmmc_read(4000, 3000, buf), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3000 * 512), want);
}

TEST_F(SdmmcTest, ASectorAcrossAWindowGoesThroughTheBounceBuffer)
{
    insert(SdCardKind::sdhc);
    init_ok();
    // Starting 256 bytes below the boundary puts half of the first sector on either side of it.
    // The second sector begins 256 bytes into the next window and can be transferred directly,
    // hence two transfers of one sector.
    const uint32_t at = kBuf + kWindow - 256;
    uint8_t* buf = dram(at, 3 * 512);
    fill(buf, 2 * 512, 5);
    std::vector<uint8_t> want(buf, buf + 2 * 512);
    std::vector<uint32_t> bounce_then_direct = {1, 1};

    ASSERT_EQ(sdmmc_write(10, 2, buf), 0);
    EXPECT_EQ(board.sd_host.transfers(), bounce_then_direct);
    EXPECT_EQ(sectors(10, 2), want);

    std::memset(buf, 0, 3 * 512);
    ASSERT_EQ(sdmmc_read(10, 2, buf), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2 * 512), want);
    // The third sector of the buffer was zeroed and not asked for, so it shows whether copying out
    // of the bounce buffer ran past the two requested.
    EXPECT_EQ(std::vector<uint8_t>(buf + 2 * 512, buf + 3 * 512), std::vector<uint8_t>(512, 0));

    // A single transfer is never asked to cross.
    board.sd_host.clear_logs();
    // The splitting is done by the layers above. Called directly, this function refuses a crossing
    // buffer before any command goes out.
    EXPECT_EQ(sdmmc_read_sector(10, 1, buf), -1);
    EXPECT_EQ(console.take(), "WARNING: crosses 512KB DMA boundary!\r\n");
    EXPECT_TRUE(board.sd_host.issued().empty());
}

// A read buffer that starts or ends inside a cache line shares that line
// with memory that the CPU may use while the DMA runs: its first and last
// sectors come through the bounce buffer and the DMA writes only whole
// lines of the buffer. Writes go straight from the buffer.
TEST_F(SdmmcTest, AReadIntoABufferOffCacheLinesBouncesItsEdgeSectors)
{
    insert(SdCardKind::sdhc);
    init_ok();
    const uint32_t at = kBuf + 0x1008;
    // Eight guard bytes of 0xee lie on either side of the five sectors. The buffer starts 8 bytes
    // past a 4 KiB boundary, and because sectors are 512 bytes long it also ends 8 bytes into a
    // line.
    uint8_t* around = dram(at - 8, 5 * 512 + 16);
    std::memset(around, 0xee, 5 * 512 + 16);
    uint8_t* buf = around + 8;
    fill(buf, 5 * 512, 9);
    std::vector<uint8_t> want(buf, buf + 5 * 512);
    ASSERT_EQ(sdmmc_write(20, 5, buf), 0);
    EXPECT_EQ(board.sd_host.transfers(), std::vector<uint32_t>{5});

    // Five sectors become a bounced first one, three direct ones and a bounced last one. With two,
    // both are edges. A single sector is first and last at once and must be bounced only once.
    struct Case {
        uint32_t count;
        std::vector<uint32_t> transfers;
    } cases[] = {{5, {1, 3, 1}}, {2, {1, 1}}, {1, {1}}};
    for (const Case& c : cases) {
        std::memset(buf, 0, 5 * 512);
        board.sd_host.clear_logs();
        ASSERT_EQ(sdmmc_read(20, c.count, buf), 0) << c.count;
        EXPECT_EQ(board.sd_host.transfers(), c.transfers) << c.count;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.count * 512),
                  std::vector<uint8_t>(want.begin(), want.begin() + c.count * 512))
            << c.count;
        // Had the DMA written whole lines at the edges, these neighbouring bytes could have
        // changed.
        EXPECT_EQ(std::vector<uint8_t>(around, around + 8), std::vector<uint8_t>(8, 0xee));
        EXPECT_EQ(std::vector<uint8_t>(buf + 5 * 512, buf + 5 * 512 + 8), std::vector<uint8_t>(8, 0xee));
    }
}

TEST_F(SdmmcTest, TestReadsHalveTheDataClockOnEachFailedAttempt)
{
    const std::string crc = "sdmmc_read_sector() failed (0x00000020)\r\n";
    SdCard& c = insert(SdCardKind::sdhc);
    // The limit lies between two steps of the halving: 24, 12 and 6 MHz are too fast and give
    // three CRC errors, then 3 MHz works on the fourth attempt.
    c.timing.max_clock_hz = 5'000'000;
    ASSERT_EQ(sdmmc_init(SM_MEDIA_SD_SLOT_3, SDMMC_KIND_AUTO), 0);
    EXPECT_EQ(console.take(), crc + crc + crc);
    // The divisor field is the upper byte of the clock word and holds half the divisor: 8 stands
    // for 16, and 48 MHz / 16 is 3 MHz.
    EXPECT_EQ(sdmmc_card.clk_word, 0x800u);
    EXPECT_EQ(board.sd_host.sd_clock_hz(), 3'000'000u);

    c.timing.max_clock_hz = 1'000'000;
    board.sd_host.clear_logs();
    EXPECT_EQ(sdmmc_init(SM_MEDIA_SD_SLOT_3, SDMMC_KIND_AUTO), -1);
    EXPECT_EQ(console.take(), crc + crc + crc + crc + "sdmmc init fail\r\n");
    std::vector<uint32_t> data_clocks;
    // CMD17, the single-sector read, is the test read made at the data clock, so filtering on it
    // leaves one entry per attempt.
    for (const auto& i : board.sd_host.issued())
        if (i.index == 17)
            data_clocks.push_back(i.clock_hz);
    // The list starts at 24 MHz again although the previous initialisation ended at 3 MHz, so a
    // slowed clock is not carried over. At a 1 MHz limit the fourth and last step is still too
    // fast.
    EXPECT_EQ(data_clocks, (std::vector<uint32_t>{24'000'000, 12'000'000, 6'000'000, 3'000'000}));
}

TEST_F(SdmmcLongRunTest, CommandTimeOutsAreMeasuredOnTimer1)
{
    insert(SdCardKind::sdhc);
    init_ok();
    board.sd_host.set_stalled(true);
    // Two different limits show that the argument sets the waiting time, and the upper bound of
    // one extra millisecond that the scale is right.
    for (uint32_t ms : {100u, 1000u}) {
        uint64_t t0 = board.now();
        EXPECT_EQ(sdmmc_command(sd_cmd::send_status, 0x4567u << 16, ms), -1);
        uint64_t took = board.now() - t0;
        EXPECT_GE(took, ms * kMs);
        EXPECT_LT(took, ms * kMs + kMs);
        // A controller that stays silent gives only the time-out line. The line ending in "failed"
        // is added when the controller reports an error, as in the next test.
        EXPECT_EQ(console.take(), "sdmmc_command( 0x00000d1a ) timeout\r\n");
    }
    // The time-out freed the command line: the next command goes out.
    board.sd_host.set_stalled(false);
    EXPECT_EQ(sdmmc_command(sd_cmd::send_status, 0x4567u << 16, 1000), 0);
}

TEST_F(SdmmcTest, AnErrorResponseResetsTheCommandLine)
{
    SdCard& c = insert(SdCardKind::sdhc);
    init_ok();
    c.set_bad_crc_on(13);
    EXPECT_EQ(sdmmc_command(sd_cmd::send_status, 0x4567u << 16, 1000), -1);
    EXPECT_EQ(console.take(), "sdmmc_command( 0x00000d1a ) timeout\r\nsdmmc_command( 0x00000d1a ) failed\r\n");
    // This would not get through if the error had left the command line blocked.
    EXPECT_EQ(sdmmc_command(sd_cmd::set_blocklen, 512, 1000), 0);

    // A bad CRC in identification fails every attempt.
    c.set_bad_crc_on(9);
    EXPECT_EQ(sdmmc_init(SM_MEDIA_SD_SLOT_3, SDMMC_KIND_AUTO), -1);
    std::string lost9 = "sdmmc_command( 0x00000909 ) timeout\r\nsdmmc_command( 0x00000909 ) failed\r\n";
    // The card had already answered as SDHC when CMD9 failed, so the driver does not try another
    // kind of card and the same two lines appear once per attempt.
    EXPECT_EQ(console.take(), lost9 + lost9 + lost9 + lost9 + "sdmmc init fail\r\n");
}

TEST_F(SdmmcLongRunTest, FailedTransfersReportAndLeaveTheCardUsable)
{
    SdCard& c = insert(SdCardKind::sd_v2);
    init_ok();
    uint8_t* buf = dram(kBuf, 4 * 512);

    fill(buf, 4 * 512, 3);
    c.set_writes_fail(true);
    EXPECT_EQ(sdmmc_write(8, 4, buf), -1);
    // Bit 5 of the error status is the data CRC error, and bit 4, seen in the read below, is the
    // data time-out.
    EXPECT_EQ(console.take(), "sdmmc_write_sector() failed (0x00000020)\r\n");
    EXPECT_EQ(sectors(8, 4), std::vector<uint8_t>(4 * 512, 0));
    c.set_writes_fail(false);
    EXPECT_EQ(sdmmc_write(8, 4, buf), 0);
    EXPECT_EQ(sectors(8, 4), std::vector<uint8_t>(buf, buf + 4 * 512));

    // A sector the card cannot deliver ends in the data time-out.
    c.set_unreadable(10);
    // Sectors 8 to 11 include the unreadable sector 10, and one bad sector fails the whole call.
    EXPECT_EQ(sdmmc_read(8, 4, buf), -1);
    EXPECT_EQ(console.take(), "sdmmc_read_sector() failed (0x00000010)\r\n");
    std::memset(buf, 0, 512);
    // Sector 9 is readable and was zeroed in the buffer first, so success here means that the data
    // lines recovered and fresh data arrived.
    EXPECT_EQ(sdmmc_read(9, 1, buf), 0);
    EXPECT_EQ(sectors(9, 1), std::vector<uint8_t>(buf, buf + 512));
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdmmcLongRunTest, AStalledControllerFailsATransferInsteadOfHanging)
{
    insert(SdCardKind::sdhc);
    init_ok();
    board.sd_host.set_stalled(true);
    uint8_t* buf = dram(kBuf, 512);
    uint64_t t0 = board.now();
    EXPECT_EQ(sdmmc_read_sector(0, 1, buf), -1);
    EXPECT_LT(board.now() - t0, 1100 * kMs);
    // The status is 0 because the controller raised no error bit; the driver gave up on its own
    // time limit. The command phase ends after about a second, well before the five seconds
    // allowed for data.
    EXPECT_EQ(console.take(), "sdmmc_read_sector() failed (0x00000000)\r\n");
    // The line reset frees the controller again.
    board.sd_host.set_stalled(false);
    EXPECT_EQ(sdmmc_read_sector(0, 1, buf), 0);

    // A transfer that stops moving is a failure, not a success, once its
    // five seconds are up.
    board.sd_host.set_data_stalled(true);
    t0 = board.now();
    EXPECT_EQ(sdmmc_read_sector(0, 1, buf), -1);
    EXPECT_GE(board.now() - t0, 5000 * kMs);
    EXPECT_LT(board.now() - t0, 5100 * kMs);
    EXPECT_EQ(console.take(), "sdmmc_read_sector() failed (0x00000000)\r\n");
    board.sd_host.set_data_stalled(false);
    EXPECT_EQ(sdmmc_read_sector(0, 1, buf), 0);
}

TEST_F(SdmmcLongRunTest, WaitsOnTimer1GiveItBackAndEndWhenItStops)
{
    insert(SdCardKind::sdhc);
    init_ok();
    uint8_t* buf = dram(kBuf, 512);
    // Each row pairs a way of stalling the controller with the wait it holds up: the command wait,
    // or the wait for data after the command was accepted.
    struct Case {
        const char* what;
        void (sim::SdHost::*stall)(bool);
        std::function<int()> wait;
    } cases[] = {
        {"command", &sim::SdHost::set_stalled, [] { return sdmmc_command(sd_cmd::send_status, 0x4567u << 16, 1000); }},
        {"data", &sim::SdHost::set_data_stalled, [&] { return sdmmc_read_sector(0, 1, buf); }},
    };
    // Timer 1 as the bootloader runs it, driving the 100 ms tick.
    constexpr uint32_t kTickReload = 10'800'000;
    for (const Case& c : cases) {
        (board.sd_host.*c.stall)(true);
        // 10,800,000 counts in 100 ms means 108 counts per microsecond. A five-second wait is
        // 540,000,000 counts, so a count left over from the wait would delay the next tick by
        // seconds; hence the check that it is no larger than the reload value.
        mmio_write32(TIMER_BASE + timer_reg::reload, kTickReload);
        EXPECT_EQ(c.wait(), -1) << c.what;
        EXPECT_LE(timer_get_count(), kTickReload) << c.what << ": the tick comes again one period on";
        // With timer 1 stopped, elapsed time measured on it never reaches the limit, so the wait
        // needs a second way out. The board's own virtual time runs on and measures how long that
        // takes.
        board.timers.stop_clock(true);
        uint64_t t0 = board.now();
        EXPECT_EQ(c.wait(), -1) << c.what;
        EXPECT_LT(board.now() - t0, 500 * kMs) << c.what << ": the stall ends the wait, not its bound";
        board.timers.stop_clock(false);
        (board.sd_host.*c.stall)(false);
        console.take();
    }
    EXPECT_EQ(sdmmc_read_sector(0, 1, buf), 0);
}

TEST_F(SdmmcLongRunTest, AClockThatNeverSettlesFailsInitialisationInsteadOfHanging)
{
    insert(SdCardKind::sdhc);
    board.sd_host.set_clock_never_stable(true);
    uint64_t t0 = board.now();
    EXPECT_EQ(sdmmc_init(SM_MEDIA_SD_SLOT_11, SDMMC_KIND_AUTO), -1);
    EXPECT_EQ(console.take(), "sdmmc init fail\r\n");
    EXPECT_TRUE(board.sd_host.issued().empty());
    // The bound leaves about a second for each of the four attempts.
    EXPECT_LT(board.now() - t0, 4100 * kMs);
}

TEST_F(SdmmcTest, AByteAddressedMmcAfterAnSdhcCardIsAddressedByByte)
{
    insert(SdCardKind::sdhc);
    init_ok();
    // Confirms the precondition: the flag must be 1 before the MMC device goes in, or the test
    // could not show that it is cleared.
    ASSERT_EQ(sdmmc_block_addr, 1u);
    insert(SdCardKind::mmc);
    init_ok();
    EXPECT_EQ(sdmmc_block_addr, 0u);
    uint8_t* buf = dram(kBuf, 512);
    fill(buf, 512, 4);
    // By byte, sector 3 is address 1536. With the flag left over from the SDHC card the argument
    // would be 3 and the data would not land in sector 3.
    ASSERT_EQ(sdmmc_write(3, 1, buf), 0);
    EXPECT_EQ(sectors(3, 1), std::vector<uint8_t>(buf, buf + 512));
}

TEST_F(SdmmcTest, ExplicitKindsTakeTheirOwnPath)
{
    // A named kind goes straight to its own sequence: version 1 skips CMD8, and the MMC kinds send
    // CMD0 a second time. The last row asks for sector addressing but gets 0, because the 64 MiB
    // device decides the addressing and not the kind passed in.
    struct Case {
        int kind;
        SdCardKind card;
        uint32_t first;  // the command after CMD0
        uint32_t block_addr;
    } cases[] = {
        {SDMMC_KIND_SD_V1, SdCardKind::sd_v1, 55, 0},
        {SDMMC_KIND_SD_V2, SdCardKind::sdhc, 8, 1},
        {SDMMC_KIND_MMC_BYTE, SdCardKind::mmc, 0, 0},
        {SDMMC_KIND_MMC_SECTOR, SdCardKind::mmc, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        insert(c.card);
        board.sd_host.clear_logs();
        EXPECT_EQ(sdmmc_init(SM_MEDIA_SD_SLOT_3, c.kind), 0);
        // Protects the two index accesses that follow when too few commands went out.
        ASSERT_GE(issued().size(), 2u);
        EXPECT_EQ(issued()[0].first, 0u);
        EXPECT_EQ(issued()[1].first, c.first);
        EXPECT_EQ(sdmmc_block_addr, c.block_addr);
        EXPECT_EQ(console.take(), "");
    }
}

TEST_F(SdmmcTest, AnSdCardIsASectorMedium)
{
    insert(SdCardKind::sdhc);
    ASSERT_EQ(sm_init(SM_MEDIA_SD_SLOT_3), 0);
    EXPECT_EQ(console.take(), "");
    const sm_media* m = sm_get_media();
    EXPECT_EQ(m->ready, 1u);
    EXPECT_EQ(m->total_sectors, 131072u);
    EXPECT_EQ(m->parts[PART_ID_BLD].start_sector, 320u);
    EXPECT_EQ(m->parts[PART_ID_STG].start_sector, 16384u);
    // The storage area runs from 16384 up to the last 512 sectors: 131072 - 512 - 16384 = 114,176
    // sectors. The CAL partition starts inside that reserved tail, 448 sectors before the end.
    EXPECT_EQ(m->parts[PART_ID_STG].sectors, 131072u - 512 - 16384);
    EXPECT_EQ(m->parts[PART_ID_CAL].start_sector, 131072u - 448);

    board.sd_host.clear_logs();
    uint8_t* buf = dram(kBuf, 2048);
    fill(buf, 2048, 6);
    // The layer takes a start sector but a length in bytes: 2048 bytes are four sectors, which
    // reach the host as one transfer.
    EXPECT_EQ(sm_write(832, buf, 2048), 0);
    EXPECT_EQ(sectors(832, 4), std::vector<uint8_t>(buf, buf + 2048));
    EXPECT_EQ(board.sd_host.transfers(), (std::vector<uint32_t>{4}));
    std::vector<uint8_t> want(buf, buf + 2048);
    std::memset(buf, 0, 2048);
    EXPECT_EQ(sm_read(832, buf, 2048), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2048), want);

    // The erase operation writes the zeroed scratch as the sector.
    uint8_t* zeroed = dram(kBuf + 4096, 7 * 512);
    std::memset(zeroed, 0, 7 * 512);
    EXPECT_EQ(m->erase(833, 1, zeroed), 0);
    EXPECT_EQ(sectors(833, 1), std::vector<uint8_t>(512, 0));
    // Sector 834 is the third one written from 832 on, bytes 1024 to 1535 of the data, and must
    // survive the erase of its neighbour.
    EXPECT_EQ(sectors(834, 1), std::vector<uint8_t>(want.begin() + 1024, want.begin() + 1536));
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdmmcTest, PartialSectorsAndErasesGoThroughTheLayersBounceBuffers)
{
    insert(SdCardKind::sdhc);
    ASSERT_EQ(sm_init(SM_MEDIA_SD_SLOT_3), 0);
    uint8_t* buf = dram(kBuf, 1024);
    fill(buf, 1024, 9);
    std::vector<uint8_t> data(buf, buf + 700);

    EXPECT_EQ(sm_write(900, buf, 700), 0);
    std::vector<uint8_t> want = data;
    // 700 bytes fill one sector and 188 bytes of the next; the remaining 324 are padded with 0xff.
    // An erase, further down, leaves zeros instead.
    want.resize(1024, 0xff);
    EXPECT_EQ(sectors(900, 2), want);

    std::memset(buf, 0, 1024);
    EXPECT_EQ(sm_read(900, buf, 700), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 700), data);
    EXPECT_EQ(buf[700], 0u);  // nothing past the length asked for

    EXPECT_EQ(sm_erase(900, 2), 0);
    EXPECT_EQ(sectors(900, 2), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(console.take(), "");
}

TEST_F(SdmmcTest, SectorMediaFailuresOnSdSlots)
{
    EXPECT_EQ(sm_init(SM_MEDIA_SD_SLOT_3), SDMMC_NO_CARD);
    EXPECT_EQ(console.take(), "No card present.\r\nSecotr-Media initial failure: 3\r\n");
    EXPECT_EQ(sm_get_media()->ready, 0u);
    // The function pointers are set even though initialisation failed, so a caller has to look at
    // ready and not at whether read is filled in.
    EXPECT_EQ(sm_get_media()->read, sdmmc_read);

    // 16,896 sectors leave no storage area.
    insert(SdCardKind::sd_v2, 16896 * 512);
    // The card itself initialises, so only the layer's message appears. 16896 - 512 - 16384 is 0,
    // and an empty storage area is what makes the layer fail; the sector total and the fixed
    // partition starts are filled in all the same.
    EXPECT_EQ(sm_init(SM_MEDIA_SD_SLOT_3), -1);
    EXPECT_EQ(console.take(), "Secotr-Media initial failure: 3\r\n");
    const sm_media* m = sm_get_media();
    EXPECT_EQ(m->ready, 0u);
    EXPECT_EQ(m->total_sectors, 16896u);
    EXPECT_EQ(m->parts[PART_ID_STG].sectors, 0u);
    EXPECT_EQ(m->parts[PART_ID_PRI].start_sector, 832u);
}

}  // namespace
