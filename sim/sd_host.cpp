/*
 * Models an SD host controller at register level, with time driving its progress. A write that
 * completes the command register calls issue(), which hands the command to the card at once but
 * keeps the response until its due time. advance_to() then delivers the due events:
 * finish_command() fills the response registers and may start a data phase, and run_block() moves
 * one block between card and DRAM. A command event and a data event can be pending together, each
 * with its own due time, where UINT64_MAX means nothing is scheduled. Errors leave the data line
 * occupied until firmware resets it.
 */
#include "sim/sd_host.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace sim {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000u;
constexpr uint64_t kClockSettleNs = 10'000;
constexpr uint32_t kTimeoutClockHz = 48'000'000;
constexpr uint32_t kBlock = SdCard::kBlock;

// Bits of the command word.
constexpr uint16_t kRespMask = 0x3;
constexpr uint16_t kRespLong = 0x1;
constexpr uint16_t kRespBusy = 0x3;
constexpr uint16_t kCrcCheck = 0x8;
constexpr uint16_t kIndexCheck = 0x10;
constexpr uint16_t kDataPresent = 0x20;
// Bits of the transfer mode.
constexpr uint16_t kModeDma = 0x01;
constexpr uint16_t kModeBlockCount = 0x02;
constexpr uint16_t kModeAutoCmd12 = 0x04;
constexpr uint16_t kModeRead = 0x10;
constexpr uint16_t kModeMulti = 0x20;
// Clock control.
constexpr uint16_t kInternalClockOn = 0x1;
constexpr uint16_t kInternalClockStable = 0x2;
constexpr uint16_t kSdClockOn = 0x4;

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// Picks a byte in little-endian order: offset base + 1 of 0x1234 gives 0x12.
uint8_t byte_of(uint32_t v, uint32_t offset, uint32_t base)
{
    return uint8_t(v >> (8 * (offset - base)));
}

template <class T>
void put_byte(T& reg, uint32_t offset, uint32_t base, uint8_t b)
{
    unsigned shift = 8 * (offset - base);
    reg = T((reg & ~(T(0xff) << shift)) | (T(b) << shift));
}

bool in(uint32_t o, uint32_t base, uint32_t len)
{
    // One unsigned comparison covers both ends, since an offset below base wraps to a huge number.
    return o - base < len;
}

}  // namespace

SdHost::SdHost(GuestErrors& errors, Dram& dram, uint32_t base_clock_hz)
    : errors_(errors), dram_(dram), base_clock_hz_(base_clock_hz)
{
    advance_lazily(&now_);
}

void SdHost::insert(SdCard* card)
{
    // The outgoing card loses power and so its bus state. A null argument empties the slot.
    if (card_ != nullptr)
        card_->power_off();
    card_ = card;
}

uint32_t SdHost::sd_clock_hz() const
{
    if (!clock_running())
        return 0;
    // The upper byte N divides the base clock by 2N, and 0 passes it through. From 48 MHz, N = 1
    // gives 24 MHz and N = 128 gives 187.5 kHz.
    uint32_t n = clock_control_ >> 8;
    return n == 0 ? base_clock_hz_ : base_clock_hz_ / (2 * n);
}

bool SdHost::clock_running() const
{
    return (clock_control_ & kInternalClockOn) && (clock_control_ & kSdClockOn) && now_ >= clock_stable_ns_;
}

uint64_t SdHost::clocks_ns(uint64_t clocks) const
{
    // A stopped clock counts as 1 Hz to avoid dividing by zero. The result is rounded up: 8 clocks
    // at 48 MHz take 167 ns.
    uint64_t f = std::max<uint32_t>(sd_clock_hz(), 1);
    return (clocks * kNsPerSecond + f - 1) / f;
}

uint64_t SdHost::data_timeout_ns() const
{
    // Settings are capped at 14. Setting 0 waits 8192 timeout clocks, about 171 us, and 14 waits
    // 2^27 clocks, about 2.8 s.
    unsigned v = std::min<unsigned>(timeout_control_ & 0xf, 0xe);
    return ((uint64_t(1) << (13 + v)) * kNsPerSecond) / kTimeoutClockHz;
}

