// The run record between runner and front end, and how a run's end reads
// in the user's messages.
#include "sandbox/run_record.h"

#include <gtest/gtest.h>

namespace {

TEST(RunRecord, EndsSurviveTheRecordAndHaltsSayWhatHappened)
{
    sim::RunEnd halt;
    halt.reason = sim::EndReason::halt;
    halt.code = 6;
    halt.what = "a b=c";
    auto back = sandbox::decode_run_end(sandbox::encode_run_end(halt));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->reason, sim::EndReason::halt);
    EXPECT_EQ(back->code, 6u);
    EXPECT_EQ(back->what, "a b=c");

    const struct {
        uint32_t code;
        const char* said;
    } cases[] = {
        {6, "halted after a data abort (blink code 6)"},
        {3, "halted after an undefined instruction (blink code 3)"},
        {0, "halted"},
        {42, "halted with code 42"},
    };
    for (const auto& c : cases) {
        sim::RunEnd end;
        end.reason = sim::EndReason::halt;
        end.code = c.code;
        EXPECT_EQ(sandbox::describe_end(end), c.said);
    }
}

}  // namespace
