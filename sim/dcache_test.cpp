/*
 * These tests drive a DataCache over a small plain memory, with no CPU model running. They look at
 * an address from two sides: the cache's read and write act for the CPU, while PlainMemory's word
 * and set_word go behind the cache as a DMA master does. A stored value can sit in a line, in the
 * write buffer or in memory, so the checks before and after a clean or a drain tell these places
 * apart. The fixture gives each test a new, enabled cache with round-robin replacement, which
 * makes the evicted way predictable.
 */
#include "sim/dcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/cpu.h"

namespace sim {
namespace {

constexpr uint32_t kBase = 0xc0000000u;
constexpr uint32_t kSetStride = 128 * 32;  // addresses this far apart share a set

// Plain memory at kBase, as a DMA master sees it.
class PlainMemory : public Device {
public:
    // 64 KiB is 16 times kSetStride (4096), so offsets 0 to 0xffff give 16 lines for one set. The
    // accessors index the vector directly, so tests must stay in that range.
    PlainMemory() : bytes_(64 * 1024, 0) {}
    uint32_t read(uint32_t offset, unsigned width) override
    {
        // Starts at zero because a 1- or 2-byte read fills only the low bytes on a little-endian
        // host.
        uint32_t v = 0;
        std::memcpy(&v, &bytes_[offset], width);
        return v;
    }
    void write(uint32_t offset, unsigned width, uint32_t value) override { std::memcpy(&bytes_[offset], &value, width); }
    uint32_t word(uint32_t pa) { return read(pa - kBase, 4); }
    void set_word(uint32_t pa, uint32_t v) { write(pa - kBase, 4, v); }

private:
    std::vector<uint8_t> bytes_;
};

class DataCacheTest : public ::testing::Test {
protected:
    // mem must stay declared above cache: members are built in that order and destroyed in
    // reverse, and the cache keeps a reference to the memory.
    DataCacheTest() : cache(mem, kBase, CacheGeometry::from_cache_type(kCacheType))
    {
        // A new cache is off; without this, loads would go to memory and no line would be held.
        cache.set_control(cp15::kDcache | kRoundRobin);
    }
    uint32_t load(uint32_t pa) { return cache.read(pa, 4, MemAttr::write_back); }
    void store(uint32_t pa, uint32_t v) { cache.write(pa, 4, v, MemAttr::write_back); }

    static constexpr uint32_t kRoundRobin = 0x4000;
    PlainMemory mem;
    DataCache cache;
};

TEST_F(DataCacheTest, GeometryIsTheBoardsCacheTypeRegister)
{
    const CacheGeometry& g = cache.geometry();
    EXPECT_EQ(g.line_bytes, 32u);
    EXPECT_EQ(g.ways, 4u);
    EXPECT_EQ(g.sets, 128u);
    EXPECT_EQ(g.size(), 16u * 1024);
}

TEST_F(DataCacheTest, WriteBackReachesMemoryOnlyAfterCleanAndDrain)
{
    load(kBase + 0x100);  // the line is cached
    store(kBase + 0x104, 0x11223344u);
    EXPECT_TRUE(cache.dirty(kBase + 0x100));
    EXPECT_EQ(mem.word(kBase + 0x104), 0u);
    EXPECT_EQ(load(kBase + 0x104), 0x11223344u);

    // Any address in the line will do: 0x11c rounded down to 32 bytes is 0x100, the line that
    // holds the store at 0x104.
    cache.clean_line(kBase + 0x11c);
    EXPECT_FALSE(cache.dirty(kBase + 0x100));
    EXPECT_EQ(mem.word(kBase + 0x104), 0u) << "the line waits in the write buffer";
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(kBase + 0x104), 0x11223344u);
    EXPECT_TRUE(cache.holds(kBase + 0x100));
}

TEST_F(DataCacheTest, StoreMissAllocatesNoLineAndWaitsInTheWriteBuffer)
{
    // No load comes first, so this store misses.
    store(kBase + 0x200, 0xabcdu);
    EXPECT_FALSE(cache.holds(kBase + 0x200));
    EXPECT_EQ(cache.buffered_writes(), 1u);
    EXPECT_EQ(mem.word(kBase + 0x200), 0u);
    // The CPU's own load sees the store: the fill waits for the buffer.
    EXPECT_EQ(load(kBase + 0x200), 0xabcdu);
    // No drain was asked for: the load's line fill had to retire the overlapping store first, and
    // that put it in memory.
    EXPECT_EQ(mem.word(kBase + 0x200), 0xabcdu);
}

TEST_F(DataCacheTest, CachedLineHidesWhatTheDmaWroteUntilInvalidated)
{
    EXPECT_EQ(load(kBase + 0x300), 0u);
    mem.set_word(kBase + 0x300, 0x5a5a5a5au);
    EXPECT_EQ(load(kBase + 0x300), 0u);
    // The line is clean, so dropping it loses nothing, and the next load has to fetch from memory.
    cache.invalidate_line(kBase + 0x300);
    EXPECT_EQ(load(kBase + 0x300), 0x5a5a5a5au);
}

// Two 16-byte records in one line: writing the first and cleaning the line
// writes back a stale copy of the second over what the DMA put there.
TEST_F(DataCacheTest, CleaningALineWritesBackItsStaleNeighbour)
{
    mem.set_word(kBase + 0x410, 0x80000000u);
    load(kBase + 0x400);
    mem.set_word(kBase + 0x410, 0x05ea0000u);  // the DMA fills the second record
    // One dirty flag covers the whole line, so this one-word store makes the clean write all 32
    // bytes.
    store(kBase + 0x400, 0x80000000u);
    cache.clean_line(kBase + 0x400);
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(kBase + 0x410), 0x80000000u);
}