uint64_t SdHost::block_ns() const
{
    uint64_t clocks = kBlock * 8 / bus_width() + 16 + 2;
    if (transfer_mode_ & kModeRead) {
        uint64_t access = (first_block_ && card_) ? card_->timing.read_access_ns : clocks_ns(8);
        return access + clocks_ns(clocks);
    }
    uint64_t busy = card_ ? card_->timing.write_busy_ns : 0;
    return clocks_ns(clocks + 8) + busy;
}

// Registers are decoded byte by byte, so an access of another width or one that spans two
// registers needs no special case. Reading has no side effects here.
uint8_t SdHost::byte_at(uint32_t o) const
{
    if (in(o, sdma_address, 4))
        return byte_of(sdma_address_, o, sdma_address);
    if (in(o, block_size, 2))
        return byte_of(block_size_, o, block_size);
    if (in(o, block_count, 2))
        return byte_of(block_count_, o, block_count);
    if (in(o, argument, 4))
        return byte_of(argument_, o, argument);
    if (in(o, transfer_mode, 2))
        return byte_of(transfer_mode_, o, transfer_mode);
    if (in(o, command, 2))
        return byte_of(command_, o, command);
    if (in(o, response, 16))
        return byte_of(response_[(o - response) / 4], o & 3, 0);
    if (in(o, present_state, 4)) {
        // The inhibit bits come from the live command and data state, so an error phase still
        // shows the data line as busy.
        uint32_t v = (command_busy_ ? kCommandInhibit : 0) | (data_ != DataPhase::none ? kDataInhibit : 0);
        if (card_ != nullptr)
            v |= kCardInserted | kCardStable | kCardDetectPin;
        else
            v |= kCardStable;
        return byte_of(v, o, present_state);
    }
    if (o == host_control)
        return host_control_;
    if (o == power_control)
        return power_control_;
    if (in(o, 0x2a, 2))
        return misc_[o - 0x2a];
    if (in(o, clock_control, 2)) {
        // The stable bit is worked out from the time; whatever firmware wrote to that position is
        // masked off.
        uint16_t v = clock_control_ & ~kInternalClockStable;
        if ((clock_control_ & kInternalClockOn) && now_ >= clock_stable_ns_)
            v |= kInternalClockStable;
        return byte_of(v, o, clock_control);
    }
    if (o == timeout_control)
        return timeout_control_;
    if (o == software_reset)
        return 0;  // resets complete at once
    // The error summary bit is derived from error_status_, so it disappears when the last error
    // bit is cleared.
    if (in(o, normal_status, 2))
        return byte_of(uint16_t(normal_status_ | (error_status_ ? kErrorInterrupt : 0)), o, normal_status);
    if (in(o, error_status, 2))
        return byte_of(error_status_, o, error_status);
    if (in(o, normal_status_enable, 2))
        return byte_of(normal_enable_, o, normal_status_enable);
    if (in(o, error_status_enable, 2))
        return byte_of(error_enable_, o, error_status_enable);
    if (in(o, normal_signal_enable, 2))
        return byte_of(normal_signal_, o, normal_signal_enable);
    if (in(o, error_signal_enable, 2))
        return byte_of(error_signal_, o, error_signal_enable);
    if (in(o, auto_cmd12_status, 2))
        return byte_of(auto_cmd12_status_, o, auto_cmd12_status);
    if (in(o, capabilities, 4)) {
        // Timeout clock 48 MHz, base clock 48 MHz, SDMA, 3.3 V.
        uint32_t caps = 48u | 0x80u | (48u << 8) | (1u << 22) | (1u << 24);
        return byte_of(caps, o, capabilities);
    }
    if (in(o, host_version, 2))
        return byte_of(0x0001, o, host_version);  // version 2.00
    return 0;
}

uint32_t SdHost::read(uint32_t offset, unsigned width)
{
    rescheduled();
    // The access is reported and then reads as zero.
    if (in(offset, buffer_port, 4))
        errors_.report("read of the SD host's buffer data port: only SDMA transfers are modelled");
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v |= uint32_t(byte_at(offset + i)) << (8 * i);
    return v;
}

