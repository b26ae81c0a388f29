// Virtual time of the simulated board, in nanoseconds.
#pragma once

#include <cstdint>

namespace sim {

class Clock {
public:
    uint64_t now() const { return now_ns_; }
    void set(uint64_t ns) { now_ns_ = ns; }
    void add(uint64_t ns) { now_ns_ += ns; }

private:
    uint64_t now_ns_ = 0;
};

}  // namespace sim
