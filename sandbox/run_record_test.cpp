// The run record between runner and front end, and how a run's end reads
// in the user's messages.
#include "sandbox/run_record.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Sends run ends through encode_run_end and decode_run_end and checks that they come back, then
// checks the user's wording of halts and the lines that decoding must refuse. The first test's
// what text holds a space and an equals sign, the two characters at which decoding splits fields.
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

    // Codes 6 and 3 have a known meaning; 0 and 42 have none and take the two fallback wordings.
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

TEST(RunRecord, EveryFieldComesBackAsItWas)
{
    sim::RunEnd handover;
    handover.reason = sim::EndReason::handover;
    handover.entry = 0xc0100000;
    handover.r1 = 0x1234;
    handover.r2 = 0xc0000100;
    handover.cpsr = 0x600000d3;
    handover.control = 0x5007d;
    sim::RunEnd halt;
    halt.code = 6;
    halt.image = "bst";
    halt.what = "a loop branching to itself at 0xc00c1780";
    sim::RunEnd stopped;
    stopped.reason = sim::EndReason::stopped;
    sim::RunEnd cut;
    cut.reason = sim::EndReason::power_cut;
    cut.ns = 61'234'567'891;  // more than 32 bits
    for (const sim::RunEnd& end : {handover, halt, stopped, cut}) {
        std::string line = sandbox::encode_run_end(end);
        EXPECT_EQ(line.back(), '\n');
        auto back = sandbox::decode_run_end(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(sandbox::encode_run_end(*back), line);
        EXPECT_EQ(back->image, end.image) << line;
        EXPECT_EQ(back->what, end.what) << line;
        EXPECT_EQ(back->ns, end.ns) << line;
    }
}

TEST(RunRecord, LinesWithoutAReasonAreRefused)
{
    // In turn: nothing at all, fields without a reason, an unknown reason, and a good reason
    // followed by a field without an equals sign.
    for (const char* line : {"", "entry=0xc0000000 r0=0x0\n", "reason=melted\n", "reason=halt entry\n"})
        EXPECT_FALSE(sandbox::decode_run_end(line)) << line;
}

}  // namespace
