// Interrupt controller at 0x60003000: 32 lines with enable, trigger types,
// edge latching, raw and masked status.
#pragma once

#include <cstdint>

#include "sim/device.h"

namespace sim {

class Vic : public Device {
public:
    static constexpr uint32_t kBase = 0x60003000u;
    static constexpr uint32_t kSize = 0x1000u;

    enum Reg : uint32_t {
        irq_status = 0x00,
        raw_status = 0x08,
        reg_0c = 0x0c,
        enable = 0x10,
        enable_clear = 0x14,
        level_select = 0x24,
        both_edges_select = 0x28,
        polarity_select = 0x2c,
        edge_clear = 0x38,
    };

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;

    // Back door: a model drives its line.
    void set_line(unsigned line, bool high);
    void raise(unsigned line) { set_line(line, true); }
    void lower(unsigned line) { set_line(line, false); }
    // One pulse: the edge latches although the line ends low.
    void pulse(unsigned line);

    uint32_t pending() const;  // enabled and active
    uint32_t raw() const;
    uint32_t enabled() const { return enable_; }
    uint32_t levels() const { return levels_; }

private:
    uint32_t levels_ = 0;
    uint32_t latched_ = 0;
    uint32_t enable_ = 0;
    uint32_t reg_0c_ = 0;
    uint32_t level_ = 0;
    uint32_t both_ = 0;
    uint32_t polarity_ = 0;
};

}  // namespace sim
