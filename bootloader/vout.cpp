/*
 * Brings up the video output for one display mode. vout_setup_splash refills the shared table
 * vout_mem_layout, builds a descriptor from that table and kModes, stores it in DRAM, puts its
 * address in the mailbox and last writes three registers. An unlisted mode is reported on the
 * console, but the remaining steps still run.
 */
#include "bootloader/vout.h"

#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/stubs.h"
#include "platform/uart.h"
#include "platform/util.h"

// All zero until the first vout_setup_splash call, so the entries are of no use before that.
uint32_t vout_mem_layout[vout_layout::count];

namespace {

// Entries are matched by position, so their order must follow the enum in vout_layout.
constexpr uint32_t kLayout[vout_layout::count] = {
    0xc1000000u, 0xc4000000u, DSP_CODE_ADDR, DSP_MEMD_ADDR, DSP_DEFAULT_BIN_ADDR,
    0xc3ef9c00u, 0xc3efa000u, 0xc3efd000u,   0xc1000000u,   0x02e00000u,
};

constexpr uint32_t kVoutRegValue = 15;

struct display_mode {
    uint32_t mode;
    uint16_t width;
    uint16_t height;
};

constexpr display_mode kModes[] = {
    {5, 720, 480}, {6, 720, 576}, {0x24, 360, 240}, {0x25, 360, 288}, {0x26, 320, 240},
};

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Bits 20-27 of an address: its megabyte within the DRAM window.
uint32_t megabyte(uint32_t addr)
{
    // For 0xc3e00000 the shift leaves 0xc3e and the mask drops the top digit, giving 0x3e.
    return (addr >> 20) & 0xff;
}

}  // namespace

// Places each field at its fixed offset one byte at a time, so the result does not depend on the
// CPU's byte order. out must have room for 44 bytes.
void vout_desc_store(const vout_desc& d, uint8_t* out)
{
    out[0] = d.wide;
    out[1] = d.rate;
    out[2] = d.reserved_2;
    out[3] = d.reserved_3;
    put16(out + 4, d.width);
    put16(out + 6, d.height);
    put32(out + 8, d.picture_a);
    put32(out + 12, d.picture_b);
    put16(out + 16, d.width_again);
    put16(out + 18, d.height_again);
    put16(out + 20, d.word_20);
    put16(out + 22, d.reserved_22);
    put16(out + 24, d.reserved_24);
    put16(out + 26, d.reserved_26);
    put32(out + 28, d.buffer_a);
    put32(out + 32, d.buffer_b);
    put16(out + 36, d.pitch);
    put16(out + 38, d.word_38);
    out[40] = d.reserved_40;
    out[41] = d.reserved_41;
    out[42] = d.reserved_42;
    out[43] = d.flag_43;
}

int vout_setup_splash(uint32_t, uint32_t mode)
{
    // The picture hook supplies nothing in this build; only a picture in
    // DRAM is read.
    uint32_t picture = stub_return_null();
    uint32_t picture_word = dram_holds(picture, 4) ? *phys_as<uint32_t>(picture) : 0;

    for (unsigned i = 0; i < vout_layout::count; ++i)
        vout_mem_layout[i] = kLayout[i];

    // Zeroed first, so the reserved fields, and for an unlisted mode also the sizes and the pitch,
    // go out as 0.
    vout_desc d{};
    d.picture_a = picture_word;
    d.picture_b = picture_word;
    d.word_20 = 1024;
    d.buffer_a = vout_mem_layout[vout_layout::buffer_a];
    d.buffer_b = vout_mem_layout[vout_layout::buffer_b];
    d.word_38 = 6;
    d.flag_43 = 1;
    const display_mode* m = nullptr;
    for (const display_mode& c : kModes)
        if (c.mode == mode)
            m = &c;
    if (m == nullptr) {
        uart_puts("Unknow resolution");
    } else {
        bool wide = m->width == 720;
        d.wide = wide ? 1 : 0;
        d.rate = mode == 6 ? 25 : 0;
        d.width = d.width_again = m->width;
        d.height = d.height_again = m->height;
        d.pitch = wide ? 736 : 384;
    }
    // The descriptor is stored before the mailbox word that points at it.
    vout_desc_store(d, phys_bytes(VOUT_DESC_ADDR, sizeof(vout_desc)));
    put32(phys_bytes(VOUT_MAILBOX_ADDR, 4), VOUT_DESC_ADDR);

    mmio_write32(VOUT_DRAM_WINDOW_REG, megabyte(vout_mem_layout[vout_layout::dsp_memd]) |
                                           megabyte(vout_mem_layout[vout_layout::dsp_code]) << 16);
    mmio_write32(VOUT_REG_7015, kVoutRegValue);
    mmio_write32(VOUT_REG_7016, kVoutRegValue);
    return 0;
}
