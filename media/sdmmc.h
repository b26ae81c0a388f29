// SD/MMC host driver: a polled driver for SD cards (version 1 and 2,
// standard and high capacity) and MMC devices on the SD host controller,
// moving whole 512-byte sectors by SDMA. The programmer and the bootloader
// link it; the first stage does not.
#pragma once

#include <cstdint>

#include "formats/partitions.h"

inline constexpr uint32_t SD_HOST_BASE = 0x60002000u;

namespace sd_reg {
inline constexpr uint32_t sdma_address = 0x00;
inline constexpr uint32_t block_size = 0x04;
inline constexpr uint32_t block_count = 0x06;
inline constexpr uint32_t argument = 0x08;
inline constexpr uint32_t transfer_mode = 0x0c;
inline constexpr uint32_t command = 0x0e;
inline constexpr uint32_t response = 0x10;
inline constexpr uint32_t present_state = 0x24;
inline constexpr uint32_t host_control = 0x28;
inline constexpr uint32_t power_control = 0x29;
inline constexpr uint32_t clock_control = 0x2c;
inline constexpr uint32_t timeout_control = 0x2e;
inline constexpr uint32_t software_reset = 0x2f;
inline constexpr uint32_t normal_status = 0x30;
inline constexpr uint32_t error_status = 0x32;
inline constexpr uint32_t normal_status_enable = 0x34;
inline constexpr uint32_t error_status_enable = 0x36;
inline constexpr uint32_t normal_signal_enable = 0x38;
inline constexpr uint32_t error_signal_enable = 0x3a;
}  // namespace sd_reg

// Command words: index in bits 13:8, response type, CRC and index checks,
// data present.
namespace sd_cmd {
inline constexpr uint16_t go_idle = 0x0000;
inline constexpr uint16_t send_op_cond = 0x0102;
inline constexpr uint16_t all_send_cid = 0x0209;
inline constexpr uint16_t send_relative_addr = 0x031a;
inline constexpr uint16_t set_bus_width = 0x061a;
inline constexpr uint16_t select_card = 0x071b;
inline constexpr uint16_t send_if_cond = 0x081a;
inline constexpr uint16_t send_csd = 0x0909;
inline constexpr uint16_t send_status = 0x0d1a;
inline constexpr uint16_t set_blocklen = 0x101a;
inline constexpr uint16_t read_single = 0x113a;
inline constexpr uint16_t read_multiple = 0x123a;
inline constexpr uint16_t set_wr_blk_erase_count = 0x171a;
inline constexpr uint16_t write_single = 0x183a;
inline constexpr uint16_t write_multiple = 0x193a;
inline constexpr uint16_t sd_send_op_cond = 0x2902;
inline constexpr uint16_t set_clr_card_detect = 0x2a1a;
inline constexpr uint16_t app_cmd = 0x371a;
}  // namespace sd_cmd

// sdmmc_init takes the sector-media type of the slot: SM_MEDIA_SD_SLOT_3
// (with card detection) or SM_MEDIA_SD_SLOT_11 (without), and a card kind.
inline constexpr int SDMMC_KIND_SD_V1 = 1;
inline constexpr int SDMMC_KIND_SD_V2 = 2;
inline constexpr int SDMMC_KIND_MMC_BYTE = 3;
inline constexpr int SDMMC_KIND_MMC_SECTOR = 4;
inline constexpr int SDMMC_KIND_AUTO = 5;

inline constexpr int SDMMC_NO_CARD = -13;
inline constexpr uint32_t SDMMC_SECTOR = 512;
inline constexpr uint32_t SDMMC_CHUNK_SECTORS = 1024;

struct sdmmc_card_info {
    uint32_t hcs;
    uint32_t rca;
    uint32_t ocr;
    uint32_t high_capacity;
    uint32_t resp[4];
    uint64_t capacity;
    uint32_t clk_word;
    uint8_t retries;
    uint8_t read_bl_len;
    uint32_t c_size;
    uint8_t c_size_mult;
    uint32_t mmc;  // 1 when identified as an MMC device
};

extern sdmmc_card_info sdmmc_card;
extern uint32_t sdmmc_block_addr;
extern uint32_t sdmmc_next_mmc_rca;

int sdmmc_init(int media_type, int kind);
int sdmmc_read(uint32_t sector, uint32_t count, uint8_t* buf);
int sdmmc_write(uint32_t sector, uint32_t count, const uint8_t* buf);
uint32_t sdmmc_get_total_sectors();
int sdmmc_command(uint32_t word, uint32_t arg, uint32_t timeout_ms);
int sdmmc_read_sector(uint32_t sector, uint32_t count, uint8_t* buf);
int sdmmc_write_sector(uint32_t sector, uint32_t count, const uint8_t* buf);
int sdmmc_read_split(uint32_t sector, uint32_t count, uint8_t* buf);
int sdmmc_write_split(uint32_t sector, uint32_t count, const uint8_t* buf);
// The 1 KiB bounce buffer, 1 KiB aligned.
uint8_t* sdmmc_bounce();
