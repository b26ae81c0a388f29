#include "sim/rct.h"

#include <cstdio>
#include <string>

#include "sim/subword.h"

namespace sim {

namespace {

// Power-on values of the registers that the firmware reads before it has
// written them; every other register starts at 0.
struct PowerOn {
    uint32_t offset;
    uint32_t value;
};
constexpr PowerOn kPowerOn[] = {
    {Rct::pll, Rct::kPowerOnPll},
    {Rct::clk48_div, 0x0100000a},
    {Rct::clock_div, 1},
    {Rct::uart_div, 2},
    {Rct::ssi_div, 1},
    {Rct::div_40, 1},
    {Rct::ir_div, 1},
    {Rct::div_48, 1},
    {Rct::reg_9c, 0x10006},
};

}  // namespace

Rct::Rct(GuestErrors& errors, std::function<void()> on_reset)
    : errors_(errors), on_reset_(std::move(on_reset))
{
    advance_lazily(&now_);
    reset();
}

void Rct::reset()
{
    rescheduled();
    regs_.clear();
    for (const PowerOn& p : kPowerOn)
        regs_[p.offset] = p.value;
    locked_at_ = now_;
    writes_.clear();
}

void Rct::advance_to(uint64_t now_ns)
{
    now_ = now_ns;
}

uint32_t Rct::reg(uint32_t offset) const
{
    if ((offset & ~3u) == straps)
        return straps_;
    auto it = regs_.find(offset & ~3u);
    return it == regs_.end() ? 0 : it->second;
}

void Rct::set_reg(uint32_t offset, uint32_t value)
{
    regs_[offset & ~3u] = value;
}

uint32_t Rct::read(uint32_t offset, unsigned width)
{
    uint32_t word = reg(offset);
    if ((offset & ~3u) == pll_status)
        word = pll_ready() ? (word | kPllReady) : (word & ~kPllReady);
    return subword_read(word, offset, width);
}

void Rct::write(uint32_t offset, unsigned width, uint32_t value)
{
    rescheduled();
    writes_.push_back({offset, width, value, now_});
    uint32_t at = offset & ~3u;
    if (at == straps) {
        char what[64];
        std::snprintf(what, sizeof what, "write of 0x%08x to the read-only strap register", value);
        errors_.report(what);
        return;
    }
    uint32_t old = reg(at);
    uint32_t word = subword_merge(old, offset, width, value);
    regs_[at] = word;
    // A new PLL word drops the ready bit until the PLL has locked again.
    if (at == pll && word != old)
        locked_at_ = now_ + lock_ns_;
    // Bit 0 of the soft-reset register going from 0 to 1 resets the chip.
    if (at == soft_reset && !(old & 1) && (word & 1) && on_reset_)
        on_reset_();
}

}  // namespace sim
