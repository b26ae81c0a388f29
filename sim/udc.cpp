#include "sim/udc.h"

#include <cstdio>

namespace sim {

uint32_t* Udc::reg(uint32_t offset, unsigned width)
{
    uint32_t* r = nullptr;
    if (offset == dev_cfg)
        r = &dev_cfg_;
    else if (offset == dev_ctrl)
        r = &dev_ctrl_;
    if (r == nullptr || width != 4) {
        char what[80];
        std::snprintf(what, sizeof what, "USB controller: %u-byte access to unmodelled offset 0x%03x", width,
                      offset);
        errors_.report(what);
        return nullptr;
    }
    return r;
}

uint32_t Udc::read(uint32_t offset, unsigned width)
{
    uint32_t* r = reg(offset, width);
    return r ? *r : 0;
}

void Udc::write(uint32_t offset, unsigned width, uint32_t value)
{
    if (uint32_t* r = reg(offset, width)) {
        *r = value;
        writes_.push_back({offset, value});
    }
}

void Udc::reset()
{
    dev_cfg_ = dev_ctrl_ = 0;
}

}  // namespace sim
