// Video output set-up for a start-up picture.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t VOUT_DRAM_WINDOW_REG = 0x6000402cu;
inline constexpr uint32_t VOUT_REG_7015 = 0x70150000u;
inline constexpr uint32_t VOUT_REG_7016 = 0x70160000u;
// The DSP's mailbox: a pointer word, and the video descriptor it points at.
inline constexpr uint32_t VOUT_MAILBOX_ADDR = 0xc1800000u;
inline constexpr uint32_t VOUT_DESC_ADDR = 0xc1800100u;

// The DRAM layout of the video and DSP areas, rewritten by each set-up.
namespace vout_layout {
enum : unsigned {
    dram_start,
    dram_end,
    dsp_code,
    dsp_memd,
    dsp_default_bin,
    area_5,
    buffer_a,
    buffer_b,
    dram_start_again,
    size,
    count
};
}
extern uint32_t vout_mem_layout[vout_layout::count];

// The video descriptor, stored little-endian at VOUT_DESC_ADDR.
struct __attribute__((packed)) vout_desc {
    uint8_t wide;      // 1 for the 720-pixel modes
    uint8_t rate;      // 25 for mode 6
    uint8_t reserved_2;
    uint8_t reserved_3;
    uint16_t width;
    uint16_t height;
    uint32_t picture_a;
    uint32_t picture_b;
    uint16_t width_again;
    uint16_t height_again;
    uint16_t word_20;  // 1024
    uint16_t reserved_22;
    uint16_t reserved_24;
    uint16_t reserved_26;
    uint32_t buffer_a;
    uint32_t buffer_b;
    uint16_t pitch;    // 736 for the 720-pixel modes, else 384
    uint16_t word_38;  // 6
    uint8_t reserved_40;
    uint8_t reserved_41;
    uint8_t reserved_42;
    uint8_t flag_43;   // 1
};
static_assert(sizeof(vout_desc) == 44);
static_assert(offsetof(vout_desc, width) == 4);
static_assert(offsetof(vout_desc, picture_a) == 8);
static_assert(offsetof(vout_desc, picture_b) == 12);
static_assert(offsetof(vout_desc, width_again) == 16);
static_assert(offsetof(vout_desc, word_20) == 20);
static_assert(offsetof(vout_desc, buffer_a) == 28);
static_assert(offsetof(vout_desc, buffer_b) == 32);
static_assert(offsetof(vout_desc, pitch) == 36);
static_assert(offsetof(vout_desc, word_38) == 38);
static_assert(offsetof(vout_desc, flag_43) == 43);

// The descriptor's 44 bytes, little-endian.
void vout_desc_store(const vout_desc& d, uint8_t* out);

// Prepares the video output for display mode `mode` (5, 6, 0x24, 0x25,
// 0x26); the first argument is not used. Returns 0.
int vout_setup_splash(uint32_t unused, uint32_t mode);
