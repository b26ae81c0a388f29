// The SPI NOR serial flash ("EEPROM" throughout the driver): the device
// descriptor, opening, the status registers, reading, programming by pages,
// erasing, first-stage image programming and the sector-medium operations.
// spi_flash.cpp, which every executable has, holds opening, the status
// registers and reading. The bootloader's and the programmer's
// flash_program.cpp adds programming, erasing and the write and erase
// operations of the descriptor; with the first stage's spi_flash_bst.cpp
// the descriptor has neither.
#pragma once

#include <cstdint>

inline constexpr uint32_t EEPROM_BUS_SPI = 0;
inline constexpr uint32_t EEPROM_ERASE_UNUSABLE = 0;
inline constexpr uint32_t EEPROM_ERASE_BY_PROGRAM = 1;
inline constexpr uint32_t EEPROM_ERASE_BY_COMMAND = 2;
inline constexpr int EEPROM_DEVICES = 2;

// Defaults of this build's device.
inline constexpr uint32_t EEPROM_SPI_MODE = 3;
inline constexpr uint32_t EEPROM_FRAME = 7;
inline constexpr uint32_t EEPROM_CLOCK_HZ = 8000000;
inline constexpr uint32_t EEPROM_ADDR_BYTES = 3;
inline constexpr uint32_t EEPROM_STATUS_BYTES = 2;
inline constexpr uint32_t EEPROM_SIZE = 0x7c0000;
inline constexpr uint32_t EEPROM_PPAGE_SIZE = 256;
inline constexpr uint32_t EEPROM_SECTOR_SIZE = 4096;
inline constexpr uint32_t EEPROM_PBLOCK_SIZE = 2048;
// The erase block of the block erase command: the chip's 64 KiB block.
inline constexpr uint32_t EEPROM_BLOCK_SIZE = 0x10000;

namespace eeprom_cmd {
inline constexpr uint8_t wren = 0x06;
inline constexpr uint8_t wrdi = 0x04;
inline constexpr uint8_t rdsr = 0x05;
inline constexpr uint8_t rdsr2 = 0x35;
inline constexpr uint8_t wrsr = 0x01;
inline constexpr uint8_t read = 0x03;
inline constexpr uint8_t page_program = 0x02;
inline constexpr uint8_t sector_erase = 0x20;
inline constexpr uint8_t block_erase = 0xd8;
inline constexpr uint8_t chip_erase = 0x60;
}  // namespace eeprom_cmd

inline constexpr uint32_t EEPROM_STATUS_BUSY = 0x1;
inline constexpr uint32_t EEPROM_STATUS_WEL = 0x2;

// Results beyond those of the individual operations.
inline constexpr int EEPROM_ERR_BUSY_TIMEOUT = -6;  // page program: the flash stayed busy
inline constexpr int EEPROM_ERR_VERIFY = -7;        // image programming: read-back differs

struct eeprom_dev;
using eeprom_read_op = int (*)(eeprom_dev* dev, uint32_t addr, uint8_t* buf, uint32_t len);
using eeprom_write_op = int (*)(eeprom_dev* dev, uint32_t addr, const uint8_t* data, uint32_t len);
using eeprom_erase_op = int (*)(eeprom_dev* dev, uint32_t first, uint32_t count);
using eeprom_write_status_op = int (*)(eeprom_dev* dev, uint32_t value);
using eeprom_read_status_op = int (*)(eeprom_dev* dev);

struct eeprom_dev {
    uint32_t bus_type;
    uint32_t spi_id;
    uint32_t spi_mode;
    uint32_t frame;
    uint32_t clock_hz;
    uint32_t erase_type;
    uint32_t addr_bytes;
    uint32_t status_bytes;
    uint32_t size;
    uint32_t ppage_size;
    uint32_t sector_size;  // the erase unit
    uint32_t pblock_size;  // the most data bytes of one READ
    uint8_t opened;
    eeprom_read_op read;
    eeprom_write_op write;
    eeprom_erase_op erase;
    eeprom_write_status_op write_status;
    eeprom_read_status_op read_status;
};

