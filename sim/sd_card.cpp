/*
 * Models a memory card as a state machine driven by bus commands. command() moves the card from
 * idle through identification to the transfer state, and open_data() then opens a read or write
 * that read_block() or write_block() carries out one sector at a time. A command that is not legal
 * in the current state gets an empty response and leaves an error bit for the next status reply.
 * Sector contents live in a sparse map that outlasts power-off.
 */
#include "sim/sd_card.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint64_t kTwoGiB = 2ull << 30;
constexpr uint16_t kSdRca = 0x4567;

// Stores value into bits hi:lo of a 128-bit register held as four words.
void set_bits(std::array<uint32_t, 4>& r, unsigned hi, unsigned lo, uint64_t value)
{
    // Goes bit by bit because a field may straddle words: bits 69:48 fill word 1 from bit 16 up
    // and the low six bits of word 2.
    for (unsigned bit = lo; bit <= hi; ++bit) {
        uint32_t mask = 1u << (bit % 32);
        if ((value >> (bit - lo)) & 1)
            r[bit / 32] |= mask;
        else
            r[bit / 32] &= ~mask;
    }
}

}  // namespace

SdCard::SdCard(SdCardKind kind, uint64_t capacity_bytes) : kind_(kind), capacity_(capacity_bytes) {}

// The comparison is strict, so an MMC device of exactly 2 GiB is still byte addressed.
bool SdCard::block_addressed() const
{
    return kind_ == SdCardKind::sdhc || (kind_ == SdCardKind::mmc && capacity_ > kTwoGiB);
}

// Builds the card status from the state at the moment of the call, so callers that change state do
// so afterwards if the reply must show the old one. In tran (4) a clean status is 4 << 9 plus the
// ready bit, 0x900. Remembered errors are reported once and then cleared.
SdResponse SdCard::r1(uint32_t index, uint32_t extra)
{
    SdResponse r;
    r.length = SdResponse::Length::bits48;
    r.index = uint8_t(index);
    uint32_t ready = (state_ == State::tran) ? kReadyForData : 0;
    r.word[0] = last_status_errors_ | extra | (uint32_t(state_) << 9) | ready | (app_next_ ? kAppCmd : 0);
    last_status_errors_ = 0;
    return r;
}

SdResponse SdCard::command(uint32_t index, uint32_t arg, uint64_t now_ns)
{
    if (unresponsive_)
        return {};
    // The application prefix covers just the next command, so the flag is taken and cleared before
    // that command is decoded.
    bool app = app_next_;
    app_next_ = false;
    SdResponse r;
    // Returns early because silence is the normal answer here and must not be recorded as an
    // illegal command below.
    if (index == 0) {
        // GO_IDLE_STATE: back to the start of identification; no response.
        state_ = State::idle;
        rca_ = 0;
        bus_width_ = 1;
        if_cond_ok_ = false;
        powering_ = false;
        preset_count_ = 0;
        return r;
    }
    if (state_ == State::ina)
        return r;
    if (app && !is_mmc()) {
        r = app_command(index, arg, now_ns);
    } else {
        // Before an address is assigned rca_ is 0, so an argument with a zero upper half matches;
        // CMD7 therefore also tests rca_ against 0.
        bool addressed = (arg >> 16) == rca_;
        switch (index) {
        case 1:
            if (is_mmc())
                r = ocr_response(arg, now_ns);
            break;
        case 2:
            if (state_ == State::ready) {
                state_ = State::ident;
                r.length = SdResponse::Length::bits136;
                r.index = 0x3f;
                r.word = cid();
            }
            break;
        case 3:
            if (is_mmc() && state_ == State::ident) {
                state_ = State::stby;
                rca_ = uint16_t(arg >> 16);
                r = r1(index);
                // r1() saw the new state, but the reply must show the state in which the command
                // arrived, so the field is set back to ident.
                r.word[0] = (r.word[0] & ~(0xfu << 9)) | (uint32_t(State::ident) << 9);
            } else if (!is_mmc() && (state_ == State::ident || state_ == State::stby)) {
                State was = state_;
                state_ = State::stby;
                rca_ = kSdRca;
                r = r1(index);
                // The reply carries the new address above the old state: from ident (2) it is
                // 0x45670400. r1() is still needed for the length and index.
                r.word[0] = uint32_t(rca_) << 16 | uint32_t(was) << 9;
            }
            break;
        case 7:
            if (addressed && rca_ != 0 && (state_ == State::stby || state_ == State::tran)) {
                // The status is taken before the move to tran, so a newly selected card reports
                // stby.
                r = r1(index);
                state_ = State::tran;
                r.busy_ns = timing.select_busy_ns;
            } else if (!addressed && state_ == State::tran) {
                state_ = State::stby;  // deselected: no response
            }
            break;
        case 8:
            // Version 1 and MMC cards stay silent. The answer echoes the low 12 bits of the
            // argument, and an SDHC card will not finish power-up until this exchange has
            // happened.
            if (!is_mmc() && kind_ != SdCardKind::sd_v1 && state_ == State::idle) {
                if_cond_ok_ = true;
                r.length = SdResponse::Length::bits48;
                r.index = 8;
                r.word[0] = arg & 0xfff;
            }
            break;
        case 9:
            if (addressed && state_ == State::stby) {
                r.length = SdResponse::Length::bits136;
                r.index = 0x3f;
                r.word = csd();
            }
            break;
        case 12:
            // Only an open transfer can be stopped. Once a single block or a preset count has
            // completed, the card is back in tran and gives no answer.
            if (state_ == State::data || state_ == State::rcv) {
                r = r1(index);
                state_ = State::tran;
            }
            break;
        case 13:
            if (addressed && state_ >= State::stby)
                r = r1(index);
            break;
        case 16:
            // Bit 29 flags a length other than 512 bytes; sector-addressed cards ignore the
            // argument.
            if (state_ == State::tran)
                r = r1(index, (arg != kBlock && !block_addressed()) ? (1u << 29) : 0);
            break;
        case 17:
        case 18:
            r = open_data(index, arg, false);
            break;
        case 23:
            if (is_mmc() && state_ == State::tran) {
                preset_count_ = arg & 0xffff;
                r = r1(index);
            }
            break;
        case 24:
        case 25:
            r = open_data(index, arg, true);
            break;
        case 55:
            // States up to ident accept the prefix whatever the address, which relies on the order
            // of the State enum. The flag is set before r1() so that the reply shows it.
            if (!is_mmc() && (state_ <= State::ident || addressed)) {
                app_next_ = true;
                r = r1(index);
            }
            break;
        default:
            break;
        }
    }
    // An unanswered command is remembered and shows up in the next status reply. An injected CRC
    // fault only matters when there is a reply to spoil.
    if (r.length == SdResponse::Length::none)
        last_status_errors_ |= kIllegalCommand;
    else if (bad_crc_.count(index))
        r.crc_ok = false;
    return r;
}