TEST_F(DataCacheTest, EvictionWritesBackTheDirtyLineRoundRobin)
{
    uint32_t a[6];
    for (uint32_t i = 0; i < 6; ++i)
        a[i] = kBase + 0x40 + i * kSetStride;
    // The stride keeps all six addresses in set 2 (0x40 / 32); these four loads fill its four ways
    // in order.
    for (uint32_t i = 0; i < 4; ++i)
        load(a[i]);
    // The hit makes a[0] the most recently used line, yet it is still evicted first: round-robin
    // goes by way, not by use.
    store(a[0], 0x600du);
    load(a[4]);  // evicts way 0: a[0]
    load(a[5]);  // then way 1: a[1]
    EXPECT_FALSE(cache.holds(a[0]));
    EXPECT_FALSE(cache.holds(a[1]));
    EXPECT_TRUE(cache.holds(a[2]) && cache.holds(a[3]) && cache.holds(a[4]) && cache.holds(a[5]));
    // The eviction only moved the dirty line to the write buffer, so memory has to wait for this
    // drain.
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(a[0]), 0x600du);
}

TEST_F(DataCacheTest, RandomReplacementKeepsTheSetFull)
{
    // Without the round-robin bit the victim is not predictable, so the test checks how many lines
    // stay and not which ones.
    cache.set_control(cp15::kDcache);
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t pa = kBase + i * kSetStride;
        // The load comes first so that the store hits and dirties a line; a store miss would go to
        // the write buffer and leave nothing to evict.
        load(pa);
        store(pa, i + 1);
    }
    uint32_t held = 0;
    for (uint32_t i = 0; i < 16; ++i)
        held += cache.holds(kBase + i * kSetStride);
    EXPECT_EQ(held, 4u);
    // The last line filled must be present, since no later fill could have evicted it.
    EXPECT_TRUE(cache.holds(kBase + 15 * kSetStride));
    // Twelve of the sixteen dirty lines were written back when evicted; this loop cleans the four
    // that are left, one per call.
    while (!cache.test_clean()) {
    }
    cache.drain_write_buffer();
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(mem.word(kBase + i * kSetStride), i + 1) << i;
}

TEST_F(DataCacheTest, TestAndCleanLoops)
{
    for (uint32_t i = 0; i < 3; ++i) {
        load(kBase + i * 32);
        store(kBase + i * 32, i + 7);
    }
    uint32_t rounds = 0;
    // Three calls each clean a line and return false; the fourth finds none dirty and ends the
    // loop, so rounds is 3.
    while (!cache.test_clean())
        ++rounds;
    EXPECT_EQ(rounds, 3u);
    EXPECT_EQ(cache.dirty_lines(), 0u);
    EXPECT_TRUE(cache.holds(kBase));

    // One dirty line gives one false result; the second call finds none and empties the cache,
    // clean lines included.
    store(kBase + 32, 0x99u);
    rounds = 0;
    while (!cache.test_clean_invalidate())
        ++rounds;
    EXPECT_EQ(rounds, 1u);
    EXPECT_FALSE(cache.holds(kBase) || cache.holds(kBase + 32) || cache.holds(kBase + 64));
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(kBase + 32), 0x99u);
}

