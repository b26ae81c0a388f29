/*
 * Feeds command lines to cmd_dispatch and checks which table entry is called, how the line is cut
 * into words, what is returned and what reaches the console. The table's real handlers would act
 * on the board, so a test can call use_recorders first, which puts a numbered recorder into each
 * entry. The recorders leave what they saw in file-level variables, and the fixture clears these
 * before a test and puts the handlers back after it. The two help tests keep the real handlers,
 * because the help text itself is what they compare.
 */
#include "bootloader/cmd.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/testing/console.h"

namespace {

// What the recording handlers saw.
int g_hit = -1;
// Holds copies, because the line buffer that dispatch builds is gone by the time a test looks at
// the words.
std::vector<std::string> g_words;
bool g_word_after_last_empty = false;
// What the recorders return; a test sets it to see whether the dispatcher hands a handler's result
// on.
int g_result = 0;

// A plain function pointer carries no data of its own, so the entry's index is built into the
// function: each N gives a separate function.
template <int N>
int record(int argc, char** argv)
{
    g_hit = N;
    g_words.assign(argv, argv + argc);
    // Tests for a non-null pointer to an empty string, which differs from the null pointer that
    // ends the argument list of a C main.
    g_word_after_last_empty = argv[argc] != nullptr && argv[argc][0] == '\0';
    return g_result;
}

template <int... N>
constexpr cmd_handler kRecorders[] = {record<N>...};
// One recorder for each of the 23 names in kNames. use_recorders indexes this list without a bound
// check, so a command added to the table needs another number here as well as its name there.
constexpr auto& recorders = kRecorders<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22>;

class CmdTest : public sim::testing::ConsoleTest {
protected:
    void SetUp() override
    {
        cmd_table_init();
        g_hit = -1;
        g_words.clear();
        g_result = 0;
    }

    // The table's handlers, which outlive the test, go back as they were.
    void TearDown() override
    {
        for (auto& [e, handler] : swapped_)
            e->handler = handler;
        ConsoleTest::TearDown();
    }

    // Every handler records its call; returns the names in list order.
    std::vector<std::string> use_recorders()
    {
        std::vector<std::string> names;
        int i = 0;
        for (cmd_entry* e = cmd_list_head(); e != nullptr; e = e->next) {
            swapped_.emplace_back(e, e->handler);
            // The index counts along the list, so recorder i sits in the entry whose name is
            // names[i]; this is what lets a test turn g_hit back into a name.
            e->handler = recorders[i++];
            names.push_back(e->name);
        }
        return names;
    }

    // Each changed entry with the handler it had before. It stays empty in tests that don't call
    // use_recorders, and TearDown then has nothing to put back.
    std::vector<std::pair<cmd_entry*, cmd_handler>> swapped_;

