// Infrared receiver at 0x70006000: decoded codes queue up while the receiver
// is enabled; the status register is non-zero while one is waiting and the
// data register hands out the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

class IrReceiver : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x70006000u;
    static constexpr uint32_t kSize = 0x1000u;
    static constexpr uint32_t kEnable = 0x2000;

    enum Reg : uint32_t {
        control = 0x00,
        status = 0x04,
        data = 0x08,
    };

    explicit IrReceiver(const Clock& clock) : clock_(clock) { advance_lazily(nullptr); }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;
    void advance_to(uint64_t) override {}
    uint64_t next_change_ns(uint64_t now_ns) const override;

    // Back door: a code that the receiver decodes at virtual time at_ns
    // (at once when that time has passed).
    void receive(uint32_t code, uint64_t at_ns = 0);
    uint32_t control_reg() const { return control_; }
    size_t waiting() const;

private:
    struct Code {
        uint32_t value;
        uint64_t at_ns;
    };
    const Clock& clock_;
    uint32_t control_ = 0;
    uint32_t last_ = 0;
    std::deque<Code> codes_;
};

}  // namespace sim
