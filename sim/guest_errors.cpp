/*
 * Searches the recorded errors oldest first and erases a single match, so duplicates need one call
 * each.
 */
#include "sim/guest_errors.h"

namespace sim {

bool GuestErrors::take(const std::string& text)
{
    for (auto it = errors_.begin(); it != errors_.end(); ++it) {
        if (it->find(text) != std::string::npos) {
            errors_.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace sim