SdResponse SdCard::app_command(uint32_t index, uint32_t arg, uint64_t now_ns)
{
    SdResponse r;
    switch (index) {
    case 41:
        return ocr_response(arg, now_ns);
    case 6:
        if (state_ == State::tran) {
            // The value 2 in the low two bits selects four data lines; other values fall back to
            // one.
            bus_width_ = (arg & 3) == 2 ? 4 : 1;
            r = r1(index);
        }
        break;
    case 23:
        if (state_ == State::tran) {
            pre_erase_ = arg & 0x7fffff;
            r = r1(index);
        }
        break;
    case 42:
        if (state_ == State::tran)
            r = r1(index);
        break;
    default:
        break;
    }
    return r;
}

// The host polls this until the power-up bit appears. The first accepted poll starts the timer, so
// with the default 20 ms a first poll at 5 ms lets a standard card report ready from 25 ms.
SdResponse SdCard::ocr_response(uint32_t arg, uint64_t now_ns)
{
    SdResponse r;
    if (state_ != State::idle && state_ != State::ready)
        return r;
    // An argument without voltage bits is an inquiry and does not make the card inactive.
    if ((arg & 0x00ffff00u) != 0 && (arg & kOcrVoltages) == 0) {
        state_ = State::ina;  // no voltage in common
        return r;
    }
    if (!powering_) {
        powering_ = true;
        power_start_ns_ = now_ns;
    }
    bool done = now_ns - power_start_ns_ >= timing.power_up_ns;
    // A high-capacity SD card waits for a host that says it supports it.
    if (kind_ == SdCardKind::sdhc && (!(arg & kOcrCapacity) || !if_cond_ok_))
        done = false;
    uint32_t ocr = kOcrVoltages;
    if (done) {
        state_ = State::ready;
        ocr |= kOcrPowerUpDone | (block_addressed() ? kOcrCapacity : 0);
    }
    r.length = SdResponse::Length::bits48;
    r.index = 0x3f;
    // This response type has no CRC, so a host that asks for a CRC check on it will see an error.
    r.crc_ok = false;
    r.word[0] = ocr;
    return r;
}

SdResponse SdCard::open_data(uint32_t index, uint32_t arg, bool write)
{
    if (state_ != State::tran)
        return {};
    // On a byte-addressed card, argument 1024 means sector 2; a sector-addressed card takes it as
    // sector 1024.
    uint32_t sector = block_addressed() ? arg : arg / kBlock;
    if (!block_addressed() && arg % kBlock != 0)
        return r1(index, kAddressError);
    if (uint64_t(sector) >= capacity_ / kBlock)
        return r1(index, kOutOfRange);
    SdResponse r = r1(index);
    next_sector_ = sector;
    multi_ = index == 18 || index == 25;
    // Zero means open ended, which is what a multi-block command gets without a preset count. The
    // preset is used up here and does not carry over to a later command.
    left_ = multi_ ? preset_count_ : 1;
    preset_count_ = 0;
    state_ = write ? State::rcv : State::data;
    return r;
}

