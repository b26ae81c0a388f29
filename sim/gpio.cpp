/*
 * Keeps a bank's registers and outside input levels, and calls on_change after each register
 * write, input update or reset.
 */
#include "sim/gpio.h"

namespace sim {

uint32_t GpioBank::reg(Reg r) const
{
    switch (r) {
    // Output pins (dir bit 1) read back the written value, input pins the outside level.
    case data: return (data_ & dir_) | (inputs_ & ~dir_);
    case dir: return dir_;
    case afsel: return afsel_;
    case mask: return mask_;
    case reg_2c: return reg_2c_;
    }
    // Reached for offsets that match no register, as read() casts whatever it gets.
    return 0;
}

uint32_t GpioBank::read(uint32_t offset, unsigned)
{
    return reg(static_cast<Reg>(offset));
}

void GpioBank::write(uint32_t offset, unsigned, uint32_t value)
{
    switch (offset) {
    case data: data_ = value; break;
    case dir: dir_ = value; break;
    case afsel: afsel_ = value; break;
    case mask: mask_ = value; break;
    case reg_2c: reg_2c_ = value; break;
    default: break;
    }
    changed();
}

void GpioBank::set_input(unsigned bit, bool high)
{
    if (bit > 31)
        return;
    inputs_ = high ? (inputs_ | (1u << bit)) : (inputs_ & ~(1u << bit));
    changed();
}

void GpioBank::reset()
{
    // The hook is saved first because assigning a fresh bank would erase it; the input levels do
    // fall to 0.
    std::function<void()> hook = std::move(on_change);
    *this = GpioBank();
    on_change = std::move(hook);
    changed();
}

void GpioBank::changed()
{
    if (on_change)
        on_change();
}

}  // namespace sim
