#include "media/flash_program.h"
#include "media/spi_flash.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/spi.h"
#include "platform/irq.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "sim/testing/console.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Command = sim::SpiNorFlash::Command;

class SpiFlashTest : public sim::testing::ConsoleTest {
protected:
    sim::SpiNorFlash& flash = board.spi_flash;

    // The commands sent since the last call, status reads left out.
    std::vector<Command> commands()
    {
        // The number of busy polls depends on timing, so an exact comparison is possible only
        // without them.
        std::vector<Command> out;
        for (const Command& c : flash.commands())
            if (c.opcode != 0x05 && c.opcode != 0x35)
                out.push_back(c);
        flash.clear_commands();
        return out;
    }
    void open()
    {
        ASSERT_EQ(eeprom_open(0), 0);
        commands();
        console.take();
    }
    static Bytes pattern(size_t n, uint8_t seed)
    {
        // i * 7 alone repeats every 256 bytes; adding i >> 8 makes neighbouring pages differ, so a
        // page stored in another's place shows. With seed 3, byte 0 is 3 and byte 256 is 4.
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = uint8_t(seed + i * 7 + (i >> 8));
        return b;
    }
};

Command cmd(uint8_t op, uint32_t addr = 0, uint32_t len = 0)
{
    return {op, addr, len, false, 0};
}

TEST_F(SpiFlashTest, OpenFillsTheDefaultsAndClearsTheStatusRegisters)
{
    flash.set_status(0x1c, 0x00);  // block protection left on
    uint64_t t0 = board.now();
    ASSERT_EQ(eeprom_open(0), 0);
    // board.now() counts nanoseconds: this is the 10 ms wait of settle_after_open(), which the
    // first stage's variant leaves out.
    EXPECT_GE(board.now() - t0, 10'000'000u);
    EXPECT_EQ(console.take(), "");
    EXPECT_EQ(flash.status1(), 0x00);

    const eeprom_dev* d = eeprom_get_dev(0);
    EXPECT_EQ(d->bus_type, 0u);
    EXPECT_EQ(d->spi_id, 0u);
    EXPECT_EQ(d->spi_mode, 3u);
    EXPECT_EQ(d->frame, 7u);
    EXPECT_EQ(d->clock_hz, 8000000u);
    EXPECT_EQ(d->erase_type, 2u);
    EXPECT_EQ(d->addr_bytes, 3u);
    EXPECT_EQ(d->status_bytes, 2u);
    EXPECT_EQ(d->size, 0x7c0000u);
    EXPECT_EQ(d->ppage_size, 256u);
    EXPECT_EQ(d->sector_size, 4096u);
    EXPECT_EQ(d->pblock_size, 2048u);
    EXPECT_EQ(d->opened, 1);
    EXPECT_EQ(d->read, eeprom_spi_read);
    EXPECT_EQ(d->write, eeprom_spi_write);
    EXPECT_EQ(d->erase, eeprom_spi_erase);
    EXPECT_EQ(spi_get_cfg(0)->mode, 3);
    // 108 MHz / 14 is about 7.7 MHz, the fastest even divisor that stays within 8 MHz; 12 would
    // give 9 MHz.
    EXPECT_EQ(spi_get_cfg(0)->baud_div, 14);

    // WREN, WRSR 00 00, WRDI once the write is done, then both status reads.
    const auto& all = flash.commands();
    // Guards the indexing from the end below: the polls between WRSR and WRDI vary in number, so
    // only the first two and last three commands have fixed places.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0], cmd(0x06));
    EXPECT_EQ(all[1], cmd(0x01, 0, 2));
    EXPECT_EQ(all[all.size() - 3], cmd(0x04));
    EXPECT_EQ(all[all.size() - 2], cmd(0x05, 0, 1));
    EXPECT_EQ(all[all.size() - 1], cmd(0x35, 0, 1));
    for (size_t i = 2; i < all.size() - 3; ++i)
        EXPECT_TRUE(all[i].opcode == 0x05 || all[i].opcode == 0x35);

    EXPECT_EQ(eeprom_open(2), -1);
    EXPECT_EQ(eeprom_get_dev(2), nullptr);
    EXPECT_EQ(eeprom_default_desc(-1), nullptr);
    eeprom_dev* d1 = eeprom_default_desc(1);
    EXPECT_EQ(d1->spi_id, 1u);
    EXPECT_EQ(d1->opened, 0);
}

