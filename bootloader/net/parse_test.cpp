/*
 * Checks the two address parsers and the byte-order helpers against fixed values. Each parser test
 * walks a table of texts, parses each into a buffer filled with 0xee, then compares the result
 * code and the whole buffer. That shows how the parsers differ on failure: the IPv4 one leaves the
 * buffer alone, the MAC one keeps the bytes it had stored.
 */
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "bootloader/net/net.h"

namespace {

// A trailing dot gives either code: "1.2.3." ends with three parts counted, hence -2, while in
// "1.2.3.4." the dot itself is refused with -1.
TEST(ParseIpv4, Cases)
{
    struct {
        const char* text;
        int32_t result;
        std::array<uint8_t, 4> out;  // untouched (0xee) unless the result is 0
    } cases[] = {
        {"192.168.1.10", 0, {0xc0, 0xa8, 0x01, 0x0a}},
        {"0.0.0.0", 0, {0, 0, 0, 0}},
        {"010.001.255.0", 0, {10, 1, 255, 0}},
        {"", -2, {0xee, 0xee, 0xee, 0xee}},
        {"1.2.3", -2, {0xee, 0xee, 0xee, 0xee}},
        {"1.2.3.", -2, {0xee, 0xee, 0xee, 0xee}},
        {"1..2.3", -1, {0xee, 0xee, 0xee, 0xee}},
        {".1.2.3", -1, {0xee, 0xee, 0xee, 0xee}},
        {"1.2.3.4a", -1, {0xee, 0xee, 0xee, 0xee}},
        {"1.2.3.256", -1, {0xee, 0xee, 0xee, 0xee}},
        {"1.2.3.4.5", -1, {0xee, 0xee, 0xee, 0xee}},
        {"1.2.3.4.", -1, {0xee, 0xee, 0xee, 0xee}},
        {" 1.2.3.4", -1, {0xee, 0xee, 0xee, 0xee}},
    };
    for (auto& c : cases) {
        std::array<uint8_t, 4> out;
        out.fill(0xee);
        EXPECT_EQ(parse_ipv4(c.text, out.data()), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}

// In "00-11-22-33-44-55" the first byte is stored before '-' fails as the next digit, so five
// bytes stay 0xee.
TEST(ParseMacAddr, Cases)
{
    using Mac = std::array<uint8_t, 6>;
    const Mac kBytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    struct {
        const char* text;
        int32_t result;
        Mac out;
    } cases[] = {
        {"00:11:22:33:44:55", 0, kBytes},
        {"001122334455", 0, kBytes},
        {"0:1:2:3:4:5", 0, {0, 1, 2, 3, 4, 5}},
        {"aA:bB:cC:dD:eE:fF", 0, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        // Failures keep the bytes stored before them; trailing text is one.
        {"00:11:22:33:44:55:66", -1, kBytes},
        {"00:11:22:33:44:55x", -1, kBytes},
        {"00:11:22:33:44:55\xe9", -1, kBytes},
        {"00-11-22-33-44-55", -1, {0x00, 0xee, 0xee, 0xee, 0xee, 0xee}},
        {"1:2:3:4:5", -1, {1, 2, 3, 4, 5, 0xee}},
        {"0:1:2:3:4:5x", -1, {0, 1, 2, 3, 4, 5}},
        {"g0:11:22:33:44:55", -1, {0xee, 0xee, 0xee, 0xee, 0xee, 0xee}},
        {"", -1, {0xee, 0xee, 0xee, 0xee, 0xee, 0xee}},
    };
    for (auto& c : cases) {
        Mac out;
        out.fill(0xee);
        EXPECT_EQ(parse_mac_addr(c.text, out.data()), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}

TEST(ByteOrder, Swaps)
{
    // The expected values are byte-swapped, which holds only where the host is little-endian.
    EXPECT_EQ(net_htons(0x1234), 0x3412);
    EXPECT_EQ(net_ntohs(0x3412), 0x1234);
    EXPECT_EQ(net_htonl(0x12345678u), 0x78563412u);
    EXPECT_EQ(net_ntohl(0x78563412u), 0x12345678u);
}

}  // namespace
