// Stack budget of a linked ARM executable: the deepest call path from each
// mode's entry points against the size of that mode's stack.
//
// The compiler's call graphs (-fcallgraph-info=su) give the frame of every
// compiled function and its indirect call sites; the executable's
// disassembly gives every direct call (libraries and assembly included) and
// the frames of the functions the compiler did not describe. An indirect
// call reaches the functions that a list names for the name called at its
// site; every function whose address the objects take must be on that list
// or be an entry point.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace stack_check {

struct Function {
    uint32_t frame = 0;              // bytes of its own frame
    bool unbounded = false;          // a frame of run-time size
    bool code = false;               // holds instructions (not data in the code)
    std::set<std::string> callees;   // direct calls
    std::vector<std::string> sites;  // indirect call sites, "file:line:col" (or the function's name)
};

struct Program {
    std::map<std::string, Function> functions;  // by symbol name
    std::set<std::string> address_taken;        // functions whose address the objects hold
};

// A mode stack: its size and the functions that run on it first.
struct Stack {
    std::string mode;
    uint32_t size = 0;
    std::vector<std::string> entries;
};

struct Path {
    uint32_t bytes = 0;
    std::vector<std::string> functions;
};

struct Result {
    Stack stack;
    Path worst;
    std::vector<std::string> errors;  // recursion, unknown targets, unbounded frames
};

// The functions of "objdump -d" output: frames from pushes and stack
// adjustments, callees from branches to a function's start; a branch
// through a register other than lr is an indirect call site.
void read_disassembly(const std::string& text, Program& program);

// A call graph of -fcallgraph-info=su (VCG): frames and direct and indirect
// calls of the compiled functions, which replace what the disassembly said.
void read_call_graph(const std::string& text, Program& program);

// "objdump -r" output: a function is address-taken when a word relocation
// outside its own section names it.
void read_relocations(const std::string& text, Program& program);

// Indirect call targets: lines "NAME PATTERN..." where NAME is the name
// called at the site (or FILE:NAME), and a pattern (with * wildcards) is
// matched against a function's demangled name without its parameters.
using Targets = std::map<std::string, std::vector<std::string>>;
Targets read_targets(const std::string& text);

// The name called at an indirect call site "file:line:col": the identifier
// at the column (a macro) or the one ending before it; a site without a
// source position stands for itself.
std::string called_name(const std::string& site);

// A symbol's demangled name without parameters and anonymous namespaces.
std::string plain_name(const std::string& symbol);

// The deepest path from the stack's entries, with what stops the count.
Result check(const Program& program, const Targets& targets, const Stack& stack,
             std::string (*name_at)(const std::string& site) = called_name);

// The build's lines for a stack: the worst path and its margin, or the
// errors and the path that exceeds the stack; ok when neither.
struct Verdict {
    bool ok = true;
    std::string text;
};
Verdict verdict(const std::string& executable, const Result& result);

// A function's name for a path: without parameter lists, "f::{lambda#1}"
// for a lambda of f.
std::string short_name(const std::string& symbol);

// Address-taken functions that no target list names and no stack enters.
std::vector<std::string> unlisted_address_taken(const Program& program, const Targets& targets,
                                                const std::vector<Stack>& stacks);

}  // namespace stack_check
