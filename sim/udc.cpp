/*
 * Models a USB device controller with two sides over one state: firmware uses read() and write(),
 * the host driver uses bus_reset(), setup(), out() and in(). A host transaction returns a
 * handshake and, if DMA is enabled and the descriptor is host-ready, moves data to or from DRAM,
 * marks the descriptor done and latches endpoint status. update_irq() combines latched bits with
 * masks and must run after either changes. Transactions get no answer until the device is
 * connected, has seen a bus reset and has kCfgInfoDone set.
 */
#include "sim/udc.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr uint8_t kReqSetAddress = 5;
constexpr uint8_t kReqSetConfiguration = 9;
constexpr uint8_t kReqSetInterface = 11;
constexpr uint8_t kTypeMask = 0x60;  // standard 0, class, vendor
constexpr uint32_t kEpTypeBulk = 2;

// Endpoint-information slot of an endpoint.
unsigned info_slot(bool in, unsigned ep)
{
    // OUT slots follow the two IN slots, so OUT 1 is slot 3.
    return in ? ep : 2 + ep;
}

uint32_t ep_irq_bit(bool in, unsigned ep)
{
    // IN endpoints use the low half and OUT endpoints the high half: IN 1 is 0x2, OUT 1 is
    // 0x20000.
    return in ? (1u << ep) : (0x10000u << ep);
}

}  // namespace

// host_ receives *this before the members declared after it are initialised, so the UsbHost
// constructor must not call back into the controller.
Udc::Udc(GuestErrors& errors, Vic& vic, Dram& dram) : errors_(errors), vic_(vic), dram_(dram), host_(*this) {}

void Udc::guest_error(const char* fmt, uint32_t a, uint32_t b)
{
    // Longer text is cut to fit. A format may use one or both values, but each must be a 32-bit
    // unsigned conversion.
    char what[128];
    std::snprintf(what, sizeof what, fmt, a, b);
    errors_.report(std::string("USB controller: ") + what);
}

// Finds registers that simply store what is written. Status and interrupt registers are left out
// because their writes have other effects; null means the offset is not a plain register.
uint32_t* Udc::plain_reg(uint32_t offset)
{
    switch (offset) {
    case dev_cfg: return &dev_cfg_;
    case dev_ctrl: return &dev_ctrl_;
    case dev_int_mask: return &dev_int_mask_;
    case ep_int_mask: return &ep_int_mask_;
    default: break;
    }
    if (offset >= ep_info && offset < ep_info + sizeof info_ && offset % 4 == 0)
        return &info_[(offset - ep_info) / 4];
    return nullptr;
}

// Splits an offset into direction, endpoint number and register: 0x234 is OUT, n = 1, reg = 0x14,
// the descriptor pointer. The outputs are set even when the result is null, so callers must test
// the pointer first.
Udc::Endpoint* Udc::endpoint(uint32_t offset, bool* in, unsigned* n, uint32_t* reg)
{
    uint32_t base = offset < out_ep ? in_ep : out_ep;
    uint32_t rel = offset - base;
    *in = base == in_ep;
    *n = rel / ep_stride;
    *reg = rel % ep_stride;
    if (offset >= out_ep + ep_stride * kEndpoints || *n >= kEndpoints || *reg % 4 != 0 || *reg > ep_desc)
        return nullptr;
    // The setup pointer exists on OUT 0 alone, and the buffer size on IN endpoints alone.
    if (*in && *reg == ep_setup)
        return nullptr;
    if (!*in && (*reg == ep_bufsize || (*reg == ep_setup && *n != 0)))
        return nullptr;
    return *in ? &in_[*n] : &out_[*n];
}

uint32_t Udc::read_ep(const Endpoint& e, uint32_t reg) const
{
    switch (reg) {
    // The NAK state is kept apart from ctrl, because firmware changes it through the set and clear
    // bits and can't write it directly.
    case ep_ctrl: return e.ctrl | (e.nak ? kCtrlNak : 0);
    // Stuck bits are merged in on reading, so clearing status never removes them.
    case ep_status: return e.status | e.stuck;
    case ep_bufsize: return e.bufsize;
    case ep_maxpkt: return e.maxpkt;
    case ep_setup: return e.setup_ptr;
    default: return e.desc_ptr;
    }
}

