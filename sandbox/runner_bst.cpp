// kestrel-run-bst: the first stage, placed by the boot ROM model.
#include <cstdio>
#include <stdexcept>

#include "first_stage/bst.h"
#include "platform/memory_map.h"
#include "sandbox/runner_board.h"
#include "sandbox/runner_executable.h"

namespace sandbox {
namespace {

// The host runs its own first stage, so the boot ROM's block must enter it
// where it is linked.
void check_boot_rom_entry(RunnerBoard& runner, std::optional<uint32_t> loaded_len)
{
    if (loaded_len)
        return;
    uint32_t entry = runner.boot_rom().entry;
    if (entry == BST_LOAD_ADDR)
        return;
    char why[96];
    std::snprintf(why, sizeof why, "boot ROM: the block enters 0x%08x, not the first stage at 0x%08x", entry,
                  BST_LOAD_ADDR);
    throw std::runtime_error(why);
}

}  // namespace

const RunnerExecutable kRunnerExecutable = {BST_LOAD_ADDR, bst_start, check_boot_rom_entry};

}  // namespace sandbox
