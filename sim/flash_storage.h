// The cell array of a simulated flash chip: memory for tests, a file for the
// sandbox (sim/host/flash_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class FlashStorage {
public:
    virtual ~FlashStorage() = default;
    virtual uint8_t* bytes() = 0;
    virtual size_t size() const = 0;
};

// Blank (all 0xff) storage in memory.
class MemoryFlashStorage : public FlashStorage {
public:
    explicit MemoryFlashStorage(size_t size) : cells_(size, 0xff) {}
    uint8_t* bytes() override { return cells_.data(); }
    size_t size() const override { return cells_.size(); }

private:
    std::vector<uint8_t> cells_;
};

}  // namespace sim
