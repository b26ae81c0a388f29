// One GPIO bank of 32 pins: data, direction, alternate function and mask.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/device.h"

namespace sim {

class GpioBank : public Device {
public:
    static constexpr uint32_t kBases[3] = {0x70009000u, 0x7000a000u, 0x7000e000u};
    static constexpr uint32_t kSize = 0x1000u;

    enum Reg : uint32_t {
        data = 0x00,
        dir = 0x04,
        afsel = 0x18,
        mask = 0x28,
        reg_2c = 0x2c,
    };

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;

    // Back door: the level that the outside world drives on input pins.
    void set_input(unsigned bit, bool high);
    uint32_t reg(Reg r) const;
    // Called after the pins' levels may have moved.
    std::function<void()> on_change;

private:
    void changed();

    uint32_t data_ = 0;
    uint32_t dir_ = 0;
    uint32_t afsel_ = 0;
    uint32_t mask_ = 0;
    uint32_t reg_2c_ = 0;
    uint32_t inputs_ = 0;
};

}  // namespace sim
