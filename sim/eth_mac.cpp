/*
 * Models a descriptor-driven Ethernet MAC with its PHY in virtual time. Register writes start
 * work, advance_to completes it, and the results go to descriptors in DRAM and to status_, from
 * which the interrupt line is derived. A transmit runs from tx_fetch, which copies the frame and
 * sets its end time, to tx_finish, which passes it to the link and fetches the next. Received
 * frames go from the link through rx_frame into the ring. now_ is the common clock; whatever may
 * move the next event must call rescheduled().
 */
#include "sim/eth_mac.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/crc32.h"

namespace sim {

namespace {

constexpr uint32_t kBusModeReset = 0x1;
constexpr uint32_t kOpStartRx = 1u << 1;
constexpr uint32_t kOpStartTx = 1u << 13;
constexpr uint32_t kConfigRxEnable = 1u << 2;
constexpr uint32_t kConfigTxEnable = 1u << 3;
constexpr uint32_t kFilterPromiscuous = 1u << 0;
constexpr uint32_t kFilterReceiveAll = 1u << 31;
constexpr uint32_t kMiiBusy = 0x1;
constexpr uint32_t kMiiWrite = 0x2;

// The status bits form two groups, and status_word derives one summary bit from each.
constexpr uint32_t kNormalBits = EthMac::st_tx | EthMac::st_tx_unavail | EthMac::st_rx | EthMac::st_early_rx;
constexpr uint32_t kAbnormalBits = EthMac::st_tx_stopped | EthMac::st_tx_jabber | EthMac::st_rx_overflow |
                                   EthMac::st_tx_underflow | EthMac::st_rx_unavail | EthMac::st_rx_stopped |
                                   EthMac::st_rx_watchdog | EthMac::st_early_tx | EthMac::st_bus_error;
constexpr uint32_t kStatusClearable = kNormalBits | kAbnormalBits | EthMac::st_normal | EthMac::st_abnormal;

// With the 4 FCS bytes this makes the 64-byte Ethernet minimum.
constexpr size_t kMinFrame = 60;
constexpr size_t kFcsLen = 4;
// Preamble, start delimiter and inter-frame gap around every frame.
constexpr size_t kWireOverhead = 8 + 12;
constexpr unsigned kMiiFrameBits = 64;

constexpr uint16_t kPhyStatusBase = 0x7809;  // 10/100 abilities, auto-negotiation, extended regs
constexpr uint16_t kPhyId1 = 0x4b45;
constexpr uint16_t kPhyId2 = 0x5301;
constexpr uint16_t kPhyAdvertise = 0x01e1;
constexpr uint16_t kPhyPartner = 0x45e1;
constexpr uint16_t kPhyControlReset = 0x8000;
constexpr uint16_t kPhyControlRestartAn = 0x0200;

// Bus clock divider of the MII clock-range code.
uint32_t mdc_divider(uint32_t code)
{
    switch (code & 0x7) {
    case 0: return 42;
    case 1: return 62;
    case 2: return 16;
    case 3: return 26;
    default: return 62;
    }
}

}  // namespace

EthMac::EthMac(GuestErrors& errors, Dram& dram, Vic& vic, std::function<bool()> fitted, uint32_t bus_hz)
    : errors_(errors), dram_(dram), vic_(vic), fitted_(std::move(fitted)), bus_hz_(bus_hz)
{
    // With no link attached, what changes by itself has a known time, so the timeline may write
    // now_ directly and call advance_to only when something is due.
    advance_lazily(&now_);
}

// Both read and write pass through here first. A refused access is reported, then a read gives 0
// and a write has no effect. During a DMA reset the bus mode register still answers, so that
// firmware can poll for the end.
bool EthMac::access_ok(uint32_t offset, unsigned width)
{
    char what[96];
    if (!fitted_()) {
        std::snprintf(what, sizeof what, "Ethernet MAC: access to 0x%08x on a board without the MAC",
                      kBase + offset);
        errors_.report(what);
        return false;
    }
    if (width != 4 || (offset & 3)) {
        std::snprintf(what, sizeof what, "Ethernet MAC: %u-byte access to 0x%08x", width, kBase + offset);
        errors_.report(what);
        return false;
    }
    if (resetting() && offset != dma_bus_mode) {
        std::snprintf(what, sizeof what, "Ethernet MAC: access to 0x%08x during the DMA reset", kBase + offset);
        errors_.report(what);
        return false;
    }
    return true;
}

uint32_t EthMac::read(uint32_t offset, unsigned width)
{
    rescheduled();
    if (!access_ok(offset, width))
        return 0;
    switch (offset) {
    case mac_config: return config_;
    case frame_filter: return filter_;
    case hash_high: return hash_hi_;
    case hash_low: return hash_lo_;
    case mii_address: return mii_addr_ | (mii_busy() ? kMiiBusy : 0);
    // mii_start has already stored the result, so an early read gets the final value; the report
    // is what exposes firmware that did not wait.
    case mii_data:
        if (mii_busy())
            errors_.report("Ethernet MAC: MII data read while the management access runs");
        return mii_data_;
    case flow_control: return flow_;
    // Bit 31 reads as one whatever was written; the write keeps the low 16 bits only.
    case addr_high: return addr_hi_ | 0x80000000u;
    case addr_low: return addr_lo_;
    case dma_bus_mode: return bus_mode_ | (resetting() ? kBusModeReset : 0);
    case dma_rx_list: return rx_.list;
    case dma_tx_list: return tx_.list;
    case dma_status: return status_word();
    case dma_op_mode: return op_mode_;
    case dma_irq_enable: return irq_enable_;
    case dma_missed: {
        // The count saturates and bit 16 tells of the overflow: 65537 misses read as 0x1ffff. The
        // read also clears the count.
        uint32_t v = std::min<uint32_t>(missed_, 0xffff) | (missed_ > 0xffff ? 0x10000 : 0);
        missed_ = 0;
        return v;
    }
    case dma_cur_tx_desc: return tx_.cur;
    case dma_cur_rx_desc: return rx_.cur;
    case dma_cur_tx_buf: return tx_.cur_buf;
    case dma_cur_rx_buf: return rx_.cur_buf;
    default: break;
    }
    char what[80];
    std::snprintf(what, sizeof what, "Ethernet MAC: read of unmodelled register 0x%08x", kBase + offset);
    errors_.report(what);
    return 0;
}

void EthMac::write(uint32_t offset, unsigned width, uint32_t value)
{
    rescheduled();
    if (!access_ok(offset, width))
        return;
    // Logged after the access check, so refused writes are absent but writes to unmodelled
    // registers are present.
    writes_.push_back({offset, value});
    switch (offset) {
    case mac_config: config_ = value; return;
    case frame_filter: filter_ = value; return;
    case hash_high: hash_hi_ = value; return;
    case hash_low: hash_lo_ = value; return;
    case mii_address: mii_start(value); return;
    case mii_data:
        if (mii_busy())
            errors_.report("Ethernet MAC: MII data written while the management access runs");
        mii_data_ = value & 0xffff;
        return;
    case flow_control: flow_ = value; return;
    case addr_high: addr_hi_ = value & 0xffff; return;
    case addr_low: addr_lo_ = value; return;
    default: break;
    }
    if (offset >= dma_bus_mode) {
        dma_write(offset, value);
        return;
    }
    char what[80];
    std::snprintf(what, sizeof what, "Ethernet MAC: write to unmodelled register 0x%08x", kBase + offset);
    errors_.report(what);
}

void EthMac::dma_write(uint32_t offset, uint32_t value)
{
    char what[96];
    switch (offset) {
    case dma_bus_mode:
        // The registers clear at once and only the busy period takes time. The other bits of value
        // are dropped.
        if (value & kBusModeReset) {
            reset_registers();
            reset_done_ = now_ + reset_ns_;
            return;
        }
        bus_mode_ = value;
        return;
    case dma_tx_poll:
        // A poll matters only to a suspended transmitter: a running one fetches by itself after
        // each frame, and a stopped one needs the start bit.
        if (tx_.state == Dma::suspended) {
            tx_.state = Dma::running;
            tx_fetch();
        }
        return;
    case dma_rx_poll:
        if (rx_.state == Dma::suspended)
            rx_resume();
        return;
    case dma_rx_list:
    case dma_tx_list: {
        Dma& d = offset == dma_rx_list ? rx_ : tx_;
        if (d.state != Dma::stopped) {
            std::snprintf(what, sizeof what, "Ethernet MAC: %s descriptor list moved while the DMA runs",
                          offset == dma_rx_list ? "receive" : "transmit");
            errors_.report(what);
        }
        // The current position moves with the list, even when the change was reported.
        d.list = d.cur = value;
        return;
    }
    case dma_status:
        // Writing a one clears that bit; zeros leave theirs alone, so events that firmware has not
        // seen yet survive.
        status_ &= ~(value & kStatusClearable);
        update_irq();
        return;
    case dma_op_mode: {
        uint32_t was = op_mode_;
        op_mode_ = value;
        // Only a change of the start bit acts. Writing the mode again with the bit still set must
        // not send the DMA back to the head of the list.
        if ((value & kOpStartTx) && !(was & kOpStartTx)) {
            tx_.state = Dma::running;
            tx_.cur = tx_.list;
            tx_fetch();
        } else if (!(value & kOpStartTx) && (was & kOpStartTx)) {
            // A frame already on the wire is not cut off: tx_busy_ stays set and tx_finish
            // completes it, but the fetch after it then does nothing.
            tx_.state = Dma::stopped;
            raise(st_tx_stopped);
        }
        if ((value & kOpStartRx) && !(was & kOpStartRx)) {
            // Nothing is fetched here: rx_frame reads the current descriptor when a frame arrives.
            rx_.state = Dma::running;
            rx_.cur = rx_.list;
        } else if (!(value & kOpStartRx) && (was & kOpStartRx)) {
            rx_.state = Dma::stopped;
            raise(st_rx_stopped);
        }
        return;
    }
    case dma_irq_enable:
        irq_enable_ = value & 0x1ffff;
        update_irq();
        return;
    default: break;
    }
    std::snprintf(what, sizeof what, "Ethernet MAC: write to unmodelled register 0x%08x", kBase + offset);
    errors_.report(what);
}

void EthMac::reset()
{
    rescheduled();
    reset_registers();
    // Ends a DMA reset that may still be running; reset_registers leaves this time alone because
    // the firmware's reset sets it afterwards.
    reset_done_ = 0;
    phy_control_ = 0x3100;
    tx_hold_ = false;
    writes_.clear();
    // Attaching the same link again restarts auto-negotiation from now_.
    attach(link_);
}

// Shared by the full reset and the firmware's DMA reset, so it leaves the PHY, the link and the
// frame counters untouched.
void EthMac::reset_registers()
{
    config_ = filter_ = hash_hi_ = hash_lo_ = flow_ = 0;
    addr_hi_ = 0xffff;
    addr_lo_ = 0xffffffffu;
    mii_addr_ = mii_data_ = 0;
    mii_done_ = 0;
    bus_mode_ = op_mode_ = irq_enable_ = status_ = 0;
    missed_ = 0;
    tx_ = Dma{};
    rx_ = Dma{};
    // Abandons a frame in flight; advance_to will not finish it.
    tx_busy_ = false;
    tx_frame_.clear();
    // Must follow the clearing of status_ and irq_enable_, so that the interrupt line drops.
    update_irq();
}

// MII management.

void EthMac::mii_start(uint32_t value)
{
    if (mii_busy()) {
        errors_.report("Ethernet MAC: MII address written while the management access runs");
        return;
    }
    // The busy bit is not stored: reads add it for as long as the access runs.
    mii_addr_ = value & ~kMiiBusy;
    if (!(value & kMiiBusy))
        return;
    unsigned phy = (value >> 11) & 0x1f;
    unsigned reg = (value >> 6) & 0x1f;
    // Divider 42 gives 64 * 42 = 2688 bus cycles, or 26880 ns on a 100 MHz bus. The arithmetic is
    // 64-bit because the product with a billion would overflow 32 bits.
    uint64_t cycles = uint64_t(kMiiFrameBits) * mdc_divider((value >> 2) & 0xf);
    mii_done_ = now_ + cycles * 1'000'000'000ull / bus_hz_;
    // The transfer takes effect at once and only the busy time is modelled. A write sends what
    // mii_data_ holds now, so firmware must set the data before the address.
    if (value & kMiiWrite) {
        if (phy == kPhyAddress)
            phy_write(reg, uint16_t(mii_data_));
    } else {
        // No PHY answers at other addresses: the data line stays high.
        mii_data_ = phy == kPhyAddress ? phy_read(reg) : 0xffff;
    }
}

bool EthMac::phy_link_up() const
{
    // Without a link autoneg_done_ is UINT64_MAX, which keeps the link down.
    return now_ >= autoneg_done_;
}

uint16_t EthMac::phy_read(unsigned reg) const
{
    switch (reg) {
    case 0: return phy_control_;
    case 1: return kPhyStatusBase | (phy_link_up() ? kPhyLinkUp | kPhyAutonegDone : 0);
    case 2: return kPhyId1;
    case 3: return kPhyId2;
    case 4: return kPhyAdvertise;
    case 5: return phy_link_up() ? kPhyPartner : 0;
    default: return 0;
    }
}

void EthMac::phy_write(unsigned reg, uint16_t value)
{
    if (reg != 0)
        return;
    // The reset and restart bits clear themselves, so they never read back; either one starts
    // auto-negotiation again.
    phy_control_ = value & ~(kPhyControlReset | kPhyControlRestartAn);
    if (value & (kPhyControlReset | kPhyControlRestartAn))
        attach(link_);
}

void EthMac::attach(EthLink* link)
{
    rescheduled();
    link_ = link;
    // A link brings frames at times of its own.
    if (link_ != nullptr)
        advance_eagerly();
    else
        advance_lazily(&now_);
    autoneg_done_ = link ? now_ + autoneg_ns_ : UINT64_MAX;
}

// Descriptors in DRAM.

bool EthMac::load_desc(uint32_t addr, Desc* d)
{
    // On failure bus_error has already stopped both directions and raised the status, so callers
    // just return.
    const uint8_t* p = dram_.bytes(addr, sizeof(Desc));
    if (p == nullptr || (addr & 3)) {
        bus_error("descriptor outside DRAM");
        return false;
    }
    std::memcpy(d, p, sizeof(Desc));
    return true;
}

// addr must have passed load_desc: the pointer is not checked here.
void EthMac::store_status(uint32_t addr, uint32_t status)
{
    std::memcpy(dram_.bytes(addr, 4), &status, 4);
}

// d must be the descriptor at dma.cur, because the last case steps from that address. The
// end-of-ring flag wins over chaining.
uint32_t EthMac::next_desc(const Dma& dma, const Desc& d) const
{
    if (d.ctrl & kEndOfRing)
        return dma.list;
    if (d.ctrl & kChained)
        return d.next;
    return dma.cur + sizeof(Desc);
}

void EthMac::bus_error(const char* what)
{
    char msg[96];
    std::snprintf(msg, sizeof msg, "Ethernet MAC: DMA %s", what);
    errors_.report(msg);
    // One bad address stops both directions. Polls do not revive a stopped DMA; firmware has to
    // clear and set the start bits again, or reset.
    tx_.state = rx_.state = Dma::stopped;
    tx_busy_ = false;
    raise(st_bus_error);
}

// Transmission.

void EthMac::hold_transmit(bool hold)
{
    rescheduled();
    tx_hold_ = hold;
    // While held, the end time may have passed. A frame due at 100 and released at 500 is finished
    // at 500.
    if (!hold && tx_busy_ && tx_done_ < now_)
        tx_done_ = now_;
}

void EthMac::tx_fetch()
{
    // One frame is in flight at a time; tx_finish calls here again for the next.
    if (tx_.state != Dma::running || tx_busy_)
        return;
    Desc d;
    if (!load_desc(tx_.cur, &d))
        return;
    // The ring has no more work, so the transmitter sleeps until a transmit poll.
    if (!(d.status & kOwn)) {
        tx_.state = Dma::suspended;
        raise(st_tx_unavail);
        return;
    }
    uint32_t len = d.ctrl & kSizeMask;
    if ((d.ctrl & (kTxFirst | kTxLast)) != (kTxFirst | kTxLast) || len == 0) {
        errors_.report("Ethernet MAC: transmit frame not in one descriptor of its own");
        tx_.state = Dma::suspended;
        raise(st_tx_unavail);
        return;
    }
    const uint8_t* p = dram_.bytes(d.buf, len);
    if (p == nullptr) {
        bus_error("transmit buffer outside DRAM");
        return;
    }
    tx_.cur_buf = d.buf;
    // A copy, so what firmware does to the buffer during transmission does not change the frame.
    tx_frame_.assign(p, p + len);
    tx_busy_ = true;
    // A 42-byte frame counts as 60, plus 4 and 20, so it takes 84 bytes or 672 bit times.
    size_t wire = std::max(tx_frame_.size(), kMinFrame) + kFcsLen + kWireOverhead;
    tx_done_ = now_ + wire * 8 * kBitNs;
}

void EthMac::tx_finish()
{
    Desc d;
    if (!load_desc(tx_.cur, &d))
        return;
    // Must be cleared before the tx_fetch below, which refuses to start while a frame is in
    // flight.
    tx_busy_ = false;
    // With the transmitter disabled or the link down the frame is lost, but its descriptor is
    // still released and its interrupt raised, so the ring keeps moving.
    if ((config_ & kConfigTxEnable) && link_ != nullptr && phy_link_up()) {
        link_->transmit(tx_frame_.data(), tx_frame_.size(), now_);
        ++frames_sent_;
    }
    // Zero clears the ownership bit, which hands the descriptor back to firmware.
    store_status(tx_.cur, 0);
    if (d.ctrl & kTxIrqOnDone)
        raise(st_tx);
    tx_.cur = next_desc(tx_, d);
    tx_fetch();
}

// Reception.

bool EthMac::accepts(const Frame& frame) const
{
    if (filter_ & (kFilterPromiscuous | kFilterReceiveAll))
        return true;
    static const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // The lowest byte comes first on the wire: low 0x33221100 and high 0x5544 match 00 11 22 33 44
    // 55. The compare needs 6 bytes, which rx_frame has checked.
    uint8_t own[6] = {uint8_t(addr_lo_), uint8_t(addr_lo_ >> 8), uint8_t(addr_lo_ >> 16),
                      uint8_t(addr_lo_ >> 24), uint8_t(addr_hi_), uint8_t(addr_hi_ >> 8)};
    return std::memcmp(frame.data(), own, 6) == 0 || std::memcmp(frame.data(), broadcast, 6) == 0;
}

void EthMac::rx_resume()
{
    Desc d;
    if (!load_desc(rx_.cur, &d))
        return;
    // Only the state changes here; no frame was kept while suspended, so there is none to deliver.
    if (d.status & kOwn)
        rx_.state = Dma::running;
    else
        raise(st_rx_unavail);
}

void EthMac::rx_frame(Frame frame)
{
    // 14 bytes is the Ethernet header. Frames dropped here appear in no counter.
    if (frame.size() < 14 || !(config_ & kConfigRxEnable) || rx_.state == Dma::stopped)
        return;
    if (!accepts(frame)) {
        ++frames_filtered_;
        return;
    }
    // Padding comes before the checksum because the checksum covers it: 42 bytes grow to 60, then
    // to 64.
    if (frame.size() < kMinFrame)
        frame.resize(kMinFrame, 0);
    uint32_t crc = crc32(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(uint8_t(crc >> (8 * i)));

    // A suspended receiver looks at its current descriptor again.
    Desc d;
    if (!load_desc(rx_.cur, &d))
        return;
    // The frame is lost, not kept for later. missed_ is cleared when firmware reads it, while
    // frames_missed_ goes on counting.
    if (!(d.status & kOwn)) {
        rx_.state = Dma::suspended;
        ++frames_missed_;
        ++missed_;
        raise(st_rx_unavail);
        return;
    }
    rx_.state = Dma::running;

    // Big-endian on the wire. Values from 0x600 up are a protocol type, such as 0x0800 for IPv4;
    // smaller ones are a length.
    uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    size_t done = 0;
    bool first = true;
    for (;;) {
        // The frame is spread over as many buffers as it needs: 1004 bytes into 400-byte buffers
        // go as 400, 400 and 204.
        uint32_t room = d.ctrl & kSizeMask;
        size_t n = std::min<size_t>(room, frame.size() - done);
        // Asks for at least one byte, so the address of an empty buffer is checked too.
        uint8_t* p = dram_.bytes(d.buf, n ? n : 1);
        if (p == nullptr) {
            bus_error("receive buffer outside DRAM");
            return;
        }
        std::memcpy(p, frame.data() + done, n);
        rx_.cur_buf = d.buf;
        done += n;
        uint32_t st = (first ? kRxFirst : 0) | (type >= 0x600 ? kRxTypeFrame : 0);
        bool last = done == frame.size();
        // Kept because rx_.cur moves on before this descriptor's status is written.
        uint32_t here = rx_.cur;
        rx_.cur = next_desc(rx_, d);
        Desc next{};
        // Looks ahead before the status is stored, since a missing next descriptor makes this one
        // the last, with the error bits.
        bool more = !last && load_desc(rx_.cur, &next) && (next.status & kOwn);
        if (last || !more) {
            // The length is the total so far, not this buffer's share: 1004 in the example above.
            st |= kRxLast | (uint32_t(done) & 0x3fff) << 16;
            if (!last)
                st |= kRxError | kRxDescError;
            store_status(here, st);
            break;
        }
        store_status(here, st);
        d = next;
        first = false;
    }
    ++frames_received_;
    raise(st_rx);
    if (done != frame.size()) {
        // The ring ran out in the middle of the frame.
        rx_.state = Dma::suspended;
        raise(st_rx_unavail);
    }
}

// Status and interrupt.

void EthMac::raise(uint32_t bits)
{
    // The bit is set even when its interrupt is disabled, so firmware can poll for it or enable it
    // later.
    status_ |= bits;
    update_irq();
}

uint32_t EthMac::status_word() const
{
    // The summary bits are worked out afresh and count enabled events only; a disabled event shows
    // its own bit alone.
    uint32_t s = status_ & (kNormalBits | kAbnormalBits);
    if (s & kNormalBits & irq_enable_)
        s |= st_normal;
    if (s & kAbnormalBits & irq_enable_)
        s |= st_abnormal;
    return s;
}

void EthMac::update_irq()
{
    uint32_t s = status_word();
    // The line needs both the event and its summary bit enabled. It is a level, so each change to
    // status_ or irq_enable_ must be followed by this call.
    bool line = (s & st_normal && irq_enable_ & st_normal) || (s & st_abnormal && irq_enable_ & st_abnormal);
    vic_.set_line(kIrqLine, line);
}

// Time.

void EthMac::advance_to(uint64_t now_ns)
{
    // Transmit completions and arrivals in the order of their times.
    for (;;) {
        uint64_t tx_at = tx_busy_ && !tx_hold_ ? tx_done_ : UINT64_MAX;
        uint64_t rx_at = link_ ? link_->next_arrival_ns(now_) : UINT64_MAX;
        // A frame queued for a time already past is handled at now_, so the clock never steps
        // back.
        uint64_t at = std::max(std::min(tx_at, rx_at), now_);
        if (at > now_ns)
            break;
        // The clock stops at each event because tx_finish stamps the frame with now_ and times the
        // next one from it. Frames sent back to back thus keep their spacing even when one call
        // covers several.
        now_ = at;
        if (tx_at <= rx_at) {
            tx_finish();
            continue;
        }
        Frame f;
        if (!link_->receive(now_, f)) {
            // The link had nothing to give. If it still claims a frame is due, looping again would
            // never end.
            if (link_->next_arrival_ns(now_) <= now_)
                break;
            continue;
        }
        // The frame has left the link by now, so with the PHY link down it is lost and not
        // delayed.
        if (fitted_() && phy_link_up())
            rx_frame(std::move(f));
    }
    now_ = now_ns;
}

uint64_t EthMac::next_change_ns(uint64_t now_ns) const
{
    uint64_t next = UINT64_MAX;
    if (tx_busy_ && !tx_hold_)
        next = std::max(tx_done_, now_ns);
    // The reset, MII and auto-negotiation times need no work in advance_to, but they change what
    // firmware reads, so each counts as a change. Times already past are skipped.
    if (reset_done_ > now_ns)
        next = std::min(next, reset_done_);
    if (mii_done_ > now_ns)
        next = std::min(next, mii_done_);
    if (autoneg_done_ > now_ns)
        next = std::min(next, autoneg_done_);
    // An overdue arrival is reported as now, never as a time in the past.
    if (link_ != nullptr)
        next = std::min(next, std::max(link_->next_arrival_ns(now_ns), now_ns));
    return next;
}

}  // namespace sim
