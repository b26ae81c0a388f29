// Programming and erasing the SPI NOR flash, the first-stage image
// programming and the sector-medium write and erase: the bootloader's and
// the programmer's part of the flash driver (flash_program.cpp).
#pragma once

#include <cstdint>

#include "media/spi_flash.h"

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

// The sector-medium writes and erase bring each erase unit that they touch
// to its new bytes and keep the unit's other sectors: a unit that already
// holds them is left alone, one whose sectors read erased is only
// programmed, and the others are erased once.
int eeprom_sm_write(uint32_t sector, uint32_t count, const uint8_t* buf);
// Writes len bytes from the start of sector; the rest of the last sector
// reads erased.
int eeprom_sm_write_bytes(uint32_t sector, uint32_t len, const uint8_t* buf);
// scratch holds at least EEPROM_SM_SCRATCH bytes.
int eeprom_sm_erase(uint32_t sector, uint32_t count, uint8_t* scratch);

inline constexpr uint32_t EEPROM_SM_SCRATCH = EEPROM_SECTOR_SIZE - 512;
