// Runs a program to its end with its output captured: for system tests
// that drive the host tools and the sandbox like a user.
#pragma once

#include <string>
#include <vector>

namespace sim::host {

struct ProcessResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// argv[0] is the program (a path, or a name looked up in PATH); stdin is
// /dev/null.
ProcessResult run_process(const std::vector<std::string>& argv);
// The same with input as the program's stdin (a file that holds it).
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input);

}  // namespace sim::host
