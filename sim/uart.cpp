#include "sim/uart.h"

#include <algorithm>

namespace sim {

namespace {

// The divisor latch is undefined at power-on; the model starts at 1 so that
// code printing before it programs the UART still runs quickly.
constexpr uint32_t kPowerOnDivisor = 1;

}  // namespace

Uart::Uart(GuestErrors& errors, uint32_t clock_hz) : errors_(errors), clock_hz_(clock_hz)
{
    advance_lazily(&now_);
    reset();
}

void Uart::on_rx_empty(std::function<void(Uart&)> ask)
{
    rx_empty_ = std::move(ask);
    // A terminal is looked at a character time after every pass.
    if (rx_empty_)
        advance_eagerly();
    else
        advance_lazily(&now_);
    rescheduled();
}

void Uart::reset()
{
    rescheduled();
    // The line's far end keeps its queue and its log across a chip reset.
    dll_ = kPowerOnDivisor;
    dlh_ = 0;
    lcr_ = 0x03;
    ier_ = fcr_ = mcr_ = scr_ = 0;
    rbr_ = 0;
    shift_done_ = 0;
    holding_full_ = false;
}

uint64_t Uart::char_ns() const
{
    // Start bit, data bits, parity and stop bits, counted in half bits.
    uint64_t data_bits = 5 + (lcr_ & 3);
    uint64_t half_bits = 2 * (1 + data_bits) + ((lcr_ & 0x08) ? 2 : 0);
    half_bits += (lcr_ & 0x04) ? (data_bits == 5 ? 3 : 4) : 2;
    uint64_t div = divisor() == 0 ? 0x10000 : divisor();
    uint64_t hz = clock_hz_ == 0 ? 1 : clock_hz_;
    return (half_bits * 16 * div * 1'000'000'000u) / (2 * hz);
}

uint64_t Uart::next_change_ns(uint64_t now_ns) const
{
    uint64_t next = UINT64_MAX;
    uint64_t tx_done = shift_done_;
    if (holding_full_ && tx_done <= now_ns)
        tx_done += char_ns();
    if (tx_done > now_ns)
        next = tx_done;
    if (!rx_.empty() && rx_.front().at_ns > now_ns)
        next = std::min(next, rx_.front().at_ns);
    // A terminal may send at any time; look at it once per character time.
    if (rx_.empty() && rx_empty_)
        next = std::min(next, now_ns + char_ns());
    return next;
}

void Uart::settle_tx()
{
    if (holding_full_ && now_ >= shift_done_) {
        shift_done_ += char_ns();
        holding_full_ = false;
    }
}

void Uart::transmit(uint8_t byte)
{
    settle_tx();
    if (holding_full_)
        errors_.report("UART: THR written while the holding register is full");
    else if (now_ >= shift_done_)
        shift_done_ = now_ + char_ns();
    else
        holding_full_ = true;
    tx_log_.push_back(char(byte));
    if (on_transmit)
        on_transmit(byte);
}

bool Uart::rx_ready()
{
    if (rx_.empty() && rx_empty_)
        rx_empty_(*this);
    return !rx_.empty() && rx_.front().at_ns <= now_;
}

uint32_t Uart::line_status()
{
    settle_tx();
    uint32_t v = 0;
    if (rx_ready())
        v |= kLsrDataReady;
    if (!holding_full_ && !tx_stopped_) {
        v |= kLsrThrEmpty;
        if (now_ >= shift_done_)
            v |= kLsrTxEmpty;
    }
    return v;
}

uint32_t Uart::read(uint32_t offset, unsigned)
{
    rescheduled();
    bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
    case rbr_thr_dll:
        if (dlab)
            return dll_;
        if (rx_ready()) {
            rbr_ = rx_.front().byte;
            rx_.pop_front();
        }
        return rbr_;
    case ier_dlh: return dlab ? dlh_ : ier_;
    case iir_fcr: return 0x01;  // no interrupt pending
    case lcr: return lcr_;
    case mcr: return mcr_;
    case lsr: return line_status();
    case msr: return 0;
    case scr: return scr_;
    default: return 0;
    }
}

void Uart::write(uint32_t offset, unsigned, uint32_t value)
{
    rescheduled();
    bool dlab = lcr_ & kLcrDlab;
    value &= 0xff;
    switch (offset) {
    case rbr_thr_dll:
        if (dlab)
            dll_ = value;
        else
            transmit(uint8_t(value));
        break;
    case ier_dlh:
        if (dlab)
            dlh_ = value;
        else
            ier_ = value;
        break;
    case iir_fcr: fcr_ = value; break;
    case lcr: lcr_ = value; break;
    case mcr: mcr_ = value; break;
    case scr: scr_ = value; break;
    case lsr:
    case msr: errors_.report("UART: write to a read-only status register"); break;
    default: break;
    }
}

void Uart::feed(std::string_view bytes)
{
    feed_at(now_, bytes);
}

void Uart::feed_at(uint64_t at_ns, std::string_view bytes)
{
    rescheduled();
    for (char c : bytes) {
        uint64_t at = rx_.empty() ? at_ns : std::max(at_ns, rx_.back().at_ns);
        rx_.push_back({at, uint8_t(c)});
    }
}

std::string Uart::take_output()
{
    std::string out;
    out.swap(tx_log_);
    return out;
}

}  // namespace sim
