// The partition table: one slot per bootable image partition and the device
// block with the boot and network parameters, 2048 bytes at the start of the
// ptb partition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/le_bytes.h"

inline constexpr uint32_t PTB_MAGIC = 0x8732dfe6u;
inline constexpr uint32_t PTB_SIZE = 2048;
inline constexpr uint32_t PTB_SLOTS = 8;
// Slots 0-6 are repaired on save; the pba slot (7) never is.
inline constexpr uint32_t PTB_REPAIRED_SLOTS = 7;
inline constexpr char PTB_DEFAULT_CMDLINE[] = "mmc8=disable";

// The first 28 bytes of a part_image_header with the slot magic.
struct ptb_part_entry {
    le32 crc32;
    le32 ver_num;
    le32 ver_date;
    le32 img_len;  // 0 or 0xffffffff: empty
    le32 mem_addr;
    le32 flag;
    le32 magic;  // PTB_MAGIC, else the slot is damaged
};
static_assert(sizeof(ptb_part_entry) == 28);
static_assert(offsetof(ptb_part_entry, img_len) == 0x0c);
static_assert(offsetof(ptb_part_entry, flag) == 0x14);
static_assert(offsetof(ptb_part_entry, magic) == 0x18);

inline bool ptb_entry_empty(const ptb_part_entry& e)
{
    uint32_t len = e.img_len.get();
    return len == 0 || len == 0xffffffffu;
}

// Texts are not terminated when they fill their field; addresses are four
// bytes in network order.
struct ptb_dev {
    uint8_t sn[32];
    uint8_t usbdl_mode;
    uint8_t auto_boot;
    char cmdline[512];
    uint8_t reserved[2];
    uint8_t eth_mac[6];
    uint8_t lan_ip[4];
    uint8_t lan_mask[4];
    uint8_t lan_gw[4];
    uint8_t auto_dl;
    uint8_t tftpd[4];
    le32 pri_addr;
    char pri_file[32];
    uint8_t pri_comp;
    le32 rmd_addr;
    char rmd_file[32];
    uint8_t rmd_comp;
    le32 dsp_addr;
    char dsp_file[32];
    uint8_t dsp_comp;
    uint8_t filler[2];
    le32 magic;  // PTB_MAGIC when the block is valid
};
static_assert(sizeof(ptb_dev) == 688);
static_assert(offsetof(ptb_dev, usbdl_mode) == 0x020);
static_assert(offsetof(ptb_dev, auto_boot) == 0x021);
static_assert(offsetof(ptb_dev, cmdline) == 0x022);
static_assert(offsetof(ptb_dev, reserved) == 0x222);
static_assert(offsetof(ptb_dev, eth_mac) == 0x224);
static_assert(offsetof(ptb_dev, lan_ip) == 0x22a);
static_assert(offsetof(ptb_dev, lan_mask) == 0x22e);
static_assert(offsetof(ptb_dev, lan_gw) == 0x232);
static_assert(offsetof(ptb_dev, auto_dl) == 0x236);
static_assert(offsetof(ptb_dev, tftpd) == 0x237);
static_assert(offsetof(ptb_dev, pri_addr) == 0x23b);
static_assert(offsetof(ptb_dev, pri_file) == 0x23f);
static_assert(offsetof(ptb_dev, pri_comp) == 0x25f);
static_assert(offsetof(ptb_dev, rmd_addr) == 0x260);
static_assert(offsetof(ptb_dev, rmd_file) == 0x264);
static_assert(offsetof(ptb_dev, rmd_comp) == 0x284);
static_assert(offsetof(ptb_dev, dsp_addr) == 0x285);
static_assert(offsetof(ptb_dev, dsp_file) == 0x289);
static_assert(offsetof(ptb_dev, dsp_comp) == 0x2a9);
static_assert(offsetof(ptb_dev, filler) == 0x2aa);
static_assert(offsetof(ptb_dev, magic) == 0x2ac);

struct ptb {
    ptb_part_entry parts[PTB_SLOTS];
    ptb_dev dev;
    uint8_t rest[1136];  // not interpreted, written back as held
};
static_assert(sizeof(ptb) == PTB_SIZE);
static_assert(offsetof(ptb, dev) == 0x0e0);
static_assert(offsetof(ptb, rest) == 0x390);

// The slot that holds partition id's image, or -1 for ids without one.
constexpr int ptb_slot_of(int id)
{
    constexpr int slots[] = {0, -1, 1, 7, 2, 3, 4, 5, 6};
    return id >= 0 && id < int(sizeof slots / sizeof slots[0]) ? slots[id] : -1;
}
