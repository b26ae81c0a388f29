// Support of the system tests that drive kestrel-sandbox on a programmed
// board. The command line of every run comes from sandbox(), the one place
// that would pick a CPU for the run.
#pragma once

#include <string>
#include <vector>

#include "sandbox/system_test.h"

namespace sandbox::testing {

inline const std::string kPrompt = "kestrel> ";

class SandboxTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        if (IsSkipped())
            return;
        board_ = p("board");
        fwprog_ = make_fwprog();
        // The host build programs the board for either CPU: both write the
        // same flash (CpuComparisonTest), the host build in half the time.
        auto r = ScratchTest::program(Cpu::host, fwprog_, board_);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // kestrel-sandbox with args, on the test's CPU.
    std::vector<std::string> sandbox(const std::vector<std::string>& args) const { return sandbox_args(args); }
    // A boot of the test's board.
    std::vector<std::string> boot_args(const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> a = {"boot", "--board", board_};
        a.insert(a.end(), more.begin(), more.end());
        return sandbox(a);
    }

    std::string board_;
    std::string fwprog_;
};

}  // namespace sandbox::testing