TEST_F(SpiFlashTest, StatusReadCombinesBothRegisters)
{
    open();
    flash.set_status(0x02, 0x40);
    // The second register lands in bits 8 to 15: 0x40 << 8 | 0x02 = 0x4002. With one status byte
    // only the first register counts.
    EXPECT_EQ(eeprom_get_status(0), 0x4002);
    eeprom_get_dev(0)->status_bytes = 1;
    EXPECT_EQ(eeprom_get_status(0), 0x02);
    eeprom_get_dev(0)->status_bytes = 2;
    eeprom_get_dev(0)->bus_type = 1;
    EXPECT_EQ(eeprom_get_status(0), -2);
    EXPECT_EQ(eeprom_set_status(0, 0), -4);
    EXPECT_EQ(console.take(), "unsupport eeprom bus type.\r\nunsupport eeprom bus type.\r\n");
}

TEST_F(SpiFlashTest, ReadsSplitAtReadBlocks)
{
    Bytes image = pattern(0x4000, 3);
    flash.poke(0, image);
    open();
    // Reads break at multiples of 2048. From 0x1f00 the head is 0x2000 - 0x1f00 = 256 bytes; the
    // other 4744 make two blocks and a tail of 648. A range that ends before the next boundary is
    // all head, as at 0x700, and an empty one sends nothing.
    struct Case {
        uint32_t addr, len;
        std::vector<Command> reads;
    } cases[] = {
        {0x1f00, 5000, {cmd(3, 0x1f00, 256), cmd(3, 0x2000, 2048), cmd(3, 0x2800, 2048), cmd(3, 0x3000, 648)}},
        {0x700, 100, {cmd(3, 0x700, 100)}},
        {0x7ff, 100, {cmd(3, 0x7ff, 1), cmd(3, 0x800, 99)}},
        {0x800, 2048, {cmd(3, 0x800, 2048)}},
        {0x10, 0, {}},
    };
    for (const Case& c : cases) {
        Bytes got(c.len);
        EXPECT_EQ(eeprom_read(0, c.addr, got.data(), c.len), 0);
        EXPECT_EQ(commands(), c.reads) << std::hex << c.addr;
        EXPECT_EQ(got, Bytes(image.begin() + c.addr, image.begin() + c.addr + c.len));
    }
    Bytes buf(0x200);
    // 0x7bff00 + 0x200 ends 0x100 past the device, and the whole read is refused, not cut short.
    EXPECT_EQ(eeprom_read(0, 0x7bff00, buf.data(), 0x200), -2);
    EXPECT_EQ(eeprom_read(2, 0, buf.data(), 1), -1);
    EXPECT_TRUE(commands().empty());
}

TEST_F(SpiFlashTest, WritesSplitAtProgramPages)
{
    open();
    Bytes data = pattern(600, 9);
    EXPECT_EQ(eeprom_write(0, 0x10, data.data(), 600), 0);
    // A page program wraps inside its 256-byte page, so 600 bytes from 0x10 go as 240 + 256 + 104.
    // The flash drops its write enable after each program, hence a WREN for every page.
    std::vector<Command> want = {cmd(6), cmd(2, 0x10, 240),  cmd(4), cmd(6),
                                 cmd(2, 0x100, 256), cmd(4), cmd(6), cmd(2, 0x200, 104), cmd(4)};
    EXPECT_EQ(commands(), want);
    EXPECT_EQ(flash.peek(0x10, 600), data);
    EXPECT_EQ(flash.peek(0, 0x10), Bytes(0x10, 0xff));
    // The data ends at 0x10 + 600 = 0x268; the rest of that page must stay erased.
    EXPECT_EQ(flash.peek(0x268, 0x98), Bytes(0x98, 0xff));

    // 0xfa + 10 passes the page end at 0x100: a direct page program refuses this and does not
    // split it.
    EXPECT_EQ(eeprom_page_program(eeprom_get_dev(0), 0xfa, data.data(), 10), -1);
    EXPECT_EQ(eeprom_write(0, 0x7c0000 - 4, data.data(), 5), -2);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(console.take(), "");
}

