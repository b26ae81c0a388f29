// Address texts typed on the console: a MAC address and a dotted IPv4 address.
#include <cstring>

#include "bootloader/net/net.h"

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Stores each byte in out as soon as it is read, so a failure leaves the earlier ones changed. The
// colon after a two-digit byte is optional.
int32_t parse_mac_addr(const char* text, uint8_t out[6])
{
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && *p == ':')
            ++p;
        int hi = hex_digit(*p);
        if (hi < 0)
            return -1;
        ++p;
        int lo = hex_digit(*p);
        if (lo >= 0) {
            out[i] = uint8_t(hi << 4 | lo);
            ++p;
        } else {
            out[i] = uint8_t(hi);
            // A lone digit needs a colon or the end after it. If the text ends before the sixth
            // byte, the next pass fails on '\0'.
            if (*p != ':' && *p != '\0')
                return -1;
        }
    }
    // Text after the sixth byte makes the address malformed.
    return *p == '\0' ? 0 : -1;
}

// Gives -2 when the text ends before a fourth part, -1 when it is already wrong; out changes only
// on success.
int32_t parse_ipv4(const char* text, uint8_t out[4])
{
    if (*text == '\0')
        return -2;
    uint8_t parts[4];
    int count = 0;
    bool in_part = false;
    uint32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            if (!in_part) {
                in_part = true;
                value = 0;
                ++count;
            }
            value = value * 10 + uint32_t(c - '0');
            // Tested at every digit, so value peaks at 255 * 10 + 9 = 2559 and cannot wrap.
            if (value > 255)
                return -1;
            parts[count - 1] = uint8_t(value);
        } else if (c == '.') {
            // Refusing a dot after the fourth part keeps the index into parts below 4.
            if (!in_part || count == 4)
                return -1;
            in_part = false;
        } else {
            return -1;
        }
    }
    if (count < 4)
        return -2;
    std::memcpy(out, parts, 4);
    return 0;
}
