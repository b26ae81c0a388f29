/*
 * Drives the flash model through whole chip selections on a hand-advanced clock and checks its
 * answers, cells, command log and error reports. The fixture's cmd sends one command and moves now
 * by 1000 ns a byte; the other helpers build on it, so even polling the status takes time. Tests
 * reach behind the bus with peek, poke and the fault switches, which take no time and leave no log
 * entry. The last test covers file-backed storage on its own.
 */
#include "sim/spi_flash.h"

#include <unistd.h>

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
    // A refusal that a test does not claim with take fails it here. The streamed front() is
    // evaluated only on failure, so an empty list is never asked for its first element.
    ~SpiFlashTest() override { EXPECT_TRUE(errors.empty()) << errors.all().front(); }

    // One selection at the current time; returns what the chip drove back.
    Bytes cmd(Bytes out)
    {
        flash.select(sim::SpiFormat{}, now);
        Bytes in;
        // now moves before the exchange, so the first byte arrives 1000 ns after select and
        // deselect shares the time of the last byte.
        for (uint8_t b : out)
            in.push_back(uint8_t(flash.exchange(b, now += 1000)));
        flash.deselect(now);
        return in;
    }
    uint8_t status() { return cmd({0x05, 0})[1]; }
    // Each poll costs 2000 ns by itself. A 700000 ns page program is seen as finished on the
    // eighth poll, 716000 ns after it began. On a hung chip this would loop forever.
    void wait_ready()
    {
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
        // The chip answers the opcode and the three address bytes with 0xff; those four are
        // dropped.
        Bytes in = cmd(with_addr(0x03, a, Bytes(n, 0)));
        return Bytes(in.begin() + 4, in.end());
    }

    uint64_t now = 0;
    // Declared before flash, which holds a reference to it.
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
    EXPECT_EQ(read(0, 1), Bytes{0xff});  // refused while busy
    EXPECT_TRUE(errors.take("0x03 while busy"));
    now += flash.timing.page_program_ns;
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(read(0x1fe, 2), (Bytes{0x0f, 0xf3}));
    EXPECT_EQ(read(0x100, 2), (Bytes{0x55, 0xff}));

    // Programming only clears bits.
    cmd({0x06});
    // 0x0f is already in the cell, and 0x0f & 0xf0 leaves 0x00.
    cmd(with_addr(0x02, 0x1fe, {0xf0}));
    wait_ready();
    EXPECT_EQ(read(0x1fe, 1), Bytes{0x00});
    ASSERT_GT(flash.commands().size(), 3u);
    // Entries 0 to 2 are the refused program, the write enable and a status read; peek adds none.
    // The comparison ignores at_ns, so the 0 there does not matter.
    EXPECT_EQ(flash.commands()[3], (SpiNorFlash::Command{0x02, 0x1fe, 3, false, 0}));
}

TEST_F(SpiFlashTest, ErasesTheirAlignedUnitAndTakeTheirTime)
{
    // Starting from all zeros makes an erase that spills over its unit visible in the neighbouring
    // bytes.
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
        // The status byte is read 2000 ns into the poll, so this one lands 3000 ns before the end
        // and the next one 2000 ns after it.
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
    // The extra byte voids the command, so the latch stays clear until the next write enable.
    cmd({0x06, 0x00});
    EXPECT_TRUE(errors.take("0x06 ended after 2 bytes"));
    cmd({0x06});
    // Refused for its length, which leaves the latch set for the last check of this test.
    cmd(with_addr(0x20, 0, {0}));
    EXPECT_TRUE(errors.take("0x20 ended after 5 bytes"));
    cmd({0x9f});
    EXPECT_TRUE(errors.take("0x9f unknown"));
    sim::SpiFormat mode1;
    // Phase without polarity is mode 1, so the write enable sent below is neither run nor logged.
    mode1.phase = true;
    flash.select(mode1, now);
    flash.exchange(0x06, now);
    flash.deselect(now);
    EXPECT_TRUE(errors.take("frame format"));
    EXPECT_EQ(status(), 0x02);  // the latch from before, nothing more
}

TEST_F(SpiFlashTest, InjectedFaults)
{
    flash.fail_programs(1);
    cmd({0x06});
    cmd(with_addr(0x02, 0x10, {0x00}));
    wait_ready();
    EXPECT_EQ(flash.peek(0x10, 1), Bytes{0xff});
    EXPECT_EQ(status(), 0x00);

    // poke sets 0x12 directly, so an erase that wrongly went through would show as 0xff.
    flash.poke(0x1000, {0x12});
    flash.fail_erases(1);
    cmd({0x06});
    cmd(with_addr(0x20, 0x1000));
    wait_ready();
    EXPECT_EQ(flash.peek(0x1000, 1), Bytes{0x12});

    // Takes effect on the blank cell at once: 0xff without bit 3 is 0xf7.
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
    // Far beyond any busy time, so only the hang can explain the 0x03 that follows.
    now += 1'000'000'000'000;
    EXPECT_EQ(status(), 0x03);
    EXPECT_EQ(flash.peek(0x30, 1), Bytes{0xff});
    // The hung program's end time is long past, so the next selection drops the latch as well.
    flash.clear_faults();
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(read(0x2000, 1), Bytes{0xf7});  // the cells keep what they held
}

TEST(FlashFileTest, StartsBlankAndKeepsWhatWasWritten)
{
    // The process id keeps test processes that run at the same time out of each other's directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kestrel-flash-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "flash.img").string();
    {
        // The inner scope destroys the storage before the file is measured and opened again.
        sim::FileFlashStorage f(path, 4096);
        EXPECT_EQ(f.size(), 4096u);
        EXPECT_EQ(Bytes(f.bytes(), f.bytes() + 4096), Bytes(4096, 0xff));
        f.bytes()[7] = 0x42;
    }
    EXPECT_EQ(std::filesystem::file_size(path), 4096u);
    {
        sim::FileFlashStorage f(path, 4096);
        EXPECT_EQ(f.bytes()[7], 0x42);
        EXPECT_EQ(f.bytes()[8], 0xff);
    }
    // An existing file of another size is rejected instead of being resized.
    EXPECT_THROW(sim::FileFlashStorage(path, 8192), std::runtime_error);
    std::filesystem::remove_all(dir);
}

}  // namespace
