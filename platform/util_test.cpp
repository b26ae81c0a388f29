#include "platform/stubs.h"
#include "platform/util.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

TEST(StrToU32Test, AcceptsDecimalAndLowerCaseHexOnly)
{
    struct Case {
        const char* text;
        int result;
        uint32_t value;
    } cases[] = {
        {"0", 0, 0},
        {"1234", 0, 1234},
        {"0x1f", 0, 31},
        {"0xffffffff", 0, 0xffffffffu},
        {"4294967295", 0, 0xffffffffu},
        {"0xFF", -1, 0},
        {"0X10", -1, 0},
        {"12a", -1, 12},
        {"0x12g4", -1, 0x12},
        // Numbers that do not fit 32 bits are refused, not wrapped.
        {"0x123456789", -1, 0x12345678},
        {"0x1c0000000", -1, 0x1c000000},
        {"0x000000001", -1, 0},
        {"0x00000001", 0, 1},
        {"4294967296", -1, 429496729},
        {"4294967297", -1, 429496729},
        {"4294967300", -1, 429496730},
        {"99999999999", -1, 999999999},
        {"04294967295", 0, 0xffffffffu},
        {"", 0, 0},
        {"0x", 0, 0},
        {"-1", -1, 0},
        {" 1", -1, 0},
        {"1 ", -1, 1},
        {"00x1", -1, 0},
        {"0x0x1", -1, 0},
    };
    for (const Case& c : cases) {
        uint32_t out = 0xdeadbeef;
        EXPECT_EQ(str_to_u32(c.text, &out), c.result) << '"' << c.text << '"';
        EXPECT_EQ(out, c.value) << '"' << c.text << '"';
    }
}

// Takes an explicit length, so the bytes after the terminator are compared too.
std::string bytes_of(const char* dst, size_t n)
{
    return std::string(dst, n);
}

TEST(JoinArgsTest, JoinsWithOneBlankAndZeroFills)
{
    char abc[][2] = {"a", "b", "c"};
    char* words[] = {abc[0], abc[1], abc[2]};
    char dst[64];
    std::memset(dst, 'Z', sizeof dst);
    EXPECT_TRUE(join_args(dst, sizeof dst, 3, words));
    EXPECT_EQ(bytes_of(dst, 64), std::string("a b c") + std::string(59, '\0'));

    std::memset(dst, 'Z', sizeof dst);
    EXPECT_TRUE(join_args(dst, sizeof dst, 0, words));
    EXPECT_EQ(bytes_of(dst, 3), std::string("\0ZZ", 3));

    std::memset(dst, 'Z', sizeof dst);
    join_args(dst, sizeof dst, -2, words);
    EXPECT_EQ(bytes_of(dst, 64), std::string(64, '\0'));
}

TEST(JoinArgsTest, SizeZeroWritesNothing)
{
    char w[] = "a";
    char* words[] = {w};
    char dst = 'Z';
    join_args(&dst, 0, 1, words);
    // The size is tested before the count; in the other order this call would store a terminator
    // in dst.
    join_args(&dst, 0, 0, words);
    EXPECT_EQ(dst, 'Z');
}

TEST(JoinArgsTest, EmptyWordsKeepTheirBlanks)
{
    char w0[] = "", w1[] = "x", w2[] = "";
    char* words[] = {w0, w1, w2};
    char dst[8];
    join_args(dst, sizeof dst, 3, words);
    // Blanks stand before the second and third word whatever their length, so the empty words
    // leave " x ", followed by five zeros.
    EXPECT_EQ(bytes_of(dst, 8), std::string(" x \0\0\0\0\0", 8));
}

TEST(JoinArgsTest, LongTextIsCutToSizeMinusOne)
{
    // Ten words of nine letters: 99 characters joined.
    std::vector<std::string> store(10, "abcdefghi");
    std::vector<char*> words;
    for (std::string& s : store)
        words.push_back(s.data());
    std::string joined = "abcdefghi";
    for (int i = 1; i < 10; ++i)
        joined += " abcdefghi";

    struct Case {
        uint32_t size;
    } cases[] = {{64}, {10}, {11}, {1}, {100}, {101}};
    for (const Case& c : cases) {
        std::vector<char> dst(c.size + 4, 'Z');
        EXPECT_EQ(join_args(dst.data(), c.size, 10, words.data()), joined.size() < c.size) << c.size;
        size_t kept = std::min<size_t>(joined.size(), c.size - 1);
        std::string want = joined.substr(0, kept) + std::string(c.size - kept, '\0') + "ZZZZ";
        EXPECT_EQ(bytes_of(dst.data(), dst.size()), want) << c.size;
    }
}

TEST(Crc32Test, EqualsZlibForEveryLengthAndAlignment)
{
    // The largest offset, 3, plus the longest run, 320, stays within these 324 bytes.
    std::vector<uint8_t> buf(4 + 320);
    uint32_t x = 12345;
    for (uint8_t& b : buf) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bit 16 up. The fixed seed gives the same data on every run.
        b = uint8_t(x >> 16);
    }
    for (uint32_t align = 0; align < 4; ++align)
        for (uint32_t len = 0; len <= 320; ++len) {
            const uint8_t* p = buf.data() + align;
            ASSERT_EQ(crc32_compute(p, len), uint32_t(crc32(0, p, len))) << align << " " << len;
        }
    EXPECT_EQ(crc32_compute(buf.data(), 0), 0u);
    // The widely published check value of this CRC for the digits 1 to 9.
    EXPECT_EQ(crc32_compute("123456789", 9), 0xcbf43926u);
}

TEST(Crc32Test, EqualsZlibOverALargeBuffer)
{
    std::vector<uint8_t> big(3 * 1024 * 1024 + 7);
    // i * 31 alone repeats every 256 bytes; the term i >> 9 changes the pattern every 512.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 31 + (i >> 9));
    EXPECT_EQ(crc32_compute(big.data(), uint32_t(big.size())),
              uint32_t(crc32(0, big.data(), uInt(big.size()))));
}

TEST(DramRangeCheckTest, TestsEachAddressOnItsOwn)
{
    // The accepted addresses run from 0xc0000000 to 0xc7ffffff. The second case passes with its
    // addresses in falling order, while 0 to 0xffffffff fails although DRAM lies between them.
    struct Case {
        uint32_t a, b;
        int result;
    } cases[] = {
        {0xc0000000, 0xc7ffffff, 0},  {0xc7ffffff, 0xc0000000, 0},  {0xc0100000, 0xc0100000, 0},
        {0xc8000000, 0xc0000000, -1}, {0xc0000000, 0xbfffffff, -1}, {0xc0000000, 0xc8000000, -1},
        {0xbfffffff, 0xc0000000, -1}, {0x00000000, 0xffffffff, -1}, {0xffffffff, 0xc0000000, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dram_range_check(c.a, c.b), c.result) << std::hex << c.a << " " << c.b;
}

TEST(StubsTest, ReturnTheirFixedResults)
{
    for (int (*stub)() : {stub_return_fail_a, stub_return_fail_b, stub_return_fail_c, stub_return_fail_d,
                          stub_return_fail_e, stub_return_fail_f})
        EXPECT_EQ(stub(), -1);
    uint32_t word = 7;
    // This stub also stores 0 through its pointer, which is why word starts at 7.
    EXPECT_EQ(stub_return_fail_clear(1, &word), -1);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(stub_return_null(), 0u);
    EXPECT_EQ(stub_query_version(), 0);
    stub_void();
}

}  // namespace
