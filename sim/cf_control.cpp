/*
 * Stores one word and handles narrower reads and writes by extracting or merging the addressed
 * part.
 */
#include "sim/cf_control.h"

#include "sim/subword.h"

namespace sim {

uint32_t CfControl::read(uint32_t offset, unsigned width)
{
    return subword_read(value_, offset, width);
}

void CfControl::write(uint32_t offset, unsigned width, uint32_t value)
{
    value_ = subword_merge(value_, offset, width, value);
}

}  // namespace sim
