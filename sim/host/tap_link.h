// The Ethernet link to a TAP device of the host: frames the MAC sends are
// written to the device, and the device is read without blocking whenever
// virtual time has moved on by a poll interval.
#pragma once

#include <cstdint>
#include <string>

#include "sim/eth_link.h"

namespace sim {

class TapLink : public EthLink {
public:
    static constexpr uint64_t kDefaultPollNs = 20'000;

    // Opens the existing or new TAP device name; ok() tells whether it worked
    // and error() why not.
    explicit TapLink(const std::string& name, uint64_t poll_ns = kDefaultPollNs);
    ~TapLink() override;
    TapLink(const TapLink&) = delete;
    TapLink& operator=(const TapLink&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

    void transmit(const uint8_t* frame, size_t len, uint64_t now_ns) override;
    bool receive(uint64_t now_ns, Frame& frame) override;
    uint64_t next_arrival_ns(uint64_t now_ns) const override;

private:
    int fd_ = -1;
    std::string error_;
    uint64_t poll_ns_;
    uint64_t next_poll_ = 0;
};

}  // namespace sim
