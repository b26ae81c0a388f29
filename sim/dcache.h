// The ARM926 data cache and write buffer between the CPU and physical
// memory. The CPU's loads and stores go through it; DMA masters reach the
// memory behind it and see only what was written back and drained.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/device.h"

namespace sim {

// What the page table says of an address: its C and B bits.
enum class MemAttr : uint8_t {
    strongly_ordered,  // C=0 B=0: straight to the bus, in program order
    bufferable,        // C=0 B=1: through the write buffer
    write_through,     // C=1 B=0
    write_back,        // C=1 B=1
};

constexpr MemAttr mem_attr(bool cacheable, bool bufferable)
{
    if (cacheable)
        return bufferable ? MemAttr::write_back : MemAttr::write_through;
    return bufferable ? MemAttr::bufferable : MemAttr::strongly_ordered;
}

// Line size, ways and sets, as the cache-type register's D-cache or
// I-cache field gives them.
struct CacheGeometry {
    uint32_t line_bytes;
    uint32_t ways;
    uint32_t sets;

    static CacheGeometry from_cache_type(uint32_t cache_type);
    static CacheGeometry instruction_from_cache_type(uint32_t cache_type);
    uint32_t size() const { return line_bytes * ways * sets; }
};

class DataCache {
public:
    // The write buffer holds this many words of stores and written-back lines.
    static constexpr uint32_t kWriteBufferWords = 16;

    // memory is the physical memory behind the cache (DRAM, with its stuck
    // bits), at base.
    DataCache(Device& memory, uint32_t base, const CacheGeometry& geometry);

    // CP15 control register: the D-cache bit and the round-robin bit count.
    void set_control(uint32_t control);
    bool enabled() const { return enabled_; }

    uint32_t read(uint32_t pa, unsigned width, MemAttr attr);
    void write(uint32_t pa, unsigned width, uint32_t value, MemAttr attr);

    // CP15 c7 operations. By-line ones take the line's address or its
    // set/way index (way in the top bits, set from bit 5 up).
    void invalidate_all();
    void clean_line(uint32_t pa);
    void invalidate_line(uint32_t pa);
    void clean_invalidate_line(uint32_t pa);
    void clean_index(uint32_t index);
    void invalidate_index(uint32_t index);
    void clean_invalidate_index(uint32_t index);
    // Test-and-clean: writes back one dirty line; true (Z set) when no
    // dirty line was left. The invalidating form then empties the cache.
    bool test_clean();
    bool test_clean_invalidate();
    void drain_write_buffer();

    // Test back doors.
    bool holds(uint32_t pa) const;
    bool dirty(uint32_t pa) const;
    size_t dirty_lines() const;
    size_t buffered_writes() const { return buffer_.size(); }
    const CacheGeometry& geometry() const { return geo_; }

private:
    struct Line {
        bool valid = false;
        bool dirty = false;
        uint32_t tag = 0;  // line address
        std::vector<uint8_t> bytes;
    };
    // One store or one written-back line waiting for the bus.
    static constexpr uint32_t kMaxLineBytes = 64;
    struct Pending {
        uint32_t pa;
        uint32_t words;
        uint32_t len;
        uint8_t bytes[kMaxLineBytes];
    };

    uint32_t line_of(uint32_t pa) const { return pa & ~(geo_.line_bytes - 1); }
    uint32_t set_of(uint32_t pa) const { return (pa / geo_.line_bytes) % geo_.sets; }
    Line& at(uint32_t set, uint32_t way) { return lines_[set * geo_.ways + way]; }
    Line* find(uint32_t pa);
    const Line* find(uint32_t pa) const;
    Line* line_at_index(uint32_t index);
    Line& fill(uint32_t pa);
    uint32_t victim(uint32_t set);

    void clean(Line& l);
    void buffer(uint32_t pa, const uint8_t* bytes, uint32_t len);
    void retire_oldest();
    // Retires buffered writes, oldest first, until none overlaps the range.
    void retire_through(uint32_t pa, uint32_t len);
    uint32_t memory_read(uint32_t pa, unsigned width);
    void memory_write(uint32_t pa, unsigned width, uint32_t value) { mem_.write(pa - base_, width, value); }

    Device& mem_;
    uint32_t base_;
    CacheGeometry geo_;
    uint32_t way_shift_;
    bool enabled_ = false;
    bool round_robin_ = false;
    std::vector<Line> lines_;
    std::vector<uint32_t> next_way_;  // round-robin counter per set
    uint32_t lfsr_ = 0xace1u;
    std::deque<Pending> buffer_;
    uint32_t buffered_words_ = 0;
};

}  // namespace sim
