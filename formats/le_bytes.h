// Little-endian fields of stored records. A field is an array of bytes, so a
// record has no padding, no alignment of its own, and reads the same from any
// byte address on every host.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

inline constexpr uint32_t le32_read(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline constexpr void le32_write(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

struct le32 {
    uint8_t b[4];

    constexpr uint32_t get() const { return le32_read(b); }
    constexpr void set(uint32_t v) { le32_write(b, v); }
};
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);

// A record copied out of (or into) bytes at any address.
template <class Record>
inline Record record_load(const uint8_t* p)
{
    static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) == 1);
    Record r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

template <class Record>
inline void record_store(const Record& r, uint8_t* p)
{
    static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) == 1);
    std::memcpy(p, &r, sizeof r);
}
