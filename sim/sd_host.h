// The SD host controller at 0x60002000: the standard SD Host Controller
// register set with SDMA and one card slot. Commands and data go out on the
// SD clock that the clock control register divides from the base clock;
// responses are checked for CRC and index as the command word asks; blocks
// move between the card and DRAM by SDMA, pausing with a DMA interrupt at
// each buffer boundary until the SDMA address is written again. Status bits
// latch only where their status enable is set. After a data error the data
// line stays busy until a software reset of the data line. Faults can be
// injected: an internal clock that never becomes stable, a controller that
// never completes a command, a data transfer that stops moving.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device.h"
#include "sim/dram.h"
#include "sim/guest_errors.h"
#include "sim/sd_card.h"

namespace sim {

class SdHost : public Device, public Timed {
public:
    static constexpr uint32_t kBase = 0x60002000u;
    static constexpr uint32_t kSize = 0x100u;
    static constexpr uint32_t kDefaultBaseClockHz = 48'000'000;

    enum Reg : uint32_t {
        sdma_address = 0x00,
        block_size = 0x04,
        block_count = 0x06,
        argument = 0x08,
        transfer_mode = 0x0c,
        command = 0x0e,
        response = 0x10,
        buffer_port = 0x20,
        present_state = 0x24,
        host_control = 0x28,
        power_control = 0x29,
        clock_control = 0x2c,
        timeout_control = 0x2e,
        software_reset = 0x2f,
        normal_status = 0x30,
        error_status = 0x32,
        normal_status_enable = 0x34,
        error_status_enable = 0x36,
        normal_signal_enable = 0x38,
        error_signal_enable = 0x3a,
        auto_cmd12_status = 0x3c,
        capabilities = 0x40,
        host_version = 0xfe,
    };

    // Normal interrupt status.
    static constexpr uint16_t kCommandComplete = 0x0001;
    static constexpr uint16_t kTransferComplete = 0x0002;
    static constexpr uint16_t kDmaInterrupt = 0x0008;
    static constexpr uint16_t kErrorInterrupt = 0x8000;
    // Error interrupt status.
    static constexpr uint16_t kCommandTimeout = 0x0001;
    static constexpr uint16_t kCommandCrc = 0x0002;
    static constexpr uint16_t kCommandEndBit = 0x0004;
    static constexpr uint16_t kCommandIndex = 0x0008;
    static constexpr uint16_t kDataTimeout = 0x0010;
    static constexpr uint16_t kDataCrc = 0x0020;
    static constexpr uint16_t kAutoCmd12 = 0x0100;
    // Present state.
    static constexpr uint32_t kCommandInhibit = 1u << 0;
    static constexpr uint32_t kDataInhibit = 1u << 1;
    static constexpr uint32_t kCardInserted = 1u << 16;
    static constexpr uint32_t kCardStable = 1u << 17;
    static constexpr uint32_t kCardDetectPin = 1u << 18;

    // A command as it went out on the bus.
    struct Issued {
        uint32_t index;
        uint32_t arg;
        uint32_t clock_hz;
    };

    SdHost(GuestErrors& errors, Dram& dram, uint32_t base_clock_hz = kDefaultBaseClockHz);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset() override;
    void advance_to(uint64_t now_ns) override;
    uint64_t next_change_ns(uint64_t now_ns) const override;

    // The slot: a card, or none (nullptr).
    void insert(SdCard* card);
    SdCard* card() const { return card_; }

    // Back door.
    uint32_t sd_clock_hz() const;
    unsigned bus_width() const { return (host_control_ & 2) ? 4 : 1; }
    const std::vector<Issued>& issued() const { return issued_; }
    // Data transfers that ended, with the blocks each moved.
    const std::vector<uint32_t>& transfers() const { return transfers_; }
    void clear_logs()
    {
        issued_.clear();
        transfers_.clear();
    }

    // Faults.
    void set_clock_never_stable(bool on) { clock_never_stable_ = on; }
    void set_stalled(bool on) { stalled_ = on; }
    // Blocks stop moving, with no time-out either.
    void set_data_stalled(bool on) { data_stalled_ = on; }

private:
    enum class DataPhase : uint8_t { none, busy, block, paused, timeout, error };

    uint8_t byte_at(uint32_t offset) const;
    void issue();
    void finish_command(uint64_t t);
    void start_data(uint64_t t);
    void run_block(uint64_t t);
    void end_data(uint64_t t);
    void data_error(uint16_t bits);
    void set_normal(uint16_t bits);
    void set_error(uint16_t bits);
    void reset_all();
    void reset_command_line();
    void reset_data_line();
    bool clock_running() const;
    uint64_t clocks_ns(uint64_t clocks) const;
    uint64_t data_timeout_ns() const;
    uint64_t block_ns() const;

    GuestErrors& errors_;
    Dram& dram_;
    uint32_t base_clock_hz_;
    SdCard* card_ = nullptr;
    uint64_t now_ = 0;

    uint32_t sdma_address_ = 0;
    uint16_t block_size_ = 0;
    uint16_t block_count_ = 0;
    uint32_t argument_ = 0;
    uint16_t transfer_mode_ = 0;
    uint16_t command_ = 0;
    uint32_t response_[4] = {};
    uint8_t host_control_ = 0;
    uint8_t power_control_ = 0;
    uint16_t clock_control_ = 0;
    uint8_t timeout_control_ = 0;
    uint16_t normal_status_ = 0;
    uint16_t error_status_ = 0;
    uint16_t normal_enable_ = 0;
    uint16_t error_enable_ = 0;
    uint16_t normal_signal_ = 0;
    uint16_t error_signal_ = 0;
    uint16_t auto_cmd12_status_ = 0;
    uint8_t misc_[4] = {};  // block gap, wake-up: stored only
    uint64_t clock_stable_ns_ = UINT64_MAX;

    // Command in flight.
    bool command_busy_ = false;
    uint64_t command_done_ns_ = UINT64_MAX;
    SdResponse pending_;
    uint16_t pending_errors_ = 0;
    bool pending_data_ = false;

    // Data line.
    DataPhase data_ = DataPhase::none;
    uint64_t data_event_ns_ = UINT64_MAX;
    uint32_t blocks_left_ = 0;
    uint32_t blocks_done_ = 0;
    bool first_block_ = false;

    std::vector<Issued> issued_;
    std::vector<uint32_t> transfers_;
    bool clock_never_stable_ = false;
    bool stalled_ = false;
    bool data_stalled_ = false;
};

}  // namespace sim