void Udc::write_ep(Endpoint& e, bool in, uint32_t reg, uint32_t value)
{
    switch (reg) {
    case ep_ctrl:
        if ((value & kCtrlSetNak) && (value & kCtrlClearNak))
            guest_error("endpoint control 0x%08x sets and clears NAK at once", value);
        // If both bits are given, setting wins after the error is reported.
        if (value & kCtrlSetNak)
            e.nak = true;
        else if (value & kCtrlClearNak)
            e.nak = false;
        e.ctrl = value & ~(kCtrlNak | kCtrlSetNak | kCtrlClearNak);
        // Polling has a meaning for IN endpoints only; in() checks it before sending.
        if (!in)
            e.ctrl &= ~kCtrlPoll;
        break;
    case ep_status: e.status &= ~value; break;
    case ep_bufsize: e.bufsize = value; break;
    case ep_maxpkt: e.maxpkt = value; break;
    case ep_setup: e.setup_ptr = value; break;
    default: e.desc_ptr = value; break;
    }
}

uint32_t Udc::read(uint32_t offset, unsigned width)
{
    if (width != 4) {
        guest_error("%u-byte read at 0x%03x", width, offset);
        return 0;
    }
    bool in = false;
    unsigned n = 0;
    uint32_t reg = 0;
    if (offset < dev_cfg) {
        if (Endpoint* e = endpoint(offset, &in, &n, &reg))
            return read_ep(*e, reg);
    } else if (offset == dev_status) {
        return speed_ << 13;
    } else if (offset == dev_int) {
        return dev_int_;
    } else if (offset == ep_int) {
        return ep_int_;
    } else if (uint32_t* r = plain_reg(offset)) {
        return *r;
    }
    guest_error("read of unmodelled offset 0x%03x", offset);
    return 0;
}

void Udc::write(uint32_t offset, unsigned width, uint32_t value)
{
    if (width != 4) {
        guest_error("%u-byte write at 0x%03x", width, offset);
        return;
    }
    bool in = false;
    unsigned n = 0;
    uint32_t reg = 0;
    bool known = true;
    if (offset < dev_cfg) {
        if (Endpoint* e = endpoint(offset, &in, &n, &reg))
            write_ep(*e, in, reg, value);
        else
            known = false;
    } else if (offset == dev_status) {
        guest_error("write 0x%08x to the read-only device status", value);
        return;
    } else if (offset == dev_int) {
        // Writing 1 clears a latched bit and writing 0 leaves it, so firmware can acknowledge one
        // event without losing another.
        dev_int_ &= ~value;
    } else if (offset == ep_int) {
        ep_int_ &= ~value;
    } else if (uint32_t* r = plain_reg(offset)) {
        *r = value;
    } else {
        known = false;
    }
    if (!known) {
        guest_error("write 0x%08x to unmodelled offset 0x%03x", value, offset);
        return;
    }
    // The log keeps the raw value written, and rejected writes have returned before this point.
    // The line is recomputed after every accepted write, since it may have changed a mask or
    // cleared an event.
    writes_.push_back({offset, value});
    update_irq();
}

// VBUS, the write log and the host driver keep their state across a reset; stuck endpoint bits do
// not.
void Udc::reset()
{
    for (unsigned i = 0; i < kEndpoints; ++i)
        in_[i] = out_[i] = Endpoint{};
    dev_cfg_ = dev_ctrl_ = speed_ = dev_int_ = ep_int_ = config_ = 0;
    // A set mask bit blocks its interrupt, so everything starts masked.
    dev_int_mask_ = kIntAllDevice;
    ep_int_mask_ = 0xffffffffu;
    std::fill(std::begin(info_), std::end(info_), 0u);
    enumerated_ = setup_pending_ = false;
    hw_request_ = HwRequest::none;
    update_irq();
}

