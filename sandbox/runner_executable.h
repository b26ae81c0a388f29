// What a runner knows of the one executable it runs: where an image is
// loaded, its reset code and its own step before the run. Each
// kestrel-run-<executable> links one runner_<executable>.cpp that defines it.
#pragma once

#include <cstdint>
#include <optional>

namespace sandbox {

class RunnerBoard;

struct RunnerExecutable {
    uint32_t load_addr;
    void (*start)();
    // Before the reset code runs; loaded_len is the length of the image the
    // runner loaded at load_addr, if it loaded one. Throws
    // std::runtime_error when the board cannot run this executable.
    void (*prepare)(RunnerBoard& runner, std::optional<uint32_t> loaded_len);
};

extern const RunnerExecutable kRunnerExecutable;

}  // namespace sandbox
