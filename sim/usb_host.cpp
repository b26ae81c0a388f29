/*
 * Plays a USB host against the controller model in virtual time. The public calls only append an
 * Op and an empty Result and return the index of that result; nothing reaches the device until
 * advance_to runs. That loop takes the front operation, lets step try one transaction of it, and
 * sets next_try_ according to the answer. finish moves the received data into the result and
 * removes the operation, so results stay readable by index after the queue has moved on. The
 * usbdl_wire functions build the download protocol purely from queued bulk transfers.
 */
#include "sim/usb_host.h"

#include <algorithm>

#include "sim/crc32.h"
#include "sim/udc.h"

namespace sim {

namespace {

constexpr uint16_t kEp0PacketSize = 64;
constexpr uint8_t kReqGetDescriptor = 6;
constexpr uint8_t kReqSetAddress = 5;
constexpr uint8_t kReqSetConfiguration = 9;
constexpr uint8_t kDescString = 3;
constexpr uint8_t kDescEndpoint = 5;
constexpr uint16_t kLangEnUs = 0x0409;

using Handshake = Udc::Handshake;

}  // namespace

void UsbHost::attach(UsbSpeed speed)
{
    speed_ = speed;
    udc_.set_vbus(true);
}

void UsbHost::detach()
{
    udc_.set_vbus(false);
    // Forgets the connection, so that the next bus reset waits the full debounce time again.
    saw_connect_ = false;
}

// The index is the result count before the append, and results are never removed, so it stays
// valid. A reference obtained from result() may not outlive a later push, because the vector can
// move its elements.
size_t UsbHost::push(Op op)
{
    op.result = results_.size();
    results_.emplace_back();
    queue_.push_back(std::move(op));
    return queue_.back().result;
}

size_t UsbHost::bus_reset()
{
    Op op;
    op.kind = Kind::reset;
    return push(std::move(op));
}

size_t UsbHost::control(const Setup& setup, uint64_t timeout_ns)
{
    Op op;
    op.kind = Kind::control;
    op.setup = setup;
    op.timeout_ns = timeout_ns;
    return push(std::move(op));
}

size_t UsbHost::bulk_out(std::vector<uint8_t> data, bool zlp, uint64_t timeout_ns)
{
    Op op;
    op.kind = Kind::bulk_out;
    op.data = std::move(data);
    op.zlp = zlp;
    op.timeout_ns = timeout_ns;
    return push(std::move(op));
}

size_t UsbHost::bulk_in(size_t len, uint64_t timeout_ns)
{
    Op op;
    op.kind = Kind::bulk_in;
    op.want = len;
    op.timeout_ns = timeout_ns;
    return push(std::move(op));
}

size_t UsbHost::pause(uint64_t ns)
{
    Op op;
    op.kind = Kind::pause;
    // For a pause or a replug timeout_ns is the duration, not a limit on tries.
    op.timeout_ns = ns;
    return push(std::move(op));
}

size_t UsbHost::replug(uint64_t ns)
{
    Op op;
    op.kind = Kind::replug;
    op.timeout_ns = ns;
    return push(std::move(op));
}

size_t UsbHost::get_descriptor(uint8_t type, uint8_t index, uint16_t length)
{
    // String 0 lists the languages and is asked for with language 0; other strings need a
    // language. Type 2 with index 0 gives the value 0x0200.
    uint16_t lang = type == kDescString && index != 0 ? kLangEnUs : 0;
    return control({0x80, kReqGetDescriptor, uint16_t(type << 8 | index), lang, length});
}

// Everything is queued up front, so a request that stalls or times out does not stop the later
// ones. The 9-byte configuration read covers just the header; the 255-byte one brings the endpoint
// descriptors from which the bulk packet sizes are learnt.
size_t UsbHost::enumerate()
{
    bus_reset();
    get_descriptor(1, 0, 64);
    control({0x00, kReqSetAddress, 1, 0, 0});
    get_descriptor(1, 0, 18);
    get_descriptor(2, 0, 9);
    get_descriptor(2, 0, 255);
    get_descriptor(3, 0, 255);
    return control({0x00, kReqSetConfiguration, 1, 0, 0});
}

void UsbHost::finish(Op& op, Outcome outcome)
{
    Result& r = results_[op.result];
    r.outcome = outcome;
    // Moves out whatever has been collected, so a stalled or timed-out IN keeps its partial data.
    // This and the learning come before the pop, which destroys op.
    r.data = std::move(op.data);
    if (op.kind == Kind::control && outcome == Outcome::ok && op.setup.request == kReqGetDescriptor &&
        (op.setup.value >> 8) == 2)
        learn_packet_sizes(r.data);
    queue_.pop_front();
}

void UsbHost::learn_packet_sizes(const std::vector<uint8_t>& config)
{
    // Steps from one descriptor to the next by its length byte; a zero length would never advance,
    // so it ends the walk.
    for (size_t i = 0; i + 1 < config.size() && config[i] != 0; i += config[i]) {
        if (config[i + 1] != kDescEndpoint || i + 6 > config.size())
            continue;
        // The size is little-endian in bytes 4 and 5: 07 05 81 02 00 02 00 sets the bulk IN size
        // to 512.
        uint16_t size = uint16_t(config[i + 4] | config[i + 5] << 8);
        if (config[i + 2] == 0x01)
            bulk_out_size_ = size;
        else if (config[i + 2] == 0x81)
            bulk_in_size_ = size;
    }
}

// Tries one transaction per call. The phase moves on only after an ACK, so a NAK or silence leads
// to the same transaction being tried again.
bool UsbHost::step_control(Op& op)
{
    const Setup& s = op.setup;
    std::vector<uint8_t> packet;
    Handshake hs = Handshake::none;
    switch (op.phase) {
    case Phase::start:
    case Phase::setup: {
        const uint8_t bytes[8] = {s.request_type,   s.request,          uint8_t(s.value), uint8_t(s.value >> 8),
                                  uint8_t(s.index), uint8_t(s.index >> 8), uint8_t(s.length), uint8_t(s.length >> 8)};
        hs = udc_.setup(bytes);
        if (hs == Handshake::ack)
            op.phase = s.length != 0 ? Phase::data : Phase::status;
        break;
    }
    case Phase::data:
        hs = udc_.in(0, &packet);
        if (hs == Handshake::ack) {
            op.data.insert(op.data.end(), packet.begin(), packet.end());
            // A short packet ends the stage early: an 18-byte reply to a 64-byte request takes one
            // packet. A 64-byte reply to a 255-byte request needs another packet, possibly empty,
            // to show its end.
            if (packet.size() < kEp0PacketSize || op.data.size() >= s.length)
                op.phase = Phase::status;
        }
        break;
    case Phase::status:
        // The status stage runs opposite to the data stage: an empty OUT after IN data, or an IN
        // when there was no data.
        hs = s.length != 0 ? udc_.out(0, nullptr, 0) : udc_.in(0, &packet);
        if (hs == Handshake::ack)
            finish(op, Outcome::ok);
        break;
    }
    if (hs == Handshake::stall)
        finish(op, Outcome::stall);
    return hs == Handshake::ack;
}

bool UsbHost::step_bulk_out(Op& op)
{
    size_t size = op.data.size();
    // sent grows only on an ACK, so a refused packet is cut again from the same place.
    size_t chunk = std::min<size_t>(bulk_out_size_, size - op.sent);
    Handshake hs = udc_.out(1, op.data.data() + op.sent, chunk);
    if (hs == Handshake::ack) {
        op.sent += chunk;
        // With zlp and 512-byte packets, 1024 bytes go as 512, 512 and 0, while 700 bytes go as
        // 512 and 188 with nothing after. Empty data is one zero-length packet either way.
        bool zlp_due = chunk == bulk_out_size_ && op.zlp;
        if (op.sent == size && (!zlp_due || op.last_sent || size == 0))
            finish(op, Outcome::ok);
        else if (op.sent == size)
            op.last_sent = true;
    } else if (hs == Handshake::stall) {
        finish(op, Outcome::stall);
    }
    return hs == Handshake::ack;
}

bool UsbHost::step_bulk_in(Op& op)
{
    std::vector<uint8_t> packet;
    Handshake hs = udc_.in(1, &packet);
    if (hs == Handshake::ack) {
        op.data.insert(op.data.end(), packet.begin(), packet.end());
        // Whole packets are appended, so data can end up longer than want. Reaching want on a full
        // packet ends the transfer without reading a zero-length packet.
        if (packet.size() < bulk_in_size_ || op.data.size() >= op.want)
            finish(op, Outcome::ok);
    } else if (hs == Handshake::stall) {
        finish(op, Outcome::stall);
    }
    return hs == Handshake::ack;
}

bool UsbHost::step(Op& op, uint64_t now)
{
    switch (op.kind) {
    case Kind::reset:
        if (!udc_.connected()) {
            saw_connect_ = false;
            return false;
        }
        if (!saw_connect_) {
            saw_connect_ = true;
            connected_at_ = now;
        }
        // A device first seen at 5 ms is reset at 105 ms with the default debounce. Later resets
        // on the same connection find this time already past and go ahead at once.
        if (now < connected_at_ + debounce_ns)
            return false;
        udc_.bus_reset(speed_);
        finish(op, Outcome::ok);
        return true;
    case Kind::pause:
        if (now - op.started < op.timeout_ns)
            return false;
        finish(op, Outcome::ok);
        return true;
    case Kind::replug:
        // advance_to enters with Phase::data; moving to status makes the unplugging happen only
        // once.
        if (op.phase == Phase::data) {
            detach();
            op.phase = Phase::status;
        }
        if (now - op.started < op.timeout_ns)
            return false;
        udc_.set_vbus(true);
        finish(op, Outcome::ok);
        return true;
    case Kind::control: return step_control(op);
    case Kind::bulk_out: return step_bulk_out(op);
    case Kind::bulk_in: return step_bulk_in(op);
    }
    return false;
}

void UsbHost::advance_to(uint64_t now_ns)
{
    // The host acts at its own times between the last look and now.
    while (!queue_.empty() && next_try_ <= now_ns) {
        // An operation queued after an idle spell must not start in the past: with next_try_ at
        // 1000 and the last call at 5000, it starts at 5000.
        uint64_t t = std::max(next_try_, last_now_);
        Op& op = queue_.front();
        if (op.phase == Phase::start) {
            op.started = t;
            op.phase = op.kind == Kind::control ? Phase::setup : Phase::data;
        }
        if (step(op, t)) {
            next_try_ = t + kPacketNs;
        } else if (op.kind == Kind::reset) {
            // Looks at every step until the device connects, then waits.
            next_try_ = saw_connect_ ? connected_at_ + debounce_ns : 0;
            if (!saw_connect_)
                break;
        } else if (op.kind == Kind::pause || op.kind == Kind::replug) {
            next_try_ = op.started + op.timeout_ns;
        } else if (op.timeout_ns != kNoTimeout && t - op.started >= op.timeout_ns) {
            finish(op, Outcome::timeout);
            next_try_ = t;
        } else {
            next_try_ = t + kRetryNs;
        }
    }
    last_now_ = now_ns;
}

// UINT64_MAX means that the host has no time of its own to wake at, either with nothing queued or
// while a reset waits for the device to connect.
uint64_t UsbHost::next_change_ns(uint64_t now_ns) const
{
    if (queue_.empty())
        return UINT64_MAX;
    // A reset waits for the device to connect, which it sees at once when
    // the device already is.
    if (queue_.front().kind == Kind::reset && !saw_connect_)
        return udc_.connected() ? now_ns : UINT64_MAX;
    return std::max(next_try_, now_ns);
}

namespace usbdl_wire {

std::vector<uint8_t> command(uint32_t code, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5)
{
    const uint32_t words[6] = {kCmdSignature, code, w2, w3, w4, w5};
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        // Low byte first: the signature 0x55434d44 goes out as 44 4d 43 55.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(w >> (8 * i)));
    }
    return bytes;
}

Response response(const std::vector<uint8_t>& bytes)
{
    Response r{};
    if (bytes.size() != kRspBytes)
        return r;
    uint32_t w[4];
    // Each byte is widened before the shift, since a byte promoted to int could overflow when
    // shifted by 24.
    for (size_t i = 0; i < 4; ++i)
        w[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
    return {w[0], w[1], w[2], w[3]};
}

// The timeout covers just the response and starts once the command has been taken; the command
// itself waits without limit.
size_t queue_command(UsbHost& host, uint32_t code, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5,
                     uint64_t timeout_ns)
{
    host.bulk_out(command(code, w2, w3, w4, w5));
    return host.bulk_in(kRspBytes, timeout_ns);
}

// The checksum is passed in rather than computed, so a caller can also send one that does not
// match.
size_t queue_receive(UsbHost& host, const std::vector<uint8_t>& data, uint32_t crc)
{
    host.bulk_out(command(recv, crc));
    host.bulk_out(data, true);
    return host.bulk_in(kRspBytes);
}

// The index of the first response is dropped, and the data is queued whatever status that response
// will carry.
size_t queue_download(UsbHost& host, uint32_t addr, const std::vector<uint8_t>& data)
{
    queue_command(host, set, kFlagRecvAddr, addr);
    return queue_receive(host, data, crc32(data.data(), data.size()));
}

size_t queue_finish(UsbHost& host, bool exec, uint32_t entry)
{
    // The flags are 0x15 with exec and 0x11 without; entry is sent in both cases.
    return queue_command(host, set, kFlagStop | kFlagDone | (exec ? kFlagExec : 0), 0, entry);
}

}  // namespace usbdl_wire

}  // namespace sim
