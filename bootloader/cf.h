// Polled CompactFlash driver (True IDE mode, DMA transfers) and the card
// stress tests.
#pragma once

#include <cstdint>

inline constexpr uint32_t CF_BASE = 0x60001000u;
inline constexpr uint32_t CF_DMA_BASE = 0x60005300u;
// The card's data port as the DMA engine addresses it.
inline constexpr uint32_t CF_DATA_PORT = 0x60000000u;

namespace cf_reg {
inline constexpr uint32_t control = 0x000;
inline constexpr uint32_t transfer = 0x080;
inline constexpr uint32_t transfer_084 = 0x084;
inline constexpr uint32_t transfer_status = 0x08c;
inline constexpr uint32_t mode = 0x200;
inline constexpr uint32_t command_issue = 0x204;
inline constexpr uint32_t timing = 0x208;  // 14 words
inline constexpr uint32_t timing_clear = 0x240;  // 3 words written 0
inline constexpr uint32_t status = 0x24c;
inline constexpr uint32_t features = 0x284;
inline constexpr uint32_t sector_count = 0x288;
inline constexpr uint32_t lba0 = 0x28c;
inline constexpr uint32_t lba1 = 0x290;
inline constexpr uint32_t lba2 = 0x294;
inline constexpr uint32_t device = 0x298;
inline constexpr uint32_t command = 0x29c;
inline constexpr uint32_t error = 0x2c4;
}  // namespace cf_reg

namespace cf_dma_reg {
inline constexpr uint32_t control = 0x00;
inline constexpr uint32_t source = 0x04;
inline constexpr uint32_t destination = 0x08;
inline constexpr uint32_t status = 0x0c;
inline constexpr uint32_t descriptor = 0x80;
inline constexpr uint32_t irq_status = 0xf0;
}  // namespace cf_dma_reg

inline constexpr uint32_t CF_TIMING_WORDS = 14;
inline constexpr uint32_t CF_SECTOR_SIZE = 512;
inline constexpr uint32_t CF_MAX_SECTORS = 256;
inline constexpr uint32_t CF_MAX_LBA = 0x0fffffffu;
// The DMA descriptor chain: one 48-byte descriptor per sector.
inline constexpr uint32_t CF_DESC_BASE = 0xc1000000u;
inline constexpr uint32_t CF_DESC_SIZE = 48;
// Each wait for the controller, the card or the DMA gives up after this.
inline constexpr uint32_t CF_WAIT_MS = 1000;

// PIO timing parameters in nanoseconds, in the order of a timing row.
namespace cf_t {
enum : unsigned { t0, t1, t2, t2_8bit, t2i, t3, t4, t5, t6, t6z, t7, t8, t9, trd, ta, tb, tc, count };
}

int cf_init(uint32_t buf);
int cf_read_sectors(uint32_t lba, uint32_t count, uint32_t buf);
int cf_write_sectors(uint32_t lba, uint32_t count, uint32_t buf);
int cf_identify(uint32_t buf);
int cf_set_features(uint32_t count, uint32_t feature);
uint32_t cf_card_present();
int cf_reset(uint32_t mode);
void cf_set_timing(uint32_t code);
uint32_t cf_ns_to_cycles(uint32_t flag, uint32_t ns);

// Stress tests: they run until a key is waiting and leave the key unread.
int diag_cf_read();
int diag_cf_write();
int diag_cf_verify();
