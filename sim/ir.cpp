/*
 * Queues codes with their arrival times and hands them to the firmware through control, status and
 * data registers. Codes must be added in time order, as waiting stops at the first one still in
 * the future.
 */
#include "sim/ir.h"

namespace sim {

size_t IrReceiver::waiting() const
{
    if (!(control_ & kEnable))
        return 0;
    size_t n = 0;
    for (const Code& c : codes_) {
        // With codes at 100, 200 and 300 and the clock at 200, two are waiting.
        if (c.at_ns > clock_.now())
            break;
        ++n;
    }
    return n;
}

uint32_t IrReceiver::read(uint32_t offset, unsigned)
{
    rescheduled();
    switch (offset) {
    case control: return control_;
    case status: return waiting() > 0 ? 1 : 0;
    case data:
        // With nothing waiting, or while disabled, a read repeats the last code and removes none.
        if (waiting() > 0) {
            last_ = codes_.front().value;
            codes_.pop_front();
        }
        return last_;
    default: return 0;
    }
}

void IrReceiver::write(uint32_t offset, unsigned, uint32_t value)
{
    rescheduled();
    if (offset == control)
        control_ = value;
}

uint64_t IrReceiver::next_change_ns(uint64_t now_ns) const
{
    if (control_ & kEnable) {
        for (const Code& c : codes_) {
            if (c.at_ns > now_ns)
                return c.at_ns;
        }
    }
    return UINT64_MAX;
}

// Codes still queued survive a reset and show again once the receiver is enabled.
void IrReceiver::reset()
{
    rescheduled();
    control_ = 0;
    last_ = 0;
}

void IrReceiver::receive(uint32_t code, uint64_t at_ns)
{
    rescheduled();
    codes_.push_back({code, at_ns});
}

}  // namespace sim
