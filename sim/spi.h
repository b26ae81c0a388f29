// The synchronous serial (SPI) controller at 0x70002000: the subset of a
// DesignWare APB SSI that the firmware uses, with 16-frame transmit and
// receive FIFOs, eight chip selects and frames clocked in virtual time at the
// programmed divisor.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/device.h"
#include "sim/guest_errors.h"

namespace sim {

// How the frames of a transfer are shaped, as a device on the bus sees them.
struct SpiFormat {
    unsigned frame_bits = 8;
    unsigned format = 0;  // 0 Motorola SPI, 1 TI, 2 Microwire
    bool polarity = false;
    bool phase = false;
};

// A device on one chip select. A selection lasts while the controller keeps
// the line asserted: from the first frame of a transfer to the end of the
// frame after which the transmit FIFO ran dry.
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    virtual void select(const SpiFormat& format, uint64_t now_ns) = 0;
    // One frame: takes what the controller sends, returns what the device
    // drives back at the same time.
    virtual uint16_t exchange(uint16_t out, uint64_t now_ns) = 0;
    virtual void deselect(uint64_t now_ns) = 0;
};

class SpiController : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x70002000u;
    static constexpr uint32_t kSize = 0x1000u;
    static constexpr unsigned kFifoDepth = 16;
    static constexpr unsigned kChipSelects = 8;
    static constexpr uint32_t kDefaultClockHz = 108'000'000;

    enum Reg : uint32_t {
        ctrl0 = 0x00,
        ctrl1 = 0x04,
        enable = 0x08,
        mw_ctrl = 0x0c,
        chip_select = 0x10,
        baud = 0x14,
        tx_threshold = 0x18,
        rx_threshold = 0x1c,
        tx_level = 0x20,
        rx_level = 0x24,
        status = 0x28,
        int_mask = 0x2c,
        int_status = 0x30,
        raw_int_status = 0x34,
        tx_overflow_clear = 0x38,
        rx_overflow_clear = 0x3c,
        rx_underflow_clear = 0x40,
        int_clear = 0x48,
        data = 0x60,
    };

    // Status bits.
    static constexpr uint32_t kBusy = 0x01;
    static constexpr uint32_t kTxNotFull = 0x02;
    static constexpr uint32_t kTxEmpty = 0x04;
    static constexpr uint32_t kRxNotEmpty = 0x08;
    static constexpr uint32_t kRxFull = 0x10;
    // Interrupt flags.
    static constexpr uint32_t kIntTxEmpty = 0x01;
    static constexpr uint32_t kIntTxOverflow = 0x02;
    static constexpr uint32_t kIntRxUnderflow = 0x04;
    static constexpr uint32_t kIntRxOverflow = 0x08;
    static constexpr uint32_t kIntRxFull = 0x10;

    explicit SpiController(GuestErrors& errors, uint32_t clock_hz = kDefaultClockHz);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;
    void advance_to(uint64_t now_ns) override;
    uint64_t next_change_ns(uint64_t now_ns) const override;

    // Board wiring and settings.
    void attach(unsigned cs, SpiDevice* device) { devices_[cs] = device; }
    void set_clock_hz(uint32_t hz) { clock_hz_ = hz; }
    // Back door: the busy bit reads 1 whatever happens (a wedged controller).
    void set_stuck_busy(bool stuck) { stuck_busy_ = stuck; }
    // Back door: the controller stops shifting (true) or goes on again: no
    // frame starts or ends, so what was written stays in the transmit FIFO.
    void set_wedged(bool wedged);
    // Back door: the controller stops shifting once n more frames have ended.
    void wedge_after_frames(uint64_t n) { frames_to_wedge_ = n; }

    // Back door: every register write, in order.
    struct Write {
        uint32_t offset;
        uint32_t value;
        uint64_t at_ns;
    };
    const std::vector<Write>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }
    // Virtual time that one frame takes at the current settings; 0 when the
    // serial clock is off (divisor 0).
    uint64_t frame_ns() const;
    bool transferring() const { return active_; }

private:
    unsigned frame_bits() const { return (ctrl0_ & 0xf) + 1; }
    unsigned control_bits() const { return ((ctrl0_ >> 12) & 0xf) + 1; }
    unsigned format() const { return (ctrl0_ >> 4) & 3; }
    unsigned transfer_mode() const { return (ctrl0_ >> 8) & 3; }
    uint16_t frame_mask() const { return uint16_t((1u << frame_bits()) - 1); }
    uint32_t raw_flags() const;
    uint32_t status_bits() const;
    void push_tx(uint16_t v);
    uint16_t pop_rx();
    void maybe_start();
    void finish_frame();
    void end_transfer();
    void disable();
    SpiDevice* selected() const;

    GuestErrors& errors_;
    uint32_t clock_hz_;
    uint64_t now_ = 0;
    std::array<SpiDevice*, kChipSelects> devices_{};
    bool stuck_busy_ = false;
    bool wedged_ = false;
    uint64_t frames_to_wedge_ = 0;  // 0: none pending

    uint32_t ctrl0_ = 0, ctrl1_ = 0, mw_ctrl_ = 0, cs_ = 0, baud_ = 0;
    uint32_t tx_threshold_ = 0, rx_threshold_ = 0, int_mask_ = 0;
    bool enabled_ = false;
    uint32_t sticky_flags_ = 0;  // overflow and underflow, cleared by reads
    std::deque<uint16_t> tx_, rx_;

    // The transfer in progress: the frame on the wire ends at frame_end_.
    bool active_ = false;
    SpiDevice* device_ = nullptr;
    uint16_t shifting_ = 0;
    uint64_t frame_end_ = 0;
    uint32_t rx_frames_left_ = 0;  // receive-only and Microwire receive

    std::vector<Write> writes_;
};

}  // namespace sim
