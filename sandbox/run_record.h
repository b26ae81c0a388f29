// How a runner tells the front end the end of its run: one text line of
// key=value fields, written to a descriptor that the front end passes.
#pragma once

#include <optional>
#include <string>

#include "sim/run_end.h"

namespace sandbox {

std::string encode_run_end(const sim::RunEnd& end);
std::optional<sim::RunEnd> decode_run_end(const std::string& line);

// A run's end for the user's messages: a halt says what made the firmware
// halt (an exception's blink code) rather than the bare code.
std::string describe_end(const sim::RunEnd& end);

}  // namespace sandbox