void Udc::update_irq()
{
    bool level = (dev_int_ & ~dev_int_mask_ & kIntAllDevice) != 0 || (ep_int_ & ~ep_int_mask_) != 0;
    vic_.set_line(kIrqLine, level);
}

void Udc::advance_to(uint64_t now_ns)
{
    // Goes before the host's turn, so that a setup packet held back earlier reaches memory before
    // the host's next transactions, if firmware has since enabled receive DMA or freed the
    // descriptor.
    deliver_setup();
    host_.advance_to(now_ns);
}

uint64_t Udc::next_change_ns(uint64_t now_ns) const
{
    return host_.next_change_ns(now_ns);
}

void Udc::set_vbus(bool present)
{
    vbus_ = present;
    vic_.set_line(kVbusLine, present);
}

void Udc::raise_device_interrupt(uint32_t bits)
{
    dev_int_ |= bits;
    update_irq();
}

void Udc::raise_endpoint_status(bool in, unsigned ep, uint32_t bits)
{
    if (ep < kEndpoints)
        ep_event(in, ep, bits);
}

void Udc::stick_endpoint_status(bool in, unsigned ep, uint32_t bits)
{
    // Replaces the earlier stuck bits, so passing 0 releases them. No interrupt is raised.
    if (ep < kEndpoints)
        (in ? in_[ep] : out_[ep]).stuck = bits;
}

// Latches status and the endpoint's interrupt together. Callers that have already set the status
// themselves pass 0 to raise just the interrupt.
void Udc::ep_event(bool in, unsigned ep, uint32_t status_bits)
{
    Endpoint& e = in ? in_[ep] : out_[ep];
    e.status |= status_bits;
    ep_int_ |= ep_irq_bit(in, ep);
    update_irq();
}

bool Udc::dram_word(uint32_t addr, uint32_t* value)
{
    // Alignment is tested first, so a misaligned address never reaches the DRAM lookup. Words are
    // assembled byte by byte in little-endian order, whatever the byte order of the machine
    // running the model.
    const uint8_t* p = addr % 4 == 0 ? dram_.bytes(addr, 4) : nullptr;
    if (p == nullptr) {
        guest_error("descriptor word at 0x%08x is not word-aligned DRAM", addr);
        return false;
    }
    *value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}

bool Udc::dram_put_word(uint32_t addr, uint32_t value)
{
    uint8_t* p = addr % 4 == 0 ? dram_.bytes(addr, 4) : nullptr;
    if (p == nullptr) {
        guest_error("descriptor word at 0x%08x is not word-aligned DRAM", addr);
        return false;
    }
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
    return true;
}

bool Udc::connected() const
{
    return vbus_ && dev_cfg_ != 0 && !(dev_ctrl_ & kCtrlSoftDisconnect);
}

bool Udc::ready_for_bus() const
{
    return connected() && enumerated_ && (dev_cfg_ & kCfgInfoDone);
}

// Returns the device to the unconfigured state and drops any request in progress. Endpoint
// registers and DMA enables keep their values.
void Udc::bus_reset(UsbSpeed speed)
{
    if (!connected())
        return;
    speed_ = uint32_t(speed);
    enumerated_ = true;
    config_ = 0;
    hw_request_ = HwRequest::none;
    setup_pending_ = false;
    dev_int_ |= kIntEnumDone;
    update_irq();
}

