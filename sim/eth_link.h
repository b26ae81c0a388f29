// The cable of the Ethernet MAC: what the MAC sends goes into a link, and the
// MAC takes received frames from it as virtual time passes. Frames carry no
// frame check sequence; padding and FCS belong to the MAC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace sim {

using Frame = std::vector<uint8_t>;

class EthLink {
public:
    virtual ~EthLink() = default;
    // A frame that the MAC puts on the wire at virtual time now_ns.
    virtual void transmit(const uint8_t* frame, size_t len, uint64_t now_ns) = 0;
    // The next frame that has reached the MAC by now_ns; false when none.
    virtual bool receive(uint64_t now_ns, Frame& frame) = 0;
    // When the next frame may arrive; UINT64_MAX when none is due.
    virtual uint64_t next_arrival_ns(uint64_t now_ns) const = 0;
};

// An in-process peer: tests queue frames for the MAC and read what it sent.
// A responder, when set, sees every sent frame and may queue answers.
class EthPeer : public EthLink {
public:
    void transmit(const uint8_t* frame, size_t len, uint64_t now_ns) override;
    bool receive(uint64_t now_ns, Frame& frame) override;
    uint64_t next_arrival_ns(uint64_t now_ns) const override;

    // Queues a frame that reaches the MAC at at_ns (at once by default);
    // frames arrive in the order queued.
    void send(Frame frame, uint64_t at_ns = 0);
    size_t queued() const { return inbound_.size(); }

    // Frames the MAC sent, oldest first.
    const std::vector<Frame>& sent() const { return sent_; }
    std::vector<Frame> take_sent();
    // Virtual time at which each sent frame left the MAC.
    const std::vector<uint64_t>& sent_at() const { return sent_at_; }

    std::function<void(EthPeer& peer, const Frame& frame, uint64_t now_ns)> responder;

private:
    struct Inbound {
        uint64_t at_ns;
        Frame frame;
    };
    std::deque<Inbound> inbound_;
    std::vector<Frame> sent_;
    std::vector<uint64_t> sent_at_;
};

}  // namespace sim