// Works in two passes: the loop stores the bytes and notes what they trigger, and the effects
// follow once the whole value is in place. A 32-bit write that covers transfer mode and command
// therefore issues the command with the new mode.
void SdHost::write(uint32_t offset, unsigned width, uint32_t value)
{
    rescheduled();
    bool issue_command = false;
    bool resume_dma = false;
    bool read_only = false;
    bool clock_written = false;
    bool power_written = false;
    uint16_t clear_normal = 0;
    uint16_t clear_error = 0;
    uint8_t reset_bits = 0;
    for (unsigned i = 0; i < width; ++i) {
        uint32_t o = offset + i;
        uint8_t b = uint8_t(value >> (8 * i));
        if (in(o, sdma_address, 4)) {
            put_byte(sdma_address_, o, sdma_address, b);
            // Only the top byte of the address resumes a paused transfer, so firmware may write
            // the address in pieces, low part first.
            resume_dma |= o == sdma_address + 3;
        } else if (in(o, block_size, 2)) {
            put_byte(block_size_, o, block_size, b);
        } else if (in(o, block_count, 2)) {
            put_byte(block_count_, o, block_count, b);
        } else if (in(o, argument, 4)) {
            put_byte(argument_, o, argument, b);
        } else if (in(o, transfer_mode, 2)) {
            put_byte(transfer_mode_, o, transfer_mode, b);
        } else if (in(o, command, 2)) {
            put_byte(command_, o, command, b);
            // The upper byte holds the command index and starts the command; writing the lower
            // byte alone just stores the flags.
            issue_command |= o == command + 1;
        } else if (in(o, response, 16) || in(o, present_state, 4) || in(o, auto_cmd12_status, 2) ||
                   in(o, capabilities, 8) || in(o, host_version, 2) || in(o, buffer_port, 4)) {
            read_only = true;
        } else if (o == host_control) {
            host_control_ = b;
        } else if (o == power_control) {
            power_control_ = b;
            power_written = true;
        } else if (in(o, 0x2a, 2)) {
            misc_[o - 0x2a] = b;
        } else if (in(o, clock_control, 2)) {
            put_byte(clock_control_, o, clock_control, b);
            clock_written = true;
        } else if (o == timeout_control) {
            timeout_control_ = b;
        } else if (o == software_reset) {
            reset_bits = b;
        } else if (in(o, normal_status, 2)) {
            put_byte(clear_normal, o, normal_status, b);
        } else if (in(o, error_status, 2)) {
            put_byte(clear_error, o, error_status, b);
        } else if (in(o, normal_status_enable, 2)) {
            put_byte(normal_enable_, o, normal_status_enable, b);
        } else if (in(o, error_status_enable, 2)) {
            put_byte(error_enable_, o, error_status_enable, b);
        } else if (in(o, normal_signal_enable, 2)) {
            put_byte(normal_signal_, o, normal_signal_enable, b);
        } else if (in(o, error_signal_enable, 2)) {
            put_byte(error_signal_, o, error_signal_enable, b);
        } else {
            read_only = true;
        }
    }
    if (read_only)
        errors_.report("write of " + hex(value) + " to read-only or unmodelled SD host register " + hex(offset));
    if (power_written && !(power_control_ & 1) && card_ != nullptr)
        card_->power_off();
    // The settling time starts when the internal clock goes from off to on. Changing the divider
    // while it runs keeps the old stable time, and the injected fault leaves it at UINT64_MAX.
    if (clock_written) {
        if (!(clock_control_ & kInternalClockOn))
            clock_stable_ns_ = UINT64_MAX;
        else if (clock_stable_ns_ == UINT64_MAX && !clock_never_stable_)
            clock_stable_ns_ = now_ + kClockSettleNs;
    }
    // Writing a 1 clears a status bit. The error summary is left out because it follows
    // error_status_, which has to be cleared itself.
    normal_status_ = static_cast<uint16_t>(normal_status_ & ~(clear_normal & ~kErrorInterrupt));
    error_status_ &= ~clear_error;
    if (reset_bits & 1)
        reset_all();
    if (reset_bits & 2)
        reset_command_line();
    if (reset_bits & 4)
        reset_data_line();
    if (resume_dma && data_ == DataPhase::paused) {
        data_ = DataPhase::block;
        // The next block is timed from the resume, so the length of the pause does not matter.
        data_event_ns_ = now_ + block_ns();
    }
    if (issue_command)
        issue();
}

