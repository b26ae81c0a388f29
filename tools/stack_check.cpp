/*
 * Works out how many bytes of stack the deepest call chain of an ARM executable needs, from text
 * printed by objdump and the compiler. The readers fill one Program in a fixed order: the
 * disassembly, then the call graphs, which raise frames and replace indirect call sites, then the
 * relocations, which accept a symbol only if it is already marked as code. check walks the calls
 * depth first from a stack's entries, and verdict turns its Result into text and a pass or fail.
 * An indirect call is resolved by name: the called name picks a list of patterns, which pick among
 * the address-taken functions.
 */
#include "tools/stack_check.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace stack_check {

namespace {

bool is_condition(const std::string& s)
{
    // The empty string is in the set so that a branch without a condition passes as well.
    static const std::set<std::string> codes = {"",   "eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
                                                "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};
    return codes.count(s) != 0;
}

// The branch mnemonic (b, bl, blx, bx) without its condition, or "".
std::string branch_of(const std::string& mnemonic)
{
    // Longer names are tried first, and the whole rest has to be a condition. So blt is b with lt,
    // because bl would leave a lone t; bleq is bl with eq; and bic is no branch, because ic is not
    // a condition.
    for (const char* base : {"blx", "bx", "bl", "b"}) {
        std::string b = base;
        if (mnemonic.compare(0, b.size(), b) == 0 && is_condition(mnemonic.substr(b.size())))
            return b;
    }
    return "";
}

// Counts the comma-separated items, with a range counting both of its ends: {r4, r5, lr} gives 3
// and {r0-r3} gives 3 - 0 + 1 = 4.
uint32_t registers_in(const std::string& list)
{
    uint32_t count = 0;
    std::string inner = list.substr(list.find('{') + 1);
    inner = inner.substr(0, inner.find('}'));
    std::stringstream items(inner);
    std::string item;
    while (std::getline(items, item, ',')) {
        size_t dash = item.find('-');
        if (dash == std::string::npos) {
            ++count;
            continue;
        }
        // Both ends of a range must be written as r and a number, since stoul throws when it finds
        // no digits.
        auto number = [](const std::string& r) { return std::stoul(r.substr(r.find('r') + 1)); };
        count += static_cast<uint32_t>(number(item.substr(dash + 1)) - number(item.substr(0, dash)) + 1);
    }
    return count;
}

// Looks only at the start of the operand, so text after the register does no harm. The reader
// takes a branch to lr as a return and not as an indirect call.
bool is_lr(const std::string& operand)
{
    return operand.rfind("lr", 0) == 0 || operand.rfind("r14", 0) == 0;
}

// A symbol of a call graph: "file:symbol" for functions of internal linkage.
std::string symbol_of(const std::string& title)
{
    size_t colon = title.rfind(':');
    return colon == std::string::npos ? title : title.substr(colon + 1);
}

// Cuts a quoted value out of a graph line. A missing key gives an empty string.
std::string field(const std::string& line, const std::string& key)
{
    size_t at = line.find(key + ": \"");
    if (at == std::string::npos)
        return "";
    // The 3 skips the colon, the space and the opening quote.
    at += key.size() + 3;
    return line.substr(at, line.find('"', at) - at);
}

// The text before the first star has to open the name; what follows the star is matched by
// recursion, so a pattern may hold several stars.
bool matches(const std::string& pattern, const std::string& name)
{
    size_t star = pattern.find('*');
    if (star == std::string::npos)
        return pattern == name;
    if (name.compare(0, star, pattern, 0, star) != 0)
        return false;
    std::string rest = pattern.substr(star + 1);
    // The bound includes name.size(), so a star can stand for nothing or for the whole rest: cmd_*
    // against cmd_big tries the empty rest at 4, 5 and 6 and matches at 7.
    for (size_t at = star; at <= name.size(); ++at)
        if (matches(rest, name.substr(at)))
            return true;
    return false;
}

// Patterns are compared with plain names, but the raw symbols are returned, because Program is
// keyed by them.
std::vector<std::string> targets_of(const Program& program, const std::vector<std::string>& patterns)
{
    std::vector<std::string> found;
    for (const std::string& symbol : program.address_taken) {
        std::string name = plain_name(symbol);
        for (const std::string& p : patterns)
            if (matches(p, name)) {
                found.push_back(symbol);
                // Without this, a symbol that fits two patterns would be listed twice.
                break;
            }
    }
    return found;
}

std::string file_name(const std::string& path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

// Assigns each instruction to the function whose header came last. Frames add up over the body:
// push {r4, lr} and sub sp, sp, #8 make 4 * 2 + 8 = 16 bytes. Reading the same text twice into one
// Program would double them.
void read_disassembly(const std::string& text, Program& program)
{
    static const std::regex header(R"(^[0-9a-f]+ <([^>]+)>:$)");
    static const std::regex insn(R"(^\s*[0-9a-f]+:\t[0-9a-f ]+\t(\S+)\s*(.*)$)");
    // The plus sign is excluded so that a jump inside a function, such as <main+0x10>, does not
    // count as a call.
    static const std::regex target(R"(<([^>+]+)>$)");
    std::stringstream lines(text);
    std::string line, current;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, header)) {
            current = m[1];
            // Makes the entry before an instruction is seen, so a label over plain data exists
            // too, with code still false.
            program.functions[current];
            continue;
        }
        if (current.empty() || !std::regex_match(line, m, insn))
            continue;
        std::string mnemonic = m[1], operands = m[2];
        if (mnemonic[0] == '.')
            continue;  // data in the code
        Function& f = program.functions[current];
        f.code = true;
        // A branch through a register has no source position here, so the function's own name is
        // stored as the site. check recognises such a site by its missing colon.
        std::string branch = branch_of(mnemonic);
        std::smatch t;
        // In the sub case below, 9 is the length of "sp, sp, #", and stoul stops at the first
        // character that is no digit, so "72 @ 0x48" reads as 72.
        if (mnemonic.rfind("push", 0) == 0 || ((mnemonic.rfind("stmdb", 0) == 0 || mnemonic.rfind("stmfd", 0) == 0) &&
                                               operands.rfind("sp!", 0) == 0))
            f.frame += 4 * registers_in(operands);
        else if (mnemonic.rfind("sub", 0) == 0 && operands.rfind("sp, sp, #", 0) == 0)
            f.frame += static_cast<uint32_t>(std::stoul(operands.substr(9)));
        else if ((branch == "blx" || branch == "bx") && operands[0] == 'r' && !is_lr(operands))
            f.sites.push_back(current);
        else if (mnemonic == "mov" && operands.rfind("pc, ", 0) == 0 && !is_lr(operands.substr(4)))
            f.sites.push_back(current);
        else if (!branch.empty() && std::regex_search(operands, t, target) && t[1] != current)
            f.callees.insert(t[1]);
    }
}

