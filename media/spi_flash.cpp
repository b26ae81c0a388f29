#include "media/spi_flash.h"

#include <cstring>

#include "formats/partitions.h"
#include "media/spi.h"
#include "media/spi_flash_detail.h"
#include "platform/hw.h"
#include "platform/spin_wait.h"
#include "platform/timer.h"
#include "platform/uart.h"

using namespace eeprom_detail;

namespace {

eeprom_dev g_devs[EEPROM_DEVICES];

// Status polls back off from about a microsecond to about a millisecond of
// spinning.
constexpr spin_pace kStatusPace = {64, 65536};

void fill_defaults(eeprom_dev* dev, int id)
{
    // Clears opened as well, so asking for the defaults of an open device makes its next use open
    // it again.
    std::memset(dev, 0, sizeof *dev);
    dev->bus_type = EEPROM_BUS_SPI;
    dev->spi_id = uint32_t(id);
    dev->spi_mode = EEPROM_SPI_MODE;
    dev->frame = EEPROM_FRAME;
    dev->clock_hz = EEPROM_CLOCK_HZ;
    dev->erase_type = EEPROM_ERASE_BY_COMMAND;
    dev->addr_bytes = EEPROM_ADDR_BYTES;
    dev->status_bytes = EEPROM_STATUS_BYTES;
    dev->size = EEPROM_SIZE;
    dev->ppage_size = EEPROM_PPAGE_SIZE;
    dev->sector_size = EEPROM_SECTOR_SIZE;
    dev->pblock_size = EEPROM_PBLOCK_SIZE;
    dev->read = eeprom_spi_read;
    fill_program_ops(dev);
    dev->write_status = eeprom_write_status;
    dev->read_status = eeprom_read_status;
}

// One status register: RDSR or 0x35, the value in rx[1].
int read_status_reg(eeprom_dev* dev, uint8_t op, uint16_t* value)
{
    uint16_t tx[1] = {op};
    uint16_t rx[2] = {0, 0};
    int r = spi_write_read(cs(dev), tx, rx, 1, 2);
    *value = rx[1] & 0xff;
    return r;
}

int read_segment(eeprom_dev* dev, uint32_t addr, uint8_t* buf, uint32_t len)
{
    uint32_t b = dev->pblock_size;
    // A segment must stay inside one block: with 4 KiB blocks, address 0xff0 and length 0x20 would
    // end in the next one. The test on len keeps len - 1 from wrapping.
    if (len > 0 && addr / b != (addr + len - 1) / b)
        return -1;
    uint16_t tx[4] = {eeprom_cmd::read};
    uint32_t ntx = put_address(dev, tx, addr);
    if (ntx == 0)
        return -2;
    if (!bus_ok(dev, kBusTypeLine))
        return -1;
    // The reply is as long as the command and the data together, and its first ntx frames came in
    // while the command went out. With a 3-byte address the data starts at g_frames[4]. The sum
    // must fit 16 bits, which limits the block size.
    if (spi_write_read(cs(dev), tx, g_frames, uint16_t(ntx), uint16_t(ntx + len)) != 0) {
        uart_puts("spi_write_read(): READ failed\r\n");
        return -3;
    }
    for (uint32_t i = 0; i < len; ++i)
        buf[i] = uint8_t(g_frames[ntx + i]);
    return 0;
}

}  // namespace

