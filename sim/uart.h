// The console UART at 0x70005000: the 16550 subset that the firmware uses
// (divisor latch, line control, line status), with the character time of the
// programmed divisor, a transmit log and a receive queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "sim/device.h"
#include "sim/guest_errors.h"

namespace sim {

class Uart : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x70005000u;
    static constexpr uint32_t kSize = 0x1000u;
    static constexpr uint32_t kDefaultClockHz = 13'500'000;

    enum Reg : uint32_t {
        rbr_thr_dll = 0x00,
        ier_dlh = 0x04,
        iir_fcr = 0x08,
        lcr = 0x0c,
        mcr = 0x10,
        lsr = 0x14,
        msr = 0x18,
        scr = 0x1c,
    };

    static constexpr uint32_t kLcrDlab = 0x80;
    static constexpr uint32_t kLsrDataReady = 0x01;
    static constexpr uint32_t kLsrThrEmpty = 0x20;
    static constexpr uint32_t kLsrTxEmpty = 0x40;

    explicit Uart(GuestErrors& errors, uint32_t clock_hz = kDefaultClockHz);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;
    void advance_to(uint64_t now_ns) override { now_ = now_ns; }
    uint64_t next_change_ns(uint64_t now_ns) const override;

    // Settings of the board.
    void set_clock_hz(uint32_t hz)
    {
        clock_hz_ = hz;
        rescheduled();
    }
    uint32_t clock_hz() const { return clock_hz_; }

    // Back door: receive side. Bytes queue up in order; a byte fed with a
    // time becomes visible at that virtual time (never before the bytes
    // queued ahead of it).
    void feed(std::string_view bytes);
    void feed_at(uint64_t at_ns, std::string_view bytes);
    size_t rx_pending() const { return rx_.size(); }
    // Asked for more input when the receive queue runs dry (a terminal);
    // null for none.
    void on_rx_empty(std::function<void(Uart&)> ask);

    // Back door: transmit side, every byte in the order written to THR.
    const std::string& output() const { return tx_log_; }
    std::string take_output();
    // Called with each transmitted byte (the sandbox's terminal).
    std::function<void(uint8_t)> on_transmit;
    // Back door: the transmitter stops (true) or runs again; while it is
    // stopped the line status never shows it empty.
    void stop_transmitter(bool stopped) { tx_stopped_ = stopped; }

    uint32_t divisor() const { return dll_ | (dlh_ << 8); }
    uint32_t line_control() const { return lcr_; }
    // Virtual time that one character takes at the current settings.
    uint64_t char_ns() const;

private:
    struct RxByte {
        uint64_t at_ns;
        uint8_t byte;
    };

    bool rx_ready();
    uint32_t line_status();
    void transmit(uint8_t byte);
    void settle_tx();

    GuestErrors& errors_;
    uint32_t clock_hz_;
    uint64_t now_ = 0;

    uint32_t dll_ = 1, dlh_ = 0;
    uint32_t lcr_ = 0x03, ier_ = 0, fcr_ = 0, mcr_ = 0, scr_ = 0;
    uint8_t rbr_ = 0;

    // The shift register is busy until shift_done_; a byte may wait in the
    // holding register behind it.
    uint64_t shift_done_ = 0;
    bool holding_full_ = false;
    bool tx_stopped_ = false;

    std::deque<RxByte> rx_;
    std::function<void(Uart&)> rx_empty_;
    std::string tx_log_;
};

}  // namespace sim
