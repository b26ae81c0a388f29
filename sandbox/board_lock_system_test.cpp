// One board, one run: a second run on a board directory in use is refused
// at once and leaves the first alone.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/testing/pty_session.h"
#include "sandbox/testing/sandbox_test.h"

namespace {

using namespace sandbox::testing;

class BoardLockSystemTest : public SandboxTest {};

TEST_P(BoardLockSystemTest, SecondRunOnABusyBoardIsRefusedAndTheFirstGoesOn)
{
    PtySession first(boot_args({"--stop", "--console", "pty"}));
    ASSERT_TRUE(first.expect(kPrompt)) << first.transcript();
    first.send("w32 0xc1000000 0x11223344\r");
    ASSERT_TRUE(first.expect(kPrompt));

    const std::vector<std::vector<std::string>> seconds = {
        boot_args({"--stop"}),
        sandbox({"program", fwprog_, "--board", board_}),
    };
    for (const auto& second : seconds) {
        auto r = sim::host::run_process(second);
        EXPECT_EQ(r.status, 1) << second[1];
        EXPECT_EQ(r.err, "kestrel-sandbox: board " + board_ + " is in use by another run\n") << second[1];
        EXPECT_EQ(r.out, "") << second[1];
    }

    // The first run's DRAM and shell are as they were.
    first.send("r32 0xc1000000\r");
    ASSERT_TRUE(first.expect(kPrompt)) << first.transcript();
    EXPECT_NE(first.last().find("0xc1000000  :  0x11223344\r\n"), std::string::npos) << first.last();
    first.finish();

    // Once it has ended, the board is free again.
    EXPECT_EQ(sim::host::run_process(boot_args({"--stop"})).status, 0);
}

INSTANTIATE_TEST_SUITE_P(, BoardLockSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