void SdHost::set_normal(uint16_t bits)
{
    // An event whose status enable bit is off is lost; enabling the bit later does not bring it
    // back.
    normal_status_ |= bits & normal_enable_;
}

void SdHost::set_error(uint16_t bits)
{
    error_status_ |= bits & error_enable_;
}

void SdHost::issue()
{
    uint32_t index = (command_ >> 8) & 0x3f;
    uint16_t rtype = command_ & kRespMask;
    bool data = command_ & kDataPresent;
    if (command_busy_) {
        errors_.report("SD command " + std::to_string(index) + " issued while the command line is busy");
        return;
    }
    // A command with neither data nor a busy phase may overlap a running transfer, as a status
    // query does.
    if ((data || rtype == kRespBusy) && data_ != DataPhase::none) {
        errors_.report("SD command " + std::to_string(index) + " issued while the data line is busy");
        return;
    }
    // The line is marked busy before the clock and stall checks. A command that stops at either
    // one has no completion time, so it stays busy until the command line is reset.
    command_busy_ = true;
    command_done_ns_ = UINT64_MAX;
    if (!clock_running()) {
        errors_.report("SD command " + std::to_string(index) + " issued with the SD clock stopped");
        return;
    }
    if (stalled_)
        return;
    issued_.push_back({index, argument_, sd_clock_hz()});
    uint64_t at_card = now_ + clocks_ns(48);
    // The card changes state now, although the time passed to it is when the 48-bit command has
    // been sent. Without bus power the response stays empty and becomes a timeout.
    pending_ = {};
    if (card_ != nullptr && (power_control_ & 1))
        pending_ = card_->command(index, argument_, at_card);
    pending_errors_ = 0;
    pending_data_ = data;
    // Reserves the data line from the moment of issue. finish_command() supplies the real event
    // time later, or releases or fails the phase.
    if (data || rtype == kRespBusy) {
        data_ = DataPhase::busy;
        data_event_ns_ = UINT64_MAX;
    }
    // With no response requested, whatever the card answered is ignored.
    if (rtype == 0) {
        command_done_ns_ = at_card + clocks_ns(8);
    } else if (pending_.length == SdResponse::Length::none) {
        pending_errors_ = kCommandTimeout;
        command_done_ns_ = at_card + clocks_ns(64);
    } else {
        bool got_long = pending_.length == SdResponse::Length::bits136;
        // A reply of the wrong length is reported as an end-bit error, for example a 136-bit reply
        // to a command set up for a short one.
        if ((rtype == kRespLong) != got_long)
            pending_errors_ |= kCommandEndBit;
        if ((command_ & kCrcCheck) && !pending_.crc_ok)
            pending_errors_ |= kCommandCrc;
        if ((command_ & kIndexCheck) && pending_.index != index)
            pending_errors_ |= kCommandIndex;
        // Eight clocks of gap, then the reply. A short one at 24 MHz ends 4334 ns after issue:
        // 2000 ns for the command and 2334 ns for 56 clocks.
        command_done_ns_ = at_card + clocks_ns(8 + (got_long ? 136 : 48));
    }
}

// Takes the event's own time t, which may lie before now_ after a long step, so that follow-up
// events are timed from when the command really ended.
void SdHost::finish_command(uint64_t t)
{
    command_busy_ = false;
    command_done_ns_ = UINT64_MAX;
    uint16_t rtype = command_ & kRespMask;
    // A timeout raises no command-complete status. A plain busy command frees the data line here,
    // while a data command leaves it in the error phase.
    if (pending_errors_ & kCommandTimeout) {
        set_error(kCommandTimeout);
        if (pending_data_)
            data_error(0);
        else if (rtype == kRespBusy)
            data_ = DataPhase::none;
        return;
    }
    if (pending_.length == SdResponse::Length::bits48) {
        response_[0] = pending_.word[0];
    } else if (pending_.length == SdResponse::Length::bits136) {
        // The CRC byte is not stored: the registers hold bits 127:8.
        const auto& w = pending_.word;
        // Each register combines two words: response_[0] gets bits 39:8, and response_[3] gets
        // bits 127:104 in its low 24 bits.
        response_[0] = w[0] >> 8 | w[1] << 24;
        response_[1] = w[1] >> 8 | w[2] << 24;
        response_[2] = w[2] >> 8 | w[3] << 24;
        response_[3] = w[3] >> 8;
    }
    set_error(pending_errors_);
    set_normal(kCommandComplete);
    if (pending_data_) {
        // CRC, index and end-bit errors still count as a completed command, but the data phase
        // does not start.
        if (pending_errors_ != 0)
            data_error(0);
        else
            start_data(t);
    } else if (rtype == kRespBusy) {
        // The phase has been busy since issue(); giving it a time lets advance_to() finish it and
        // raise transfer complete.
        data_event_ns_ = t + pending_.busy_ns;
    }
}