Udc::Handshake Udc::setup(const uint8_t (&packet)[8])
{
    if (!ready_for_bus())
        return Handshake::none;
    uint8_t type = packet[0] & kTypeMask;
    uint8_t request = packet[1];
    uint32_t value = packet[2] | uint32_t(packet[3]) << 8;
    // A new setup packet abandons whatever the previous one left unfinished.
    hw_request_ = HwRequest::none;
    setup_pending_ = false;
    if (type == 0 && request == kReqSetAddress) {
        // Firmware is not told of this request; the next IN on endpoint 0 acknowledges its status
        // stage.
        hw_request_ = HwRequest::done;
        return Handshake::ack;
    }
    if (type == 0 && (request == kReqSetConfiguration || request == kReqSetInterface)) {
        if (request == kReqSetConfiguration)
            config_ = value & 0xff;
        // Clearing this bit makes the status stage NAK until firmware sets it again. Bulk
        // endpoints stay silent until the host has completed that stage.
        dev_ctrl_ &= ~kCtrlCsrDone;
        dev_int_ |= request == kReqSetConfiguration ? kIntSetConfig : kIntSetInterface;
        hw_request_ = HwRequest::wait_csr;
        update_irq();
        return Handshake::ack;
    }
    // Every other request goes to the firmware; the controller holds it
    // until the setup descriptor is ready, and NAKs endpoint 0 meanwhile.
    std::copy(std::begin(packet), std::end(packet), setup_bytes_);
    setup_pending_ = true;
    // Delivery does not lift these NAKs; firmware has to clear them through endpoint control.
    in_[0].nak = out_[0].nak = true;
    deliver_setup();
    return Handshake::ack;
}