bool SdCard::data_clock_ok(unsigned bus_width, uint32_t clock_hz) const
{
    return bus_width == bus_width_ && clock_hz <= timing.max_clock_hz;
}

SdBlockResult SdCard::read_block(uint8_t* block, unsigned bus_width, uint32_t clock_hz)
{
    // On failure the position and state stay put, so the card remains in data until CMD12 or
    // abort_data().
    if (unresponsive_ || state_ != State::data || unreadable_.count(next_sector_) ||
        uint64_t(next_sector_) >= capacity_ / kBlock)
        return SdBlockResult::no_data;
    if (!data_clock_ok(bus_width, clock_hz))
        return SdBlockResult::crc_error;
    read_sector(next_sector_++, block);
    ++blocks_read_;
    // An open-ended transfer keeps left_ at 0 and skips the countdown; a preset one returns to
    // tran after its last block.
    if (left_ != 0 && --left_ == 0)
        state_ = State::tran;
    return SdBlockResult::ok;
}

SdBlockResult SdCard::write_block(const uint8_t* block, unsigned bus_width, uint32_t clock_hz)
{
    if (unresponsive_ || state_ != State::rcv || uint64_t(next_sector_) >= capacity_ / kBlock)
        return SdBlockResult::no_data;
    // A failed write stores nothing and does not advance the sector.
    if (writes_fail_ || !data_clock_ok(bus_width, clock_hz))
        return SdBlockResult::crc_error;
    write_sector(next_sector_++, block);
    ++blocks_written_;
    if (left_ != 0 && --left_ == 0)
        state_ = State::tran;
    return SdBlockResult::ok;
}

void SdCard::abort_data()
{
    // The identification and standby states are left alone, so a host may reset its data line
    // without disturbing them.
    if (state_ == State::data || state_ == State::rcv || state_ == State::prg)
        state_ = State::tran;
}

void SdCard::power_off()
{
    // The fields of an open data command need no clearing, since open_data() sets them before it
    // enters data or rcv.
    state_ = State::idle;
    rca_ = 0;
    bus_width_ = 1;
    app_next_ = false;
    if_cond_ok_ = false;
    powering_ = false;
    preset_count_ = 0;
    last_status_errors_ = 0;
}

void SdCard::read_sector(uint32_t sector, uint8_t* out) const
{
    // A sector without an entry reads as zeros and is not added to the map.
    auto it = sectors_.find(sector);
    if (it == sectors_.end())
        std::memset(out, 0, kBlock);
    else
        std::memcpy(out, it->second.data(), kBlock);
}

void SdCard::write_sector(uint32_t sector, const uint8_t* in)
{
    std::memcpy(sectors_[sector].data(), in, kBlock);
}

std::array<uint32_t, 4> SdCard::csd() const
{
    std::array<uint32_t, 4> r{};
    set_bits(r, 119, 112, 0x0e);   // TAAC
    set_bits(r, 103, 96, 0x32);    // TRAN_SPEED: 25 MHz
    set_bits(r, 95, 84, 0x5b5);    // CCC
    set_bits(r, 25, 22, 9);        // WRITE_BL_LEN
    // Bit 0 is the end bit; the CRC field above it is left zero.
    set_bits(r, 0, 0, 1);
    if (kind_ == SdCardKind::sdhc) {
        set_bits(r, 127, 126, 1);
        set_bits(r, 83, 80, 9);
        // The size field counts units of 512 KiB, less one: 4 GiB gives 8191.
        set_bits(r, 69, 48, capacity_ / (512 * 1024) - 1);
        return r;
    }
    // C_SIZE, C_SIZE_MULT and READ_BL_LEN: (c_size + 1) << (mult + 2 + bl_len).
    unsigned bl_len = 9;
    // Picks the smallest block length whose 12-bit size field can hold the capacity. 1 GiB fits
    // with 9; 2 GiB needs 10, giving c_size 4095.
    while (bl_len < 11 && capacity_ > (4096ull << (9 + bl_len)))
        ++bl_len;
    uint64_t c_size = capacity_ > kTwoGiB && is_mmc() ? 0xfff : capacity_ / (1ull << (9 + bl_len)) - 1;
    set_bits(r, 127, 126, is_mmc() ? 2 : 0);
    set_bits(r, 83, 80, bl_len);
    set_bits(r, 79, 79, 1);
    set_bits(r, 73, 62, std::min<uint64_t>(c_size, 0xfff));
    set_bits(r, 49, 47, 7);
    return r;
}

std::array<uint32_t, 4> SdCard::cid() const
{
    std::array<uint32_t, 4> r{};
    set_bits(r, 127, 120, is_mmc() ? 0x15 : 0x03);  // manufacturer
    set_bits(r, 103, 64, 0x4b45535452ull);           // product name
    set_bits(r, 55, 24, 0x1234abcdu);                // serial number
    set_bits(r, 0, 0, 1);
    return r;
}

}  // namespace sim
