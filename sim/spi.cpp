/*
 * Turns register accesses into SPI frames clocked in virtual time. Data writes queue in tx_;
 * maybe_start selects the device and sets frame_end_, and advance_to then ends each frame that is
 * due. Ending a frame exchanges one word with the device, then either loads the next frame or
 * deselects the device. A start needs an enabled controller, a chip select, queued data and a
 * running serial clock, so writes to the data, enable and chip-select registers each try one.
 * Received words wait in rx_ until the data register is read.
 */
#include "sim/spi.h"

#include <cstdio>
#include <string>

namespace sim {

namespace {

constexpr unsigned kModeTxRx = 0;
constexpr unsigned kModeTxOnly = 1;
constexpr unsigned kModeRxOnly = 2;
constexpr unsigned kFormatMicrowire = 2;
constexpr uint32_t kMwTransmit = 0x2;
constexpr uint32_t kMwSequential = 0x1;
// These flags stay latched until a clear register is read or the controller is reset. The
// transmit-empty and receive-full flags are worked out from the FIFO levels instead.
constexpr uint32_t kStickyFlags = SpiController::kIntTxOverflow | SpiController::kIntRxUnderflow |
                                  SpiController::kIntRxOverflow;

std::string reg_name(uint32_t offset)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%02x", offset);
    return buf;
}

}  // namespace

SpiController::SpiController(GuestErrors& errors, uint32_t clock_hz) : errors_(errors), clock_hz_(clock_hz)
{
    advance_lazily(&now_);
    reset();
}

void SpiController::reset()
{
    rescheduled();
    // The device is released before device_ is forgotten, so its select is paired with a deselect.
    // The clock, the attached devices, the wedge state and the write log survive a reset.
    if (active_ && device_ != nullptr)
        device_->deselect(now_);
    ctrl0_ = 0x7;
    ctrl1_ = mw_ctrl_ = cs_ = baud_ = 0;
    tx_threshold_ = rx_threshold_ = 0;
    int_mask_ = 0x3f;
    enabled_ = false;
    sticky_flags_ = 0;
    tx_.clear();
    rx_.clear();
    active_ = false;
    device_ = nullptr;
    rx_frames_left_ = 0;
}

