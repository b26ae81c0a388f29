/*
 * Models a set-associative data cache with a first-in, first-out write buffer in front of a memory
 * device. A cacheable load that misses fills a line, while a store that misses allocates nothing
 * and is buffered, as are write-through stores and cleaned lines. Buffered writes retire when room
 * is needed, when an access to memory overlaps them or on a drain, so the memory can lag behind
 * what the CPU sees. Before another master reads that memory, dirty lines must be cleaned and then
 * the buffer drained, in that order.
 */
#include "sim/dcache.h"

#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kControlDcache = 0x4;
constexpr uint32_t kControlRoundRobin = 0x4000;

// Rounds up when v is not a power of two: 4 gives 2, and 3 gives 2 as well.
uint32_t log2_of(uint32_t v)
{
    uint32_t n = 0;
    while ((1u << n) < v)
        ++n;
    return n;
}

// The widest aligned access at pa that stays within left bytes.
unsigned access_width(uint32_t pa, uint32_t left)
{
    if (left >= 4 && (pa & 3) == 0)
        return 4;
    if (left >= 2 && (pa & 1) == 0)
        return 2;
    return 1;
}

// A cache's field: size in bits 9:6, associativity in 5:3, M in 2, length in 1:0.
CacheGeometry geometry_of_field(uint32_t field)
{
    // Field 0x152 has size code 5, associativity code 2, M clear and length code 2: 32-byte lines,
    // 4 ways, 2 << 13 = 16384 bytes and so 128 sets.
    uint32_t size_code = field >> 6 & 0xf;
    uint32_t assoc_code = field >> 3 & 0x7;
    uint32_t multiplier = (field & 0x4) ? 3 : 2;
    uint32_t len_code = field & 0x3;
    CacheGeometry g;
    g.line_bytes = 8u << len_code;
    g.ways = (multiplier / 2) << assoc_code;
    uint32_t bytes = (multiplier << (size_code + 8));
    g.sets = bytes / (g.line_bytes * g.ways);
    return g;
}

}  // namespace

CacheGeometry CacheGeometry::from_cache_type(uint32_t cache_type)
{
    return geometry_of_field(cache_type >> 12 & 0xfff);
}

CacheGeometry CacheGeometry::instruction_from_cache_type(uint32_t cache_type)
{
    return geometry_of_field(cache_type & 0xfff);
}

DataCache::DataCache(Device& memory, uint32_t base, const CacheGeometry& geometry)
    : mem_(memory),
      base_(base),
      geo_(geometry),
      way_shift_(32 - log2_of(geometry.ways)),
      lines_(geometry.ways * geometry.sets),
      next_way_(geometry.sets, 0)
{
    for (Line& l : lines_)
        l.bytes.assign(geo_.line_bytes, 0);
}

void DataCache::set_control(uint32_t control)
{
    // Turning the cache off keeps the lines and their dirty flags; read and write just go past
    // them.
    enabled_ = control & kControlDcache;
    round_robin_ = control & kControlRoundRobin;
}

DataCache::Line* DataCache::find(uint32_t pa)
{
    return const_cast<Line*>(static_cast<const DataCache*>(this)->find(pa));
}

const DataCache::Line* DataCache::find(uint32_t pa) const
{
    uint32_t tag = line_of(pa);
    uint32_t set = set_of(pa);
    for (uint32_t w = 0; w < geo_.ways; ++w) {
        // The ways of a set lie side by side. At most one can match, because a line is filled only
        // after a lookup has missed.
        const Line& l = lines_[set * geo_.ways + w];
        if (l.valid && l.tag == tag)
            return &l;
    }
    return nullptr;
}

DataCache::Line* DataCache::line_at_index(uint32_t index)
{
    // With 4 ways the shift is 30, so index 0x40000020 names way 1, set 1. A single way would need
    // a shift by 32, which is undefined for a 32-bit value.
    uint32_t way = geo_.ways > 1 ? index >> way_shift_ : 0;
    uint32_t set = (index / geo_.line_bytes) % geo_.sets;
    return &at(set, way);
}

