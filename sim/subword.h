// Byte and halfword accesses to a model's 32-bit registers.
#pragma once

#include <cstdint>

namespace sim {

inline uint32_t subword_mask(unsigned width)
{
    return width >= 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
}

// The width-byte part at offset of a register word.
inline uint32_t subword_read(uint32_t word, uint32_t offset, unsigned width)
{
    return (word >> (8 * (offset & 3))) & subword_mask(width);
}

// The word after a width-byte store of value at offset.
inline uint32_t subword_merge(uint32_t word, uint32_t offset, unsigned width, uint32_t value)
{
    unsigned shift = 8 * (offset & 3);
    uint32_t mask = subword_mask(width) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

// What an ARMv5 load of the word at a misaligned addr gives: the aligned
// word rotated right by 8 x addr[1:0].
inline uint32_t rotated_word(uint32_t aligned, uint32_t addr)
{
    unsigned bits = 8 * (addr & 3);
    return bits == 0 ? aligned : (aligned >> bits) | (aligned << (32 - bits));
}

}  // namespace sim
