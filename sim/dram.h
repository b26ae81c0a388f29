// 128 MiB of DRAM at 0xc0000000, with stuck bits that tests inject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "sim/device.h"

namespace sim {

class Dram : public Device {
public:
    static constexpr uint32_t kBase = 0xc0000000u;
    static constexpr uint32_t kSize = 128u << 20;

    // Owns zeroed storage, or uses storage that the caller keeps (a mapped file).
    Dram();
    explicit Dram(uint8_t* external);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    // Host view of the bytes at a physical address; nullptr outside DRAM or
    // when len bytes do not fit.
    uint8_t* bytes(uint32_t phys, size_t len = 1);
    bool contains(uint32_t phys, size_t len = 1) const;

    // Bits of mask in the 32-bit word at phys always read as in value.
    void inject_stuck_bits(uint32_t phys, uint32_t mask, uint32_t value);

private:
    uint32_t apply_stuck(uint32_t offset, unsigned width, uint32_t value) const;

    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, FreeDeleter> owned_;  // zero pages, touched lazily
    uint8_t* mem_;
    struct Stuck {
        uint32_t mask;
        uint32_t value;
    };
    std::map<uint32_t, Stuck> stuck_;  // by word offset
};

}  // namespace sim