// Id-based entry points (devices 0 and 1); each opens the device first.
int eeprom_open(int id);
int eeprom_read(int id, uint32_t addr, uint8_t* buf, uint32_t len);
int eeprom_set_status(int id, uint32_t value);
int eeprom_get_status(int id);
eeprom_dev* eeprom_get_dev(int id);
eeprom_dev* eeprom_default_desc(int id);
// Erases through the device's erase operation: blocks from first (erase by
// command) or bytes (erase by programming 0xff).
int eeprom_erase(int id, uint32_t first, uint32_t count);

// Operations of the descriptor.
int eeprom_spi_read(eeprom_dev* dev, uint32_t addr, uint8_t* buf, uint32_t len);
int eeprom_write_status(eeprom_dev* dev, uint32_t value);
int eeprom_read_status(eeprom_dev* dev);

// Sector-medium operations of device 0, in 512-byte sectors.
int eeprom_sm_read(uint32_t sector, uint32_t count, uint8_t* buf);
uint32_t eeprom_sm_total_sectors();

// Programming and erasing: the bootloader and the programmer
// (flash_program.cpp).
int eeprom_write(int id, uint32_t addr, const uint8_t* data, uint32_t len);
int eeprom_spi_write(eeprom_dev* dev, uint32_t addr, const uint8_t* data, uint32_t len);
// Programs within one program page; data null programs 0xff.
int eeprom_page_program(eeprom_dev* dev, uint32_t addr, const uint8_t* data, uint32_t len);
int eeprom_spi_erase(eeprom_dev* dev, uint32_t first, uint32_t count);
// count erase units (sectors of the flash) from unit first.
int eeprom_erase_sectors(eeprom_dev* dev, uint32_t first, uint32_t count);
// Erases the unit of sector, keeping the n sectors from sector on.
int eeprom_erase_unit_keep(eeprom_dev* dev, uint8_t* scratch, uint32_t sector, uint32_t n);

using eeprom_progress_fn = void (*)(uint32_t percent, uint32_t arg);
// Writes the len payload bytes behind the 256-byte image header to the flash
// from byte 0, erasing first and comparing what it wrote.
int eeprom_program_image(int id, const uint8_t* image, uint32_t len, eeprom_progress_fn progress, uint32_t arg);

int eeprom_sm_write(uint32_t sector, uint32_t count, const uint8_t* buf);
// scratch holds at least EEPROM_SM_SCRATCH bytes.
int eeprom_sm_erase(uint32_t sector, uint32_t count, uint8_t* scratch);

inline constexpr uint32_t EEPROM_SM_SCRATCH = EEPROM_SECTOR_SIZE - 512;

// Shared by the driver's parts: status polls and the command transfers.
namespace eeprom_detail {
// Polls the status until (status & mask) == want; false, with a message,
// when the flash does not get there within limit_ms.
bool wait_status(eeprom_dev* dev, uint32_t mask, uint32_t want, uint32_t limit_ms);
bool bus_ok(eeprom_dev* dev, const char* message);
// A command of one frame.
int send_command(eeprom_dev* dev, uint8_t op);
// Puts the address bytes after frames[0]; the frame count, or 0 for an
// address width other than 2 or 3.
uint32_t put_address(const eeprom_dev* dev, uint16_t* frames, uint32_t addr);
bool open_if_needed(int id);
bool sector_range_ok(const eeprom_dev* dev, uint32_t sector, uint32_t count);

// What this executable's flash variant adds to the read path: the write and
// erase operations of a descriptor, and the wait after opening.
void fill_program_ops(eeprom_dev* dev);
void settle_after_open();

// Wait limits in milliseconds, several times the datasheet maxima.
inline constexpr uint32_t kProgramLimitMs = 200;
inline constexpr uint32_t kWriteEnableLimitMs = 10;
inline constexpr uint32_t kSectorEraseLimitMs = 2000;
inline constexpr uint32_t kBlockEraseLimitMs = 8000;
inline constexpr uint32_t kChipEraseLimitMs = 400000;
}  // namespace eeprom_detail