void SdHost::start_data(uint64_t t)
{
    bool multi = transfer_mode_ & kModeMulti;
    // Setups that are not modelled are reported to errors_ and end in the error phase. The 0 means
    // no status bit is raised for firmware.
    if (!(transfer_mode_ & kModeDma)) {
        errors_.report("SD data transfer without DMA: only SDMA transfers are modelled");
        data_error(0);
        return;
    }
    if ((block_size_ & 0xfff) != kBlock) {
        errors_.report("SD data transfer with a block size of " + std::to_string(block_size_ & 0xfff));
        data_error(0);
        return;
    }
    if (multi && !(transfer_mode_ & kModeBlockCount)) {
        errors_.report("open-ended multi-block SD transfer");
        data_error(0);
        return;
    }
    // A single-block transfer ignores the block count register. A multi-block one with count 0
    // moves nothing and goes straight to its end.
    blocks_left_ = multi ? block_count_ : 1;
    blocks_done_ = 0;
    first_block_ = true;
    if (blocks_left_ == 0) {
        end_data(t);
        return;
    }
    data_ = DataPhase::block;
    data_event_ns_ = t + block_ns();
}

void SdHost::run_block(uint64_t t)
{
    // The injected stall keeps the phase but removes its event, so the data line stays busy with
    // no error status.
    if (data_stalled_) {
        data_event_ns_ = UINT64_MAX;
        return;
    }
    bool read = transfer_mode_ & kModeRead;
    // The event fires at the end of the block's time, and the whole block is copied in one go at
    // that point.
    uint8_t* mem = dram_.bytes(sdma_address_, kBlock);
    if (mem == nullptr) {
        errors_.report("SDMA address " + hex(sdma_address_) + " is not DRAM");
        data_error(kDataTimeout);
        return;
    }
    SdBlockResult res = SdBlockResult::no_data;
    if (card_ != nullptr)
        res = read ? card_->read_block(mem, bus_width(), sd_clock_hz())
                   : card_->write_block(mem, bus_width(), sd_clock_hz());
    first_block_ = false;
    if (res == SdBlockResult::no_data) {
        // A missing block becomes an error only after the programmed timeout, counted from the end
        // of this block's slot.
        data_ = DataPhase::timeout;
        data_event_ns_ = t + data_timeout_ns();
        return;
    }
    if (res == SdBlockResult::crc_error) {
        data_error(kDataCrc);
        return;
    }
    // The address and count registers move with each block, so firmware can read how far a
    // transfer got.
    sdma_address_ += kBlock;
    ++blocks_done_;
    --blocks_left_;
    if (transfer_mode_ & kModeBlockCount)
        --block_count_;
    // Tested before the boundary, so a transfer whose last block ends on one completes instead of
    // pausing.
    if (blocks_left_ == 0) {
        end_data(t);
        return;
    }
    // Bits 14:12 of the block size choose the boundary, from 4 KiB for 0 to 512 KiB for 7. With 0,
    // a transfer starting at an aligned address pauses after 8 blocks until firmware writes the
    // address register.
    uint32_t boundary = 4096u << ((block_size_ >> 12) & 7);
    if (sdma_address_ % boundary == 0) {
        set_normal(kDmaInterrupt);
        data_ = DataPhase::paused;
        data_event_ns_ = UINT64_MAX;
        return;
    }
    data_event_ns_ = t + block_ns();
}

