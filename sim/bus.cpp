/*
 * Routes each access to the device whose range holds the address and passes on the offset within
 * that range. map() fills a page table that answers most simple lookups in one step, and find()
 * scans the ranges only for pages marked kMixed. Accesses that find no device are reported, and
 * such reads give 0.
 */
#include "sim/bus.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace sim {

namespace {

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace

Bus::Bus(GuestErrors& errors) : pages_(size_t(1) << (32 - kPageBits)), errors_(errors) {}

void Bus::map(uint32_t base, uint32_t size, Device& device)
{
    ranges_.push_back({base, size, &device});
    if (size == 0)
        return;
    // Indexes that would reach the kMixed marker cannot be stored in a byte, so those ranges are
    // found by scanning.
    uint8_t alone = ranges_.size() < kMixed ? uint8_t(ranges_.size()) : kMixed;
    uint64_t end = uint64_t(base) + size;
    if (end > pages_.size() << kPageBits) {
        // Wraps past the top: every lookup scans.
        std::fill(pages_.begin(), pages_.end(), kMixed);
        return;
    }
    for (uint64_t page = base >> kPageBits; page << kPageBits < end; ++page) {
        uint64_t first = page << kPageBits;
        bool whole = first >= base && first + (1u << kPageBits) <= end;
        // Only an untouched page that the range covers whole gets its number. A range of 0x100
        // bytes at 0x70002100 leaves its page kMixed.
        pages_[page] = pages_[page] == 0 && whole ? alone : kMixed;
    }
}

Device* Bus::find(uint32_t addr, uint32_t* offset) const
{
    uint8_t page = pages_[addr >> kPageBits];
    if (page == 0)
        return nullptr;
    if (page != kMixed) {
        const Range& r = ranges_[page - 1];
        *offset = addr - r.base;
        return r.device;
    }
    for (const Range& r : ranges_) {
        // Unsigned wrap makes one comparison test both ends: 0x70002000 - 0x70002100 is
        // 0xffffff00, far above the size.
        if (addr - r.base < r.size) {
            *offset = addr - r.base;
            return r.device;
        }
    }
    return nullptr;
}

uint32_t Bus::read(uint32_t addr, unsigned width)
{
    uint32_t offset = 0;
    Device* d = find(addr, &offset);
    if (d == nullptr) {
        errors_.report("read of unmapped address " + hex(addr));
        return 0;
    }
    return d->read(offset, width);
}

void Bus::write(uint32_t addr, unsigned width, uint32_t value)
{
    uint32_t offset = 0;
    Device* d = find(addr, &offset);
    if (d == nullptr) {
        errors_.report("write of " + hex(value) + " to unmapped address " + hex(addr));
        return;
    }
    d->write(offset, width, value);
}

void Bus::reset_all()
{
    for (Range& r : ranges_)
        r.device->reset();
}

}  // namespace sim