TEST_F(SpiFlashTest, AFlashThatNeverBecomesReadyFailsTheProgram)
{
    open();
    Bytes data = pattern(300, 1);
    flash.hang_next_operation();
    EXPECT_EQ(eeprom_write(0, 0x1000, data.data(), 300), EEPROM_ERR_BUSY_TIMEOUT);
    EXPECT_EQ(console.take(), "eeprom_wait_ready(): timeout\r\nwrite pages (0) failed\r\n");
    // 0x1000 is page-aligned, so the first 256 bytes are whole page 0, the index in the message.
    // Neither WRDI nor the 44-byte tail follows.
    std::vector<Command> want = {cmd(6), cmd(2, 0x1000, 256)};
    EXPECT_EQ(commands(), want);  // nothing more once it stays busy
    EXPECT_EQ(flash.peek(0x1000, 300), Bytes(300, 0xff));
}

TEST_F(SpiFlashTest, AReceiveThatStopsShortFailsAndHandsBackNoOldBytes)
{
    open();
    flash.poke(0x100, pattern(8, 1));
    flash.poke(0x200, pattern(8, 2));
    Bytes first(8);
    ASSERT_EQ(eeprom_read(0, 0x100, first.data(), 8), 0);
    EXPECT_EQ(first, pattern(8, 1));

    // The serial clock stops: nothing more comes in.
    board.spi.set_clock_hz(0);
    Bytes second(8, 0xee);
    EXPECT_EQ(eeprom_read(0, 0x200, second.data(), 8), -3);
    EXPECT_EQ(console.take(),
              "IFP lost - SPI Time out\r\nSPI transmit FIFO did not drain\r\nspi_write_read(): READ failed\r\n"
              "read first_pblock_size failed\r\n");
    EXPECT_EQ(second, Bytes(8, 0xee));
    EXPECT_EQ(eeprom_get_status(0), -1);
    EXPECT_EQ(console.take(), "IFP lost - SPI Time out\r\nSPI transmit FIFO did not drain\r\nspi_write_read(): RDSR failed\r\n");
}

// A controller that stops shifting: every command fails within the bound
// of its wait, with a line, whether it stops before the command or while the
// flash is being waited on.
TEST_F(SpiFlashTest, AControllerThatStopsShiftingFailsEachCommandWithinItsBound)
{
    constexpr uint64_t kMs = 1'000'000;
    const Bytes data = pattern(16, 3);
    struct Case {
        const char* what;
        uint64_t wedge_after;  // frames that still go out; 0: none
        std::function<int()> command;
        uint64_t bound_ms;
        std::string last_line;
    } cases[] = {
        {"status write", 0, [] { return eeprom_set_status(0, 0); }, 200, "spi_write(): WREN failed\r\n"},
        {"status read", 0, [] { return eeprom_get_status(0); }, 200, "spi_write_read(): RDSR failed\r\n"},
        {"read", 0, [] { uint8_t b[16]; return eeprom_read(0, 0, b, 16); }, 200, "read last_pblock_size failed\r\n"},
        {"page program", 0, [&] { return eeprom_write(0, 0x1000, data.data(), 16); }, 200,
         "write last_ppage_size failed\r\n"},
        {"sector erase", 0, [] { return eeprom_erase_sectors(eeprom_get_dev(0), 1, 1); }, 2000,
         "spi_write(): WREN failed"},
        {"block erase", 0, [] { return eeprom_erase(0, 1, 1); }, 8000, "spi_write(): WREN failed"},
        {"chip erase", 0, [] { return eeprom_erase(0, 0, EEPROM_SIZE / EEPROM_BLOCK_SIZE); }, 400000,
         "spi_write(): WREN failed"},
        // WREN and WRSR go out; the wait for the write's end reads nothing.
        {"status write's wait", 4, [] { return eeprom_set_status(0, 0); }, 200, "eeprom_wait_ready(): timeout\r\n"},
        // WREN goes out; a status read that fails counts as the latch set,
        // and the erase command fails.
        {"block erase's latch wait", 1, [] { return eeprom_erase(0, 1, 1); }, 10, "spi_write_read(): BE failed"},
        // WREN and the erase command go out.
        {"sector erase's wait", 5, [] { return eeprom_erase_sectors(eeprom_get_dev(0), 1, 1); }, 2000,
         "eeprom_wait_ready(): timeout\r\n"},
    };
    open();
    for (const Case& c : cases) {
        if (c.wedge_after == 0)
            board.spi.set_wedged(true);
        else
            board.spi.wedge_after_frames(c.wedge_after);
        uint64_t t0 = board.now();
        EXPECT_LT(c.command(), 0) << c.what;
        uint64_t took = board.now() - t0;
        EXPECT_LT(took, c.bound_ms * kMs + c.bound_ms * kMs / 20) << c.what << ": " << took << " ns";
        if (c.last_line.find("timeout") != std::string::npos) {
            EXPECT_GE(took, c.bound_ms * kMs) << c.what << ": the wait lasts its bound";
        }
        std::string out = console.take();
        EXPECT_TRUE(out.ends_with(c.last_line)) << c.what << ": " << out;
        EXPECT_EQ(board.spi.read32(sim::SpiController::chip_select), 0u) << c.what;
        board.spi.set_wedged(false);
        console.take();
    }
    EXPECT_EQ(eeprom_set_status(0, 0), 0) << "the flash answers again";
}