// Has to run after read_disassembly, whose sites it clears for each function that the graph
// describes. Direct calls from both sources are joined.
void read_call_graph(const std::string& text, Program& program)
{
    // A label holds its line breaks as two characters, a backslash and an n, which is what the
    // doubled backslash matches.
    static const std::regex frame(R"(\\n([0-9]+) bytes \(([a-z,]+)\))");
    std::stringstream lines(text);
    std::string line;
    std::set<std::string> described;
    while (std::getline(lines, line)) {
        if (line.rfind("node:", 0) == 0) {
            std::smatch m;
            std::string label = field(line, "label");
            if (!std::regex_search(label, m, frame))
                continue;  // a declaration
            std::string symbol = symbol_of(field(line, "title"));
            Function& f = program.functions[symbol];
            // Only the first node of a symbol in this text clears the sites, so a second one keeps
            // what edges have added since. A node has to precede its edges, or their sites would
            // be lost.
            if (described.insert(symbol).second)
                f.sites.clear();  // the disassembly's register branches are these sites
            f.code = true;
            // The larger figure wins: 16 bytes from the pushes and 24 from the compiler give 24.
            f.frame = std::max(f.frame, static_cast<uint32_t>(std::stoul(m[1])));
            // A frame marked "dynamic,bounded" has an upper limit as its figure and can be
            // counted; only the bare word makes it unbounded.
            f.unbounded = f.unbounded || m[2] == "dynamic";
        } else if (line.rfind("edge:", 0) == 0) {
            Function& f = program.functions[symbol_of(field(line, "sourcename"))];
            std::string to = field(line, "targetname");
            // The label of an indirect edge is the position file:line:col, from which the called
            // name is found later.
            if (to == "__indirect_call")
                f.sites.push_back(field(line, "label"));
            else
                f.callees.insert(symbol_of(to));
        }
    }
}

