// The SPI NOR serial flash ("EEPROM" throughout the driver): the device
// descriptor, opening, the status registers, reading and the sector-medium
// read, which every executable has (spi_flash.cpp). Programming and erasing
// are the bootloader's and the programmer's (media/flash_program.h); with
// the first stage's spi_flash_bst.cpp the descriptor has neither.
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
