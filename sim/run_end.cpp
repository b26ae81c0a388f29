/*
 * Turns a RunEnd into one line for messages: the reason picks the wording and the fields shown,
 * and what follows in brackets if set.
 */
#include "sim/run_end.h"

#include <cstdio>

namespace sim {

std::string describe(const RunEnd& end)
{
    char buf[160];
    // A new reason needs its own case, since buf has no initial value and is read after the
    // switch.
    switch (end.reason) {
    case EndReason::handover:
        std::snprintf(buf, sizeof buf, "handover: entry=0x%08x r0=0x%08x r1=0x%08x r2=0x%08x",
                      end.entry, end.r0, end.r1, end.r2);
        break;
    case EndReason::halt:
        std::snprintf(buf, sizeof buf, "halt: code %u", end.code);
        break;
    case EndReason::breakpoint:
        std::snprintf(buf, sizeof buf, "breakpoint");
        break;
    case EndReason::trap:
        std::snprintf(buf, sizeof buf, "trap");
        break;
    case EndReason::abort:
        std::snprintf(buf, sizeof buf, "abort at 0x%08x", end.code);
        break;
    case EndReason::reset:
        std::snprintf(buf, sizeof buf, "chip reset");
        break;
    case EndReason::stopped:
        std::snprintf(buf, sizeof buf, "stopped");
        break;
    case EndReason::power_cut:
        // Six decimals of a millisecond show single nanoseconds: 1234567 ns prints as 1.234567 ms.
        std::snprintf(buf, sizeof buf, "power cut at %.6f ms", double(end.ns) / 1e6);
        break;
    }
    std::string s = buf;
    if (!end.what.empty())
        s += " (" + end.what + ")";
    return s;
}

}  // namespace sim
