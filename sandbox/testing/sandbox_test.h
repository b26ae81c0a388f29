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
        board_ = p("board");
        fwprog_ = make_fwprog();
        auto r = program(fwprog_, board_);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // kestrel-sandbox with args.
    std::vector<std::string> sandbox(const std::vector<std::string>& args) const
    {
        std::vector<std::string> a = {KESTREL_SANDBOX_PATH};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }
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
