// kestrel-run-<executable>: runs one executable of the firmware on the
// board of a board directory until its run ends, then reports the end to
// the front end (and a hand-over on stderr). The executable is the one
// that runner_<executable>.cpp describes.
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "sandbox/runner.h"
#include "sandbox/runner_board.h"
#include "sandbox/runner_executable.h"
#include "sim/run_end.h"

int main(int argc, char** argv)
{
    try {
        if (sandbox::runner_help(argc, argv))
            return 0;
        sandbox::RunnerOptions opts = sandbox::parse_runner_options(argc, argv);
        const sandbox::RunnerExecutable& exe = sandbox::kRunnerExecutable;
        sandbox::RunnerBoard runner(opts);
        std::optional<uint32_t> loaded_len = opts.loaded_len;
        if (!opts.image.empty())
            loaded_len = runner.load_file(opts.image, exe.load_addr);
        exe.prepare(runner, loaded_len);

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
        std::fprintf(stderr, "%s: %s\n", sandbox::runner_name(), e.what());
        return 1;
    }
}
