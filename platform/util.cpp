// Number parsing, argument joining, CRC-32 and the DRAM range check.
#include "platform/util.h"

#include <cstring>

namespace {

// The value of c as a digit of the base, or -1.
int digit_value(char c, uint32_t base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

constexpr int kHexDigitsMax = 8;

}  // namespace

int str_to_u32(const char* text, uint32_t* out)
{
    *out = 0;
    uint32_t base = 10;
    if (text[0] == '0' && text[1] == 'x') {
        base = 16;
        text += 2;
    }
    uint32_t value = 0;
    int hex_digits = 0;
    for (; *text != '\0'; ++text) {
        int d = digit_value(*text, base);
        if (d < 0)
            return -1;
        // A number that does not fit 32 bits is refused, not wrapped.
        if (base == 16 && ++hex_digits > kHexDigitsMax)
            return -1;
        if (base == 10 && value > (UINT32_MAX - uint32_t(d)) / 10)
            return -1;
        value = value * base + uint32_t(d);
        *out = value;
    }
    return 0;
}

bool join_args(char* dst, uint32_t size, int count, char* const* words)
{
    if (size == 0)
        return count <= 0;
    if (count == 0) {
        dst[0] = '\0';
        return true;
    }
    std::memset(dst, 0, size);
    const uint32_t limit = size - 1;
    uint32_t n = 0;
    for (int w = 0; w < count; ++w) {
        if (w > 0) {
            if (n == limit)
                return false;
            dst[n++] = ' ';
        }
        for (const char* p = words[w]; *p != '\0'; ++p) {
            if (n == limit)
                return false;
            dst[n++] = *p;
        }
    }
    return true;
}

namespace {

struct crc_table {
    uint32_t entry[256];
};

constexpr crc_table make_crc_table()
{
    crc_table t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        // The effect of shifting one byte out of the register, so the loop over the data needs one
        // look-up per byte instead of eight steps.
        t.entry[n] = c;
    }
    return t;
}

constexpr crc_table kCrcTable = make_crc_table();
static_assert(kCrcTable.entry[1] == 0x77073096u && kCrcTable.entry[255] == 0x2d02ef8du);

}  // namespace

uint32_t crc32_compute(const void* data, uint32_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xffffffffu;
    for (uint32_t i = 0; i < len; ++i)
        crc = kCrcTable.entry[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

namespace {

bool in_dram(uint32_t addr)
{
    // Subtracting after the lower bound is checked avoids the sum DRAM_BASE + DRAM_SIZE, which
    // could overflow.
    return addr >= DRAM_BASE && addr - DRAM_BASE < DRAM_SIZE;
}

}  // namespace

int dram_range_check(uint32_t a, uint32_t b)
{
    // The order of a and b and the addresses between them play no part.
    return in_dram(a) && in_dram(b) ? 0 : -1;
}

