// Keeps virtual time from running ahead of wall time, for a board that talks
// to peers living in real time (a TAP device and the host's network stack).
// Registered as a timed model, it sleeps whenever the virtual clock has got
// ahead by more than the slack.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "sim/device.h"

namespace sim {

class WallPacer : public Timed {
public:
    explicit WallPacer(uint64_t start_ns, uint64_t slack_ns = 200'000)
        : start_virtual_(start_ns), slack_ns_(slack_ns), start_wall_(std::chrono::steady_clock::now())
    {
    }

    void advance_to(uint64_t now_ns) override
    {
        uint64_t virt = now_ns - start_virtual_;
        uint64_t wall = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start_wall_)
                                     .count());
        if (virt > wall + slack_ns_)
            std::this_thread::sleep_for(std::chrono::nanoseconds(virt - wall));
    }
    uint64_t next_change_ns(uint64_t) const override { return UINT64_MAX; }

private:
    uint64_t start_virtual_;
    uint64_t slack_ns_;
    std::chrono::steady_clock::time_point start_wall_;
};

}  // namespace sim
