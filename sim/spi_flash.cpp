/*
 * Decodes one flash command per chip-select period. Select clears the command state, and exchange
 * takes the opcode, address and data bytes and answers reads as they go. Deselect runs execute, so
 * programs, erases and status writes act only once the command is complete. Their effect on the
 * cells is immediate, while busy_until_ makes the chip look busy for the operation's duration. The
 * last program or erase is remembered so that cut_power can spoil it afterwards.
 */
#include "sim/spi_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace sim {

namespace {

// Status bits that a status write may change: block protection and the
// protection locks of register 1, quad enable and lock bits of register 2.
constexpr uint8_t kSr1Writable = 0xfc;
// The busy and write-enable bits of register 1 lie outside its mask, so a status write cannot
// change them.
constexpr uint8_t kSr2Writable = 0x43;

std::string hex2(uint8_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

}  // namespace

SpiNorFlash::SpiNorFlash(GuestErrors& errors, FlashStorage* storage) : errors_(errors), storage_(storage)
{
    if (storage_ == nullptr) {
        owned_ = std::make_unique<MemoryFlashStorage>(kDefaultSize);
        storage_ = owned_.get();
    }
}

bool SpiNorFlash::has_address(uint8_t op)
{
    return op == op_read || op == op_page_program || op == op_sector_erase || op == op_block_erase;
}

void SpiNorFlash::settle(uint64_t now_ns)
{
    // The latch drops lazily, at the first selection or status read after the busy time, not at
    // the moment the operation ends.
    if (operation_pending_ && !busy_at(now_ns)) {
        sr1_ &= uint8_t(~kStatusWel);
        operation_pending_ = false;
    }
}

uint8_t SpiNorFlash::live_status1(uint64_t now_ns)
{
    settle(now_ns);
    // The busy bit is worked out for each frame and not stored, so polling within one selection
    // sees it fall.
    return busy_at(now_ns) ? uint8_t(sr1_ | kStatusBusy) : uint8_t(sr1_ & ~kStatusBusy);
}

void SpiNorFlash::refuse(const char* why)
{
    refused_ = true;
    errors_.report("SPI flash: command " + hex2(opcode_) + " " + why);
}

void SpiNorFlash::select(const SpiFormat& format, uint64_t now_ns)
{
    if (now_ns >= power_off_ns_)
        return;
    settle(now_ns);
    selected_ = true;
    refused_ = false;
    frames_ = 0;
    addr_ = 0;
    data_frames_ = 0;
    args_.clear();
    // Clearing the marks only after a program command spares the other selections the work. The
    // flag starts out true because page_written_ has no initial value.
    if (page_touched_) {
        std::memset(page_written_, 0, sizeof page_written_);
        page_touched_ = false;
    }
    // The chip samples on rising edges: modes 0 and 3, 8-bit frames.
    ignoring_ = format.format != 0 || format.frame_bits != 8 || format.polarity != format.phase;
    if (ignoring_)
        errors_.report("SPI flash: selected with a frame format it cannot take (" +
                       std::to_string(format.frame_bits) + "-bit frames, format " +
                       std::to_string(format.format) + ", mode " +
                       std::to_string(int(format.polarity) * 2 + int(format.phase)) + ")");
}

uint16_t SpiNorFlash::exchange(uint16_t out, uint64_t now_ns)
{
    if (!selected_ || ignoring_)
        return 0xff;
    uint8_t byte = uint8_t(out);
    uint32_t index = frames_++;
    if (index == 0) {
        opcode_ = byte;
        bool status_read = byte == op_read_status || byte == op_read_status2;
        // Refused at the opcode: the later bytes are ignored and deselect skips execute, but the
        // command is still logged.
        if (busy_at(now_ns) && !status_read)
            refuse("while busy");
        return 0xff;
    }
    if (refused_)
        return 0xff;
    if (has_address(opcode_) && index <= 3) {
        // The address arrives high byte first: 0x01, 0x23, 0x45 gives 0x012345.
        addr_ = (addr_ << 8) | byte;
        if (index == 3)
            read_pos_ = addr_ % uint32_t(size());
        return 0xff;
    }
    switch (opcode_) {
    case op_read_status: ++data_frames_; return live_status1(now_ns);
    case op_read_status2: ++data_frames_; return sr2_;
    case op_read: {
        uint8_t v = cells()[read_pos_];
        // A read runs on for as long as frames come and wraps from the last cell to the first.
        read_pos_ = (read_pos_ + 1) % uint32_t(size());
        ++data_frames_;
        return v;
    }
    case op_page_program: {
        // Bytes past the end of the page wrap to its start.
        uint32_t at = (addr_ + data_frames_) % kPageSize;
        // With address 0x1f0 and 32 data bytes, the first 16 fill offsets 0xf0 to 0xff and the
        // rest 0x00 to 0x0f. Past 256 bytes, later data replaces earlier data.
        page_[at] = byte;
        page_written_[at] = true;
        page_touched_ = true;
        ++data_frames_;
        return 0xff;
    }
    case op_write_status:
        args_.push_back(byte);
        ++data_frames_;
        return 0xff;
    default: ++data_frames_; return 0xff;
    }
}

void SpiNorFlash::deselect(uint64_t now_ns)
{
    if (!selected_)
        return;
    selected_ = false;
    if (ignoring_ || frames_ == 0 || now_ns >= power_off_ns_)
        return;
    // Comparing with this value afterwards tells whether the command started an operation, which
    // gives the log entry its end time.
    uint64_t busy_before = busy_until_;
    if (!refused_)
        execute(now_ns);
    commands_.push_back({opcode_, has_address(opcode_) ? addr_ : 0, data_frames_, refused_, now_ns,
                         busy_until_ != busy_before ? busy_until_ : 0});
}

void SpiNorFlash::start_operation(uint64_t now_ns, uint64_t busy_ns)
{
    busy_until_ = now_ns + busy_ns;
    operation_pending_ = true;
    // The skip count drops once per started operation while a hang is armed: a skip of 2 lets two
    // through and hangs the third.
    if (hang_next_ && hang_skip_-- == 0) {
        hang_next_ = false;
        hung_ = true;
    }
}

void SpiNorFlash::execute(uint64_t now_ns)
{
    // Counts the opcode and, where there is one, its three address bytes.
    uint32_t header = has_address(opcode_) ? 4 : 1;
    auto exact = [&](uint32_t n) {
        if (frames_ == n)
            return true;
        refuse(("ended after " + std::to_string(frames_) + " bytes").c_str());
        return false;
    };
    auto latched = [&] {
        if (sr1_ & kStatusWel)
            return true;
        refuse("without write enable");
        return false;
    };
    switch (opcode_) {
    case op_write_enable:
        if (exact(1))
            sr1_ |= kStatusWel;
        break;
    case op_write_disable:
        if (exact(1))
            sr1_ &= uint8_t(~kStatusWel);
        break;
    case op_read_status:
    case op_read_status2:
    case op_read:
        // The bytes were already served by exchange, so only a missing part of the address is left
        // to check.
        if (frames_ < header)
            refuse("ended inside its address");
        break;
    case op_write_status:
        if (frames_ < 2 || frames_ > 3) {
            // Two or three frames are valid, so this call always refuses; it serves to word the
            // report.
            exact(2);
        } else if (latched()) {
            start_operation(now_ns, timing.write_status_ns);
            if (hung_)
                break;
            // Bits outside the mask keep their value: writing 0xff with the latch set gives 0xfe.
            // The second register changes only if a second byte was sent.
            sr1_ = uint8_t((sr1_ & ~kSr1Writable) | (args_[0] & kSr1Writable));
            if (args_.size() == 2)
                sr2_ = uint8_t((sr2_ & ~kSr2Writable) | (args_[1] & kSr2Writable));
        }
        break;
    case op_page_program:
        if (frames_ <= header)
            refuse("without data");
        else if (latched())
            program(now_ns);
        break;
    case op_sector_erase:
        if (exact(header) && latched())
            erase(addr_ & ~(kSectorSize - 1), kSectorSize, timing.sector_erase_ns, now_ns);
        break;
    case op_block_erase:
        if (exact(header) && latched())
            erase(addr_ & ~(kBlockSize - 1), kBlockSize, timing.block_erase_ns, now_ns);
        break;
    case op_chip_erase:
    case op_chip_erase_alt:
        if (exact(1) && latched())
            erase(0, uint32_t(size()), timing.chip_erase_ns, now_ns);
        break;
    default: refuse("unknown"); break;
    }
}

void SpiNorFlash::program(uint64_t now_ns)
{
    start_operation(now_ns, timing.page_program_ns);
    uint32_t page = (addr_ % uint32_t(size())) & ~(kPageSize - 1);
    // Recorded before the hang and failure checks, so a power cut also spoils an operation that
    // left its cells alone.
    last_op_ = {page, kPageSize, busy_until_, true, {}};
    std::memcpy(last_op_.written, page_written_, sizeof page_written_);
    if (hung_)
        return;
    if (failing_programs_ > 0) {
        --failing_programs_;
        return;
    }
    uint8_t* cell = cells() + page;
    for (uint32_t i = 0; i < kPageSize; ++i)
        if (page_written_[i])
            cell[i] &= page_[i];
    apply_stuck(page, kPageSize);
}

void SpiNorFlash::erase(uint32_t addr, uint32_t len, uint64_t busy_ns, uint64_t now_ns)
{
    start_operation(now_ns, busy_ns);
    addr %= uint32_t(size());
    // Keeps the erase inside the storage when its size is not a multiple of the erased unit.
    len = std::min<uint32_t>(len, uint32_t(size()) - addr);
    last_op_ = {addr, len, busy_until_, false, {}};
    if (hung_)
        return;
    if (failing_erases_ > 0) {
        --failing_erases_;
        return;
    }
    std::memset(cells() + addr, 0xff, len);
    apply_stuck(addr, len);
}

SpiNorFlash::Range SpiNorFlash::cut_power(uint64_t seed)
{
    // The model applies an operation whole when its command ends; the cut
    // takes back what was still in progress.
    if (power_off_ns_ >= last_op_.until_ns || last_op_.len == 0)
        return {};
    uint64_t state = seed;
    auto next_byte = [&state] {
        // splitmix64
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return uint8_t((z ^ (z >> 31)) >> 56);
    };
    uint8_t* cell = cells() + last_op_.addr;
    // An erase loses its whole range, but a program only the bytes it was writing. The same seed
    // gives the same bytes.
    for (uint32_t i = 0; i < last_op_.len; ++i)
        if (!last_op_.page || last_op_.written[i])
            cell[i] = next_byte();
    apply_stuck(last_op_.addr, last_op_.len);
    Range r{last_op_.addr, last_op_.len};
    // Forgets the operation, so a second call does not spoil it again.
    last_op_.len = 0;
    return r;
}

void SpiNorFlash::apply_stuck(uint32_t addr, size_t len)
{
    for (auto it = stuck_.lower_bound(addr); it != stuck_.end() && it->first < addr + len; ++it) {
        uint8_t& c = cells()[it->first];
        // With bit 0 stuck at 1 and bit 3 at 0, mask is 0x09 and value 0x01, so 0xff becomes 0xf7.
        // Whatever changes cells through this class must call this afterwards.
        c = uint8_t((c & ~it->second.mask) | it->second.value);
    }
}

std::vector<uint8_t> SpiNorFlash::peek(uint32_t addr, size_t len) const
{
    const uint8_t* c = storage_->bytes() + addr;
    return std::vector<uint8_t>(c, c + len);
}

void SpiNorFlash::poke(uint32_t addr, const std::vector<uint8_t>& data)
{
    // Overwrites the cells directly, so unlike a program it can also set bits, and it takes no
    // time.
    std::copy(data.begin(), data.end(), cells() + addr);
    apply_stuck(addr, data.size());
}

void SpiNorFlash::fill(uint8_t value)
{
    std::memset(cells(), value, size());
    apply_stuck(0, size());
}

void SpiNorFlash::stick_bit(uint32_t addr, unsigned bit, bool value)
{
    // A new entry starts with both fields zero; further calls for the same address add bits to it.
    Stuck& s = stuck_[addr];
    uint8_t m = uint8_t(1u << bit);
    s.mask |= m;
    s.value = uint8_t(value ? (s.value | m) : (s.value & ~m));
    apply_stuck(addr, 1);
}

void SpiNorFlash::clear_faults()
{
    failing_programs_ = failing_erases_ = 0;
    hang_next_ = false;
    // The chip may still be busy until busy_until_, after which the latch drops as usual. Cells
    // keep the values that stuck bits forced on them.
    hung_ = false;
    stuck_.clear();
}

}  // namespace sim
