/*
 * Tests the stack analysis on a small made-up program whose byte counts can be added up by hand.
 * Its disassembly, call graph and relocations are strings, read into a fresh Program for each test
 * that needs one, so a test can alter its copy without touching the others. Calls of check are
 * given handler_site as the name lookup, so they open no source file and every site goes by the
 * name handler. The expected numbers build on each other: the frames from the readers make up the
 * paths, and these make up the verdict texts.
 */
#include "tools/stack_check.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace stack_check;

// main (16) calls work (64) directly and a command (handler) indirectly;
// cmd_big (200) is the deepest command; irq_entry calls its handler tick.
const char* kDisassembly = R"ci(
00001000 <main>:
    1000:	e92d4010 	push	{r4, lr}
    1004:	e24dd008 	sub	sp, sp, #8
    1008:	eb000010 	bl	2000 <work>
    100c:	e12fff33 	blx	r3
    1010:	eafffffe 	b	1010 <main+0x10>
00002000 <work>:
    2000:	e92d40f0 	push	{r4, r5, r6, r7, lr}
    2004:	eb000010 	bl	4000 <memcpy>
    2008:	e12fff1e 	bx	lr
00003000 <table>:
    3000:	00002000 	.word	0x00002000
00004000 <memcpy>:
    4000:	e92d000f 	push	{r0-r3}
    4004:	e12fff1e 	bx	lr
00005000 <irq_entry>:
    5000:	e24dd048 	sub	sp, sp, #72	@ 0x48
    5004:	eb000010 	bl	6000 <tick>
00006000 <tick>:
    6000:	e12fff1e 	bx	lr
)ci";

// The compiler's view replaces main's and work's frames and names main's
// indirect call site; cmd_small and cmd_big are compiled functions too.
const char* kCallGraph = R"ci(graph: { title: "main.cpp"
node: { title: "main" label: "main\nmain.cpp:1:5\n24 bytes (static)" }
node: { title: "work" label: "work\nmain.cpp:9:6\n64 bytes (static)" }
node: { title: "memcpy" label: "memcpy\nstring.h:1:1" shape : ellipse }
node: { title: "__indirect_call" label: "Indirect Call Placeholder" shape : ellipse }
edge: { sourcename: "main" targetname: "work" label: "main.cpp:3:5" }
edge: { sourcename: "main" targetname: "__indirect_call" label: "main.cpp:4:14" }
edge: { sourcename: "work" targetname: "memcpy" label: "main.cpp:10:5" }
node: { title: "main.cpp:_ZN12_GLOBAL__N_19cmd_smallEiPPc" label: "cmd_small\nmain.cpp:20:5\n8 bytes (static)" }
node: { title: "_Z7cmd_bigiPPc" label: "cmd_big\nmain.cpp:30:5\n200 bytes (dynamic,bounded)" }
edge: { sourcename: "_Z7cmd_bigiPPc" targetname: "work" label: "main.cpp:31:5" }
}
)ci";

// Holds one case for each rule of the reader: a function named by its section, one named by its
// symbol, a label over data, a table inside its own function's section and a direct call. Only the
// first two are taken addresses.
const char* kRelocations = R"ci(
RELOCATION RECORDS FOR [.data.commands]:
OFFSET   TYPE              VALUE
00000000 R_ARM_ABS32       .text._ZN12_GLOBAL__N_19cmd_smallEiPPc
00000008 R_ARM_ABS32       _Z7cmd_bigiPPc
00000010 R_ARM_ABS32       table
RELOCATION RECORDS FOR [.text.work]:
OFFSET   TYPE              VALUE
00000010 R_ARM_ABS32       .text.work
00000014 R_ARM_CALL        memcpy
)ci";

// Every indirect call site in these tests calls a handler.
std::string handler_site(const std::string&) { return "handler"; }

// The order matters: the graph replaces the site that the disassembly recorded for main, and the
// relocations need both commands marked as code, which only the graph does here.
Program program()
{
    Program p;
    read_disassembly(kDisassembly, p);
    read_call_graph(kCallGraph, p);
    read_relocations(kRelocations, p);
    return p;
}

TEST(StackCheck, ReadsFramesCallsAndTakenAddresses)
{
    Program p = program();
    EXPECT_EQ(p.functions.at("main").frame, 24u);  // the compiler's figure, not the pushes'
    // The graph only declares memcpy, so its frame comes from push {r0-r3}: 4 registers of 4
    // bytes.
    EXPECT_EQ(p.functions.at("memcpy").frame, 16u);
    EXPECT_EQ(p.functions.at("irq_entry").frame, 72u);
    // The disassembly had stored the site as "main"; the graph's node cleared it and its edge put
    // the source position there.
    EXPECT_EQ(p.functions.at("main").sites, std::vector<std::string>{"main.cpp:4:14"});
    // The branch to main+0x10 is a jump inside main and adds no callee.
    EXPECT_EQ(p.functions.at("main").callees, std::set<std::string>{"work"});
    EXPECT_EQ(p.functions.at("irq_entry").callees, std::set<std::string>{"tick"});
    // Data in the code and a function's own jump table are no taken address.
    EXPECT_EQ(p.address_taken,
              (std::set<std::string>{"_ZN12_GLOBAL__N_19cmd_smallEiPPc", "_Z7cmd_bigiPPc"}));
}