// Run this after the other readers: it looks up the code flags they set, and a symbol without one
// is dropped.
void read_relocations(const std::string& text, Program& program)
{
    static const std::regex section(R"(^RELOCATION RECORDS FOR \[([^\]]+)\]:$)");
    // Only stored 32-bit addresses count, not the relocations of direct calls. The name ends
    // before a plus sign, so an offset is left off.
    static const std::regex record(R"(^[0-9a-f]+ (R_ARM_ABS32)\s+([^+\s]+))");
    std::stringstream lines(text);
    std::string line, current;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, section)) {
            current = m[1];
            continue;
        }
        // Debug data and the .ARM sections, such as unwind tables, name functions without being a
        // place that calls go through.
        if (current.rfind(".debug", 0) == 0 || current.rfind(".ARM", 0) == 0 || !std::regex_search(line, m, record))
            continue;
        std::string value = m[2];
        if (value == current)
            continue;  // a jump table of the function itself
        // A relocation may name the function's section instead of its symbol; dropping the 6
        // characters of ".text." turns .text.work into work.
        if (value.rfind(".text.", 0) == 0)
            value = value.substr(6);
        if (auto f = program.functions.find(value); f != program.functions.end() && f->second.code)
            program.address_taken.insert(value);
    }
}

Targets read_targets(const std::string& text)
{
    Targets targets;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::stringstream words(line);
        std::string name, pattern;
        if (!(words >> name))
            continue;
        // The entry is made even when no pattern follows, so a bare name is a list without
        // targets, which check accepts. A name on two lines gathers the patterns of both.
        std::vector<std::string>& patterns = targets[name];
        while (words >> pattern)
            patterns.push_back(pattern);
    }
    return targets;
}

std::string called_name(const std::string& site)
{
    // Splits from the right, since the file part may itself hold colons. The test for 0 keeps c2 -
    // 1 from wrapping.
    size_t c2 = site.rfind(':');
    size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : site.rfind(':', c2 - 1);
    if (c1 == std::string::npos)
        return site;
    std::ifstream in(site.substr(0, c1));
    std::string text;
    unsigned long line_no = std::strtoul(site.c_str() + c1 + 1, nullptr, 10);
    unsigned long column = std::strtoul(site.c_str() + c2 + 1, nullptr, 10);
    for (unsigned long i = 0; i < line_no && std::getline(in, text); ++i) {
    }
    // Catches a file that did not open, one with too few lines and a column off the line. One past
    // the end is allowed, because an identifier may end there.
    if (!in || column == 0 || column > text.size() + 1)
        return site;
    auto ident = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    size_t at = column - 1;
    std::string name;
    if (at < text.size() && ident(text[at])) {
        while (at < text.size() && ident(text[at]))
            name += text[at++];
        return name;
    }
    // For a column at the call's parenthesis, steps back over blanks and closing parentheses: in
    // (*fn)(x) with column 6 it passes one ) and then collects fn.
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == ')'))
        --at;
    size_t end = at;
    while (at > 0 && ident(text[at - 1]))
        --at;
    return text.substr(at, end - at);
}