TEST_F(DataCacheTest, SetWayOperations)
{
    uint32_t a = kBase + 0x20 + 2 * kSetStride;  // set 1; ways 0 and 1 hold other lines
    load(kBase + 0x20);
    load(kBase + 0x20 + kSetStride);
    load(a);
    store(a, 0x1234u);
    // Four ways need two bits, so way 2 sits in bits 31 and 30; set 1 starts at bit 5. The index
    // is 0x80000020.
    uint32_t index = 2u << 30 | 1u << 5;
    cache.clean_index(index);
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(a), 0x1234u);
    EXPECT_TRUE(cache.holds(a));

    // Cleaning kept the line, so this store hits way 2 and dirties it again.
    store(a, 0x5678u);
    cache.invalidate_index(index);
    EXPECT_FALSE(cache.holds(a));
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(a), 0x1234u) << "an invalidated dirty line is lost";

    // The reload must land in way 2 again, the way just emptied, because the next operation uses
    // the same index.
    load(a);
    store(a, 0x9abcu);
    cache.clean_invalidate_index(2u << 30 | 1u << 5);
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(a), 0x9abcu);
    EXPECT_FALSE(cache.holds(a));
}

TEST_F(DataCacheTest, WriteThroughUpdatesTheLineAndTheBus)
{
    cache.read(kBase + 0x500, 4, MemAttr::write_through);
    // The halfword goes both to the line and to the write buffer, so the line matches what memory
    // will hold and is not marked dirty.
    cache.write(kBase + 0x500, 2, 0xbeefu, MemAttr::write_through);
    EXPECT_FALSE(cache.dirty(kBase + 0x500));
    EXPECT_EQ(cache.read(kBase + 0x500, 2, MemAttr::write_through), 0xbeefu);
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(kBase + 0x500), 0xbeefu);
}

TEST_F(DataCacheTest, CacheOffGoesToMemoryAndKeepsTheLines)
{
    load(kBase + 0x600);
    store(kBase + 0x600, 0x1u);
    cache.set_control(0);
    // With the cache off, the load skips even a dirty line that matches, and memory never got the
    // 1.
    EXPECT_EQ(load(kBase + 0x600), 0u);
    cache.write(kBase + 0x604, 4, 0x2u, MemAttr::write_back);  // B set: buffered
    EXPECT_EQ(mem.word(kBase + 0x604), 0u);
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(kBase + 0x604), 0x2u);
    // Switching the cache on again neither cleans nor invalidates, so the line from before is used
    // as it was left.
    cache.set_control(cp15::kDcache);
    EXPECT_EQ(load(kBase + 0x600), 0x1u);
    EXPECT_EQ(load(kBase + 0x604), 0u) << "the line still holds the old word";
}

TEST_F(DataCacheTest, WriteBufferOrder)
{
    // A strongly ordered store goes out at once, after older buffered stores
    // to the same word; other buffered stores wait for a drain.
    cache.write(kBase + 0x700, 4, 0x1u, MemAttr::bufferable);
    cache.write(kBase + 0x740, 4, 0x2u, MemAttr::bufferable);
    // The overlapping entry at 0x700 is the oldest, so retiring stops there and 0x740 stays
    // buffered.
    cache.write(kBase + 0x700, 4, 0x3u, MemAttr::strongly_ordered);
    EXPECT_EQ(mem.word(kBase + 0x700), 0x3u);
    EXPECT_EQ(mem.word(kBase + 0x740), 0u);
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(kBase + 0x740), 0x2u);

    // A full buffer retires its oldest entry; the rest wait for a drain.
    for (uint32_t i = 0; i <= DataCache::kWriteBufferWords; ++i)
        cache.write(kBase + 0x800 + 4 * i, 4, i + 1, MemAttr::bufferable);
    // The loop makes 17 one-word stores into 16 words of room, so the last one pushes out the
    // first, with value 1, and no more.
    EXPECT_EQ(mem.word(kBase + 0x800), 1u);
    EXPECT_EQ(mem.word(kBase + 0x804), 0u);
    EXPECT_EQ(cache.buffered_writes(), DataCache::kWriteBufferWords);
    cache.drain_write_buffer();
    EXPECT_EQ(mem.word(kBase + 0x800 + 4 * DataCache::kWriteBufferWords), DataCache::kWriteBufferWords + 1);
}

}  // namespace
}  // namespace sim
