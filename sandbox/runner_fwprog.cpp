// kestrel-run-fwprog: the programmer.
#include "platform/memory_map.h"
#include "platform/start.h"
#include "programmer/host/fwprog_loader.h"
#include "sandbox/runner_executable.h"

namespace sandbox {
namespace {

// A loaded programmer image ends where its trailer says on the board.
void note_image_end(RunnerBoard&, std::optional<uint32_t> loaded_len)
{
    if (loaded_len)
        host_fwprog_set_loaded_image_end(FWPROG_LOAD_ADDR + *loaded_len);
}

}  // namespace

const RunnerExecutable kRunnerExecutable = {FWPROG_LOAD_ADDR, prog_start, note_image_end};

}  // namespace sandbox
