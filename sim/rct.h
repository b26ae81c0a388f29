// Clock and reset controller at 0x70170000: the PLL word with its ready bit,
// the clock dividers, the boot straps (a board setting), the reset registers
// and the USB clock bits. Every register keeps what is written to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/device.h"
#include "sim/guest_errors.h"

namespace sim {

class Rct : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x70170000u;
    static constexpr uint32_t kSize = 0x1000u;

    enum Reg : uint32_t {
        pll = 0x00,
        pll_off = 0x04,
        clk48_div = 0x0c,
        clock_div = 0x10,
        pll_status = 0x2c,
        straps = 0x34,
        uart_div = 0x38,
        ssi_div = 0x3c,
        div_40 = 0x40,
        ir_div = 0x44,
        div_48 = 0x48,
        usb_pll = 0x50,
        soft_reset = 0x68,
        reset_pulse = 0x74,
        usb_clock = 0x7c,
        usb_phy = 0x88,
        reg_9c = 0x9c,
        reg_100 = 0x100,
        reg_104 = 0x104,
        reg_158 = 0x158,
    };

    static constexpr uint32_t kPllReady = 0x40;  // pll_status bit 6
    // The boot ROM leaves the PLL at 432 MHz (core 216 MHz).
    static constexpr uint32_t kPowerOnPll = 0x0f100100u;
    static constexpr uint64_t kDefaultLockNs = 100'000;

    // on_reset runs when the firmware resets the chip.
    Rct(GuestErrors& errors, std::function<void()> on_reset);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    // Power-on state; the straps and the lock time are board settings and stay.
    void reset() override;
    void advance_to(uint64_t now_ns) override;
    uint64_t next_change_ns(uint64_t now_ns) const override
    {
        return locked_at_ > now_ns ? locked_at_ : UINT64_MAX;
    }

    // Back door.
    void set_straps(uint32_t v) { straps_ = v; }
    uint32_t strap_word() const { return straps_; }
    // A register as stored (the ready bit of pll_status is live state).
    uint32_t reg(uint32_t offset) const;
    // Sets a register without the effects of a firmware write.
    void set_reg(uint32_t offset, uint32_t value);
    void set_lock_ns(uint64_t ns) { lock_ns_ = ns; }
    bool pll_ready() const { return now_ >= locked_at_; }
    // When the PLL last became ready (or will).
    uint64_t pll_locked_at() const { return locked_at_; }

    struct Write {
        uint32_t offset;
        unsigned width;
        uint32_t value;  // as written, not merged
        uint64_t at_ns;
        // Equal in what was written, whenever it was.
        bool operator==(const Write& o) const
        {
            return offset == o.offset && width == o.width && value == o.value;
        }
    };
    // Firmware writes in order.
    const std::vector<Write>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

private:
    GuestErrors& errors_;
    std::function<void()> on_reset_;
    std::map<uint32_t, uint32_t> regs_;  // by word offset
    uint32_t straps_ = 0;
    uint64_t now_ = 0;
    uint64_t lock_ns_ = kDefaultLockNs;
    uint64_t locked_at_ = 0;
    std::vector<Write> writes_;
};

}  // namespace sim
