#include "sandbox/run_record.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/exceptions.h"

namespace sandbox {

namespace {

constexpr const char* kReasons[] = {"handover", "halt", "breakpoint", "trap", "abort", "reset", "stopped", "power_cut"};
constexpr int kReasonCount = int(sizeof kReasons / sizeof kReasons[0]);

// What the blink codes of the exception halt mean.
struct HaltMeaning {
    uint32_t code;
    const char* what;
};
constexpr HaltMeaning kHalts[] = {
    {exception_code::undef, "an undefined instruction"},
    {exception_code::swi, "a software interrupt"},
    {exception_code::prefetch_abort, "a prefetch abort"},
    {exception_code::data_abort, "a data abort"},
    {exception_code::reserved, "the reserved exception"},
    {exception_code::fiq, "a fast interrupt"},
};

}  // namespace

std::string describe_end(const sim::RunEnd& end)
{
    if (end.reason != sim::EndReason::halt)
        return sim::describe(end);
    for (const HaltMeaning& h : kHalts)
        if (h.code == end.code)
            return std::string("halted after ") + h.what + " (blink code " + std::to_string(h.code) + ")";
    // Codes outside the table keep their number: 42 gives "halted with code 42".
    return end.code == 0 ? "halted" : "halted with code " + std::to_string(end.code);
}

std::string encode_run_end(const sim::RunEnd& end)
{
    char buf[224];
    std::snprintf(buf, sizeof buf,
                  "reason=%s entry=0x%08x r0=0x%08x r1=0x%08x r2=0x%08x cpsr=0x%08x control=0x%08x code=0x%08x "
                  "ns=%llu",
                  kReasons[int(end.reason)], end.entry, end.r0, end.r1, end.r2, end.cpsr, end.control, end.code,
                  static_cast<unsigned long long>(end.ns));
    std::string s = buf;
    if (!end.image.empty())
        s += " image=" + end.image;
    if (!end.what.empty())
        s += " what=" + end.what;  // the rest of the line
    return s + "\n";
}

std::optional<sim::RunEnd> decode_run_end(const std::string& line)
{
    sim::RunEnd end;
    std::string text = line;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t what = text.find(" what=");
    if (what != std::string::npos) {
        end.what = text.substr(what + 6);
        text.resize(what);
    }
    std::istringstream in(text);
    std::string field;
    bool have_reason = false;
    while (in >> field) {
        size_t eq = field.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "reason") {
            for (int i = 0; i < kReasonCount; ++i)
                if (value == kReasons[i]) {
                    end.reason = sim::EndReason(i);
                    have_reason = true;
                }
            continue;
        }
        if (key == "image") {
            end.image = value;
            continue;
        }
        if (key == "ns") {
            end.ns = std::strtoull(value.c_str(), nullptr, 10);
            continue;
        }
        uint32_t v = uint32_t(std::strtoul(value.c_str(), nullptr, 0));
        if (key == "entry")
            end.entry = v;
        else if (key == "r0")
            end.r0 = v;
        else if (key == "r1")
            end.r1 = v;
        else if (key == "r2")
            end.r2 = v;
        else if (key == "cpsr")
            end.cpsr = v;
        else if (key == "control")
            end.control = v;
        else if (key == "code")
            end.code = v;
    }
    if (!have_reason)
        return std::nullopt;
    return end;
}

}  // namespace sandbox
