/*
 * Simulated DRAM is one flat host buffer, reached by bus offset through read and write, or by
 * physical address through bytes. Stuck bits are forced on writes and again on reads, because a
 * host write through bytes bypasses them.
 */
#include "sim/dram.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace sim {

void Dram::FreeDeleter::operator()(uint8_t* p) const
{
    std::free(p);
}

Dram::Dram() : owned_(static_cast<uint8_t*>(std::calloc(kSize, 1))), mem_(owned_.get())
{
    if (mem_ == nullptr)
        throw std::bad_alloc();
}

Dram::Dram(uint8_t* external) : mem_(external) {}

bool Dram::contains(uint32_t phys, size_t len) const
{
    // The sum is 64-bit so that a large len cannot wrap; an address below kBase does wrap, and the
    // phys test rejects it.
    uint64_t off = uint64_t(phys) - kBase;
    return phys >= kBase && off + len <= kSize;
}

uint8_t* Dram::bytes(uint32_t phys, size_t len)
{
    return contains(phys, len) ? mem_ + (phys - kBase) : nullptr;
}

uint32_t Dram::apply_stuck(uint32_t offset, unsigned width, uint32_t value) const
{
    if (stuck_.empty())
        return value;
    auto it = stuck_.find(offset & ~3u);
    if (it == stuck_.end())
        return value;
    unsigned shift = (offset & 3u) * 8;
    // Width 4 is apart because shifting by 32 is undefined. A byte at offset 2 uses shift 16 and
    // mask 0xff.
    uint32_t wmask = width == 4 ? 0xffffffffu : ((1u << (width * 8)) - 1);
    uint32_t mask = (it->second.mask >> shift) & wmask;
    uint32_t forced = (it->second.value >> shift) & wmask;
    return (value & ~mask) | (forced & mask);
}

uint32_t Dram::read(uint32_t offset, unsigned width)
{
    if (offset + width > kSize)
        return 0;
    uint32_t v = 0;
    std::memcpy(&v, mem_ + offset, width);
    return apply_stuck(offset, width, v);
}

void Dram::write(uint32_t offset, unsigned width, uint32_t value)
{
    if (offset + width > kSize)
        return;
    value = apply_stuck(offset, width, value);
    std::memcpy(mem_ + offset, &value, width);
}

void Dram::inject_stuck_bits(uint32_t phys, uint32_t mask, uint32_t value)
{
    uint32_t off = (phys - kBase) & ~3u;
    stuck_[off] = {mask, value};
    // Changes the stored word now, so host views see the fault as well.
    uint32_t v = 0;
    std::memcpy(&v, mem_ + off, 4);
    v = (v & ~mask) | (value & mask);
    std::memcpy(mem_ + off, &v, 4);
}

}  // namespace sim
