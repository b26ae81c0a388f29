// What the runner of one executable needs from its object set: where an
// image is loaded, how a run starts, and what the executable does with a
// loaded image. runner_main.cpp is built once per executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sandbox {

struct RunnerOptions {
    std::string board = "boards/default";
    uint32_t straps = 0x8000;
    // stdio, pty, or output: what the firmware prints goes to stdout and
    // nothing is typed (for an executable that reads no input).
    std::string console = "stdio";
    int report_fd = -1;
    std::string image;  // loaded at the executable's load address
    int console_fd = -1;  // a pty's master side shared with the other runs
    bool stop = false;    // ESC in the start-up key window
    std::vector<std::string> stuck_bits;
    // The ARM runner: where the ARM executables are (empty: beside the
    // build's host directory), and whether it prints its timing.
    std::string arm_dir;
    bool timing = false;
};

// Parses the runner's arguments; throws std::runtime_error.
RunnerOptions parse_runner_options(int argc, char** argv);

}  // namespace sandbox