std::string plain_name(const std::string& symbol)
{
    int status = 0;
    // The buffer comes from malloc, so it is copied into name and then freed. A symbol that is not
    // mangled sets a nonzero status and is used as it is.
    char* demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : symbol;
    std::free(demangled);
    for (size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;)
        name.erase(at, 23);
    // This has to go first, or the name of a const method would not end in a parenthesis and would
    // keep its parameters.
    if (name.size() > 6 && name.compare(name.size() - 6, 6, " const") == 0)
        name.resize(name.size() - 6);
    if (!name.empty() && name.back() == ')') {
        int depth = 0;
        // Scans back to the partner of the last parenthesis, so that nested ones do not cut too
        // early: f(void (*)(int)) becomes f. Lists further left stay, for short_name to remove.
        for (size_t at = name.size(); at-- > 0;) {
            depth += name[at] == ')' ? 1 : name[at] == '(' ? -1 : 0;
            if (depth == 0) {
                name.resize(at);
                break;
            }
        }
    }
    return name;
}

Result check(const Program& program, const Targets& targets, const Stack& stack,
             std::string (*name_at)(const std::string& site))
{
    Result result{stack, {}, {}};
    std::map<std::string, Path> deepest;
    std::vector<std::string> active;
    std::set<std::string> reported;

    // Keeps errors in the order they are found and drops repeats of the same text.
    auto error = [&](const std::string& text) {
        if (reported.insert(text).second)
            result.errors.push_back(text);
    };
    auto callees = [&](const std::string& symbol, const Function& f) {
        std::set<std::string> all = f.callees;
        for (const std::string& site : f.sites) {
            // A site with a colon is a source position whose name is looked up; one without is a
            // function's symbol. For main.cpp:4:14 and the name handler, the key main.cpp:handler
            // is tried before handler, so a file can have its own list.
            size_t colon = site.find(':');
            std::string name = colon == std::string::npos ? plain_name(site) : name_at(site);
            std::string local = colon == std::string::npos ? name : file_name(site.substr(0, colon)) + ":" + name;
            auto list = targets.find(local);
            if (list == targets.end())
                list = targets.find(name);
            // Keys with a star are tried only when neither exact key exists, in map order, and the
            // first that fits ends the loop.
            for (auto t = targets.begin(); list == targets.end() && t != targets.end(); ++t)
                if (t->first.find('*') != std::string::npos && matches(t->first, name))
                    list = t;
            if (list == targets.end()) {
                error("indirect call of '" + name + "' in " + plain_name(symbol) + " at " + site +
                      " has no list of targets");
                // The call adds no bytes to the path, but its error makes the verdict fail, so the
                // low count cannot pass.
                continue;
            }
            for (const std::string& t : targets_of(program, list->second))
                all.insert(t);
        }
        return all;
    };

    std::function<Path(const std::string&)> walk = [&](const std::string& symbol) -> Path {
        if (auto done = deepest.find(symbol); done != deepest.end())
            return done->second;
        // active is the chain from the entry down to here, so a symbol found in it closes a cycle.
        // The text starts at its earlier place, as in main > cmd_big > main, and the empty Path
        // ends the descent.
        for (size_t i = 0; i < active.size(); ++i)
            if (active[i] == symbol) {
                std::string cycle;
                for (size_t j = i; j < active.size(); ++j)
                    cycle += plain_name(active[j]) + " > ";
                error("recursion: " + cycle + plain_name(symbol));
                return {};
            }
        auto it = program.functions.find(symbol);
        // A callee that no reader has described costs 0 bytes but still shows in the path.
        if (it == program.functions.end())
            return {0, {symbol}};
        const Function& f = it->second;
        if (f.unbounded)
            error(plain_name(symbol) + " has a frame of run-time size");
        active.push_back(symbol);
        Path below;
        for (const std::string& callee : callees(symbol, f)) {
            Path p = walk(callee);
            // The test for an empty list takes the first callee even at 0 bytes, so a leaf without
            // a frame is still named. On a tie the earlier callee stays.
            if (p.bytes > below.bytes || below.functions.empty())
                below = p;
        }
        active.pop_back();
        Path path{f.frame + below.bytes, {symbol}};
        path.functions.insert(path.functions.end(), below.functions.begin(), below.functions.end());
        // Each function is walked once per call of check; later callers get this stored path,
        // which keeps shared callees from multiplying the work.
        deepest[symbol] = path;
        return path;
    };

    for (const std::string& entry : stack.entries) {
        if (!program.functions.count(entry)) {
            error("entry point " + entry + " is not in the executable");
            continue;
        }
        Path p = walk(entry);
        // Entries compete and are not added up: the result is the largest of their paths.
        if (p.bytes > result.worst.bytes || result.worst.functions.empty())
            result.worst = p;
    }
    return result;
}

