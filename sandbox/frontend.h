// The front end's command line and the runs of the per-executable runners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/run_end.h"

namespace sandbox {

struct Options {
    std::string command;
    std::vector<std::string> args;  // the command's own arguments
    std::string board = "boards/default";
    uint32_t straps = 0x8000;  // SPI-flash boot, Ethernet MAC fitted
    std::string console = "stdio";
};

// Options may come before or after the command and its arguments. Throws
// std::runtime_error with a message for the user.
Options parse_options(int argc, char** argv);

// Runs kestrel-run-<executable> (found beside this program) on the board
// directory, loading image when given; the run's end, or nothing when the
// runner failed (its message is on stderr).
std::optional<sim::RunEnd> run_stage(const std::string& executable, const Options& opts,
                                     const std::string& image = {});

}  // namespace sandbox
