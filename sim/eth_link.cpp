/*
 * An in-memory cable end: sent frames and their times are kept in two parallel vectors, and frames
 * for the MAC wait in a queue whose times never decrease, so its front is always the next arrival.
 */
#include "sim/eth_link.h"

#include <algorithm>

namespace sim {

void EthPeer::transmit(const uint8_t* frame, size_t len, uint64_t now_ns)
{
    sent_.emplace_back(frame, frame + len);
    sent_at_.push_back(now_ns);
    if (responder)
        responder(*this, sent_.back(), now_ns);
}

bool EthPeer::receive(uint64_t now_ns, Frame& frame)
{
    if (inbound_.empty() || inbound_.front().at_ns > now_ns)
        return false;
    frame = std::move(inbound_.front().frame);
    inbound_.pop_front();
    return true;
}

uint64_t EthPeer::next_arrival_ns(uint64_t) const
{
    return inbound_.empty() ? UINT64_MAX : inbound_.front().at_ns;
}

void EthPeer::send(Frame frame, uint64_t at_ns)
{
    // A frame never overtakes those queued ahead of it.
    if (!inbound_.empty())
        at_ns = std::max(at_ns, inbound_.back().at_ns);
    // For example, a frame for time 50 queued behind one for 100 arrives at 100.
    inbound_.push_back({at_ns, std::move(frame)});
}

std::vector<Frame> EthPeer::take_sent()
{
    std::vector<Frame> out;
    out.swap(sent_);
    sent_at_.clear();
    return out;
}

}  // namespace sim
