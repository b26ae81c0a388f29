#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "sandbox/runner.h"

namespace sandbox {

namespace {

// A C number of 32 bits that is all of text.
bool parse_u32(const std::string& text, uint32_t* out)
{
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || v > 0xffffffffULL)
        return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace

UsbLoad parse_usb_load(const std::string& text)
{
    size_t colon = text.find(':');
    UsbLoad load;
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

RunnerOptions parse_runner_options(int argc, char** argv)
{
    RunnerOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
        else if (is_shared_option(a))
            apply_shared_option(o, a, v);
        else
            throw std::runtime_error("unknown option " + a);
    }
    if (o.console != "stdio" && o.console != "pty" && o.console != "output")
        throw std::runtime_error("unknown console " + o.console);
    return o;
}

}  // namespace sandbox
