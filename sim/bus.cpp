#include "sim/bus.h"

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

void Bus::map(uint32_t base, uint32_t size, Device& device)
{
    ranges_.push_back({base, size, &device});
}

Device* Bus::find(uint32_t addr, uint32_t* offset) const
{
    for (const Range& r : ranges_) {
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
