/*
 * Models an ADC whose conversions complete lazily: a start only stores a deadline, and the next
 * register access compares it with the clock. Reads and writes both settle a due conversion before
 * touching a register, so the guest finds the results as if they had arrived on time.
 * next_change_ns() reports the pending deadline to whoever advances time.
 */
#include "sim/adc.h"

namespace sim {

void Adc::finish_conversion()
{
    if (!busy_ || clock_.now() < done_at_)
        return;
    busy_ = false;
    // The latest change of each channel that has taken effect.
    for (const Change& c : inputs_) {
        // Measured against the conversion's end, not the present: with the end at 20000 ns, a
        // change at 15000 counts and one at 25000 does not, even if the read comes at 30000. The
        // last match wins, hence the need for time order.
        if (c.at_ns <= done_at_)
            data_[c.channel] = c.value;
    }
    control_ |= kDone;
    ++conversions_;
}

uint32_t Adc::read(uint32_t offset, unsigned)
{
    finish_conversion();
    if (offset >= data0 && offset < data0 + 4 * kChannels)
        return data_[(offset - data0) / 4];
    switch (offset) {
    case control: return control_;
    case reg_14: return reg_14_;
    case power: return power_;
    default: return 0;
    }
}

void Adc::write(uint32_t offset, unsigned, uint32_t value)
{
    rescheduled();
    finish_conversion();
    if (offset >= data0 && offset < data0 + 4 * kChannels) {
        data_[(offset - data0) / 4] = value;
        return;
    }
    switch (offset) {
    case control:
        // The guest cannot set the done bit; any write to this register clears it.
        control_ = value & ~kDone;
        if (value & kStart) {
            if (power_ == 0)
                errors_.report("ADC conversion started while the ADC is off");
            busy_ = true;
            done_at_ = clock_.now() + kConversionNs;
        }
        break;
    case reg_14: reg_14_ = value; break;
    case power: power_ = value; break;
    default: break;
    }
}

uint64_t Adc::next_change_ns(uint64_t now_ns) const
{
    // UINT64_MAX means that no change lies ahead, either because the ADC is idle or because the
    // deadline has passed and awaits the next access.
    return busy_ && done_at_ > now_ns ? done_at_ : UINT64_MAX;
}

// Drops a running conversion without counting it. The input levels and the conversion count
// survive.
void Adc::reset()
{
    rescheduled();
    control_ = reg_14_ = power_ = 0;
    for (uint32_t& d : data_)
        d = 0;
    busy_ = false;
}

void Adc::set_input(unsigned channel, uint32_t value, uint64_t at_ns)
{
    if (channel < kChannels)
        inputs_.push_back({channel, value, at_ns});
}

}  // namespace sim
