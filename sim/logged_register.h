// Plain stored registers whose writes are kept in one log, in order, for
// set-up code that only writes fixed values.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim {

struct RegisterWrite {
    uint32_t addr;
    uint32_t value;
    bool operator==(const RegisterWrite&) const = default;
};

using RegisterLog = std::vector<RegisterWrite>;

class LoggedRegister : public Device {
public:
    static constexpr uint32_t kSize = 4;

    LoggedRegister(uint32_t addr, RegisterLog& log) : addr_(addr), log_(log) {}
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override { value_ = 0; }

    uint32_t addr() const { return addr_; }
    uint32_t value() const { return value_; }

private:
    uint32_t addr_;
    RegisterLog& log_;
    uint32_t value_ = 0;
};

}  // namespace sim
