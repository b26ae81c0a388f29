// The number and address parsers of the console's arguments over texts from
// outside: each text is parsed by str_to_u32, parse_ipv4 and parse_mac_addr,
// and the texts are joined by join_args. The number and IPv4 parsers and the
// join are checked against their grammars; every text lies in a buffer of
// its own size, so a read past its NUL is a finding.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/net/net.h"
#include "fuzz/harness.h"
#include "platform/util.h"

namespace {

constexpr size_t kMaxInput = 4096;

struct NumberResult {
    int rc;
    uint32_t value;
};

NumberResult number_grammar(const std::string& t)
{
    bool hex = t.size() >= 2 && t[0] == '0' && t[1] == 'x';
    uint32_t v = 0;
    for (size_t i = hex ? 2 : 0; i < t.size(); ++i) {
        char c = t[i];
        int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return {-1, v};
        // At most eight hex digits; a decimal value up to 2^32 - 1.
        uint64_t next = uint64_t(v) * (hex ? 16u : 10u) + uint64_t(d);
        if ((hex && i - 2 >= 8) || next > UINT32_MAX)
            return {-1, v};
        v = uint32_t(next);
    }
    return {0, v};
}

int ipv4_grammar(const std::string& t, uint8_t out[4])
{
    if (t.empty())
        return -2;
    std::vector<std::string> parts(1);
    for (char c : t) {
        if (c == '.')
            parts.emplace_back();
        else if (c >= '0' && c <= '9')
            parts.back() += c;
        else
            return -1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p.empty()) {
            // An empty last part is only short; an empty inner one malformed.
            if (i + 1 == parts.size() && parts.size() <= 4 && i > 0)
                return -2;
            return -1;
        }
        if (i >= 4)
            return -1;
        uint32_t v = 0;
        for (char c : p) {
            v = v * 10 + uint32_t(c - '0');
            if (v > 255)
                return -1;
        }
        out[i] = uint8_t(v);
    }
    return parts.size() < 4 ? -2 : 0;
}

std::string join_grammar(const std::vector<std::string>& words, size_t size)
{
    std::string all;
    for (size_t i = 0; i < words.size(); ++i)
        all += (i ? " " : "") + words[i];
    return all.substr(0, size - 1);
}

// A text in a buffer of exactly its length and its NUL.
std::unique_ptr<char[]> exact(const std::string& t)
{
    std::unique_ptr<char[]> p(new char[t.size() + 1]);
    std::memcpy(p.get(), t.c_str(), t.size() + 1);
    return p;
}

void check_text(const std::string& t)
{
    auto text = exact(t);
    uint32_t value = 0xdeadbeef;
    int rc = str_to_u32(text.get(), &value);
    NumberResult want = number_grammar(t);
    if (rc != want.rc || value != want.value)
        fuzz::finding("str_to_u32 differs from the number grammar");

    uint8_t ip[4] = {1, 2, 3, 4}, want_ip[4] = {1, 2, 3, 4};
    int ip_rc = parse_ipv4(text.get(), ip);
    int want_ip_rc = ipv4_grammar(t, want_ip);
    if (ip_rc != want_ip_rc || (ip_rc == 0 && std::memcmp(ip, want_ip, 4) != 0))
        fuzz::finding("parse_ipv4 differs from the IPv4 grammar");
    if (ip_rc != 0 && std::memcmp(ip, "\1\2\3\4", 4) != 0)
        fuzz::finding("parse_ipv4 wrote its result for a text it refused");

    uint8_t mac[6];
    int mac_rc = parse_mac_addr(text.get(), mac);
    if (mac_rc < -1 || mac_rc > 255)
        fuzz::finding("parse_mac_addr returned neither -1 nor a character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput || size == 0)
        return -1;
    fuzz::begin_input({.dram = {}});
    // The first byte is the join's buffer size; the texts follow, split at NUL.
    size_t join_size = size_t(data[0]) + 1;
    std::vector<std::string> words(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += char(data[i]);
    }
    auto end = fuzz::run([&] {
        for (const std::string& w : words)
            check_text(w);
        std::vector<std::unique_ptr<char[]>> held;
        std::vector<char*> argv;
        for (const std::string& w : words) {
            held.push_back(exact(w));
            argv.push_back(held.back().get());
        }
        std::unique_ptr<char[]> dst(new char[join_size]);
        std::memset(dst.get(), 0x55, join_size);
        join_args(dst.get(), uint32_t(join_size), int(argv.size()), argv.data());
        std::string want = join_grammar(words, join_size);
        if (std::memcmp(dst.get(), want.c_str(), want.size() + 1) != 0)
            fuzz::finding("join_args differs from the joining rule");
        for (size_t i = want.size(); i < join_size; ++i)
            if (dst[i] != 0)
                fuzz::finding("join_args left bytes behind the text unzeroed");
    });
    if (end)
        fuzz::finding("a parser did not return");
    fuzz::end_input();
    return 0;
}
