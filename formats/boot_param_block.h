// The 128-byte block in front of the first stage's code at flash byte 0.
// Only the chip's boot ROM reads it: it places code_len bytes that follow the
// block at load_addr and enters them there.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "formats/boot_header.h"  // BOOT_HEADER_MAGIC
inline constexpr uint32_t BOOT_PARAM_BLOCK_SIZE = 0x80;

// Little-endian words, in storage order.
struct boot_param_block {
    uint32_t magic;              // BOOT_HEADER_MAGIC
    uint32_t rom_word_04;        // 0x1c
    uint32_t rom_word_08;        // 0x100
    uint32_t rom_word_0c;        // 0
    uint32_t board_config[9];    // configuration words for the boot ROM
    uint32_t zero_34[15];
    uint32_t code_len;           // bytes of code and data behind the block
    uint32_t load_addr;          // where they are placed and entered
    uint32_t zero_78[2];
};
static_assert(sizeof(boot_param_block) == BOOT_PARAM_BLOCK_SIZE);
static_assert(offsetof(boot_param_block, rom_word_04) == 0x04);
static_assert(offsetof(boot_param_block, rom_word_08) == 0x08);
static_assert(offsetof(boot_param_block, board_config) == 0x10);
static_assert(offsetof(boot_param_block, zero_34) == 0x34);
static_assert(offsetof(boot_param_block, code_len) == 0x70);
static_assert(offsetof(boot_param_block, load_addr) == 0x74);
static_assert(offsetof(boot_param_block, zero_78) == 0x78);

// The block of this board for code_len bytes of first-stage code linked at
// load_addr.
constexpr boot_param_block boot_param_block_for(uint32_t code_len, uint32_t load_addr)
{
    boot_param_block b{};
    b.magic = BOOT_HEADER_MAGIC;
    b.rom_word_04 = 0x1c;
    b.rom_word_08 = 0x100;
    const uint32_t config[9] = {0x1000000a, 0x1652, 4, 0x365b663a, 0x2a, 0x8d2f, 0x00100620, 0x00100620, 0x00010202};
    for (int i = 0; i < 9; ++i)
        b.board_config[i] = config[i];
    b.code_len = code_len;
    b.load_addr = load_addr;
    return b;
}

// Stored form, word by word, least significant byte first.
using boot_param_words = std::array<uint32_t, BOOT_PARAM_BLOCK_SIZE / 4>;

inline void boot_param_block_store(const boot_param_block& b, uint8_t out[BOOT_PARAM_BLOCK_SIZE])
{
    const boot_param_words w = std::bit_cast<boot_param_words>(b);
    for (uint32_t i = 0; i < BOOT_PARAM_BLOCK_SIZE / 4; ++i)
        for (uint32_t k = 0; k < 4; ++k)
            out[i * 4 + k] = uint8_t(w[i] >> (8 * k));
}

inline boot_param_block boot_param_block_load(const uint8_t in[BOOT_PARAM_BLOCK_SIZE])
{
    boot_param_words w{};
    for (uint32_t i = 0; i < BOOT_PARAM_BLOCK_SIZE / 4; ++i)
        for (uint32_t k = 0; k < 4; ++k)
            w[i] |= uint32_t(in[i * 4 + k]) << (8 * k);
    return std::bit_cast<boot_param_block>(w);
}
