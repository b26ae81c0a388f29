// kestrel-run-bld: the bootloader.
#include "platform/memory_map.h"
#include "platform/start.h"
#include "sandbox/runner_executable.h"

namespace sandbox {

// Enters the bootloader through bld_start; the prepare step is empty, with nothing to check
// beforehand.
const RunnerExecutable kRunnerExecutable = {BLD_LOAD_ADDR, bld_start, [](RunnerBoard&, std::optional<uint32_t>) {}};

}  // namespace sandbox
