// kestrel-sandbox program refuses, with one line and before it touches the
// board, a file that is not a programmer image.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/system_test.h"

namespace {

using namespace sandbox::testing;

// Adds nothing to the fixture; the separate name lets the suite run once for each CPU.
class ProgramCheckSystemTest : public SystemTest {};

TEST_P(ProgramCheckSystemTest, FilesThatAreNoProgrammerImageAreRefused)
{
    bytes fwprog = read_file(make_fwprog());
    // One byte less or one byte more is enough to move the image table away from where the end of
    // the file says it should be.
    bytes cut(fwprog.begin(), fwprog.end() - 1);
    bytes longer = fwprog;
    longer.push_back(0);
    bytes no_trailer = fwprog;
    // Flips the lowest bit of the first letter, 'G' to 'F', in every aligned match. The length
    // stays the same, so the table is still at the end and only the trailer check can fail.
    for (size_t at = 0; at + 4 <= no_trailer.size(); at += 4)
        if (no_trailer[at] == 'G' && no_trailer[at + 1] == 'M' && no_trailer[at + 2] == 'I' &&
            no_trailer[at + 3] == 'K')
            no_trailer[at] ^= 1;
    const struct {
        const char* name;
        bytes data;
        const char* fault;
    } cases[] = {
        {"short.bin", bytes(64, 0x5a), "too short"},
        {"bld.img", read_file(carried_image("bld")), "no image table at its end"},
        {"cut.bin", cut, "no image table at its end"},
        {"longer.bin", longer, "no image table at its end"},
        {"no-trailer.bin", no_trailer, "no trailer naming its length"},
    };
    for (const auto& c : cases) {
        write_file(p(c.name), c.data);
        // Each case has its own board directory, so finding it absent shows that this very run
        // created nothing.
        std::string board = p(std::string("board-") + c.name);
        auto r = program(p(c.name), board);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "kestrel-sandbox: " + p(c.name) + " is not a programmer image (" + c.fault + ")\n");
        EXPECT_FALSE(fs::exists(board)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(, ProgramCheckSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