// main can go to work for 64 + 16 = 80 bytes, to cmd_small for 8 or to cmd_big for 200 + 64 + 16 =
// 280, so the path has to run through cmd_big. The note after # in the list must not be read as
// patterns.
TEST(StackCheck, AnIndirectCallCostsItsDeepestListedTarget)
{
    Result r = check(program(), read_targets("handler cmd_*  # the command table\n"), {"sys", 1024, {"main"}},
                     handler_site);
    EXPECT_TRUE(r.errors.empty());
    // main 24 + cmd_big 200 + work 64 + memcpy 16.
    EXPECT_EQ(r.worst.bytes, 304u);
    EXPECT_EQ(r.worst.functions, (std::vector<std::string>{"main", "_Z7cmd_bigiPPc", "work", "memcpy"}));
}

TEST(StackCheck, ReportsWhatItCannotCount)
{
    Program p = program();
    // An indirect call without a list of targets.
    Result unlisted = check(p, {}, {"sys", 1024, {"main"}}, handler_site);
    ASSERT_EQ(unlisted.errors.size(), 1u);
    EXPECT_NE(unlisted.errors[0].find("indirect call of 'handler' in main at main.cpp:4:14"), std::string::npos);
    // The unresolved call adds nothing, but the direct path through work and memcpy is still
    // counted.
    EXPECT_EQ(unlisted.worst.bytes, 24u + 64 + 16);

    // A command that calls main again: reported once, and the walk ends.
    p.functions.at("_Z7cmd_bigiPPc").callees.insert("main");
    // cmd_big now leads back to main while main is still being walked, so the cycle is found on
    // the way down. It is named from main on, with plain names.
    Result loop = check(p, read_targets("handler cmd_*"), {"sys", 1024, {"main"}}, handler_site);
    ASSERT_EQ(loop.errors.size(), 1u);
    EXPECT_EQ(loop.errors[0], "recursion: main > cmd_big > main");

    // A frame of run-time size, and an entry the executable lacks.
    p.functions.at("tick").unbounded = true;
    // The entries are taken in order, so the error from tick below irq_entry comes before the one
    // for fiq_entry. The empty list of targets does no harm, since neither irq_entry nor tick has
    // an indirect call.
    Result irq = check(p, {}, {"irq", 64, {"irq_entry", "fiq_entry"}}, handler_site);
    EXPECT_EQ(irq.errors, (std::vector<std::string>{"tick has a frame of run-time size",
                                                    "entry point fiq_entry is not in the executable"}));
    // Fails on two counts: the errors, and the 72 bytes of irq_entry on a stack of 64.
    EXPECT_FALSE(verdict("bld", irq).ok);
}

// Tries both sides of the limit with the path of 304 bytes: a stack of 300 is 4 short, and one of
// exactly 304 still passes. The texts are compared in full, so a change of wording in verdict has
// to be made here too.
TEST(StackCheck, APathAboveItsStackFailsWithThePath)
{
    Program p = program();
    Targets commands = read_targets("handler cmd_*");
    Verdict over = verdict("bld", check(p, commands, {"sys", 300, {"main"}}, handler_site));
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.text, "kestrel-stack-check: bld: the sys stack of 300 bytes is 4 bytes short for the path of "
                         "304 bytes: main > cmd_big > work > memcpy\n");
    Verdict fits = verdict("bld", check(p, commands, {"sys", 304, {"main"}}, handler_site));
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.text, "bld sys: 304 of 304 bytes, margin 0: main > cmd_big > work > memcpy\n");
}

TEST(StackCheck, EveryTakenAddressNeedsAListOrAnEntry)
{
    Program p = program();
    // cmd_* covers both commands, so nothing is left even without a stack.
    EXPECT_EQ(unlisted_address_taken(p, read_targets("handler cmd_*"), {}), std::vector<std::string>{});
    // Without a star the pattern fits cmd_small alone, which leaves cmd_big, returned as its raw
    // symbol.
    EXPECT_EQ(unlisted_address_taken(p, read_targets("handler cmd_small"), {}),
              std::vector<std::string>{"_Z7cmd_bigiPPc"});
    // Naming cmd_big as an entry accounts for it. Its size of 1 plays no part, since only the
    // entries are read.
    EXPECT_EQ(unlisted_address_taken(p, read_targets("handler cmd_small"), {{"sys", 1, {"_Z7cmd_bigiPPc"}}}),
              std::vector<std::string>{});
}

// Covers a plain function, one in an anonymous namespace, a C name that is not mangled and a
// function inside a lambda. The last does not end in a parenthesis, so plain_name keeps its inner
// parameter lists.
TEST(StackCheck, NamesAndPatterns)
{
    struct Case {
        const char* symbol;
        const char* plain;
    };
    for (const Case& c : {Case{"_Z7cmd_bigiPPc", "cmd_big"}, Case{"_ZN12_GLOBAL__N_19cmd_smallEiPPc", "cmd_small"},
                          Case{"memcpy", "memcpy"},
                          Case{"_ZZ7sm_initiENUlmmPhE_4_FUNEmmS_",
                               "sm_init(int)::{lambda(unsigned long, unsigned long, unsigned char*)#1}::_FUN"}})
        EXPECT_EQ(plain_name(c.symbol), c.plain) << c.symbol;
    // short_name drops the lists that plain_name left, both that of sm_init and that of the
    // lambda.
    EXPECT_EQ(short_name("_ZZ7sm_initiENUlmmPhE_4_FUNEmmS_"), "sm_init::{lambda#1}::_FUN");
    // A site without a source position stands for itself.
    EXPECT_EQ(called_name("image_call"), "image_call");
    // The form is that of a position, but the file cannot be opened, so the site comes back
    // unchanged.
    EXPECT_EQ(called_name("no_such_file.cpp:3:4"), "no_such_file.cpp:3:4");
}

}  // namespace