TEST_F(SpiFlashTest, InterruptsDuringLongTransfersLeaveTheStreamWhole)
{
    open();
    flash.poke(0x800, pattern(2048, 3));
    // The 1 ms tick, each of its interrupts as long as 50 frames.
    vic_init();
    ticks_init();
    tick_timer_start(2);
    irq_enable();
    // The 16-frame FIFO would empty long before such an interrupt ends, so a stream left open to
    // interrupts would run dry.
    board.cpu.set_irq_entry_ns(50'000);

    Bytes got(2048);
    EXPECT_EQ(eeprom_read(0, 0x800, got.data(), 2048), 0);
    EXPECT_EQ(got, pattern(2048, 3));
    Bytes page = pattern(256, 9);
    EXPECT_EQ(eeprom_write(0, 0x3000, page.data(), 256), 0);
    EXPECT_EQ(flash.peek(0x3000, 256), page);
    // Shows that ticks really were taken during the test; otherwise the intact data would prove
    // nothing.
    EXPECT_GE(ticks_get(2), 2u);
    EXPECT_EQ(console.take(), "");
}

TEST_F(SpiFlashTest, AStreamThatRunsDryFails)
{
    open();
    // Frames far shorter than a register access: the FIFO cannot be kept fed.
    board.spi.set_clock_hz(4'000'000'000u);
    Bytes got(2048);
    // 0x800 is block-aligned, so the failing segment is whole block 0 and not a head.
    EXPECT_EQ(eeprom_read(0, 0x800, got.data(), 2048), -3);
    EXPECT_EQ(console.take(),
              "SPI transmit FIFO ran dry\r\nspi_write_read(): READ failed\r\nread blocks (0) failed\r\n");
    Bytes page = pattern(256, 9);
    EXPECT_EQ(eeprom_write(0, 0x3000, page.data(), 256), -3);
    EXPECT_EQ(console.take(), "SPI transmit FIFO ran dry\r\nspi_write(): WRITE failed\r\nwrite pages (0) failed\r\n");
    // The flash took the broken-off streams for commands of their own.
    EXPECT_FALSE(board.errors.empty());
    board.errors.clear();
}

TEST_F(SpiFlashTest, ABadDescriptorFailsBeforeSending)
{
    open();
    eeprom_dev* d = eeprom_get_dev(0);
    uint8_t b[4] = {};
    d->addr_bytes = 4;
    // put_address() returns 0 for a width other than 2 or 3. Four bytes from address 0 have no
    // head and fill no block, so the tail's message appears.
    EXPECT_EQ(eeprom_read(0, 0, b, 4), -2);
    EXPECT_EQ(console.take(), "read last_pblock_size failed\r\n");
    EXPECT_EQ(eeprom_page_program(d, 0, b, 4), -2);
    EXPECT_TRUE(board.errors.empty());
    d->addr_bytes = 3;
    eeprom_write_status(d, 0);  // the latch left by the failed program is cleared
    d->bus_type = 1;
    // 0x7ff splits into a head of 1 byte and a tail of 1; the head's failure ends the walk, so
    // each message comes once.
    EXPECT_EQ(eeprom_read(0, 0x7ff, b, 2), -1);
    EXPECT_EQ(console.take(), "unsupport eeprom bus type.\r\nread first_pblock_size failed\r\n");
    EXPECT_EQ(eeprom_page_program(d, 0, b, 4), -5);
    EXPECT_EQ(console.take(), "unsupport eeprom bus type.\r\n");
}

}  // namespace
