/*
 * Serves accesses to one stored word and logs each write.
 */
#include "sim/logged_register.h"

#include "sim/subword.h"

namespace sim {

uint32_t LoggedRegister::read(uint32_t offset, unsigned width)
{
    return subword_read(value_, offset, width);
}

void LoggedRegister::write(uint32_t offset, unsigned width, uint32_t value)
{
    value_ = subword_merge(value_, offset, width, value);
    // The log gets the merged word, not the narrow value.
    log_.push_back({addr_, value_});
}

}  // namespace sim
