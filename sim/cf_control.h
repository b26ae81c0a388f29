// The control register at 0x60001000 that the CompactFlash block shares with
// the SD host and the start-up code: one stored word.
#pragma once

#include <cstdint>

#include "sim/device.h"

namespace sim {

class CfControl : public Device {
public:
    static constexpr uint32_t kBase = 0x60001000u;
    static constexpr uint32_t kSize = 4;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override { value_ = 0; }

    // Back door.
    uint32_t value() const { return value_; }
    void set_value(uint32_t v) { value_ = v; }

private:
    uint32_t value_ = 0;
};

}  // namespace sim