    // Copies the line into a writable, terminated buffer, since cmd_dispatch takes a pointer to
    // non-const characters. The caller's string is left unchanged and can be used again.
    int dispatch(const std::string& line)
    {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return cmd_dispatch(buf.data());
    }
};

std::string refusal(const std::string& word)
{
    return "'" + word + "' is not a recognized command! Type 'help' for help...\r\n";
}

// The names in list order, which is not alphabetical: nand_erase stands before exec. Both the help
// output and the recorder numbers depend on this order.
const std::vector<std::string> kNames = {"help",   "bios",  "boot",   "diag",   "dump",  "erase",  "nand_erase", "exec",
                                         "netboot", "ping", "r8",     "r16",    "r32",   "reboot", "reset",      "setenv",
                                         "setmem", "show",  "usbdl",  "w8",     "w16",   "w32",    "xmdl"};

// A word is accepted when exactly one name begins with it. For example, "r1" fits r16 alone, while
// "r" fits r8, r16, r32, reboot and reset and is refused. "helpme" is longer than the name it
// resembles, and "HELP" shows that case matters.
TEST_F(CmdTest, FirstWordSelectsTheOneCommandItBegins)
{
    ASSERT_EQ(use_recorders(), kNames);
    struct Case {
        const char* word;
        const char* command;  // null: refused
    } cases[] = {
        {"h", "help"}, {"he", "help"}, {"help", "help"}, {"r1", "r16"}, {"reb", "reboot"}, {"na", "nand_erase"},
        {"ne", "netboot"}, {"p", "ping"},
        {"r8", "r8"}, {"x", "xmdl"}, {"u", "usbdl"}, {"setm", "setmem"}, {"er", "erase"}, {"bo", "boot"},
        {"sh", "show"}, {"b", nullptr}, {"r", nullptr}, {"s", nullptr}, {"se", nullptr}, {"set", nullptr}, {"e", nullptr}, {"d", nullptr},
        {"n", nullptr}, {"w", nullptr}, {"helpme", nullptr}, {"HELP", nullptr},
    };
    for (const Case& c : cases) {
        g_hit = -1;
        int r = dispatch(c.word);
        if (c.command != nullptr) {
            // Has to be an ASSERT: with g_hit still at -1, the conversion to size_t on the next
            // line would index far outside kNames.
            ASSERT_GE(g_hit, 0) << c.word;
            EXPECT_EQ(kNames[size_t(g_hit)], c.command) << c.word;
            EXPECT_EQ(r, 0);
            EXPECT_EQ(console.take(), "") << c.word;
        } else {
            EXPECT_EQ(g_hit, -1) << c.word;
            EXPECT_EQ(r, -1) << c.word;
            EXPECT_EQ(console.take(), refusal(c.word));
        }
    }
}

TEST_F(CmdTest, WordsSplitAtBlanksAndTabsInsideTheLine)
{
    use_recorders();
    EXPECT_EQ(dispatch("  r32\t 0xc0000000  "), 0);
    EXPECT_EQ(g_words, (std::vector<std::string>{"r32", "0xc0000000"}));
    EXPECT_TRUE(g_word_after_last_empty);

    EXPECT_EQ(dispatch("reset now"), 0);
    EXPECT_EQ(g_words, (std::vector<std::string>{"reset", "now"}));

    // A line without words is no error: it returns 0, calls no handler and prints nothing.
    for (const char* blank : {"", "   ", "\t\t", " \t "}) {
        g_hit = -1;
        EXPECT_EQ(dispatch(blank), 0);
        EXPECT_EQ(g_hit, -1);
    }
    EXPECT_EQ(console.take(), "");
}

TEST_F(CmdTest, HandlerResultPassesThroughWithoutAMessage)
{
    use_recorders();
    g_result = -5;
    EXPECT_EQ(dispatch("w32 1 2"), -5);
    EXPECT_EQ(console.take(), "");
}

TEST_F(CmdTest, WordListHoldsThirtyTwoWordsAndRefusesMore)
{
    use_recorders();
    std::string line = "dump";
    // Starts at 1 because "dump" is already word 0, so the last word added is w31 and the line
    // holds 32 words.
    for (int i = 1; i < CMD_MAX_WORDS; ++i)
        line += " w" + std::to_string(i);
    EXPECT_EQ(dispatch(line), 0);
    EXPECT_EQ(g_words.size(), size_t(CMD_MAX_WORDS));
    EXPECT_EQ(g_words.back(), "w31");
    // Even a full list is followed by the empty word, so the dispatcher's word array needs a slot
    // beyond CMD_MAX_WORDS.
    EXPECT_TRUE(g_word_after_last_empty);

    g_hit = -1;
    EXPECT_EQ(dispatch(line + " w32"), -1);
    EXPECT_EQ(g_hit, -1);
    EXPECT_EQ(console.take(), "too many words!\r\n");
}

// "help" is entry 0 and the damaged entry is number 5, yet help is not called. The walk therefore
// goes on past a match, as it must to find a second one, and meets the damage before any handler
// runs.
TEST_F(CmdTest, DamagedEntryStopsTheWalkSilently)
{
    use_recorders();
    cmd_entry* e = cmd_list_head();
    for (int i = 0; i < 5; ++i)
        e = e->next;
    e->magic = 0;
    EXPECT_EQ(dispatch("help"), -1);
    EXPECT_EQ(g_hit, -1);
    EXPECT_EQ(console.take(), "");
    // TearDown puts back handlers but not magic values, so the test mends the entry itself.
    e->magic = CMD_ENTRY_MAGIC;
}

// Each name is followed by a tab, also the last of a row. The 23 names fill five rows and leave
// three for the sixth, which still gets its line end.
TEST_F(CmdTest, HelpListsTheCommandsFourToARow)
{
    EXPECT_EQ(dispatch("help"), 0);
    EXPECT_EQ(console.take(),
              "The following commands are supported:\r\n"
              "help\tbios\tboot\tdiag\t\r\n"
              "dump\terase\tnand_erase\texec\t\r\n"
              "netboot\tping\tr8\tr16\t\r\n"
              "r32\treboot\treset\tsetenv\t\r\n"
              "setmem\tshow\tusbdl\tw8\t\r\n"
              "w16\tw32\txmdl\t\r\n"
              "Use 'help' to get help on a specific command\r\n");
}

// The word "help" may be shortened, as in "h R8", but its argument may not: "r" and "R8" are
// refused with -1 and no message. Words after the first argument are ignored.
TEST_F(CmdTest, HelpOnOneCommandNeedsItsFullName)
{
    EXPECT_EQ(dispatch("help r8 extra"), 0);
    EXPECT_EQ(console.take(), "Help for 'r8':\r\nUsage: r8 [address]\r\nRead an 8-bit data from an address\r\n");
    for (const char* line : {"help r", "help xyz", "h R8"}) {
        EXPECT_EQ(dispatch(line), -1) << line;
        EXPECT_EQ(console.take(), "") << line;
    }
}

}  // namespace
