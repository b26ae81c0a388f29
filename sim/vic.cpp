/*
 * Models an interrupt controller whose status is worked out on each read from line levels, edge
 * latches and trigger settings. Models drive lines through set_line, and firmware sees the outcome
 * through read.
 */
#include "sim/vic.h"

namespace sim {

uint32_t Vic::raw() const
{
    // Level lines are active at the level their polarity bit selects; edge
    // lines show their latch.
    uint32_t active_level = ~(levels_ ^ polarity_);
    // A polarity bit of 1 means active high, so after reset a level line is active while low.
    return (level_ & active_level) | (~level_ & latched_);
}

uint32_t Vic::pending() const
{
    return raw() & enable_;
}

uint32_t Vic::read(uint32_t offset, unsigned)
{
    switch (offset) {
    case irq_status: return pending();
    case raw_status: return raw();
    case reg_0c: return reg_0c_;
    case enable: return enable_;
    case level_select: return level_;
    case both_edges_select: return both_;
    case polarity_select: return polarity_;
    default: return 0;
    }
}

void Vic::write(uint32_t offset, unsigned, uint32_t value)
{
    switch (offset) {
    case reg_0c: reg_0c_ = value; break;
    case enable: enable_ = value; break;
    case enable_clear: enable_ &= ~value; break;
    case level_select: level_ = value; break;
    case both_edges_select: both_ = value; break;
    case polarity_select: polarity_ = value; break;
    case edge_clear: latched_ &= ~value; break;
    default: break;
    }
}

// Line levels are cleared too, so a line still held high must be driven again.
void Vic::reset()
{
    *this = Vic();
}

void Vic::set_line(unsigned line, bool high)
{
    if (line > 31)
        return;
    uint32_t bit = 1u << line;
    bool was = levels_ & bit;
    if (was == high)
        return;
    levels_ = high ? (levels_ | bit) : (levels_ & ~bit);
    bool rising = high;
    // Edges latch even on disabled or level lines, and show if the line is later switched to edge.
    bool fires = (both_ & bit) || (rising == bool(polarity_ & bit));
    if (fires)
        latched_ |= bit;
}

void Vic::pulse(unsigned line)
{
    set_line(line, true);
    set_line(line, false);
}

}  // namespace sim
