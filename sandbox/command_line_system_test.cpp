// The command lines of ./kestrel and of the programs of the build: --help
// prints the usage and does nothing else; bad use is refused with a line
// and a non-zero status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/system_test.h"

namespace {

using namespace sandbox::testing;

const std::string kKestrel = std::string(KESTREL_SOURCE_DIR) + "/kestrel";

// Keeps the directory of program and replaces its last component with name, so programs whose own
// path is not a build constant are found next to one whose path is.
std::string beside(const char* program, const std::string& name)
{
    return (fs::path(program).parent_path() / name).string();
}

TEST(CommandLine, HelpPrintsTheUsageAndDoesNothingElse)
{
    // Each entry needs a program and at least one argument, because the trace in the loop reads
    // argv[1]. The entries with words before the help option require it to win there too.
    const std::vector<std::vector<std::string>> commands = {
        {KESTREL_SANDBOX_PATH, "--help"},
        {KESTREL_SANDBOX_PATH, "boot", "--help"},
        {beside(KESTREL_SANDBOX_PATH, "kestrel-run-arm"), "--help"},
        {beside(KESTREL_SANDBOX_PATH, "kestrel-run-bst"), "--help"},
        {beside(KESTREL_SANDBOX_PATH, "kestrel-run-bld"), "-h"},
        {beside(KESTREL_SANDBOX_PATH, "kestrel-run-fwprog"), "--help"},
        {KESTREL_HOST_IMAGE_TOOL_PATH, "--help"},
        {KESTREL_DEMO_PAYLOADS_PATH, "--help"},
        {beside(KESTREL_HOST_IMAGE_TOOL_PATH, "kestrel-stack-check"), "--help"},
        {kKestrel, "--help"},
        {kKestrel, "run", "--help"},
        {kKestrel, "run", "--stop", "--help"},
        {kKestrel, "fuzz", "console", "--help"},
    };
    for (const auto& argv : commands) {
        SCOPED_TRACE(argv[0] + " " + argv[1]);
        auto r = sim::host::run_process(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix:
        // a line printed ahead of the usage fails it.
        EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("kestrel: building"), std::string::npos);
    }
}

TEST(CommandLine, BadUseOfKestrelIsRefusedWithALine)
{
    // Each line is matched as a prefix of stderr. The first stops inside the list of targets, so
    // targets after console can change freely; the others end in a newline and pin the whole first
    // line. The --jobs case requires that a following option is not taken as the missing value.
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"fuzz", "nosuch"}, "kestrel: no fuzz target 'nosuch' (targets: console "},
        {{"fuzz", "--seconds"}, "kestrel: --seconds needs a value\n"},
        {{"fuzz", "console", "--jobs", "--seconds", "5"}, "kestrel: --jobs needs a value\n"},
        {{"fuzz", "--seconds", "ten"}, "kestrel: 'ten' is not a count\n"},
        {{"fuzz", "--fast"}, "kestrel: unknown option --fast\n"},
        {{"flash"}, "kestrel: unknown command 'flash'\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kKestrel};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = sim::host::run_process(argv);
        // The status must be exactly 2, not merely non-zero.
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
