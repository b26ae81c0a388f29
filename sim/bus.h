// The simulated system bus: models plugged in by address range.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device.h"
#include "sim/guest_errors.h"

namespace sim {

class Bus {
public:
    explicit Bus(GuestErrors& errors);

    void map(uint32_t base, uint32_t size, Device& device);
    Device* find(uint32_t addr, uint32_t* offset) const;

    uint32_t read(uint32_t addr, unsigned width);
    void write(uint32_t addr, unsigned width, uint32_t value);
    void reset_all();

private:
    struct Range {
        uint32_t base;
        uint32_t size;
        Device* device;
    };
    // Per 4 KiB page of the address space: 0 when no range meets it, the
    // range's index + 1 when one range covers it alone, kMixed otherwise.
    static constexpr unsigned kPageBits = 12;
    static constexpr uint8_t kMixed = 0xff;
    std::vector<Range> ranges_;
    std::vector<uint8_t> pages_;
    GuestErrors& errors_;
};

}  // namespace sim