namespace eeprom_detail {

// Overwritten by each read, so its contents must be copied out before the next transfer that uses
// it.
uint16_t g_frames[kFrameBufFrames];

bool bus_ok(eeprom_dev* dev, const char* message)
{
    if (dev->bus_type == EEPROM_BUS_SPI)
        return true;
    uart_puts(message);
    return false;
}

int send_command(eeprom_dev* dev, uint8_t op)
{
    uint16_t f[1] = {op};
    return spi_write(cs(dev), f, 1);
}

uint32_t put_address(const eeprom_dev* dev, uint16_t* frames, uint32_t addr)
{
    // Zero tells the caller that the address width is not supported; a valid result is at least 3.
    if (dev->addr_bytes != 2 && dev->addr_bytes != 3)
        return 0;
    uint32_t n = 1;
    // Highest byte first, after the opcode in frames[0]: address 0x012345 with three bytes gives
    // 01, 23, 45 and returns 4.
    for (uint32_t i = dev->addr_bytes; i > 0; --i)
        frames[n++] = uint16_t((addr >> (8 * (i - 1))) & 0xff);
    return n;
}

bool wait_status(eeprom_dev* dev, uint32_t mask, uint32_t want, uint32_t limit_ms)
{
    // A failed read (-1) has every bit set: it counts as busy and as the
    // latch set. A refused bus (-2) ends a busy wait.
    // Measured on timer 1: a status read on a controller that does not
    // shift takes far longer than the spin between two reads.
    if (timer_spin_poll_ms(limit_ms, kStatusPace,
                           [&] { return (uint32_t(eeprom_read_status(dev)) & mask) == want; }))
        return true;
    uart_puts(mask == EEPROM_STATUS_BUSY ? "eeprom_wait_ready(): timeout\r\n" : "eeprom_wait_wel(): timeout\r\n");
    return false;
}

bool sector_range_ok(const eeprom_dev* dev, uint32_t sector, uint32_t count)
{
    // Added in 64 bits: in 32, sector 0xffffffff with count 1 would wrap to 0 and pass.
    return (uint64_t(sector) + count) * SM_SECTOR_SIZE <= dev->size;
}

bool open_if_needed(int id)
{
    eeprom_dev* dev = eeprom_get_dev(id);
    if (dev == nullptr)
        return false;
    // A failed open leaves opened at 0, so the next call tries again.
    return dev->opened || eeprom_open(id) == 0;
}

}  // namespace eeprom_detail

eeprom_dev* eeprom_get_dev(int id)
{
    return id == 0 || id == 1 ? &g_devs[id] : nullptr;
}

eeprom_dev* eeprom_default_desc(int id)
{
    eeprom_dev* dev = eeprom_get_dev(id);
    if (dev != nullptr)
        fill_defaults(dev, id);
    return dev;
}

int eeprom_open(int id)
{
    eeprom_dev* dev = eeprom_get_dev(id);
    if (dev == nullptr)
        return -1;
    // Opening starts from the defaults each time, so changes made to the record beforehand do not
    // last.
    fill_defaults(dev, id);
    if (dev->erase_type == EEPROM_ERASE_UNUSABLE)
        return -1;
    if (!bus_ok(dev, kBusTypeLine))
        return -1;
    spi_config(uint8_t(dev->spi_id), uint8_t(dev->spi_mode), uint8_t(dev->frame), dev->clock_hz);
    if (dev->erase_type == EEPROM_ERASE_BY_COMMAND) {
        // The first exchange that needs the chip to finish an operation, so a flash that stays
        // busy is found here, before opened is set.
        if (dev->write_status(dev, 0) < 0) {
            uart_puts("Set status fail.\r\n");
            return -1;
        }
        dev->read_status(dev);
    }
    dev->opened = 1;
    settle_after_open();
    return 0;
}

// The result tells how far the sequence got: -1 for write enable, -2 for the status write, its
// wait or an unsupported register width, -3 for write disable, -4 for a wrong bus type.
int eeprom_write_status(eeprom_dev* dev, uint32_t value)
{
    if (!bus_ok(dev, kBusTypeLine))
        return -4;
    // The flash ignores a status write unless the write-enable latch has been set just before.
    if (send_command(dev, eeprom_cmd::wren) != 0) {
        uart_puts("spi_write(): WREN failed\r\n");
        return -1;
    }
    uint16_t f[3] = {eeprom_cmd::wrsr};
    uint16_t n = 1;
    if (dev->status_bytes == 1) {
        f[n++] = uint16_t(value & 0xff);
    } else if (dev->status_bytes == 2) {
        f[n++] = uint16_t((value >> 8) & 0xff);
        f[n++] = uint16_t(value & 0xff);
    } else {
        return -2;
    }
    if (!bus_ok(dev, kBusTypeLine))
        return -4;
    if (spi_write(cs(dev), f, n) != 0) {
        uart_puts("spi_write(): WRSR failed\r\n");
        return -2;
    }
    // The chip takes nothing but status reads until the write is done.
    if (!wait_status(dev, EEPROM_STATUS_BUSY, 0, kProgramLimitMs))
        return -2;
    if (!bus_ok(dev, kBusTypeLine))
        return -4;
    // Leaves the latch off, so that a stray program or erase command finds the chip
    // write-disabled.
    if (send_command(dev, eeprom_cmd::wrdi) != 0) {
        uart_puts("spi_write(): WRDI failed\r\n");
        return -3;
    }
    return 0;
}

