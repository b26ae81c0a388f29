// USB 2.0 device controller at 0x60006000. Only the device-level registers
// written before the controller is set up are modelled so far; every other
// access is a guest error. Writes are logged in order for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device.h"
#include "sim/guest_errors.h"

namespace sim {

class Udc : public Device {
public:
    static constexpr uint32_t kBase = 0x60006000u;
    static constexpr uint32_t kSize = 0x1000u;

    enum Reg : uint32_t {
        dev_cfg = 0x400,
        dev_ctrl = 0x404,
    };

    struct Write {
        uint32_t offset;
        uint32_t value;
        bool operator==(const Write&) const = default;
    };

    explicit Udc(GuestErrors& errors) : errors_(errors) {}

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;

    const std::vector<Write>& writes() const { return writes_; }

private:
    uint32_t* reg(uint32_t offset, unsigned width);

    GuestErrors& errors_;
    uint32_t dev_cfg_ = 0;
    uint32_t dev_ctrl_ = 0;
    std::vector<Write> writes_;
};

}  // namespace sim