uint32_t DataCache::victim(uint32_t set)
{
    // Invalid ways go first and move neither the round-robin counter nor the LFSR, so a valid line
    // is evicted only from a full set.
    for (uint32_t w = 0; w < geo_.ways; ++w) {
        if (!at(set, w).valid)
            return w;
    }
    if (round_robin_) {
        uint32_t w = next_way_[set];
        next_way_[set] = (w + 1) % geo_.ways;
        return w;
    }
    // 16-bit Fibonacci LFSR: a repeatable pseudo-random way.
    uint32_t bit = (lfsr_ ^ lfsr_ >> 2 ^ lfsr_ >> 3 ^ lfsr_ >> 5) & 1;
    lfsr_ = (lfsr_ >> 1 | bit << 15) & 0xffff;
    return lfsr_ % geo_.ways;
}

DataCache::Line& DataCache::fill(uint32_t pa)
{
    uint32_t tag = line_of(pa);
    uint32_t set = set_of(pa);
    Line& l = at(set, victim(set));
    // The old contents must be copied to the buffer before the fill overwrites them.
    if (l.valid && l.dirty)
        clean(l);
    // A line fill reads memory after the buffered writes to that line.
    retire_through(tag, geo_.line_bytes);
    for (uint32_t off = 0; off < geo_.line_bytes; off += 4) {
        uint32_t v = mem_.read(tag + off - base_, 4);
        std::memcpy(&l.bytes[off], &v, 4);
    }
    l.valid = true;
    l.dirty = false;
    l.tag = tag;
    return l;
}

void DataCache::clean(Line& l)
{
    if (!l.valid || !l.dirty)
        return;
    // The data gets only as far as the write buffer, so a line can be clean while memory still
    // holds the old bytes.
    buffer(l.tag, l.bytes.data(), geo_.line_bytes);
    l.dirty = false;
}

void DataCache::buffer(uint32_t pa, const uint8_t* bytes, uint32_t len)
{
    uint32_t words = (len + 3) / 4;
    // A 32-byte line takes 8 of the 16 words, so a third one forces out the oldest entry. A byte
    // store still counts as a whole word.
    while (!buffer_.empty() && buffered_words_ + words > kWriteBufferWords)
        retire_oldest();
    Pending& p = buffer_.emplace_back();
    p.pa = pa;
    p.words = words;
    p.len = len;
    std::memcpy(p.bytes, bytes, len);
    buffered_words_ += words;
}

void DataCache::retire_oldest()
{
    Pending& p = buffer_.front();
    uint32_t len = p.len;
    uint32_t off = 0;
    while (off < len) {
        // Splits the entry into aligned accesses: 6 bytes at 0x1002 go out as 2 bytes, then 4 at
        // 0x1004.
        unsigned width = access_width(p.pa + off, len - off);
        uint32_t v = 0;
        std::memcpy(&v, &p.bytes[off], width);
        memory_write(p.pa + off, width, v);
        off += width;
    }
    buffered_words_ -= p.words;
    buffer_.pop_front();
}

void DataCache::retire_through(uint32_t pa, uint32_t len)
{
    // The buffer's size stands for "no overlap", since no entry has that index.
    size_t last = buffer_.size();
    for (size_t i = 0; i < buffer_.size(); ++i) {
        const Pending& p = buffer_[i];
        if (p.pa < pa + len && pa < p.pa + p.len)
            last = i;
    }
    if (last == buffer_.size())
        return;
    // Earlier entries that do not overlap are retired too, which keeps the writes in order on
    // their way to memory.
    for (size_t i = 0; i <= last; ++i)
        retire_oldest();
}

uint32_t DataCache::memory_read(uint32_t pa, unsigned width)
{
    // Without this, a load could return old memory while the CPU's own newer store still waits in
    // the buffer.
    retire_through(pa, width);
    return mem_.read(pa - base_, width);
}

