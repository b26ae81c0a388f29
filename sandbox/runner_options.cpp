/*
 * Turns a runner's command line into a RunnerOptions record and answers requests for help. The
 * runner's main asks for help first, then parses, so a help request is answered even when other
 * arguments are bad. Bad values are reported by throwing std::runtime_error, which that main
 * prints before it exits with status 1. Numbers pass through strict helpers that must use up the
 * whole text, and options named by is_shared_option are handed on to apply_shared_option.
 */
#include <errno.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "sandbox/runner.h"

namespace sandbox {

namespace {

// A C number of 32 bits that is all of text.
bool parse_u32(const std::string& text, uint32_t* out)
{
    // strtoull accepts a minus sign and negates in unsigned arithmetic, so a leading one is
    // refused here. Base 0 below lets the prefix choose the base: "16", "0x10" and "020" all give
    // 16.
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // A tail as in "12k", or text with no digits, leaves end short of the terminator. On failure
    // *out keeps its old value.
    if (*end != '\0' || errno != 0 || v > 0xffffffffULL)
        return false;
    *out = uint32_t(v);
    return true;
}

// A decimal number of 64 bits that is all of text.
uint64_t u64_value(const std::string& opt, const std::string& text)
{
    uint64_t v = 0;
    if (!parse_u64(text, &v))
        throw std::runtime_error("bad " + opt + " value '" + text + "'");
    return v;
}

}  // namespace

bool parse_u64(const std::string& text, uint64_t* out)
{
    // Digits only: no sign, space or 0x prefix gets through, and "010" is ten here, though
    // parse_u32 reads it as eight. On overflow *out is still written, so callers must heed the
    // result.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    *out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

const char* runner_name()
{
    return program_invocation_short_name;
}

bool runner_help(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a != "--help" && a != "-h")
            continue;
        std::printf("usage: %s [--board DIR] [--straps HEX] [--console stdio|pty|output] [--console-fd FD]\n"
                    "       [--report-fd FD] [--image FILE] [--stop] [--stuck-bit A:M:V] [--cache on|off]\n"
                    "       [--tap NAME] [--usb-load A:FILE]... [--usb-start A] [--time-limit MS]\n"
                    "       [--arm-dir DIR] [--timing] [--spi-wedge-after N]\n"
                    "runs one executable on the board of a board directory; kestrel-sandbox starts it\n"
                    "(kestrel-sandbox --help says what the options do)\n",
                    runner_name());
        return true;
    }
    return false;
}

UsbLoad parse_usb_load(const std::string& text)
{
    size_t colon = text.find(':');
    UsbLoad load;
    // The first colon splits the text, so a file name may hold further colons: "0x100:a:b" gives
    // address 0x100 and file "a:b". An empty file name is refused.
    if (colon == std::string::npos || !parse_u32(text.substr(0, colon), &load.addr) || colon + 1 == text.size())
        throw std::runtime_error("bad --usb-load value '" + text + "' (ADDR:FILE)");
    load.file = text.substr(colon + 1);
    return load;
}

uint32_t parse_usb_start(const std::string& text)
{
    uint32_t addr = 0;
    if (!parse_u32(text, &addr))
        throw std::runtime_error("bad --usb-start value '" + text + "' (an address)");
    return addr;
}

bool is_shared_option(const std::string& opt)
{
    // Keep this list in step with the branches of apply_shared_option: a name found only here
    // would be accepted and its value silently dropped.
    return opt == "--tap" || opt == "--usb-load" || opt == "--usb-start" || opt == "--cache";
}

void apply_shared_option(RunnerOptions& o, const std::string& opt, const std::string& value)
{
    if (opt == "--tap") {
        if (value.empty())
            throw std::runtime_error("--tap needs a device name");
        o.tap = value;
    } else if (opt == "--usb-load") {
        o.usb_loads.push_back(parse_usb_load(value));
    } else if (opt == "--usb-start") {
        o.usb_start = parse_usb_start(value);
    } else if (opt == "--cache") {
        if (value != "on" && value != "off")
            throw std::runtime_error("--cache takes on or off");
        o.cache = value == "on";
    }
}

RunnerOptions parse_runner_options(int argc, char** argv, RunnerOptions defaults)
{
    // Fields that no option names keep the caller's defaults. A repeated option overwrites the
    // earlier value, except --stuck-bit and --usb-load, which add to their lists in order.
    RunnerOptions o = std::move(defaults);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Flags without a value must be handled before the fetch below, which would take the next
        // argument as theirs.
        if (a == "--stop" || a == "--timing") {
            (a == "--stop" ? o.stop : o.timing) = true;
            continue;
        }
        if (i + 1 >= argc)
            throw std::runtime_error("option " + a + " needs a value");
        std::string v = argv[++i];
        if (a == "--board")
            o.board = v;
        else if (a == "--straps")
            o.straps = uint32_t(std::strtoul(v.c_str(), nullptr, 16));
        else if (a == "--console")
            o.console = v;
        else if (a == "--report-fd")
            o.report_fd = std::atoi(v.c_str());
        else if (a == "--image")
            o.image = v;
        else if (a == "--loaded") {
            uint32_t len = 0;
            // Zero is refused, so a loaded_len set here is at least 1.
            if (!parse_u32(v, &len) || len == 0)
                throw std::runtime_error("bad --loaded value '" + v + "' (a length)");
            o.loaded_len = len;
        }
        else if (a == "--console-fd")
            o.console_fd = std::atoi(v.c_str());
        else if (a == "--stuck-bit")
            o.stuck_bits.push_back(v);
        else if (a == "--arm-dir")
            o.arm_dir = v;
        else if (a == "--time-limit") {
            if (!parse_u32(v, &o.time_limit_ms) || o.time_limit_ms == 0)
                throw std::runtime_error("bad --time-limit value '" + v + "' (milliseconds)");
        }
        else if (a == "--spi-wedge-after") {
            if (!parse_u32(v, &o.spi_wedge_after) || o.spi_wedge_after == 0)
                throw std::runtime_error("bad --spi-wedge-after value '" + v + "' (frames)");
        }
        else if (a == "--since-power-on-ns")
            o.since_power_on_ns = u64_value(a, v);
        else if (a == "--power-cut-ns")
            o.power_cut_ns = u64_value(a, v);
        else if (a == "--power-cut-seed")
            o.power_cut_seed = u64_value(a, v);
        else if (a == "--flash-log")
            o.flash_log = v;
        else if (is_shared_option(a))
            apply_shared_option(o, a, v);
        else
            throw std::runtime_error("unknown option " + a);
    }
    // Checked after the loop, so a console that came from the defaults is checked too.
    if (o.console != "stdio" && o.console != "pty" && o.console != "output")
        throw std::runtime_error("unknown console " + o.console);
    return o;
}

}  // namespace sandbox