int eeprom_read_status(eeprom_dev* dev)
{
    if (!bus_ok(dev, kBusTypeLine))
        return -2;
    uint16_t first = 0;
    if (read_status_reg(dev, eeprom_cmd::rdsr, &first) != 0) {
        uart_puts("spi_write_read(): RDSR failed\r\n");
        return -1;
    }
    if (dev->status_bytes == 1)
        return first;
    uint16_t second = 0;
    int r = read_status_reg(dev, eeprom_cmd::rdsr2, &second);
    // r is 0 or -1. OR with 0 keeps the value, so 0x02 and 0x01 give 0x102, while -1 sets every
    // bit and turns the result into -1.
    return ((second << 8) | first) | r;
}

int eeprom_spi_read(eeprom_dev* dev, uint32_t addr, uint8_t* buf, uint32_t len)
{
    static constexpr segment_names kNames = {"read first_pblock_size failed\r\n", "read blocks (",
                                             "read last_pblock_size failed\r\n"};
    // off moves the flash address and the buffer together, so each piece lands where it belongs in
    // buf.
    return for_each_segment(addr, len, dev->pblock_size, kNames, [&](uint32_t off, uint32_t n) {
        return read_segment(dev, addr + off, buf + off, n);
    });
}

int eeprom_read(int id, uint32_t addr, uint8_t* buf, uint32_t len)
{
    if (!open_if_needed(id))
        return -1;
    eeprom_dev* dev = eeprom_get_dev(id);
    // Widened before the addition, so a large address cannot wrap round and pass. The open above
    // must come first, since size is 0 until the defaults are in.
    if (uint64_t(addr) + len > dev->size)
        return -2;
    return dev->read(dev, addr, buf, len);
}

int eeprom_set_status(int id, uint32_t value)
{
    if (!open_if_needed(id))
        return -1;
    eeprom_dev* dev = eeprom_get_dev(id);
    return dev->write_status(dev, value);
}

int eeprom_get_status(int id)
{
    if (!open_if_needed(id))
        return -1;
    eeprom_dev* dev = eeprom_get_dev(id);
    return dev->read_status(dev);
}

int eeprom_erase(int id, uint32_t first, uint32_t count)
{
    if (!open_if_needed(id))
        return -1;
    eeprom_dev* dev = eeprom_get_dev(id);
    // Both values are in bytes here, like size, and not in sectors as in the eeprom_sm_ calls.
    if (uint64_t(first) + count > dev->size)
        return -2;
    if (dev->erase == nullptr)
        return -1;
    return dev->erase(dev, first, count);
}

int eeprom_sm_read(uint32_t sector, uint32_t count, uint8_t* buf)
{
    if (!open_if_needed(0))
        return -1;
    eeprom_dev* dev = eeprom_get_dev(0);
    if (!sector_range_ok(dev, sector, count))
        return -2;
    // The range check has already kept both products within the device size.
    return dev->read(dev, sector * SM_SECTOR_SIZE, buf, count * SM_SECTOR_SIZE);
}

uint32_t eeprom_sm_total_sectors()
{
    // Gives 0 until eeprom_default_desc or eeprom_open has filled in the size; this call does not
    // open the device.
    return eeprom_get_dev(0)->size / SM_SECTOR_SIZE;
}
