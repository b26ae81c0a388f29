// Four-channel ADC at 0x7000d000: a conversion started by writing the start
// bit latches the channel inputs into the result registers after a fixed
// conversion time and then sets the done bit.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"
#include "sim/guest_errors.h"

namespace sim {

class Adc : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x7000d000u;
    static constexpr uint32_t kSize = 0x1000u;
    static constexpr unsigned kChannels = 4;
    static constexpr uint64_t kConversionNs = 20000;
    static constexpr uint32_t kDone = 0x1;
    static constexpr uint32_t kStart = 0x2;

    enum Reg : uint32_t {
        control = 0x00,
        data0 = 0x04,  // channels 1-3 follow at 4-byte steps
        reg_14 = 0x14,
        power = 0x18,
    };

    Adc(const Clock& clock, GuestErrors& errors) : clock_(clock), errors_(errors) { advance_lazily(nullptr); }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;
    void advance_to(uint64_t) override {}
    uint64_t next_change_ns(uint64_t now_ns) const override;

    // Back door: the level on a channel's input from virtual time at_ns on
    // (at once when that has passed), taken by the next conversion; changes
    // are given in time order.
    void set_input(unsigned channel, uint32_t value, uint64_t at_ns = 0);
    unsigned conversions() const { return conversions_; }
    uint32_t reg(Reg r) { return read(r, 4); }

private:
    void finish_conversion();

    const Clock& clock_;
    GuestErrors& errors_;
    uint32_t control_ = 0;
    uint32_t data_[kChannels] = {};
    struct Change {
        unsigned channel;
        uint32_t value;
        uint64_t at_ns;
    };
    std::vector<Change> inputs_;
    uint32_t reg_14_ = 0;
    uint32_t power_ = 0;
    bool busy_ = false;
    uint64_t done_at_ = 0;
    unsigned conversions_ = 0;
};

}  // namespace sim
