#include <cstdlib>
#include <stdexcept>
#include <string>

#include "sandbox/runner.h"

namespace sandbox {

RunnerOptions parse_runner_options(int argc, char** argv)
{
    RunnerOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--stop" || a == "--timing") {
            (a == "--stop" ? o.stop : o.timing) = true;
            continue;
        }
        if (i + 1 >= argc)
            throw std::runtime_error("option " + a + " needs a value");
        std::string v = argv[++i];
        if (a == "--board")
            o.board = v;
        else if (a == "--straps")
            o.straps = uint32_t(std::strtoul(v.c_str(), nullptr, 16));
        else if (a == "--console")
            o.console = v;
        else if (a == "--report-fd")
            o.report_fd = std::atoi(v.c_str());
        else if (a == "--image")
            o.image = v;
        else if (a == "--console-fd")
            o.console_fd = std::atoi(v.c_str());
        else if (a == "--stuck-bit")
            o.stuck_bits.push_back(v);
        else if (a == "--arm-dir")
            o.arm_dir = v;
        else
            throw std::runtime_error("unknown option " + a);
    }
    if (o.console != "stdio" && o.console != "pty" && o.console != "output")
        throw std::runtime_error("unknown console " + o.console);
    return o;
}

}  // namespace sandbox