// Writes the held packet to the setup descriptor when receive DMA is on and the descriptor is
// host-ready. Otherwise the packet stays pending and advance_to() tries again; an unreadable
// descriptor drops it.
void Udc::deliver_setup()
{
    if (!setup_pending_ || !(dev_ctrl_ & kCtrlRxDma))
        return;
    Endpoint& e = out_[0];
    uint32_t status = 0;
    if (!dram_word(e.setup_ptr, &status)) {
        setup_pending_ = false;
        return;
    }
    if (status >> kDescStateShift != kDescHostReady)
        return;
    for (unsigned w = 0; w < 2; ++w) {
        const uint8_t* b = setup_bytes_ + 4 * w;
        dram_put_word(e.setup_ptr + 8 + 4 * w,
                      uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
    // The status word is written after the packet bytes at offsets 8 and 12, and becomes
    // 0x80000000.
    dram_put_word(e.setup_ptr, kDescDmaDone << kDescStateShift);
    setup_pending_ = false;
    // The two OUT bits tell setup from data, so the old kind is replaced instead of combined with
    // the new one.
    e.status = (e.status & ~kStsOutMask) | kStsSetup;
    ep_event(false, 0, 0);
}

// Tells whether the endpoint takes part in the current configuration; endpoint 0 always does.
// Callers must check the endpoint number first, as it indexes the arrays here.
bool Udc::bulk_usable(bool in, unsigned ep)
{
    if (ep == 0)
        return true;
    if (config_ == 0 || hw_request_ == HwRequest::wait_csr)
        return false;
    const Endpoint& e = in ? in_[ep] : out_[ep];
    uint32_t info = info_[info_slot(in, ep)];
    // An endpoint of another configuration than the host chose is silent.
    if (((info >> 7) & 0xf) != config_)
        return false;
    // For IN 1, bulk, configuration 1 and 512-byte packets the register must hold 0x100000d1: 1 +
    // 0x10 + 0x40 + 0x80 + (512 << 19).
    bool matches = (info & 0xf) == ep && bool(info & 0x10) == in && ((info >> 5) & 3) == kEpTypeBulk &&
                   (info >> 19) == e.maxpkt;
    if (!matches)
        guest_error("endpoint-information register 0x%08x does not describe endpoint 0x%02x as programmed", info,
                    (in ? 0x80 : 0) | ep);
    return matches;
}

Udc::Handshake Udc::out(unsigned ep, const uint8_t* data, size_t len)
{
    if (!ready_for_bus() || ep >= kEndpoints || !bulk_usable(false, ep))
        return Handshake::none;
    Endpoint& e = out_[ep];
    if (e.ctrl & kCtrlStall)
        return Handshake::stall;
    if (len > e.maxpkt) {
        guest_error("OUT packet of %u bytes above the endpoint's max packet size %u", uint32_t(len), e.maxpkt);
        return Handshake::none;
    }
    if (e.nak || !(dev_ctrl_ & kCtrlRxDma) || setup_pending_)
        return Handshake::nak;
    uint32_t status = 0;
    uint32_t buf = 0;
    if (!dram_word(e.desc_ptr, &status) || !dram_word(e.desc_ptr + 8, &buf))
        return Handshake::none;
    if (status >> kDescStateShift != kDescHostReady) {
        // Buffer not available: receive DMA stops until the firmware restarts it.
        dev_ctrl_ &= ~kCtrlRxDma;
        ep_event(false, ep, kStsBna);
        return Handshake::nak;
    }
    // An empty packet still needs a buffer address in DRAM, so one byte is looked up.
    uint8_t* dst = len ? dram_.bytes(buf, len) : dram_.bytes(buf, 1);
    if (dst == nullptr) {
        guest_error("OUT DMA buffer 0x%08x (%u bytes) is not DRAM", buf, uint32_t(len));
        return Handshake::none;
    }
    std::copy(data, data + len, dst);
    // The last flag is kept and the count becomes the received length: 64 bytes with the flag set
    // give 0x88000040.
    dram_put_word(e.desc_ptr, (kDescDmaDone << kDescStateShift) | (status & kDescLast) | uint32_t(len));
    e.status = (e.status & ~kStsOutMask) | kStsOutData;
    ep_event(false, ep, 0);
    return Handshake::ack;
}

Udc::Handshake Udc::in(unsigned ep, std::vector<uint8_t>* data)
{
    // Cleared first, so any answer without data leaves the vector empty. An acknowledged empty
    // packet looks the same, and the handshake tells them apart.
    data->clear();
    if (!ready_for_bus() || ep >= kEndpoints || !bulk_usable(true, ep))
        return Handshake::none;
    if (ep == 0 && hw_request_ != HwRequest::none) {
        // Status stage of a request that the controller completes itself.
        if (hw_request_ == HwRequest::wait_csr && !(dev_ctrl_ & kCtrlCsrDone))
            return Handshake::nak;
        hw_request_ = HwRequest::none;
        return Handshake::ack;
    }
    Endpoint& e = in_[ep];
    if (e.ctrl & kCtrlStall)
        return Handshake::stall;
    if (e.nak || !(e.ctrl & kCtrlPoll) || !(dev_ctrl_ & kCtrlTxDma)) {
        // The refused token is reported to firmware, which can take it as the cue to prepare data.
        ep_event(true, ep, kStsInToken);
        return Handshake::nak;
    }
    // One poll request covers one attempt. It is used up even if the descriptor turns out not to
    // be ready, so firmware must set it again for each packet.
    e.ctrl &= ~kCtrlPoll;
    uint32_t status = 0;
    uint32_t buf = 0;
    if (!dram_word(e.desc_ptr, &status) || !dram_word(e.desc_ptr + 8, &buf))
        return Handshake::none;
    if (status >> kDescStateShift != kDescHostReady) {
        ep_event(true, ep, kStsBna);
        return Handshake::nak;
    }
    uint32_t count = status & kDescCountMask;
    if (count > e.maxpkt) {
        guest_error("IN descriptor of %u bytes above the endpoint's max packet size %u", count, e.maxpkt);
        return Handshake::none;
    }
    const uint8_t* src = count ? dram_.bytes(buf, count) : nullptr;
    if (count != 0 && src == nullptr) {
        guest_error("IN DMA buffer 0x%08x (%u bytes) is not DRAM", buf, count);
        return Handshake::none;
    }
    if (count != 0)
        data->assign(src, src + count);
    // Unlike in out(), the count stays as firmware wrote it and only the state changes: 0x08000200
    // becomes 0x88000200.
    dram_put_word(e.desc_ptr, (kDescDmaDone << kDescStateShift) | (status & ~(3u << kDescStateShift)));
    ep_event(true, ep, kStsTxDone);
    return Handshake::ack;
}

}  // namespace sim
