/*
 * Builds boot-tag lists with setup_atags and reads them back as 32-bit words from the simulated
 * board's DRAM, at the address atag_list_addr returns. One helper walks the list by its size words
 * to show which tags are there, the other copies words by index to show their data. CORE takes
 * words 0 to 4 and MEM 5 to 8, so the first optional tag starts at word 9.
 */
#include "bootloader/atags.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/testing/board_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

class AtagsTest : public sim::testing::BoardTest {
protected:
    const uint32_t* list() { return reinterpret_cast<const uint32_t*>(board.dram.bytes(atag_list_addr(), ATAG_AREA_SIZE)); }

    // The tags up to and including NONE, as {size, code} pairs.
    std::vector<std::pair<uint32_t, uint32_t>> headers()
    {
        std::vector<std::pair<uint32_t, uint32_t>> h;
        const uint32_t* w = list();
        for (uint32_t i = 0; i < ATAG_AREA_SIZE / 4; i += w[i]) {
            h.push_back({w[i], w[i + 1]});
            // NONE has size 0, so i would stay where it is and the loop would never end without
            // this break.
            if (w[i + 1] == ATAG_NONE)
                break;
        }
        return h;
    }

    Words words(uint32_t from, uint32_t count) { return Words(list() + from, list() + from + count); }
};

TEST_F(AtagsTest, CommandLineListHasTheDocumentedLayout)
{
    setup_atags("mmc8=disable", 0x8000000, 0, 0);
    uint32_t addr = atag_list_addr();
    EXPECT_EQ(addr % 4, 0u);
    // The text has 12 characters, so its tag takes 2 + (12 + 4) / 4 = 6 words: two of header,
    // three of text, one for the NUL. From word 9 that puts the text at 11 and NONE at 15.
    Words expect = {5, ATAG_CORE, 1, 4096, 0, 4, ATAG_MEM, 0x8000000, 0xc0000000, 6, ATAG_CMDLINE};
    EXPECT_EQ(words(0, 11), expect);
    EXPECT_EQ(std::memcmp(list() + 11, "mmc8=disable\0\0\0\0", 16), 0);
    EXPECT_EQ(words(15, 2), (Words{0, 0}));
}

TEST_F(AtagsTest, TagsPresentByArguments)
{
    using H = std::vector<std::pair<uint32_t, uint32_t>>;
    // These two straddle ATAG_CMDLINE_LIMIT: 1023 characters give 2 + 1027 / 4 = 258 words, 1024
    // give no tag.
    const std::string l1023(1023, 'a'), l1024(1024, 'b');
    struct Case {
        const char* what;
        const char* cmdline;
        uint32_t initrd_start, initrd_size;
        H tags;
    } cases[] = {
        {"null text", nullptr, 0, 0, {{5, ATAG_CORE}, {4, ATAG_MEM}, {0, ATAG_NONE}}},
        {"empty text", "", 0xc2000000, 0x100000, {{5, ATAG_CORE}, {4, ATAG_MEM}, {4, ATAG_INITRD2}, {0, ATAG_NONE}}},
        {"initrd size 0", "abc", 0xc2000000, 0, {{5, ATAG_CORE}, {4, ATAG_MEM}, {3, ATAG_CMDLINE}, {0, ATAG_NONE}}},
        {"initrd start 0", "abcd", 0, 0x1000, {{5, ATAG_CORE}, {4, ATAG_MEM}, {4, ATAG_CMDLINE}, {0, ATAG_NONE}}},
        {"1023 characters", l1023.c_str(), 0xc2000000, 0x1000,
         {{5, ATAG_CORE}, {4, ATAG_MEM}, {4, ATAG_INITRD2}, {258, ATAG_CMDLINE}, {0, ATAG_NONE}}},
        {"1024 characters", l1024.c_str(), 0, 0, {{5, ATAG_CORE}, {4, ATAG_MEM}, {0, ATAG_NONE}}},
    };
    for (const Case& c : cases) {
        setup_atags(c.cmdline, 0x8000000, c.initrd_start, c.initrd_size);
        EXPECT_EQ(headers(), c.tags) << c.what;
    }
}

TEST_F(AtagsTest, InitrdAndCommandLineData)
{
    setup_atags("abc", 0x4000000, 0xc2000000, 1048576);
    EXPECT_EQ(words(5, 4), (Words{4, ATAG_MEM, 0x4000000, 0xc0000000}));
    EXPECT_EQ(words(9, 4), (Words{4, ATAG_INITRD2, 0xc2000000, 1048576}));
    // INITRD2 moves the command line to word 13 and its text to 15; comparing four bytes includes
    // the NUL.
    EXPECT_EQ(std::memcmp(list() + 15, "abc", 4), 0);
    EXPECT_EQ(words(16, 2), (Words{0, 0}));

    // 1023 characters take 1032 bytes with their NUL: 1092 bytes in all.
    std::string text(1023, 'x');
    setup_atags(text.c_str(), 0x8000000, 0xc2000000, 1);
    const char* data = reinterpret_cast<const char*>(list() + 15);
    EXPECT_EQ(std::string(data, 1023), text);
    EXPECT_EQ(data[1023], '\0');
    EXPECT_EQ(words(13 + 258, 2), (Words{0, 0}));
    EXPECT_EQ((13 + 258 + 2) * 4, 1092);
}

TEST_F(AtagsTest, ARebuiltListEndsAtItsOwnNoneTag)
{
    setup_atags(std::string(200, 'y').c_str(), 0x8000000, 0xc2000000, 1);
    // The first list left the initrd address 0xc2000000 in word 11, where the new text goes. Its
    // top byte would survive behind "ab" if the padding were not cleared first.
    setup_atags("ab", 0x8000000, 0, 0);
    EXPECT_EQ(headers(), (std::vector<std::pair<uint32_t, uint32_t>>{
                             {5, ATAG_CORE}, {4, ATAG_MEM}, {3, ATAG_CMDLINE}, {0, ATAG_NONE}}));
    EXPECT_EQ(std::memcmp(list() + 11, "ab\0\0", 4), 0) << "the padding of the new text is zero";
}

}  // namespace
