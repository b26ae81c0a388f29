// The line on which a runner reports the end of its run to the front end.
#include <string>

#include <gtest/gtest.h>

#include "sandbox/run_record.h"

namespace {

TEST(RunRecordTest, EndsComeBackAsTheyWere)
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
    for (const sim::RunEnd& end : {handover, halt, stopped}) {
        std::string line = sandbox::encode_run_end(end);
        EXPECT_EQ(line.back(), '\n');
        auto back = sandbox::decode_run_end(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(sandbox::encode_run_end(*back), line);
        EXPECT_EQ(back->image, end.image) << line;
        EXPECT_EQ(back->what, end.what) << line;
    }
}

TEST(RunRecordTest, LinesWithoutAReasonAreRefused)
{
    for (const char* line : {"", "entry=0xc0000000 r0=0x0\n", "reason=melted\n", "reason=halt entry\n"})
        EXPECT_FALSE(sandbox::decode_run_end(line)) << line;
}

}  // namespace