uint64_t SpiController::frame_ns() const
{
    // The divisor's bit 0 is ignored; 0 stops the serial clock.
    uint64_t div = baud_ & 0xfffe;
    if (div == 0 || clock_hz_ == 0)
        return 0;
    unsigned bits = frame_bits();
    // A Microwire receive first sends a control word, which has its own length. A zero
    // rx_frames_left_ marks that frame, so the counter must be up to date before this is called.
    if (format() == kFormatMicrowire && !(mw_ctrl_ & kMwTransmit) && rx_frames_left_ == 0)
        bits = control_bits();
    // Rounds up, so a running clock never yields 0, which means stopped. For 8 bits at divisor 12
    // and 108 MHz, 96 cycles take 888.9 ns and the result is 889.
    return (bits * div * 1'000'000'000ull + clock_hz_ - 1) / clock_hz_;
}

uint64_t SpiController::next_change_ns(uint64_t) const
{
    return active_ && !wedged_ ? frame_end_ : UINT64_MAX;
}

void SpiController::set_wedged(bool wedged)
{
    rescheduled();
    if (wedged_ && !wedged) {
        // Must be cleared first: maybe_start does nothing while the controller is wedged.
        wedged_ = false;
        // The frame that stood still on the wire starts over.
        if (active_)
            frame_end_ = now_ + frame_ns();
        else
            maybe_start();
    }
    wedged_ = wedged;
    frames_to_wedge_ = 0;
}

SpiDevice* SpiController::selected() const
{
    // The lowest set bit wins: cs_ = 0x06 picks device 1. If nothing is attached there the result
    // is null, and the transfer still runs but receives all ones.
    for (unsigned i = 0; i < kChipSelects; ++i)
        if (cs_ & (1u << i))
            return devices_[i];
    return nullptr;
}

uint32_t SpiController::raw_flags() const
{
    uint32_t v = sticky_flags_;
    if (tx_.size() <= tx_threshold_)
        v |= kIntTxEmpty;
    // A threshold of 3 raises the flag from the fourth frame on, whereas the transmit threshold
    // includes its own level.
    if (rx_.size() >= rx_threshold_ + 1)
        v |= kIntRxFull;
    return v;
}

uint32_t SpiController::status_bits() const
{
    uint32_t v = 0;
    if (active_ || stuck_busy_)
        v |= kBusy;
    if (tx_.size() < kFifoDepth)
        v |= kTxNotFull;
    // The word on the wire has already left tx_, so this bit can be set together with kBusy.
    if (tx_.empty())
        v |= kTxEmpty;
    if (!rx_.empty())
        v |= kRxNotEmpty;
    if (rx_.size() == kFifoDepth)
        v |= kRxFull;
    return v;
}

void SpiController::advance_to(uint64_t now_ns)
{
    // One step may cover several frames. Moving now_ to each frame's own end gives the device
    // exact times and lets the next frame follow without a gap. The wedge is tested each time
    // round because finish_frame can set it.
    while (active_ && !wedged_ && frame_end_ <= now_ns) {
        now_ = frame_end_;
        finish_frame();
    }
    now_ = now_ns;
}

void SpiController::maybe_start()
{
    if (active_ || wedged_ || !enabled_ || cs_ == 0 || tx_.empty() || frame_ns() == 0)
        return;
    if (transfer_mode() == 3) {
        errors_.report("SPI: transfer started in the unsupported EEPROM-read mode");
        tx_.clear();
        return;
    }
    device_ = selected();
    SpiFormat fmt;
    fmt.frame_bits = frame_bits();
    fmt.format = format();
    fmt.polarity = ctrl0_ & 0x80;
    fmt.phase = ctrl0_ & 0x40;
    if (device_ != nullptr)
        device_->select(fmt, now_);
    active_ = true;
    rx_frames_left_ = 0;
    if (transfer_mode() == kModeRxOnly && format() != kFormatMicrowire) {
        // The write only starts the reception; dummy frames go out.
        tx_.clear();
        // The register holds the count less one: 0 receives one frame and 0xffff receives 65536,
        // which would not fit in 16 bits.
        rx_frames_left_ = (ctrl1_ & 0xffff) + 1;
        shifting_ = 0xffff;
    } else {
        shifting_ = tx_.front();
        tx_.pop_front();
    }
    frame_end_ = now_ + frame_ns();
}

void SpiController::finish_frame()
{
    // The frame that brings the count to 0 still completes and the next may be loaded, but
    // advance_to will not end that one.
    if (frames_to_wedge_ > 0 && --frames_to_wedge_ == 0)
        wedged_ = true;
    bool microwire = format() == kFormatMicrowire;
    bool mw_receive = microwire && !(mw_ctrl_ & kMwTransmit);
    bool data_frame = !mw_receive || rx_frames_left_ > 0;
    // A control length field of 7 gives an 8-bit word and the mask 0xff; all other frames use the
    // data frame length.
    uint16_t mask = mw_receive && !data_frame ? uint16_t((1u << control_bits()) - 1) : frame_mask();
    uint16_t in = device_ != nullptr ? device_->exchange(uint16_t(shifting_ & mask), now_) : 0xffff;
    in &= mask;

    bool keep = false;
    if (mw_receive) {
        keep = data_frame;
        if (data_frame)
            --rx_frames_left_;
        else
            rx_frames_left_ = (mw_ctrl_ & kMwSequential) ? (ctrl1_ & 0xffff) + 1 : 1;
    } else if (transfer_mode() == kModeRxOnly) {
        keep = true;
        --rx_frames_left_;
    } else {
        keep = transfer_mode() == kModeTxRx && !microwire;
    }
    if (keep) {
        // On overflow the new frame is lost and the queued ones are kept.
        if (rx_.size() == kFifoDepth)
            sticky_flags_ |= kIntRxOverflow;
        else
            rx_.push_back(in);
    }

    if (rx_frames_left_ > 0) {
        shifting_ = 0xffff;
    } else if (!tx_.empty() && !(transfer_mode() == kModeRxOnly && !microwire)) {
        // The next word goes out under the same selection. In a Microwire receive it is the next
        // control word, as the counter is back at 0.
        shifting_ = tx_.front();
        tx_.pop_front();
    } else {
        end_transfer();
        return;
    }
    frame_end_ = now_ + frame_ns();
}

void SpiController::end_transfer()
{
    if (device_ != nullptr)
        device_->deselect(now_);
    active_ = false;
    device_ = nullptr;
    rx_frames_left_ = 0;
}

void SpiController::disable()
{
    // A frame cut short here is never exchanged with the device.
    if (active_)
        end_transfer();
    enabled_ = false;
    tx_.clear();
    rx_.clear();
}

void SpiController::push_tx(uint16_t v)
{
    if (!enabled_) {
        errors_.report("SPI: data written while the controller is disabled");
        return;
    }
    if (tx_.size() == kFifoDepth) {
        sticky_flags_ |= kIntTxOverflow;
        errors_.report("SPI: transmit FIFO overflow");
        return;
    }
    // maybe_start can move the word straight to the wire, so an idle controller that is ready to
    // start takes 17 words before the FIFO overflows.
    tx_.push_back(v);
    maybe_start();
}

uint16_t SpiController::pop_rx()
{
    if (rx_.empty()) {
        sticky_flags_ |= kIntRxUnderflow;
        return 0;
    }
    uint16_t v = rx_.front();
    rx_.pop_front();
    return v;
}

uint32_t SpiController::read(uint32_t offset, unsigned)
{
    switch (offset) {
    case ctrl0: return ctrl0_;
    case ctrl1: return ctrl1_;
    case enable: return enabled_ ? 1 : 0;
    case mw_ctrl: return mw_ctrl_;
    case chip_select: return cs_;
    case baud: return baud_;
    case tx_threshold: return tx_threshold_;
    case rx_threshold: return rx_threshold_;
    case tx_level: return uint32_t(tx_.size());
    case rx_level: return uint32_t(rx_.size());
    case status: return status_bits();
    case int_mask: return int_mask_;
    case int_status: return raw_flags() & int_mask_;
    case raw_int_status: return raw_flags();
    case tx_overflow_clear:
    case rx_overflow_clear:
    case rx_underflow_clear:
    case int_clear: {
        uint32_t which = offset == tx_overflow_clear   ? kIntTxOverflow
                         : offset == rx_overflow_clear ? kIntRxOverflow
                         : offset == rx_underflow_clear ? kIntRxUnderflow
                                                        : kStickyFlags;
        uint32_t was = sticky_flags_ & which;
        sticky_flags_ &= ~which;
        return was != 0;
    }
    case data: return pop_rx();
    default: return 0;
    }
}

void SpiController::write(uint32_t offset, unsigned, uint32_t value)
{
    rescheduled();
    // Logged before any check, so refused writes appear too.
    writes_.push_back({offset, value, now_});
    auto setup = [&](uint32_t& reg, uint32_t mask) {
        if (enabled_)
            errors_.report("SPI: register " + reg_name(offset) + " written while the controller is enabled");
        else
            reg = value & mask;
    };
    switch (offset) {
    case ctrl0: setup(ctrl0_, 0xffff); break;
    case ctrl1: setup(ctrl1_, 0xffff); break;
    case mw_ctrl: setup(mw_ctrl_, 0x7); break;
    case baud: setup(baud_, 0xffff); break;
    case enable:
        if (value & 1) {
            enabled_ = true;
            maybe_start();
        } else {
            disable();
        }
        break;
    case chip_select:
        // The running transfer keeps the device_ chosen at its start; the new value counts from
        // the next start.
        if (active_)
            errors_.report("SPI: chip select changed during a transfer");
        cs_ = value & 0xff;
        maybe_start();
        break;
    case tx_threshold:
    case rx_threshold:
        // A threshold at or above the FIFO depth is not taken.
        if (value >= kFifoDepth)
            errors_.report("SPI: FIFO threshold " + std::to_string(value) + " beyond the FIFO depth");
        else
            (offset == tx_threshold ? tx_threshold_ : rx_threshold_) = value;
        break;
    case int_mask: int_mask_ = value & 0x3f; break;
    case data: push_tx(uint16_t(value)); break;
    default: errors_.report("SPI: write to read-only or unknown register " + reg_name(offset)); break;
    }
}

}  // namespace sim
