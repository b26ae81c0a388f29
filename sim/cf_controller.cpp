/*
 * Runs ATA commands for the CompactFlash card as a state machine in virtual time, together with
 * the DMA engine that carries their data. A write of the issue word checks the task file and
 * schedules the command; advance_to() starts it, moves its sectors between card and DRAM, and
 * marks it done. The firmware then writes the finish word to bring the controller back to idle.
 * Data moves only while the transfer register and the DMA are both busy. phase_ tells which step
 * comes next and due_ when, with UINT64_MAX for nothing scheduled.
 */
#include "sim/cf_controller.h"

#include <algorithm>
#include <cstring>

#include "sim/subword.h"

namespace sim {

namespace {

constexpr uint32_t kStatusClear = 0x30;
constexpr uint8_t kIdentify = 0xec;
constexpr uint8_t kSetFeatures = 0xef;
constexpr uint8_t kReadSectors = 0x20;
constexpr uint8_t kWriteSectors = 0x30;
constexpr uint32_t kLbaMode = 0x40;
constexpr uint32_t kDescriptorWords = 12;

}  // namespace

uint32_t CfDma::read(uint32_t offset, unsigned width)
{
    return subword_read(owner_.dma_read(offset & ~3u), offset, width);
}

void CfDma::write(uint32_t offset, unsigned width, uint32_t value)
{
    uint32_t aligned = offset & ~3u;
    // A narrow write is widened with the register's present content, so the controller sees whole
    // words only.
    if (width != 4)
        value = subword_merge(owner_.dma_read(aligned), offset, width, value);
    owner_.dma_write(aligned, value);
}

CfController::CfController(GuestErrors& errors, Dram& dram, std::function<bool()> reset_pin)
    : errors_(errors), dram_(dram), reset_pin_(std::move(reset_pin))
{
    advance_lazily(&now_);
    sample_next_pass();
}

// Clears the registers and drops a running command. The card stays fitted, and in_reset_ and
// card_ready_ are kept because they follow the card's reset pin.
void CfController::reset()
{
    rescheduled();
    CfCard* card = card_;
    stored_.clear();
    transfer_ = transfer_status_ = status_ = 0;
    error_ = 0;
    dma_control_ = dma_source_ = dma_destination_ = dma_status_ = dma_descriptor_ = dma_irq_ = 0;
    transfer_left_ = dma_left_ = dma_current_ = 0;
    phase_ = Phase::idle;
    due_ = UINT64_MAX;
    card_ = card;
}

uint32_t CfController::reg(uint32_t offset) const
{
    switch (offset) {
    case transfer: return transfer_;
    case transfer_status: return transfer_status_;
    // The card-present bit is worked out from card_ at each read and never kept in status_, which
    // is why set_reg() masks it out.
    case status: return status_ | (card_ != nullptr ? kCardPresent : 0);
    case error: return error_;
    default: {
        auto it = stored_.find(offset);
        return it == stored_.end() ? 0 : it->second;
    }
    }
}

// Sets the stored value without the side effects of write_reg(): no command is issued and no
// transfer is started.
void CfController::set_reg(uint32_t offset, uint32_t value)
{
    rescheduled();
    switch (offset) {
    case transfer: transfer_ = value; break;
    case transfer_status: transfer_status_ = value; break;
    case status: status_ = value & ~kCardPresent; break;
    case error: error_ = uint8_t(value); break;
    default: stored_[offset] = value; break;
    }
}

uint32_t CfController::read(uint32_t offset, unsigned width)
{
    rescheduled();
    return subword_read(reg(offset & ~3u), offset, width);
}

void CfController::write(uint32_t offset, unsigned width, uint32_t value)
{
    rescheduled();
    uint32_t aligned = offset & ~3u;
    if (width != 4)
        value = subword_merge(reg(aligned), offset, width, value);
    write_reg(aligned, value);
}

void CfController::write_reg(uint32_t offset, uint32_t value)
{
    rescheduled();
    switch (offset) {
    case transfer:
        transfer_ = value;
        // A write without the busy bit leaves no bytes to move.
        transfer_left_ = (value & kBusy) ? value & kByteCount : 0;
        wake();
        break;
    case transfer_status: transfer_status_ = value; break;
    case status:
        // The written value is not stored. Either bit of kStatusClear acknowledges the finished
        // command, and other bits do nothing.
        if (value & kStatusClear)
            status_ &= ~kCommandDone;
        break;
    case command_issue: issue(value); break;
    case error: errors_.report("cf: write to the error register"); break;
    default: stored_[offset] = value; break;
    }
}

uint32_t CfController::dma_read(uint32_t offset)
{
    rescheduled();
    switch (offset) {
    case CfDma::control: return dma_control_;
    case CfDma::source: return dma_source_;
    case CfDma::destination: return dma_destination_;
    case CfDma::status: return dma_status_;
    case CfDma::descriptor: return dma_descriptor_;
    case CfDma::irq_status: return dma_irq_;
    default: return 0;
    }
}

void CfController::dma_write(uint32_t offset, uint32_t value)
{
    rescheduled();
    switch (offset) {
    case CfDma::control:
        // Refused before anything is stored, so the running transfer keeps its count and
        // addresses.
        if ((value & kBusy) && (dma_control_ & kBusy)) {
            errors_.report("cf dma: started while busy");
            return;
        }
        dma_control_ = value;
        // At most one of these two is non-zero: dma_left_ counts the bytes of a single block,
        // dma_current_ is the address of the next descriptor in a chain. Both at zero means there
        // is nothing to move.
        dma_left_ = 0;
        dma_current_ = 0;
        if (value & kBusy) {
            if (value & kDmaChain)
                dma_current_ = dma_descriptor_;
            else
                dma_left_ = value & kByteCount;
            if (dma_left_ == 0 && dma_current_ == 0)
                errors_.report("cf dma: started with nothing to move");
        }
        wake();
        break;
    case CfDma::source: dma_source_ = value; break;
    case CfDma::destination: dma_destination_ = value; break;
    case CfDma::status: dma_status_ = value; break;
    case CfDma::descriptor: dma_descriptor_ = value; break;
    case CfDma::irq_status: dma_irq_ = value; break;
    default: break;
    }
}

// A data phase that found one side unarmed is parked with nothing due. Arming the transfer or the
// DMA calls this to try again, so the firmware may start them in either order.
void CfController::wake()
{
    if (phase_ == Phase::data)
        due_ = now_;
}

void CfController::issue(uint32_t value)
{
    if (value == kFinish) {
        // Finish is accepted only after complete(). It takes kFinishNs, then raises the
        // command-done bit a second time and frees the controller for the next command.
        if (phase_ != Phase::done) {
            errors_.report("cf: finish without a completed command");
            return;
        }
        phase_ = Phase::finishing;
        due_ = now_ + kFinishNs;
        return;
    }
    if (!(value & kIssue)) {
        errors_.report("cf: unknown command issue word");
        return;
    }
    if (phase_ != Phase::idle) {
        errors_.report("cf: command issued while another runs");
        return;
    }
    // The command must already stand in the task file, with the same word as is issued here.
    if (reg(tf_command) != value) {
        errors_.report("cf: command issue differs from the task file");
        return;
    }
    if (card_ == nullptr) {
        errors_.report("cf: command with no card");
        return;
    }
    if (in_reset_) {
        errors_.report("cf: command while the card is held in reset");
        return;
    }
    command_ = uint8_t(value);
    error_ = 0;
    phase_ = Phase::waiting;
    // A card just out of reset is busy until card_ready_, so a command issued earlier waits for
    // that moment first.
    due_ = std::max(now_, card_ready_) + kCommandNs;
}

void CfController::start_command()
{
    // The phase stays at waiting with nothing due, so further commands are refused until the card
    // or the controller is reset.
    if (card_->take_hang()) {
        due_ = UINT64_MAX;
        return;
    }
    uint32_t count = reg(tf_count) & 0xff;
    switch (command_) {
    case kIdentify:
        taken_.push_back({kIdentify, 0, 0});
        if (card_->identify_refused()) {
            complete(CfCard::kAbort);
            return;
        }
        identify_ = true;
        to_card_ = false;
        lba_ = 0;
        left_ = 1;
        break;
    case kSetFeatures:
        taken_.push_back({kSetFeatures, 0, count});
        // This command has no data phase and ends at once with the card's verdict.
        complete(card_->set_features(uint8_t(reg(tf_features)), uint8_t(count)));
        return;
    case kReadSectors:
    case kWriteSectors: {
        uint32_t device = reg(tf_device);
        if (!(device & kLbaMode))
            errors_.report("cf: transfer without LBA addressing");
        identify_ = false;
        to_card_ = command_ == kWriteSectors;
        // Builds the 28-bit sector address, with the top four bits from the device register. Bytes
        // 0x34, 0x12, 0x00 and device 0xe1 give 0x01001234.
        lba_ = (reg(tf_lba0) & 0xff) | (reg(tf_lba1) & 0xff) << 8 | (reg(tf_lba2) & 0xff) << 16 | (device & 0xf) << 24;
        // In ATA a sector count of 0 stands for 256.
        left_ = count == 0 ? 256 : count;
        taken_.push_back({command_, lba_, left_});
        // The whole range is checked before any sector moves. On a card of 2048 sectors, two
        // sectors from 2047 end at 2049 and are refused. The 64-bit sum cannot wrap.
        if (uint64_t(lba_) + left_ > card_->sectors()) {
            complete(CfCard::kIdNotFound);
            return;
        }
        break;
    }
    default:
        taken_.push_back({command_, 0, 0});
        complete(CfCard::kAbort);
        return;
    }
    phase_ = Phase::data;
    // Due at once, so the loop in advance_to() tries the first sector in the same pass.
    due_ = now_;
}

void CfController::complete(uint8_t err)
{
    error_ = err;
    if (err != 0) {
        // A refused command ends what was armed for it.
        if (transfer_ & kBusy) {
            // The transfer and the DMA show the same busy and done bits as after a normal end, so
            // firmware that polls them does not wait forever.
            transfer_ &= ~kBusy;
            transfer_status_ |= kTransferDone;
        }
        if (dma_control_ & kBusy)
            dma_finish();
    }
    status_ |= kCommandDone;
    phase_ = Phase::done;
    // Nothing more happens until the firmware writes the finish word.
    due_ = UINT64_MAX;
}

void CfController::dma_finish()
{
    dma_control_ &= ~kBusy;
    dma_left_ = 0;
    dma_current_ = 0;
    // The interrupt bit stays set until the firmware writes the register or the controller is
    // reset.
    dma_irq_ |= 1;
}

// The memory side of the DMA's next sector; false when it has none.
bool CfController::dma_buffer(uint32_t& addr)
{
    uint32_t card_side;
    if (dma_left_ != 0) {
        if (dma_left_ < CfCard::kSectorBytes) {
            errors_.report("cf dma: block shorter than a sector");
            return false;
        }
        addr = to_card_ ? dma_source_ : dma_destination_;
        card_side = to_card_ ? dma_destination_ : dma_source_;
    } else if (dma_current_ != 0) {
        const uint8_t* d = dram_.bytes(dma_current_, 4 * kDescriptorWords);
        if (d == nullptr) {
            errors_.report("cf dma: descriptor outside DRAM");
            return false;
        }
        // As used here and in dma_advance(), word 0 is the source, 1 the destination, 2 the next
        // descriptor, 3 the address for the moved byte count, and 4 the count.
        uint32_t w[kDescriptorWords];
        std::memcpy(w, d, sizeof w);
        if (w[4] != CfCard::kSectorBytes) {
            errors_.report("cf dma: descriptor count is not one sector");
            return false;
        }
        addr = to_card_ ? w[0] : w[1];
        card_side = to_card_ ? w[1] : w[0];
    } else {
        return false;
    }
    if (card_side != kDataPort) {
        errors_.report("cf dma: the card side is not the data port");
        return false;
    }
    // move_sector() uses the DRAM pointer for this address without a null check and relies on this
    // test.
    if (!dram_.contains(addr, CfCard::kSectorBytes)) {
        errors_.report("cf dma: buffer outside DRAM");
        return false;
    }
    return true;
}

void CfController::dma_advance()
{
    // Only the memory side moves on; the card side stays at the data port. A block of 1024 bytes
    // goes to 512 and then 0, which ends the DMA.
    if (dma_left_ != 0) {
        (to_card_ ? dma_source_ : dma_destination_) += CfCard::kSectorBytes;
        dma_left_ -= CfCard::kSectorBytes;
        if (dma_left_ == 0)
            dma_finish();
        return;
    }
    uint32_t w[kDescriptorWords];
    // dma_buffer() has already found this descriptor inside DRAM for the same sector, so the
    // pointer is not null.
    std::memcpy(w, dram_.bytes(dma_current_, sizeof w), sizeof w);
    if (uint8_t* report = dram_.bytes(w[3], 4)) {
        uint32_t moved = CfCard::kSectorBytes;
        std::memcpy(report, &moved, 4);
    }
    // A next address of 0 ends the chain.
    dma_current_ = w[2];
    if (dma_current_ == 0)
        dma_finish();
}

// One sector of the data phase; false when the transfer waits for the
// firmware.
bool CfController::move_sector()
{
    // Not an error: the command waits here until the firmware has armed both sides.
    if (!(transfer_ & kBusy) || !(dma_control_ & kBusy))
        return false;
    if (bool(transfer_ & kToCard) != to_card_) {
        errors_.report("cf: transfer direction differs from the command");
        return false;
    }
    if (transfer_left_ < CfCard::kSectorBytes) {
        errors_.report("cf: transfer shorter than the command");
        return false;
    }
    uint32_t addr = 0;
    if (!dma_buffer(addr))
        return false;
    uint8_t* mem = dram_.bytes(addr, CfCard::kSectorBytes);
    uint8_t err = 0;
    if (identify_) {
        auto data = card_->identify_data();
        std::memcpy(mem, data.data(), data.size());
    } else if (to_card_) {
        err = card_->write(lba_, mem);
    } else {
        err = card_->read(lba_, mem);
    }
    // The sector counts as not moved. complete() ends the transfer and the DMA, and true keeps the
    // schedule that it set.
    if (err != 0) {
        complete(err);
        return true;
    }
    dma_advance();
    // The command, the transfer and the DMA each keep their own count, and each ends when its own
    // count runs out.
    transfer_left_ -= CfCard::kSectorBytes;
    if (transfer_left_ == 0) {
        transfer_ &= ~kBusy;
        transfer_status_ |= kTransferDone;
    }
    ++lba_;
    if (--left_ == 0)
        complete(0);
    else
        due_ = now_ + kSectorNs;
    return true;
}

void CfController::sample_reset_pin(uint64_t now_ns)
{
    bool high = reset_pin_ && reset_pin_();
    // Acts on changes of level only. A high pin drops the running command, and the return to low
    // starts the card's busy time.
    if (high && !in_reset_) {
        in_reset_ = true;
        phase_ = Phase::idle;
        due_ = UINT64_MAX;
        status_ &= ~kCommandDone;
        error_ = 0;
    } else if (!high && in_reset_) {
        in_reset_ = false;
        card_ready_ = now_ns + kResetBusyNs;
    }
}

void CfController::advance_to(uint64_t now_ns)
{
    // Sampled before the loop, so a command that was due is dropped when the card has gone into
    // reset.
    sample_reset_pin(now_ns);
    while (due_ <= now_ns) {
        // Time steps to each event, so what it schedules counts from that event. One long advance
        // can therefore move several sectors, kSectorNs apart.
        now_ = std::max(now_, due_);
        switch (phase_) {
        case Phase::waiting: start_command(); break;
        case Phase::data:
            if (!move_sector())
                due_ = UINT64_MAX;
            break;
        case Phase::finishing:
            status_ |= kCommandDone;
            phase_ = Phase::idle;
            due_ = UINT64_MAX;
            break;
        default: due_ = UINT64_MAX; break;
        }
    }
    now_ = now_ns;
}

uint64_t CfController::next_change_ns(uint64_t now_ns) const
{
    // An event that is already overdue is reported as due now, never in the past.
    return due_ == UINT64_MAX ? UINT64_MAX : std::max(now_ns, due_);
}

}  // namespace sim
