/*
 * Drives a simulated SPI NOR flash with whole selections and checks its cells, status registers
 * and error reports, then checks the file-backed storage separately. The flash tests share one
 * clock in the fixture, `now`, in nanoseconds: sent bytes move it on, and tests add to it to let
 * an erase or a program finish. A refused command leaves an error in a shared list, and the
 * fixture's destructor fails a test that has not taken it.
 */
#include "sim/spi_flash.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "sim/host/flash_file.h"

namespace {

using sim::SpiNorFlash;
using Bytes = std::vector<uint8_t>;

class SpiFlashTest : public ::testing::Test {
protected:
    ~SpiFlashTest() override { EXPECT_TRUE(errors.empty()) << errors.all().front(); }

    // One selection at the current time; returns what the chip drove back.
    Bytes cmd(Bytes out)
    {
        flash.select(sim::SpiFormat{}, now);
        Bytes in;
        // Time moves before the byte does: a 4-byte command selected at t has its bytes at t +
        // 1000 to t + 4000 and is deselected at t + 4000. The power cut test computes a command's
        // end from this.
        for (uint8_t b : out)
            in.push_back(uint8_t(flash.exchange(b, now += 1000)));
        flash.deselect(now);
        return in;
    }
    uint8_t status() { return cmd({0x05, 0})[1]; }
    void wait_ready()
    {
        // Ends only when bit 0 clears, so a hung operation would loop here for good. Each pass
        // costs 102,000 ns, status read included.
        while (status() & 1)
            now += 100'000;
    }
    static Bytes with_addr(uint8_t op, uint32_t a, Bytes data = {})
    {
        Bytes b = {op, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    Bytes read(uint32_t a, size_t n)
    {
        Bytes in = cmd(with_addr(0x03, a, Bytes(n, 0)));
        return Bytes(in.begin() + 4, in.end());
    }

    uint64_t now = 0;
    sim::GuestErrors errors;
    SpiNorFlash flash{errors};
};

TEST_F(SpiFlashTest, ProgramNeedsTheLatchAndClearsItWhenDone)
{
    EXPECT_EQ(flash.size(), 8u << 20);
    cmd(with_addr(0x02, 0x100, {0x00}));
    EXPECT_TRUE(errors.take("0x02 without write enable"));
    EXPECT_EQ(flash.peek(0x100, 1), Bytes{0xff});

    cmd({0x06});
    EXPECT_EQ(status(), 0x02);
    cmd(with_addr(0x02, 0x1fe, {0x0f, 0xf3, 0x55}));  // wraps to 0x100
    EXPECT_EQ(status(), 0x03);
    // Blank cells read 0xff too, so the value alone proves nothing; the error taken next shows the
    // refusal.
    EXPECT_EQ(read(0, 1), Bytes{0xff});  // refused while busy
    EXPECT_TRUE(errors.take("0x03 while busy"));
    now += flash.timing.page_program_ns;
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(read(0x1fe, 2), (Bytes{0x0f, 0xf3}));
    EXPECT_EQ(read(0x100, 2), (Bytes{0x55, 0xff}));

    // Programming only clears bits.
    cmd({0x06});
    cmd(with_addr(0x02, 0x1fe, {0xf0}));
    wait_ready();
    EXPECT_EQ(read(0x1fe, 1), Bytes{0x00});
    // Entry 0 is the refused program, 1 the write enable and 2 the status read, so entry 3 is the
    // program that wrapped.
    ASSERT_GT(flash.commands().size(), 3u);
    EXPECT_EQ(flash.commands()[3], (SpiNorFlash::Command{0x02, 0x1fe, 3, false, 0}));
}

TEST_F(SpiFlashTest, ErasesTheirAlignedUnitAndTakeTheirTime)
{
    // Over zeros an erase shows as 0xff and its neighbours as untouched. The chip erase comes
    // last, as it would blank the neighbours that the other cases check.
    flash.fill(0x00);
    struct Case {
        Bytes command;
        uint32_t from, len;
        uint64_t busy_ns;
    } cases[] = {
        {with_addr(0x20, 0x5123), 0x5000, 0x1000, flash.timing.sector_erase_ns},
        {with_addr(0xd8, 0x2ffff), 0x20000, 0x10000, flash.timing.block_erase_ns},
        {{0x60}, 0, 8u << 20, flash.timing.chip_erase_ns},
    };
    for (const Case& c : cases) {
        cmd({0x06});
        cmd(c.command);
        // The status read takes 2000 ns, so it ends 3000 ns before the erase does; the 5000 ns
        // added after it put the next read past the end.
        now += c.busy_ns - 5000;
        EXPECT_EQ(status(), 0x03);
        now += 5000;
        EXPECT_EQ(status(), 0x00);
        if (c.from > 0) {
            EXPECT_EQ(flash.peek(c.from - 1, 1), Bytes{0x00});
        }
        EXPECT_EQ(flash.peek(c.from, c.len), Bytes(c.len, 0xff));
        if (c.from + c.len < flash.size()) {
            EXPECT_EQ(flash.peek(c.from + c.len, 1), Bytes{0x00});
        }
    }
}

TEST_F(SpiFlashTest, StatusRegistersAndCommandsOfTheWrongShape)
{
    cmd({0x06});
    cmd({0x01, 0xfc, 0x02});
    now += flash.timing.write_status_ns;
    EXPECT_EQ(cmd({0x05, 0, 0}), (Bytes{0xff, 0xfc, 0xfc}));
    EXPECT_EQ(cmd({0x35, 0})[1], 0x02);
    cmd({0x06});
    cmd({0x01, 0x00});  // one byte leaves register 2 alone
    now += flash.timing.write_status_ns;
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(flash.status2(), 0x02);

    cmd({0x06});
    cmd({0x04});
    EXPECT_EQ(status(), 0x00);
    cmd({0x06, 0x00});
    EXPECT_TRUE(errors.take("0x06 ended after 2 bytes"));
    // This latch has to outlast the malformed erase, the unknown opcode and the wrong frame format
    // below: the final 0x02 means latch set and not busy, so no erase began.
    cmd({0x06});
    cmd(with_addr(0x20, 0, {0}));
    EXPECT_TRUE(errors.take("0x20 ended after 5 bytes"));
    cmd({0x9f});
    EXPECT_TRUE(errors.take("0x9f unknown"));
    sim::SpiFormat mode1;
    mode1.phase = true;
    flash.select(mode1, now);
    flash.exchange(0x06, now);
    flash.deselect(now);
    EXPECT_TRUE(errors.take("frame format"));
    EXPECT_EQ(status(), 0x02);  // the latch from before, nothing more
}

TEST_F(SpiFlashTest, InjectedFaults)
{
    // The failed program still clears the latch and ends as ready; only reading the cell back
    // shows the failure.
    flash.fail_programs(1);
    cmd({0x06});
    cmd(with_addr(0x02, 0x10, {0x00}));
    wait_ready();
    EXPECT_EQ(flash.peek(0x10, 1), Bytes{0xff});
    EXPECT_EQ(status(), 0x00);

    flash.poke(0x1000, {0x12});
    flash.fail_erases(1);
    cmd({0x06});
    cmd(with_addr(0x20, 0x1000));
    wait_ready();
    EXPECT_EQ(flash.peek(0x1000, 1), Bytes{0x12});

    flash.stick_bit(0x2000, 3, false);
    EXPECT_EQ(read(0x2000, 1), Bytes{0xf7});
    flash.stick_bit(0x2001, 0, true);
    cmd({0x06});
    cmd(with_addr(0x02, 0x2001, {0x00}));
    wait_ready();
    EXPECT_EQ(read(0x2001, 1), Bytes{0x01});

    flash.hang_next_operation();
    cmd({0x06});
    cmd(with_addr(0x02, 0x30, {0x00}));
    now += 1'000'000'000'000;
    EXPECT_EQ(status(), 0x03);
    EXPECT_EQ(flash.peek(0x30, 1), Bytes{0xff});
    flash.clear_faults();
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(read(0x2000, 1), Bytes{0xf7});  // the cells keep what they held
}

// A cut while an erase or a program runs leaves seeded random bytes over the
// cells in flight and nothing else; a cut between operations leaves the
// cells as they were, and the chip takes no command after it.
TEST_F(SpiFlashTest, APowerCutLeavesTheOperationInFlightUndefined)
{
    struct Case {
        const char* what;
        Bytes command;       // after WREN, over cells of 0x00 from 0x5000 to 0x5fff
        // Fixed times, not taken from flash.timing: a sector erase must still run at 40 ms and be
        // over at 45 ms, and a page program must still run at 0.3 ms, or the cases lose their
        // meaning.
        uint64_t cut_after;  // from the command's end
        uint64_t seed;
        SpiNorFlash::Range undefined;
    } cases[] = {
        {"erase in flight", with_addr(0x20, 0x5000), 20'000'000, 7, {0x5000, 0x1000}},
        {"same seed", with_addr(0x20, 0x5000), 40'000'000, 7, {0x5000, 0x1000}},
        {"other seed", with_addr(0x20, 0x5000), 20'000'000, 8, {0x5000, 0x1000}},
        {"program in flight", with_addr(0x02, 0x5ffe, {0x12, 0x34}), 300'000, 7, {0x5f00, 0x100}},
        {"erase done", with_addr(0x20, 0x5000), 45'000'000, 7, {}},
        {"command after the cut", with_addr(0x20, 0x5000), 0, 7, {}},
    };
    // Filled in the order of cases and compared by index below, so a new case belongs at the end.
    std::vector<Bytes> sectors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flash.fill(0xff);
        flash.poke(0x5000, Bytes(0x1000, 0x00));
        flash.poke(0x5f00, Bytes(0x100, 0xff));
        cmd({0x06});
        // The cut is set before the command goes out, so its end is worked out ahead: 4 bytes end
        // at now + 4000. With cut_after 0 the cut falls on the last byte, and the chip must not
        // start the erase.
        uint64_t end = now + c.command.size() * 1000;
        flash.schedule_power_cut(end + c.cut_after);
        cmd(c.command);
        // For the program the range is its whole page, 0x5f00 to 0x5fff, although only the two
        // written cells may change.
        SpiNorFlash::Range r = flash.cut_power(c.seed);
        EXPECT_EQ(r.addr, c.undefined.addr);
        EXPECT_EQ(r.len, c.undefined.len);
        EXPECT_EQ(flash.peek(0x4fff, 1), Bytes{0xff});
        EXPECT_EQ(flash.peek(0x6000, 1), Bytes{0xff});
        sectors.push_back(flash.peek(0x5000, 0x1000));
        // Puts the cut out of reach so that the next case's commands are taken, and lets 100 ms
        // pass.
        flash.schedule_power_cut(UINT64_MAX);
        now += 100'000'000;
    }
    Bytes old(0x1000, 0x00);
    std::fill(old.begin() + 0xf00, old.end(), 0xff);
    Bytes erased(0x1000, 0xff);
    EXPECT_NE(sectors[0], old);
    EXPECT_NE(sectors[0], erased);
    // The cuts came at 20 and 40 ms: the bytes depend on the seed, not on the erase's progress.
    EXPECT_EQ(sectors[0], sectors[1]);
    EXPECT_NE(sectors[0], sectors[2]);
    // A program leaves undefined only the bytes that it writes.
    Bytes programmed = old;
    programmed[0xffe] = 0x12;
    programmed[0xfff] = 0x34;
    EXPECT_EQ(Bytes(sectors[3].begin(), sectors[3].begin() + 0xffe), Bytes(old.begin(), old.begin() + 0xffe));
    EXPECT_NE(sectors[3], programmed);
    EXPECT_NE(sectors[3], old);
    EXPECT_EQ(sectors[4], erased);
    EXPECT_EQ(sectors[5], old);
}

TEST(FlashFileTest, StartsBlankAndKeepsWhatWasWritten)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kestrel-flash-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "flash.img").string();
    {
        sim::FileFlashStorage f(path, 4096);
        EXPECT_EQ(f.size(), 4096u);
        EXPECT_EQ(Bytes(f.bytes(), f.bytes() + 4096), Bytes(4096, 0xff));
        f.bytes()[7] = 0x42;
    }
    // The storage object is gone by now, so the size and the values read back come from the file.
    EXPECT_EQ(std::filesystem::file_size(path), 4096u);
    {
        sim::FileFlashStorage f(path, 4096);
        EXPECT_EQ(f.bytes()[7], 0x42);
        EXPECT_EQ(f.bytes()[8], 0xff);
    }
    EXPECT_THROW(sim::FileFlashStorage(path, 8192), std::runtime_error);
    std::filesystem::remove_all(dir);
}

}  // namespace
