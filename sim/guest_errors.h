// What a model saw the firmware do that the hardware would not accept.
#pragma once

#include <string>
#include <vector>

namespace sim {

class GuestErrors {
public:
    void report(std::string what) { errors_.push_back(std::move(what)); }
    const std::vector<std::string>& all() const { return errors_; }
    bool empty() const { return errors_.empty(); }
    void clear() { errors_.clear(); }
    // Removes the first error containing text; true when one was found.
    bool take(const std::string& text);

private:
    std::vector<std::string> errors_;
};

}  // namespace sim