uint32_t DataCache::read(uint32_t pa, unsigned width, MemAttr attr)
{
    bool cacheable = attr == MemAttr::write_back || attr == MemAttr::write_through;
    if (!enabled_ || !cacheable)
        return memory_read(pa, width);
    Line* l = find(pa);
    if (l == nullptr)
        l = &fill(pa);
    uint32_t v = 0;
    // The access must end inside the line, as nothing here splits one that crosses into the next.
    std::memcpy(&v, &l->bytes[pa - l->tag], width);
    return v;
}

void DataCache::write(uint32_t pa, unsigned width, uint32_t value, MemAttr attr)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    bool cacheable = enabled_ && (attr == MemAttr::write_back || attr == MemAttr::write_through);
    if (cacheable) {
        if (Line* l = find(pa)) {
            std::memcpy(&l->bytes[pa - l->tag], bytes, width);
            // A write-back hit ends here with memory out of date. A write-through hit leaves the
            // dirty flag alone and goes on to buffer the same bytes.
            if (attr == MemAttr::write_back) {
                l->dirty = true;
                return;
            }
        }
        // A miss allocates no line: the store goes to the write buffer.
        buffer(pa, bytes, width);
        return;
    }
    // With the cache off, the C bit means nothing and B alone decides.
    if (attr == MemAttr::strongly_ordered) {
        // An older buffered write to these bytes must land first, or it would later overwrite the
        // new value.
        retire_through(pa, width);
        memory_write(pa, width, value);
        return;
    }
    buffer(pa, bytes, width);
}

void DataCache::invalidate_all()
{
    // Data in dirty lines is dropped without a write-back, but writes already in the buffer stay
    // queued.
    for (Line& l : lines_) {
        l.valid = false;
        l.dirty = false;
    }
}

void DataCache::clean_line(uint32_t pa)
{
    if (Line* l = find(pa))
        clean(*l);
}

void DataCache::invalidate_line(uint32_t pa)
{
    if (Line* l = find(pa)) {
        l->valid = false;
        l->dirty = false;
    }
}

void DataCache::clean_invalidate_line(uint32_t pa)
{
    if (Line* l = find(pa)) {
        // This must precede the invalidation, because clean skips a line that is not valid. It
        // also clears the dirty flag.
        clean(*l);
        l->valid = false;
    }
}

void DataCache::clean_index(uint32_t index)
{
    clean(*line_at_index(index));
}

void DataCache::invalidate_index(uint32_t index)
{
    Line* l = line_at_index(index);
    l->valid = false;
    l->dirty = false;
}

void DataCache::clean_invalidate_index(uint32_t index)
{
    Line* l = line_at_index(index);
    clean(*l);
    l->valid = false;
}

bool DataCache::test_clean()
{
    for (Line& l : lines_) {
        if (l.valid && l.dirty) {
            // Stopping after one line means that three dirty lines take four calls before the
            // result is true.
            clean(l);
            return false;
        }
    }
    return true;
}

bool DataCache::test_clean_invalidate()
{
    for (Line& l : lines_) {
        if (l.valid && l.dirty) {
            clean(l);
            l.valid = false;
            return false;
        }
    }
    // Lines that were clean all along stay valid until this last call. No dirty line remains by
    // now, so no data is lost.
    invalidate_all();
    return true;
}

void DataCache::drain_write_buffer()
{
    while (!buffer_.empty())
        retire_oldest();
}

bool DataCache::holds(uint32_t pa) const
{
    return find(pa) != nullptr;
}

bool DataCache::dirty(uint32_t pa) const
{
    const Line* l = find(pa);
    // A line that is not held counts as not dirty, even if a store to it still waits in the write
    // buffer.
    return l != nullptr && l->dirty;
}

size_t DataCache::dirty_lines() const
{
    size_t n = 0;
    for (const Line& l : lines_)
        n += l.valid && l.dirty;
    return n;
}

}  // namespace sim