void SdHost::end_data(uint64_t t)
{
    // Logged before the stop command, so the count is kept even if that command fails.
    transfers_.push_back(blocks_done_);
    if ((transfer_mode_ & kModeMulti) && (transfer_mode_ & kModeAutoCmd12)) {
        SdResponse r;
        if (card_ != nullptr && (power_control_ & 1))
            r = card_->command(12, 0, t + clocks_ns(48));
        if (r.length == SdResponse::Length::none) {
            auto_cmd12_status_ = 0x2;  // time-out
            data_error(kAutoCmd12);
            return;
        }
        // The stop command's status goes to the last response word, leaving the reply to the data
        // command in response_[0].
        response_[3] = r.word[0];
        t += clocks_ns(48 + 8 + 48) + r.busy_ns;
    }
    // Completion goes through the busy phase, so transfer complete is raised in one place,
    // advance_to(), at time t.
    data_ = DataPhase::busy;
    data_event_ns_ = t;
}

void SdHost::data_error(uint16_t bits)
{
    set_error(bits);
    // The error phase has no event of its own. It holds the data line, and blocks further data
    // commands, until reset_data_line().
    data_ = DataPhase::error;
    data_event_ns_ = UINT64_MAX;
    if (card_ != nullptr)
        card_->abort_data();
}

void SdHost::reset_all()
{
    sdma_address_ = 0;
    block_size_ = 0;
    block_count_ = 0;
    argument_ = 0;
    transfer_mode_ = 0;
    command_ = 0;
    std::fill(std::begin(response_), std::end(response_), 0);
    host_control_ = 0;
    power_control_ = 0;
    clock_control_ = 0;
    // The clock counts as off again, so firmware must switch it on and wait for it to settle
    // before the next command.
    clock_stable_ns_ = UINT64_MAX;
    timeout_control_ = 0;
    normal_status_ = 0;
    error_status_ = 0;
    normal_enable_ = 0;
    error_enable_ = 0;
    normal_signal_ = 0;
    error_signal_ = 0;
    auto_cmd12_status_ = 0;
    misc_[0] = misc_[1] = 0;
    reset_command_line();
    reset_data_line();
    // Clearing the power register bypasses the check in write(), so the card has to be powered off
    // here.
    if (card_ != nullptr)
        card_->power_off();
}

void SdHost::reset_command_line()
{
    // Drops the pending completion, but the card has already acted on the command. If the command
    // had reserved the data line, that needs its own reset.
    command_busy_ = false;
    command_done_ns_ = UINT64_MAX;
    normal_status_ &= ~kCommandComplete;
}

void SdHost::reset_data_line()
{
    data_ = DataPhase::none;
    data_event_ns_ = UINT64_MAX;
    normal_status_ &= ~(kTransferComplete | kDmaInterrupt | 0x0034);
    // The card may still be waiting in the middle of a transfer; this brings it back to tran for
    // the next command.
    if (card_ != nullptr)
        card_->abort_data();
}

void SdHost::reset()
{
    rescheduled();
    reset_all();
    // A software reset by firmware keeps the logs; this device reset clears them as well.
    clear_logs();
}

void SdHost::advance_to(uint64_t now_ns)
{
    now_ = now_ns;
    // Plays the due events in time order, each with its own time, so one long step gives the same
    // result as many short ones. A handler can schedule another event that is already due, which
    // the next pass picks up.
    for (;;) {
        uint64_t t = std::min(command_done_ns_, data_event_ns_);
        if (t > now_ns)
            break;
        // On a tie the command goes first, because finishing it is what sets up the data phase.
        if (command_done_ns_ <= data_event_ns_) {
            finish_command(t);
            continue;
        }
        switch (data_) {
        case DataPhase::block:
            run_block(t);
            break;
        case DataPhase::timeout:
            data_error(kDataTimeout);
            break;
        // The end of a busy phase, after a transfer or a busy response, frees the line and raises
        // transfer complete.
        case DataPhase::busy:
            data_ = DataPhase::none;
            data_event_ns_ = UINT64_MAX;
            set_normal(kTransferComplete);
            break;
        default:
            data_event_ns_ = UINT64_MAX;
            break;
        }
    }
}

uint64_t SdHost::next_change_ns(uint64_t now_ns) const
{
    uint64_t next = std::min(command_done_ns_, data_event_ns_);
    // The clock turning stable changes a register bit without an event in advance_to(), so it is
    // added here while it still lies ahead.
    if (clock_stable_ns_ > now_ns)
        next = std::min(next, clock_stable_ns_);
    return next;
}

}  // namespace sim