std::string short_name(const std::string& symbol)
{
    std::string name = plain_name(symbol), text;
    int depth = 0;
    for (char c : name) {
        // The depth rises before the test and falls after it, so both parentheses are dropped
        // together with what they enclose.
        depth += c == '(' ? 1 : 0;
        if (depth == 0)
            text += c;
        depth -= c == ')' ? 1 : 0;
    }
    // A lambda's call operator has lost its parentheses by now, so
    // f()::{lambda(int)#1}::operator() ends in ::operator and is cut to f::{lambda#1}.
    const std::string call = "::operator";
    if (text.size() > call.size() && text.compare(text.size() - call.size(), call.size(), call) == 0)
        text.resize(text.size() - call.size());
    return text;
}

Verdict verdict(const std::string& executable, const Result& result)
{
    std::string path;
    for (const std::string& f : result.worst.functions)
        path += (path.empty() ? "" : " > ") + short_name(f);
    const Stack& s = result.stack;
    Verdict v;
    for (const std::string& e : result.errors)
        v.text += "kestrel-stack-check: " + executable + ", " + s.mode + " stack: " + e + "\n";
    // The sizes are unsigned, so each branch subtracts the smaller from the larger: 304 bytes on a
    // stack of 300 are 4 short, and on one of 304 they pass with margin 0. A path that fits gets
    // no line of its own when there are errors.
    if (result.worst.bytes > s.size)
        v.text += "kestrel-stack-check: " + executable + ": the " + s.mode + " stack of " + std::to_string(s.size) +
                  " bytes is " + std::to_string(result.worst.bytes - s.size) + " bytes short for the path of " +
                  std::to_string(result.worst.bytes) + " bytes: " + path + "\n";
    else if (result.errors.empty())
        v.text = executable + " " + s.mode + ": " + std::to_string(result.worst.bytes) + " of " +
                 std::to_string(s.size) + " bytes, margin " + std::to_string(s.size - result.worst.bytes) + ": " +
                 path + "\n";
    v.ok = result.errors.empty() && result.worst.bytes <= s.size;
    return v;
}

std::vector<std::string> unlisted_address_taken(const Program& program, const Targets& targets,
                                                const std::vector<Stack>& stacks)
{
    // Pools the targets of all lists, whichever call site they serve. Entries are added as raw
    // symbols, so they have to be spelled as in address_taken.
    std::set<std::string> known;
    for (const auto& [name, patterns] : targets)
        for (const std::string& t : targets_of(program, patterns))
            known.insert(t);
    for (const Stack& s : stacks)
        known.insert(s.entries.begin(), s.entries.end());
    std::vector<std::string> unlisted;
    for (const std::string& f : program.address_taken)
        if (!known.count(f))
            unlisted.push_back(f);
    return unlisted;
}

}  // namespace stack_check
