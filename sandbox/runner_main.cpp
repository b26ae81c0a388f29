// kestrel-run-<executable>: runs one executable of the firmware on the
// board of a board directory until its run ends, then reports the end to
// the front end (and a hand-over on stderr).
#include <cstdio>
#include <stdexcept>

#include "platform/image.h"
#include "platform/memory_map.h"
#include "platform/start.h"
#include "sandbox/runner.h"
#include "sandbox/runner_board.h"
#include "sim/run_end.h"

#if defined(KESTREL_IMAGE_FWPROG)
#include "programmer/host/fwprog_loader.h"
#endif
#if defined(KESTREL_IMAGE_BST)
#include "first_stage/bst.h"
#endif

namespace {

// The executable's load address and reset code.
struct Executable {
    uint32_t load_addr;
    void (*start)();
};

Executable executable()
{
#if defined(KESTREL_IMAGE_FWPROG)
    return {FWPROG_LOAD_ADDR, prog_start};
#elif defined(KESTREL_IMAGE_BLD)
    return {BLD_LOAD_ADDR, bld_start};
#else
    return {BST_LOAD_ADDR, bst_start};
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        sandbox::RunnerOptions opts = sandbox::parse_runner_options(argc, argv);
        Executable exe = executable();
        if (exe.start == nullptr)
            throw std::runtime_error("this executable has no reset code on the host yet");
        sandbox::RunnerBoard runner(opts);
        if (!opts.image.empty()) {
            uint32_t len = runner.load_file(opts.image, exe.load_addr);
#if defined(KESTREL_IMAGE_FWPROG)
            host_fwprog_set_loaded_image_end(exe.load_addr + len);
#else
            (void)len;
#endif
        }
#if defined(KESTREL_IMAGE_BST)
        // The host runs its own first stage, so the block must enter it
        // where it is linked.
        else if (uint32_t entry = runner.boot_rom().entry; entry != BST_LOAD_ADDR) {
            char why[96];
            std::snprintf(why, sizeof why, "boot ROM: the block enters 0x%08x, not the first stage at 0x%08x", entry,
                          BST_LOAD_ADDR);
            throw std::runtime_error(why);
        }
#endif

        sim::RunEnd end;
        try {
            exe.start();
            end.reason = sim::EndReason::stopped;
            end.what = "the reset code returned";
        } catch (const sim::RunEnded& e) {
            end = e.end;
        }
        runner.report(end);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", sandbox::kProgramName, e.what());
        return 1;
    }
}
